// MYCONFIG: the card browse cut down to a page of one row over FIGURATE. With GLO.REQUEST 4 it
// is a selection list (Enter picks the record); Ctrl-Enter changes the record and Del deletes
// it through UPD_MYCON; an empty file opens the form at once to add the first configuration.
#include "config/my_config.h"

#include <algorithm>

#include "cards/browse.h"
#include "config/upd_mycon.h"

namespace qb {

namespace {

using namespace colour;
constexpr Colour WindowColour = of(Blue, LightGray);

class MyConfig : Procedure {
 public:
  using Procedure::Procedure;

  void run() {
    savedRequest = GLO.REQUEST;
    Window w(ui, myConfigScreen(FIG, highlight));
    ui.hideCursor();
    Browse b(FIGURATE, app.errors, w, 2, highlight);
    b.highlight = 1;
    if (GLO.REQUEST == request::Select) {
      b.locate();  // the record whose key value the configuration menu left in the buffer
      FIGURATE.get(b.remembered);
    } else {
      FIGURATE.set();
      b.pageFill();
    }
    for (;;) {
      b.rowsInUse = std::min<std::int64_t>(FIGURATE.keyRecords(), b.pageSize);
      GLO.REQUEST = savedRequest;
      b.remembered = 0;
      if (FIGURATE.keyRecords() == 0) {  // the first configuration
        FIGURATE.clear();
        GLO.REQUEST = request::Add;
        UPD_MYCON(app);
        if (FIGURATE.keyRecords() == 0) {  // declined: nothing selected, the request as it came
          GLO.REQUEST = savedRequest;
          return;
        }
        w.showRow(2, 1);
        FIGURATE.set();
        b.pageFill();
        b.highlight = 1;
        b.rowsInUse = 1;
        GLO.REQUEST = savedRequest;
      }
      ui.clearAlerts();
      ui.alert(key::CtrlEsc);
      ui.alert(key::CtrlEnter);
      b.checkInvariant();
      w.accept();
      const KeyCode k = ui.keycode();
      if (k == key::CtrlEsc) return;
      int end = w.field();
      if (k == key::CtrlEnter && w.field() != 2) {
        w.update();
        end = 1;
        w.select(2);
      }
      for (int n = w.field(); n <= end; ++n) {
        // The leave point ends the table when Esc went back to it from the bar, not on an Esc
        // left over from the screen that opened the table (Esc on "Enter to Exit" reopens it).
        if (n == 1 && k == key::Esc && w.keyRead()) return;
        if (n == 2 && act(b, k)) return;
      }
    }
  }

 private:
  // The bar's keys; true when the table returns.
  bool act(Browse& b, KeyCode k) {
    switch (k) {
      case key::Ins:
        // The table never adds a second configuration.
        return FIGURATE.records() >= 1;
      case key::Enter:
      case key::CtrlEnter:
        b.readHighlighted();
        if (GLO.REQUEST == request::Select && k == key::Enter) {
          GLO.REQUEST = request::Done;  // selected: the record is in the buffer
          return true;
        }
        GLO.REQUEST = request::Change;
        UPD_MYCON(app);
        if (GLO.REQUEST == request::Done) {
          b.showWritten();
        } else {
          b.backToLastRow();
        }
        return false;
      case key::Del:
        b.readHighlighted();
        GLO.REQUEST = request::Delete;
        UPD_MYCON(app);
        if (GLO.REQUEST == request::Done) {
          FIGURATE.skip(-b.highlight);
          b.pageFill();
        } else {
          b.backToLastRow();
        }
        return false;
      case key::Down:
        b.down();
        return false;
      case key::PgDn:
        b.pageDown();
        return false;
      case key::CtrlPgDn:
        b.lastPage();
        return false;
      case key::Up:
        b.up();
        return false;
      case key::PgUp:
        b.pageUp();
        return false;
      case key::CtrlPgUp:
        b.firstPage();
        return false;
      default:
        return false;
    }
  }

  int highlight = 1;
  std::int16_t savedRequest = 0;
};

}  // namespace

ScreenTable myConfigScreen(ConfigRecord& FIG, int& highlight) {
  ScreenTable t{.rows = 22, .cols = 77, .colour = WindowColour, .help = "FIGTABHE"};
  t.areas = {{1, 1, 21, 76, WindowColour}, {17, 2, 1, 74, of(Red, LightGray)}};
  ui::add(t.areas, ui::shadow(22, 77));
  t.texts = {ui::hline(1, 1, 76, "╔═╗"), ui::hline(19, 1, 76, "╠═╣"), ui::hline(21, 1, 76, "╚═╝")};
  ui::add(t.texts, ui::sides(2, 18, 1, 76, "║"));
  ui::add(t.texts, ui::sides(20, 20, 1, 76, "║"));
  t.texts.push_back(ui::hline(7, 2, 74, "╓─╖"));
  t.texts.push_back(ui::hline(9, 2, 74, "╟─╢"));
  t.texts.push_back(ui::hline(11, 2, 74, "╙─╜"));
  ui::add(t.texts, ui::sides({8, 10}, 2, 75, "║"));
  t.texts.insert(t.texts.end(), {{2, 29, "System Configuration"},
                                 {8, 11, "PCX Path"},
                                 {8, 32, "Scanner Path"},
                                 {8, 57, "Scanner Name"},
                                 {17, 20, "<Enter> to Select Configuration Option"},
                                 {18, 22, "<DEL> Deletes Configuration Option"},
                                 {20, 22, "<F1> Help"},
                                 {20, 46, "<ESC> Exits"}});
  t.fields = {ui::placeholder(20, 57), ui::list(10, 4, 1, 70, &highlight,
                                                {{5, ui::var(FIG.PICTUREPATH), pic::text(20)},
                                                 {29, ui::var(FIG.SCANNERPATH), pic::text(20)},
                                                 {53, ui::var(FIG.SCANNERNAME), pic::text(20)}})};
  return t;
}

void MYCONFIG(App& app) {
  MyConfig(app).run();
}

}  // namespace qb
