// The program's pieces wired together, and the real terminal they run on.
#include "wiring/wiring.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>

#include "services/base/paths.h"
#include "services/terminal/tty.h"

namespace qb {

namespace {

std::optional<std::vector<std::uint8_t>> load(const std::filesystem::path& p) {
  auto bytes = readFile(p);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace

std::optional<std::vector<std::uint8_t>> loadPicture(std::string_view name) {
  auto bytes = load(mapDosPath(name));
  // Only a bare name falls back to the data files; one with a separator or a drive colon, such as
  // "PCX\QHS.PCX", stays unfound even if the data files hold QHS.PCX.
  if (!bytes && name.find_first_of("\\/:") == std::string_view::npos)
    if (auto p = findDataFile(name)) bytes = load(*p);
  return bytes;
}

GraphicsDriver::Options driverOptions() {
  return {.pictures = loadPicture,
          .charsets = [](std::string_view name) -> std::optional<std::vector<std::uint8_t>> {
            auto p = findDataFile(name);
            return p ? load(*p) : std::nullopt;
          }};
}

// Members are initialised in the order the class declares them, not the order written here: the
// prompt and the wait must precede the printer that is built from them, and the printer must
// precede app, which takes its pointer.
Program::Program(Display& display, KeySource& keys, Clock& clock, std::string printerSetting,
                 const ListingSettings& listing)
    : ui(display, keys, clock),
      video(driverOptions()),
      printerPrompt(ui),
      printerWait(ui),
      printer(formatPrinter(listing,
                            makePrinter(std::move(printerSetting), printerPrompt, printerWait),
                            printerPrompt)),
      app(ui, Outside{printer.get(), &runner, &video}) {
  // app reaches this same driver through Outside, so what it draws there is what ui shows.
  ui.setGraphics(&video);
}

int onTerminal(const std::string& printerSetting, const std::function<void(Program&)>& body,
               const ListingSettings& listing) {
  if (!TerminalDisplay::isTerminal()) {
    std::fprintf(stderr, "quellbase: standard input and output must be a terminal\n");
    return 2;
  }
  SystemClock clock;
  // A terminal that cannot be set up (its library or every description missing) is said as the
  // command line's faults are, before anything else is done.
  std::optional<TerminalDisplay> display;
  // This try covers the set-up alone, so a runtime_error from body is not reported as a terminal
  // fault. The optional lets the display outlive the block.
  try {
    display.emplace();
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "quellbase: %s\n", e.what());
    return 2;
  }
  // A ProgramExit from body unwinds program and then keys before its status is returned; the
  // display and the clock they refer to go last.
  try {
    TerminalKeys keys(*display);
    Program program(*display, keys, clock, printerSetting, listing);
    body(program);
  } catch (const ProgramExit& e) {
    return e.status;
  }
  return 0;
}

}  // namespace qb
