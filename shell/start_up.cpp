// START_UP and G_OPENFILES: the screen prepared, the help file registered, both data files open
// (created or with their keys rebuilt where needed), the logo, then the main menu.
#include "shell/start_up.h"

#include "scan/show_picture.h"
#include "services/base/format.h"
#include "shell/menus.h"

namespace qb {

namespace {

constexpr Colour Normal = colour::of(colour::LightGray, colour::Black);
constexpr Colour Notice = colour::of(colour::Black, colour::LightGray);

class OpenFiles : Procedure {
 public:
  using Procedure::Procedure;

  void run() {
    open(CARDS, "CARDS");
    open(FIGURATE, "FIGURATE");
    ui.blank(TextScreen::Whole);
  }

 private:
  void open(KeyedFile& file, const std::string& name) {
    file.open();
    if (app.errors.text().empty()) return;
    switch (app.errors.code()) {
      case err::KeyMustBeRebuilt:
        ui.setColour(Notice);
        ui.show(25, 1, centre("REBUILDING KEY FILES FOR " + name, 80));
        file.build();
        ui.setColour(Normal);
        ui.blank({25, 1, 1, 80});
        break;
      case err::FileNotFound:
        file.create();
        // A log without its data file, which the new file would have taken in, was moved aside:
        // said once; Enter goes on with the new file.
        if (app.errors.text().empty() && !file.movedAside().empty())
          ui.stop(name + ": LOG WITHOUT DATA FILE MOVED ASIDE");
        break;
      default:
        stop(name);
    }
    // A rebuild or creation that failed leaves no usable file: it is stopped on like a failed
    // open rather than run on with a file that is not open.
    if (!app.errors.text().empty()) stop(name);
  }

  // The stop message, again and again, until the user quits: the program never goes on with a
  // data file that failed to open.
  [[noreturn]] void stop(const std::string& name) {
    const std::string text = name + ": " + std::string(app.errors.text());
    for (;;) ui.stop(text);
  }
};

class StartUp : Procedure {
 public:
  using Procedure::Procedure;

  void run() {
    ui.setColour(Normal);
    ui.blank(TextScreen::Whole);
    ui.setHelpFile("VARNHELP.HLP");
    G_OPENFILES(app);
    SHOW_BONE(app);
    ui.cancelColour();
    MAIN_MENU(app);
  }
};

}  // namespace

void G_OPENFILES(App& app) {
  OpenFiles(app).run();
}
void START_UP(App& app) {
  StartUp(app).run();
}

}  // namespace qb
