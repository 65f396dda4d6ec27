// SCAN_IT: a blank blue full screen, the cursor on the bottom line, the child program run through
// the command interpreter, then every screen as it was.
#include "scan/scan_it.h"

#include <algorithm>

#include "services/base/format.h"

namespace qb {

namespace {

class ScanIt : Procedure {
 public:
  using Procedure::Procedure;

  void run(const CommandLine& command) {
    ScreenTable t{.top = 1, .left = 1, .colour = colour::of(colour::Yellow, colour::Blue)};
    t.areas = {{1, 1, 25, 80, t.colour}};
    Window w(ui, t);
    ui.placeCursor(25, 1);
    ui.present();
    if (app.outside.runner) app.outside.runner->run(command.trimmed(), ui.display());
  }
};

}  // namespace

void SCAN_IT(App& app, const CommandLine& command) {
  ScanIt(app).run(command.cut(MaxScanCommand));
}

CommandLine scannerCommand(std::string_view directory, std::string_view name) {
  const std::size_t program = directory.size() + 1 + std::min(name.find(' '), name.size());
  return {join({directory, "\\", name}), program};
}

}  // namespace qb
