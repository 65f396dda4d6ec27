// UPD_MYCON: the twin of the card form over the configuration record's three settings, which
// are typed in upper case.
#include "config/upd_mycon.h"

#include "cards/record_form.h"

namespace qb {

namespace {
constexpr Colour Form = colour::of(colour::Black, colour::Green);
}

ScreenTable updMyconScreen(ConfigRecord& FIG, Globals& GLO) {
  ScreenTable t{.rows = 21, .cols = 49, .colour = Form};
  t.areas = {{1, 1, 20, 48, Form}};
  // The box takes 20 rows by 48 columns of the 21 by 49 table, which leaves the last row and
  // column for the shadow.
  ui::add(t.areas, ui::shadow(21, 49));
  t.texts = {ui::hline(1, 1, 48, "╔═╗"), ui::hline(4, 1, 48, "╠═╣"), ui::hline(18, 1, 48, "╠═╣"),
             ui::hline(20, 1, 48, "╚═╝")};
  // The side ranges fill just the rows between the horizontal lines at 1, 4, 18 and 20, so moving
  // a line means changing the ranges next to it.
  ui::add(t.texts, ui::sides(2, 3, 1, 48, "║"));
  ui::add(t.texts, ui::sides(5, 17, 1, 48, "║"));
  ui::add(t.texts, ui::sides(19, 19, 1, 48, "║"));
  t.texts.insert(t.texts.end(), {{6, 4, "1.  Please Enter Path For PCX Files:"},
                                 {10, 4, "2.  Please Enter Path For Scanner Utility:"},
                                 {14, 4, "3.  Please Enter Name For Scanner Utility:"},
                                 {19, 20, "<ESC> Exits"}});
  t.shown = {{3, 10, ui::var(GLO.MESSAGE), pic::text(30), colour::bright(Form)}};
  const FieldOptions setting{.upper = true, .leftJustify = true};
  // The first placeholder sits right behind the message: column 10 plus 30 characters gives 40.
  t.fields = {ui::placeholder(3, 40),
              ui::entry(7, 15, ui::var(FIG.PICTUREPATH), pic::text(20), setting),
              ui::entry(11, 15, ui::var(FIG.SCANNERPATH), pic::text(20), setting),
              ui::entry(15, 15, ui::var(FIG.SCANNERNAME), pic::text(20), setting),
              ui::placeholder(15, 35),
              ui::pause(15, 35)};
  return t;
}

void UPD_MYCON(App& app) {
  // 5 and 6 match the places, counted from 1, of the last placeholder and the pause in the field
  // list; a setting added before them shifts both.
  runRecordForm(app, app.data.FIGURATE, updMyconScreen(app.data.FIG, app.GLO), 5, 6);
}

}  // namespace qb
