// SCAN_IT: a blank blue full screen, the cursor on the bottom line, the child program run through
// the command interpreter, then every screen as it was.
#include "scan/scan_it.h"

#include "services/base/format.h"
#include "services/system/child.h"

namespace qb {

namespace {

class ScanIt : Procedure {
 public:
  using Procedure::Procedure;

  void run(std::string_view command) {
    ScreenTable t{.top = 1, .left = 1, .colour = colour::of(colour::Yellow, colour::Blue)};
    t.areas = {{1, 1, 25, 80, t.colour}};
    Window w(ui, t);
    ui.placeCursor(25, 1);
    ui.present();
    if (app.outside.runner) app.outside.runner->run(trim(command), ui.display());
  }
};

}  // namespace

void SCAN_IT(App& app, std::string_view command) {
  ScanIt(app).run(command.substr(0, MaxScanCommand));
}

}  // namespace qb
