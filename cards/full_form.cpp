// FULL_FORM: every field of the card in the buffer, the memo included, until the user leaves.
#include "cards/full_form.h"

namespace qb {

namespace {

using namespace colour;
constexpr Colour WindowColour = of(LightGreen, Red);
constexpr Colour Value = of(LightCyan, Red);

// Nothing is written to a file here: the loop in run() only decides when to leave, and acts on the
// field numbers set by the order of t.fields in fullFormScreen().
class FullForm : Procedure {
 public:
  using Procedure::Procedure;

  void run() {
    Window w(ui, fullFormScreen(CAR, blank30));
    ui.hideCursor();
    w.display();
    for (;;) {
      showValues(w);
      ui.clearAlerts();
      ui.alert(key::CtrlEnter);
      ui.alert(key::CtrlEsc);
      w.accept();
      const KeyCode k = ui.keycode();
      if (k == key::CtrlEsc) return;
      int last = w.field();
      // Ctrl-Enter finishes the whole form at once: pressed on field 2 it sets last to 3, so the
      // loop below passes n = 2 without a beep and leaves at n = 3. With other keys last stays the
      // current field and one step runs.
      if (k == key::CtrlEnter) {
        w.update();
        last = 3;
      }
      for (int n = w.field(); n <= last; ++n) {
        if (n == 1 && k == key::Esc) return;
        // The pause takes just Enter or Ctrl-Enter; another key beeps and selects field 2 again.
        if (n == 2 && k != key::Enter && k != key::CtrlEnter) {
          ui.beep();
          w.select(2);
        }
        if (n == 3) {
          GLO.REQUEST = request::Done;
          return;
        }
      }
    }
  }

 private:
  // The eight values, then the memo's four lines through the direct text service, in the colour
  // of the blank field under the first of them.
  void showValues(Window& w) {
    for (int n = 1; n <= 8; ++n) w.displayShown(n);
    // Row 10, column 23 is where the ninth shown entry, blank30, sits, so the memo follows that
    // entry's colour.
    ui.setColour(w.cellColour(10, 23));
    for (int i = 1; i <= CardRecord::NoteLines; ++i)
      w.show(9 + i, 23, CAR.NOTELINES(i), pic::text(30));
    ui.cancelColour();
  }

  Str<30> blank30;
};

}  // namespace

ScreenTable fullFormScreen(CardRecord& CAR, Str<30>& blank30) {
  // One row and one column more than the 16 by 73 area, which leaves room for the shadow.
  ScreenTable t{.rows = 17, .cols = 74, .colour = WindowColour};
  t.areas = {{1, 1, 16, 73, WindowColour}};
  ui::add(t.areas, ui::shadow(17, 74));
  t.texts = {ui::hline(1, 1, 73, "╓─╖"), ui::hline(3, 1, 73, "╟─╢"), ui::hline(14, 1, 73, "╟─╢"),
             ui::hline(16, 1, 73, "╙─╜")};
  ui::add(t.texts, ui::sides({2, 15}, 1, 73, "║"));
  ui::add(t.texts, ui::sides(4, 13, 1, 73, "║"));
  t.texts.insert(t.texts.end(), {{2, 21, "Quellbase Full Information Display"},
                                 {4, 6, "First  Name"},
                                 {4, 25, "Last Name"},
                                 {4, 49, "Card Company"},
                                 {4, 67, "Year"},
                                 {6, 10, "Card  Number"},
                                 {6, 42, "Scanned Image File Name"},
                                 {8, 15, "Purchase Price"},
                                 {8, 46, "Current  Value"},
                                 {10, 14, "Notes:"}});
  // showValues() addresses these by position, 1 to 8, so blank30 has to stay ninth.
  t.shown = {{5, 4, ui::var(CAR.FIRSTNAME), pic::text(15), Value},
             {5, 20, ui::var(CAR.LASTNAME), pic::text(20), Value},
             {5, 45, ui::var(CAR.COMPANY), pic::text(20), Value},
             {5, 67, ui::var(CAR.YEAR), pic::year, Value},
             {7, 12, ui::var(CAR.NUMBER), pic::text(8), Value},
             {7, 48, ui::var(CAR.SCANIMAGE), pic::text(12), Value},
             {9, 18, ui::var(CAR.PRICE), pic::money, Value},
             {9, 49, ui::var(CAR.VALUE), pic::money, Value},
             {10, 23, ui::var(blank30), pic::text(30), Value}};
  t.fields = {ui::placeholder(10, 53), ui::pause(15, 30, "Enter  to  Exit"),
              ui::placeholder(15, 45)};
  return t;
}

// On return GLO.REQUEST is Done if the form was left through field 3, and is not changed here
// after Ctrl-Esc or after Esc on field 1.
void FULL_FORM(App& app) {
  FullForm(app).run();
}

}  // namespace qb
