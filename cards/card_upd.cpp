// CARD_UPD: the pop-up form over the card browse. Request 1 adds the buffer as a new card, 2
// rewrites the current card, 3 deletes it after its confirmation.
#include "cards/card_upd.h"

#include "cards/record_form.h"

namespace qb {

namespace {
constexpr Colour Form = colour::of(colour::Black, colour::Green);
}

ScreenTable cardUpdScreen(CardRecord& CAR, Globals& GLO) {
  // The window is one row and one column larger than the 20 by 46 frame, which leaves room for the
  // shadow.
  ScreenTable t{.rows = 21, .cols = 47, .colour = Form, .help = "UPDHELP"};
  // The shadow stops short of the corner cell: row 21 up to column 46, column 47 down to row 20.
  t.areas = {{1, 1, 20, 46, Form},
             {21, 2, 1, 45, colour::of(colour::Black, colour::Black)},
             {2, 47, 19, 1, colour::of(colour::Black, colour::Black)}};
  t.texts = {ui::hline(1, 1, 46, "╔═╗"), ui::hline(18, 1, 46, "╠═╣"), ui::hline(20, 1, 46, "╚═╝")};
  // The sides skip row 18, where the rule brings its own end pieces, so moving that rule means
  // changing both ranges.
  ui::add(t.texts, ui::sides(2, 17, 1, 46, "║"));
  ui::add(t.texts, ui::sides(19, 19, 1, 46, "║"));
  // Each field label is ten characters from column 4, ending in column 13, so the entries start at
  // column 14.
  t.texts.insert(t.texts.end(), {{2, 9, "Card Entry Update/Edit Service"},
                                 {4, 4, "LASTNAME :"},
                                 {5, 4, "FIRSTNAME:"},
                                 {6, 4, "COMPANY  :"},
                                 {7, 4, "NUMBER   :"},
                                 {8, 4, "YEAR     :"},
                                 {9, 4, "PRICE    :"},
                                 {10, 4, "VALUE    :"},
                                 {11, 4, "SCANIMAGE:"},
                                 {12, 4, "NOTES    :"},
                                 {19, 9, "<F1> Help"},
                                 {19, 28, "<ESC> Exits"}});
  t.shown = {{3, 9, ui::var(GLO.MESSAGE), pic::text(30), colour::bright(Form)}};
  const FieldOptions text{.leftJustify = true};
  // NUMBER takes the text options despite its name; YEAR, PRICE and VALUE take these.
  const FieldOptions number{.numLock = true};
  // Order matters here: counted from 1, LASTNAME is field 2, NOTES is 10, and the closing
  // placeholder and pause are 11 and 12, the numbers CARD_UPD passes on.
  t.fields = {ui::placeholder(3, 39),
              ui::entry(4, 14, ui::var(CAR.LASTNAME), pic::text(20), text),
              ui::entry(5, 14, ui::var(CAR.FIRSTNAME), pic::text(15), text),
              ui::entry(6, 14, ui::var(CAR.COMPANY), pic::text(20), text),
              ui::entry(7, 14, ui::var(CAR.NUMBER), pic::text(8), text),
              ui::entry(8, 14, ui::var(CAR.YEAR), pic::year, number),
              ui::entry(9, 14, ui::var(CAR.PRICE), pic::money, number),
              ui::entry(10, 14, ui::var(CAR.VALUE), pic::money, number),
              ui::entry(11, 14, ui::var(CAR.SCANIMAGE), pic::text(12), text),
              ui::textBox(12, 14, ui::var(CAR.NOTES), CardRecord::NoteLines,
                          CardRecord::NoteLineWidth, text),
              ui::placeholder(12, 44),
              ui::pause(12, 44)};
  return t;
}

// The caller sets GLO.REQUEST and prepares the record buffer first: CARD_TABLE clears it for an
// add and reads the highlighted card for a change or delete. Afterwards it takes request::Done in
// GLO.REQUEST as success and otherwise restores its cursor.
void CARD_UPD(App& app) {
  // A field added or removed before the closing pair in cardUpdScreen shifts 11 and 12.
  runRecordForm(app, app.data.CARDS, cardUpdScreen(app.data.CAR, app.GLO), 11, 12);
}

}  // namespace qb
