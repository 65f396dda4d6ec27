// The program's entry point: the command line, the real terminal, clock, printer, child programs
// and graphics driver wired to the procedures, and the normal end of the program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cards/app.h"
#include "cards/stats.h"
#include "cards/transfer.h"
#include "scan/graph.h"
#include "services/backup.h"
#include "services/cp437.h"
#include "services/durable.h"
#include "services/graphics_driver.h"
#include "services/paths.h"
#include "services/picture.h"
#include "services/printer.h"
#include "services/tty.h"
#include "shell/start_up.h"

namespace {

using namespace qb;

constexpr const char* Usage =
    "Usage: quellbase [--printer DEST]\n"
    "       quellbase picture FILE [--png OUT]\n"
    "       quellbase export FILE.csv\n"
    "       quellbase import FILE.csv [--dry-run]\n"
    "       quellbase backup DIR\n"
    "       quellbase stats [--csv]\n"
    "       quellbase --help | --version\n"
    "\n"
    "Quellbase keeps a collection of baseball cards in CARDS.DAT and FIGURATE.DAT in the\n"
    "current directory (SQLite databases, created on the first run).\n"
    "\n"
    "  --printer DEST   where the listing goes: a file or device (the bytes are appended),\n"
    "                   or \"|command\", a command that gets them on its standard input, for\n"
    "                   example \"|lp -o raw\". Default: $QUELLBASE_PRINTER, else the file\n"
    "                   LISTING.PRN in the current directory.\n"
    "  picture FILE     shows a picture (PCX, PNG, JPEG, PNM) in the terminal until a key;\n"
    "                   with --png OUT writes it, at its own size, as a PNG file instead.\n"
    "  export FILE.csv  writes every card to FILE.csv (\"-\": standard output) as CSV in\n"
    "                   UTF-8: a header of the field names, then one card a row, amounts in\n"
    "                   dollars and cents (12.50), the memo in column NOTES.\n"
    "  import FILE.csv  adds the cards of such a file (\"-\": standard input) to the cards\n"
    "                   there are, in one transaction: a bad row is reported with its line\n"
    "                   and reason, and then nothing is imported. --dry-run lists what would\n"
    "                   be imported and changes nothing.\n"
    "  backup DIR       copies CARDS.DAT and FIGURATE.DAT as they are at one moment into the\n"
    "                   directory DIR (made if missing); files there are never replaced.\n"
    "  stats            the number of cards and the totals of their prices and values, over\n"
    "                   all cards, per company and per year; --csv writes them as CSV.\n"
    "  export, import, backup and stats work on the files in the current directory and\n"
    "  refuse to while Quellbase is running on them.\n"
    "\n"
    "Keys that a terminal may not send have other forms: Ctrl-J for Ctrl-Enter, Ctrl-] or\n"
    "Alt-Esc for Ctrl-Esc, Alt-1 ... Alt-0 for F1 ... F10.\n"
    "Environment: QUELLBASE_PRINTER, QUELLBASE_GRAPHICS (kitty, sixel or symbols),\n"
    "QUELLBASE_COLOURS (truecolor, 256 or 16), QUELLBASE_PALETTE (dos or terminal),\n"
    "QUELLBASE_QUERY_WAIT (milliseconds to wait for the terminal's answers; 0 asks none),\n"
    "QUELLBASE_DRIVE_C (and the other letters: where a drive letter of a path leads),\n"
    "QUELLBASE_DATA (where the help file, logo and character set are looked for), COMSPEC.\n"
    "\n"
    "Exit status: 0 at a normal end; 1 when export, import, backup or stats fails; 2 for a bad\n"
    "command line, a picture that cannot be read, or standard input and output that are not a\n"
    "terminal; 3 when Quellbase is ended with Esc at its Program Stop message (a data file\n"
    "that cannot be opened, or a failure you chose to quit on); 128 plus the number of the\n"
    "signal that ended it.\n";

std::optional<std::vector<std::uint8_t>> load(const std::filesystem::path& p) {
  auto bytes = readFile(p);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// A picture by the program's DOS-style name; a bare file name (the logo) is looked for among the
// data files too.
std::optional<std::vector<std::uint8_t>> loadPicture(std::string_view name) {
  auto bytes = load(mapDosPath(name));
  if (!bytes && name.find_first_of("\\/:") == std::string_view::npos)
    if (auto p = findDataFile(name)) bytes = load(*p);
  return bytes;
}

// The graphics driver opens pictures by the program's names and its character sets among the
// program's data files.
GraphicsDriver::Options driverOptions() {
  return {.pictures = loadPicture,
          .charsets = [](std::string_view name) -> std::optional<std::vector<std::uint8_t>> {
            auto p = findDataFile(name);
            return p ? load(*p) : std::nullopt;
          }};
}

int fail(const char* message) {
  std::fprintf(stderr, "quellbase: %s\n", message);
  return 2;
}

// A wrong command line: what is wrong in one line, then where the whole usage is; status 2.
int wrongUsage(const std::string& what) {
  std::fprintf(stderr, "quellbase: %s\nTry 'quellbase --help' for more information.\n",
               what.c_str());
  return 2;
}

int usage(const char* form) {
  return wrongUsage(std::string("usage: ") + form);
}

int requireTerminal() {
  if (TerminalDisplay::isTerminal()) return 0;
  return fail("standard input and output must be a terminal");
}

// Runtime errors of the card commands: one line, status 1.
int error(const std::string& message) {
  std::fprintf(stderr, "quellbase: %s\n", message.c_str());
  return 1;
}

// The message for a data file that failed: held by a running copy, missing, or another error.
int fileError(const Errors& errors, const std::string& file) {
  if (errors.code() == err::FileInUse)
    return error(file + " is in use by Quellbase running in this directory; end it and try again");
  if (errors.code() == err::FileNotFound)
    return error("there is no " + file + " in this directory");
  return error(file + ": " + std::string(errors.text()));
}

// quellbase export FILE.csv
int exportCommand(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage("quellbase export FILE.csv");
  Errors errors;
  DataFiles data(errors);
  if (!openCardFile(data, errors, false)) return fileError(errors, CardsFile.path);
  std::string csv;
  std::optional<std::int64_t> n = exportCards(data, errors, csv);
  if (!n) return fileError(errors, CardsFile.path);
  data.CARDS.close();
  if (args[0] == "-") {
    std::fwrite(csv.data(), 1, csv.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : error("cannot write the standard output");
  }
  if (durable::replaceFile(args[0], csv) != 0) return error("cannot write " + args[0]);
  std::printf("exported %lld cards to %s\n", static_cast<long long>(*n), args[0].c_str());
  return 0;
}

// The cards an import would add, one line each.
void listCards(const std::vector<ImportRow>& cards) {
  auto cell = [](std::string_view cp437, std::size_t width) {
    std::string s(cp437);
    s.resize(width, ' ');
    return cp437::toUtf8(s) + "  ";
  };
  std::printf("%6s  %-20s  %-15s  %-20s  %-8s  %4s  %8s  %8s\n", "Line", "Last name", "First name",
              "Company", "Number", "Year", "Price", "Value");
  for (const ImportRow& r : cards) {
    const CardRecord& c = r.card;
    std::string line = cell(c.LASTNAME.view(), 20) + cell(c.FIRSTNAME.view(), 15) +
                       cell(c.COMPANY.view(), 20) + cell(c.NUMBER.view(), 8);
    std::printf("%6d  %s%4lld  %8s  %8s\n", r.line, line.c_str(),
                static_cast<long long>(c.YEAR.whole()), formatCents(c.PRICE.whole()).c_str(),
                formatCents(c.VALUE.whole()).c_str());
  }
}

// quellbase import FILE.csv [--dry-run]
int importCommand(const std::vector<std::string>& args) {
  std::string file;
  bool dryRun = false;
  for (const std::string& a : args) {
    if (a == "--dry-run" && !dryRun)
      dryRun = true;
    else if (file.empty() && !a.empty() && (a == "-" || a[0] != '-'))
      file = a;
    else
      return usage("quellbase import FILE.csv [--dry-run]");
  }
  if (file.empty()) return usage("quellbase import FILE.csv [--dry-run]");

  // The card file first: a running copy of the program is reported before anything is read.
  Errors errors;
  DataFiles data(errors);
  const bool missing = !openCardFile(data, errors, false) && errors.code() == err::FileNotFound;
  if (errors.code() != err::None && !missing) return fileError(errors, CardsFile.path);

  std::string text;
  if (file == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else if (auto bytes = readFile(file)) {
    text = std::move(*bytes);
  } else {
    return error("cannot read " + file);
  }
  ImportPlan plan = readCards(text);
  if (!plan.bad.empty()) {
    const std::size_t shown = 20;
    for (std::size_t i = 0; i < plan.bad.size() && i < shown; ++i)
      std::fprintf(stderr, "quellbase: %s:%d: %s\n", file.c_str(), plan.bad[i].line,
                   plan.bad[i].reason.c_str());
    if (plan.bad.size() > shown)
      std::fprintf(stderr, "quellbase: %s: %zu more bad rows\n", file.c_str(),
                   plan.bad.size() - shown);
    return error("nothing imported: " + std::to_string(plan.bad.size()) +
                 (plan.bad.size() == 1 ? " bad row" : " bad rows"));
  }
  const long long before = missing ? 0 : static_cast<long long>(data.CARDS.records());
  const auto count = static_cast<long long>(plan.cards.size());
  if (dryRun) {
    listCards(plan.cards);
    std::printf("would import %lld cards into %s%s (it holds %lld)\n", count,
                missing ? "a new " : "", CardsFile.path, before);
    return 0;
  }
  if (missing) {
    data.CARDS.create();
    if (errors.code() != err::None) return fileError(errors, CardsFile.path);
  }
  if (!addCards(data, errors, plan.cards))
    return error(std::string(CardsFile.path) + ": " + std::string(errors.text()) +
                 "; nothing imported");
  std::printf("imported %lld cards into %s (it now holds %lld)\n", count, CardsFile.path,
              static_cast<long long>(data.CARDS.records()));
  return 0;
}

// quellbase backup DIR: DIR is a directory that receives CARDS.DAT and FIGURATE.DAT.
int backupCommand(const std::vector<std::string>& args) {
  namespace fs = std::filesystem;
  if (args.size() != 1 || args[0].empty()) return usage("quellbase backup DIR");
  const fs::path dir = args[0];
  std::error_code ec;
  if (!fs::exists(CardsFile.path))
    return error(std::string("there is no ") + CardsFile.path + " in this directory");
  bool made = false;
  if (!fs::exists(dir, ec)) {
    if (!fs::create_directory(dir, ec)) return error("cannot make the directory " + args[0]);
    made = true;
  } else if (!fs::is_directory(dir, ec)) {
    return error(args[0] + " is not a directory");
  } else if (fs::equivalent(dir, ".", ec)) {
    return error(args[0] + " is the current directory; back up into another one");
  }
  std::vector<BackupCopy> copies;
  std::string names;
  for (const char* f : {CardsFile.path, FigurateFile.path}) {
    // FIGURATE.DAT is made when the program first runs; cards may have been imported before.
    if (std::string_view(f) != CardsFile.path && !fs::exists(f)) continue;
    copies.push_back({f, (dir / f).string()});
    names += (names.empty() ? "" : " and ") + std::string(f);
  }
  Errors errors;
  if (!backupDatabases(copies, errors)) {
    if (made) fs::remove(dir, ec);
    if (errors.code() == err::FileInUse)
      return error(
          "the data files are in use by Quellbase running in this directory; end it "
          "and try again");
    return error(std::string(errors.text()));
  }
  std::printf("backed up %s to %s\n", names.c_str(), args[0].c_str());
  return 0;
}

// quellbase stats [--csv]
int statsCommand(const std::vector<std::string>& args) {
  if (args.size() > 1 || (args.size() == 1 && args[0] != "--csv"))
    return usage("quellbase stats [--csv]");
  Errors errors;
  DataFiles data(errors);
  if (!openCardFile(data, errors, false)) return fileError(errors, CardsFile.path);
  std::optional<CardStats> s = collectStats(data, errors);
  if (!s) return fileError(errors, CardsFile.path);
  std::string out = args.empty() ? statsTable(*s) : statsCsv(*s);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : error("cannot write the standard output");
}

// Runs `body` on the real terminal with the screen services and the graphics driver; the terminal
// is given back when it returns. The exit status an end of the program asks for, else 0.
int onTerminal(const std::function<void(Ui&, GraphicsDriver&)>& body) {
  if (int rc = requireTerminal()) return rc;
  SystemClock clock;
  try {
    TerminalDisplay display;
    TerminalKeys keys(display);
    Ui ui(display, keys, clock);
    GraphicsDriver video(driverOptions());
    ui.setGraphics(&video);
    body(ui, video);
  } catch (const ProgramExit& e) {
    return e.status;
  }
  return 0;
}

// quellbase picture FILE [--png OUT]. Both ways read the file as the program's picture display
// does and agree: a file that cannot be read or holds no picture is reported, with status 2,
// before the terminal is taken; a picture cut short is shown (or written) as far as it goes and
// its reason reported once the terminal is given back, with status 0.
int picture(const std::vector<std::string>& args) {
  if (args.empty() || args.size() == 2 || args.size() > 3 ||
      (args.size() == 3 && args[1] != "--png"))
    return usage("quellbase picture FILE [--png OUT]");
  const std::string& file = args[0];
  auto bytes = loadPicture(file);
  if (!bytes) return fail(("cannot read " + file).c_str());
  PcxResult r = decodePicture(*bytes);
  if (r.image.empty()) return fail((file + ": " + r.error).c_str());
  if (args.size() == 3) {
    std::string error;
    if (!writePng(r.image, args[2], &error)) return fail((args[2] + ": " + error).c_str());
  } else {
    const int rc = onTerminal([&](Ui& ui, GraphicsDriver& video) {
      Graph g(video);
      g.SETHIRES(0);
      g.PICREAD(0, 0, 0, file);
      ui.readKey();
      g.SETTEXT();
      ui.present();
    });
    if (rc != 0) return rc;
  }
  if (!r.complete) std::fprintf(stderr, "quellbase: %s: %s\n", file.c_str(), r.error.c_str());
  return 0;
}

int run(const std::string& printerSetting) {
  return onTerminal([&](Ui& ui, GraphicsDriver& video) {
    std::unique_ptr<Printer> printer = makePrinter(printerSetting, ui);
    SystemCommandRunner runner;
    App app(ui, Outside{printer.get(), &runner, &video});
    START_UP(app);
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string printerSetting;
  if (const char* p = std::getenv("QUELLBASE_PRINTER")) printerSetting = p;
  if (!args.empty()) {
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "picture") return picture(rest);
    if (args[0] == "export") return exportCommand(rest);
    if (args[0] == "import") return importCommand(rest);
    if (args[0] == "backup") return backupCommand(rest);
    if (args[0] == "stats") return statsCommand(rest);
  }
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
    } else if (args[i] == "--printer") {
      return usage("quellbase [--printer DEST]");
    } else {
      return wrongUsage((args[i].rfind('-', 0) == 0 ? "unknown option '" : "unknown command '") +
                        args[i] + "'");
    }
  }
  return run(printerSetting);
}
