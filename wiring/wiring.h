// The one place that wires the program: the screen services over a display and a key source,
// the graphics driver with its file loaders, the printer with its error prompt, the child runner
// and the App they make; on the real terminal for the program, on a headless display for tests
// and benchmarks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "report/listing_format.h"
#include "report/printer_prompt.h"
#include "services/base/clock.h"
#include "services/graphics/graphics_driver.h"
#include "services/screen/terminal.h"
#include "services/screen/ui.h"
#include "services/system/child.h"
#include "services/system/printer.h"

namespace qb {

// A picture by the program's DOS-style name; a bare file name (the logo) is looked for among the
// data files too. Nullopt when no such file can be read.
std::optional<std::vector<std::uint8_t>> loadPicture(std::string_view name);

// The graphics driver's options as the program has them: pictures by loadPicture, character sets
// among the data files, the display at its default size.
GraphicsDriver::Options driverOptions();

// The program's pieces over a display, a key source and a clock. `printerSetting` names the
// listing's destination (makePrinter; empty: the default file), `listing` its form.
struct Program {
  Program(Display& display, KeySource& keys, Clock& clock, std::string printerSetting = {},
          const ListingSettings& listing = {});
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  Ui ui;
  GraphicsDriver video;
  PrinterErrorPrompt printerPrompt;
  PrinterKeyWait printerWait;  // a destination that is slow to take the bytes waits here
  std::unique_ptr<Printer> printer;
  SystemCommandRunner runner;
  App app;
};

// Runs `body` with the program wired on the real terminal (its display and keys, the system
// clock); the terminal is given back when it returns. Returns the exit status an end of the
// program asks for (ProgramExit), else 0; 2, with a message on standard error, when standard
// input and output are not a terminal or the terminal cannot be set up (ncursesw cannot be
// loaded, no terminal description can be).
int onTerminal(const std::string& printerSetting, const std::function<void(Program&)>& body,
               const ListingSettings& listing = {});

}  // namespace qb
