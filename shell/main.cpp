// The program's entry point: the command line, the real terminal, clock, printer, child programs
// and graphics driver wired to the procedures, and the normal end of the program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cards/app.h"
#include "scan/graph.h"
#include "services/graphics_driver.h"
#include "services/paths.h"
#include "services/pcx.h"
#include "services/printer.h"
#include "services/tty.h"
#include "shell/start_up.h"

namespace {

using namespace qb;

constexpr const char* Usage =
    "Usage: quellbase [--printer DEST]\n"
    "       quellbase picture FILE [--png OUT]\n"
    "       quellbase --help | --version\n"
    "\n"
    "Quellbase keeps a collection of baseball cards in CARDS.DAT and FIGURATE.DAT in the\n"
    "current directory (SQLite databases, created on the first run).\n"
    "\n"
    "  --printer DEST   where the listing goes: a file or device (the bytes are appended),\n"
    "                   or \"|command\", a command that gets them on its standard input, for\n"
    "                   example \"|lp -o raw\". Default: $QUELLBASE_PRINTER, else the file\n"
    "                   LISTING.PRN in the current directory.\n"
    "  picture FILE     shows a PCX picture in the terminal until a key is pressed;\n"
    "                   with --png OUT writes it, at its own size, as a PNG file instead.\n"
    "\n"
    "Keys that a terminal may not send have other forms: Ctrl-J for Ctrl-Enter, Ctrl-] or\n"
    "Alt-Esc for Ctrl-Esc, Alt-1 ... Alt-0 for F1 ... F10.\n"
    "Environment: QUELLBASE_PRINTER, QUELLBASE_GRAPHICS (kitty, sixel or symbols),\n"
    "QUELLBASE_DRIVE_C (and the other letters: where a drive letter of a path leads),\n"
    "QUELLBASE_DATA (where the help file, logo and character set are looked for), COMSPEC.\n";

std::optional<std::vector<std::uint8_t>> load(const std::filesystem::path& p) {
  auto bytes = readFile(p);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// The graphics driver opens pictures by the program's DOS-style names and its character sets
// among the program's data files.
GraphicsDriver::Options driverOptions() {
  return {.pictures =
              [](std::string_view name) {
                // A bare file name (the logo) is looked for among the data files too.
                auto bytes = load(mapDosPath(name));
                if (!bytes && name.find_first_of("\\/:") == std::string_view::npos)
                  if (auto p = findDataFile(name)) bytes = load(*p);
                return bytes;
              },
          .charsets = [](std::string_view name) -> std::optional<std::vector<std::uint8_t>> {
            auto p = findDataFile(name);
            return p ? load(*p) : std::nullopt;
          }};
}

int fail(const char* message) {
  std::fprintf(stderr, "quellbase: %s\n", message);
  return 2;
}

int requireTerminal() {
  if (TerminalDisplay::isTerminal()) return 0;
  return fail("standard input and output must be a terminal");
}

// quellbase picture FILE [--png OUT]
int picture(const std::vector<std::string>& args) {
  if (args.empty() || args.size() == 2 || args.size() > 3 ||
      (args.size() == 3 && args[1] != "--png"))
    return fail("usage: quellbase picture FILE [--png OUT]");
  if (args.size() == 3) {
    auto bytes = readFile(args[0]);
    if (!bytes) return fail(("cannot read " + args[0]).c_str());
    PcxResult r = decodePcx({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
    if (r.image.empty()) return fail((args[0] + ": " + r.error).c_str());
    std::string error;
    if (!writePng(r.image, args[2], &error)) return fail((args[2] + ": " + error).c_str());
    if (!r.complete) std::fprintf(stderr, "quellbase: %s: %s\n", args[0].c_str(), r.error.c_str());
    return 0;
  }
  if (int rc = requireTerminal()) return rc;
  SystemClock clock;
  try {
    TerminalDisplay display;
    TerminalKeys keys(display);
    Ui ui(display, keys, clock);
    GraphicsDriver video(driverOptions());
    ui.setGraphics(&video);
    Graph g(video);
    g.SETHIRES(0);
    g.PICREAD(0, 0, 0, args[0]);
    ui.readKey();
    g.SETTEXT();
    ui.present();
  } catch (const ProgramExit& e) {
    return e.status;
  }
  return 0;
}

int run(const std::string& printerSetting) {
  if (int rc = requireTerminal()) return rc;
  SystemClock clock;
  int status = 0;
  try {
    TerminalDisplay display;
    TerminalKeys keys(display);
    Ui ui(display, keys, clock);
    GraphicsDriver video(driverOptions());
    ui.setGraphics(&video);
    std::unique_ptr<Printer> printer = makePrinter(printerSetting, ui);
    SystemCommandRunner runner;
    App app(ui, Outside{printer.get(), &runner, &video});
    try {
      START_UP(app);
    } catch (const ProgramExit& e) {
      status = e.status;
    }
  } catch (const ProgramExit& e) {
    status = e.status;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string printerSetting;
  if (const char* p = std::getenv("QUELLBASE_PRINTER")) printerSetting = p;
  if (!args.empty() && args[0] == "picture") return picture({args.begin() + 1, args.end()});
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(Usage, stdout);
      return 0;
    }
    if (args[i] == "--version") {
      std::printf("quellbase 1.0.0\n");
      return 0;
    }
    if (args[i] == "--printer" && i + 1 < args.size()) {
      printerSetting = args[++i];
    } else if (args[i].rfind("--printer=", 0) == 0) {
      printerSetting = args[i].substr(10);
    } else {
      std::fprintf(stderr, "quellbase: unknown argument '%s'\n\n%s", args[i].c_str(), Usage);
      return 2;
    }
  }
  return run(printerSetting);
}
