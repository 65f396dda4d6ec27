// The configuration table and form: selection, the first record added at once, change, delete,
// the window positions, and the settings typed in capitals.
#include <gtest/gtest.h>

#include <memory>

#include "config/my_config.h"
#include "config/upd_mycon.h"
#include "shell/menus.h"
#include "shell/timer.h"
#include "support/app_harness.h"

namespace qb {
namespace {

using test::AppHarness;

bool has(const TextScreen& s, const std::string& text) {
  for (const auto& line : test::screenText(s))
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// The rectangle a window covers, found by its top left corner character and its frame colour.
Rect frameAt(const TextScreen& s, std::uint8_t corner, Colour c) {
  for (int r = 1; r <= 25; ++r)
    for (int col = 1; col <= 80; ++col)
      if (s.at(r, col).ch == corner && s.at(r, col).colour == c) {
        int right = col;
        while (right < 80 && s.at(r, right + 1).colour == c) ++right;
        int bottom = r;
        while (bottom < 25 && s.at(bottom + 1, col).colour == c) ++bottom;
        return {r, col, bottom - r + 1, right - col + 1};
      }
  return {};
}
constexpr std::uint8_t DoubleCorner = 0xC9;  // ╔
constexpr Colour TableColour = colour::of(colour::Blue, colour::LightGray);
constexpr Colour FormColour = colour::of(colour::Black, colour::Green);

void addConfig(AppHarness& h, const char* pcx) {
  h.app.data.FIGURATE.clear();
  h.app.data.FIG.PICTUREPATH = pcx;
  h.app.data.FIG.SCANNERPATH = "C:\\SCAN";
  h.app.data.FIG.SCANNERNAME = "SCANIT.EXE";
  h.app.data.FIGURATE.add();
}

TEST(Configuration, AnEmptyFileOpensTheTableAndTheAddFormAtOnce) {
  AppHarness h;
  h.keys.key(key::Enter)
      .probe([&] {
        // The table from the menu's hidden field, the form for the first record over it.
        EXPECT_EQ(h.ui.depth(), 4u);
        EXPECT_TRUE(has(h.ui.screen(), "Record will be Added"));
        EXPECT_EQ(frameAt(h.ui.screen(), DoubleCorner, FormColour), (Rect{3, 5, 20, 48}));
      })
      .key(key::Esc)
      .probe([&] {
        EXPECT_EQ(h.ui.depth(), 1u);  // Esc in the form closed the table and the menu too
      })
      .key(key::CtrlEsc);
  MAIN_MENU(h.app);
  EXPECT_EQ(h.app.data.FIGURATE.records(), 0);
}

TEST(Configuration, TheFirstRecordIsTypedInCapitalsAndSelectedWithEnter) {
  AppHarness h;
  h.keys.key(key::Enter)
      .type("  c:\\pcx")
      .key(key::Enter)
      .type("c:\\scan")
      .key(key::Enter)
      .type("scanit.exe")
      .key(key::Enter)
      .probe([&] {
        EXPECT_EQ(h.ui.depth(), 3u);  // back in the table, the new record shown
        EXPECT_EQ(frameAt(h.ui.screen(), DoubleCorner, TableColour), (Rect{2, 2, 21, 76}));
        EXPECT_EQ(test::rowText(h.ui.screen(), 11, 6, 20), "C:\\PCX              ");
      })
      .key(key::Enter)
      .probe([&] {
        EXPECT_EQ(h.ui.depth(), 2u);  // selected: the configuration menu shows it
        EXPECT_EQ(test::rowText(h.ui.screen(), 9, 5, 20), "C:\\PCX              ");
        EXPECT_EQ(h.app.GLO.REQUEST, 0);
      })
      .key(key::Enter)
      .key(key::CtrlEsc);
  MAIN_MENU(h.app);
  ASSERT_EQ(h.app.data.FIGURATE.records(), 1);
  h.app.data.FIGURATE.get(1);
  EXPECT_EQ(h.app.data.FIG.PICTUREPATH.view(), "C:\\PCX              ");
  EXPECT_EQ(h.app.data.FIG.SCANNERPATH.view(), "C:\\SCAN             ");
  EXPECT_EQ(h.app.data.FIG.SCANNERNAME.view(), "SCANIT.EXE          ");
}

TEST(Configuration, WithOneRecordThePagingKeysLeaveTheTableAsItIs) {
  AppHarness h;
  addConfig(h, "C:\\PCX");
  auto before = std::make_shared<std::vector<Cell>>();
  h.keys.probe([&h, before] { *before = h.ui.screen().save(TextScreen::Whole); });
  for (KeyCode k : {key::Down, key::Up, key::PgDn, key::PgUp, key::CtrlPgDn, key::CtrlPgUp})
    h.keys.key(k).probe(
        [&h, before, k] { EXPECT_EQ(h.ui.screen().save(TextScreen::Whole), *before) << k; });
  h.keys.key(key::Esc);
  h.app.GLO.REQUEST = request::Select;
  MYCONFIG(h.app);
  EXPECT_EQ(h.app.GLO.REQUEST, request::Select);  // Esc: nothing selected
}

struct TableCase {
  const char* what;
  std::function<void(AppHarness&)> script;
  std::int16_t requestAfter;
  std::function<void(AppHarness&)> check;
};

TEST(Configuration, TableKeys) {
  const TableCase cases[] = {
      {"Ins closes the table without selecting", [](AppHarness& h) { h.keys.key(key::Ins); },
       request::Select, [](AppHarness& h) { EXPECT_EQ(h.app.data.FIGURATE.records(), 1); }},
      {"Ctrl-Esc closes it at once", [](AppHarness& h) { h.keys.key(key::CtrlEsc); },
       request::Select, nullptr},
      {"Enter selects and returns the record", [](AppHarness& h) { h.keys.key(key::Enter); },
       request::Done,
       [](AppHarness& h) { EXPECT_EQ(h.app.data.FIG.PICTUREPATH.clip(), "C:\\PCX"); }},
      {"Ctrl-Enter changes the record; the changed record is shown and highlighted",
       [](AppHarness& h) {
         h.keys.key(key::CtrlEnter)
             .probe([&h] {
               EXPECT_TRUE(has(h.ui.screen(), "Record will be Changed"));
               // From the table's bar: centred, rows 3-23 and columns 16-64.
               EXPECT_EQ(frameAt(h.ui.screen(), DoubleCorner, FormColour), (Rect{3, 16, 20, 48}));
             })
             .key(key::CtrlHome)
             .type("d:\\pics")
             .key(key::CtrlEnter)
             .probe([&h] {
               EXPECT_EQ(test::rowText(h.ui.screen(), 11, 5, 8), "D:\\PICS ");
               EXPECT_EQ(h.ui.screen().at(11, 5).colour,
                         colour::of(colour::LightGray, colour::Blue));
             })
             .key(key::Esc);
       },
       request::Select,
       [](AppHarness& h) {
         h.app.data.FIGURATE.get(1);
         EXPECT_EQ(h.app.data.FIG.PICTUREPATH.clip(), "D:\\PICS");
       }},
      {"Del and Enter delete it and open the form to add a new one; declining ends the table",
       [](AppHarness& h) {
         h.keys.key(key::Del)
             .probe([&h] { EXPECT_TRUE(has(h.ui.screen(), "Press Enter to Delete")); })
             .key(key::Enter)
             .probe([&h] {
               EXPECT_EQ(h.app.data.FIGURATE.records(), 0);
               EXPECT_TRUE(has(h.ui.screen(), "Record will be Added"));
             })
             .key(key::Esc);
       },
       request::Select, [](AppHarness& h) { EXPECT_EQ(h.app.data.FIGURATE.records(), 0); }},
      {"at the delete prompt only Enter deletes: Esc keeps the record",
       [](AppHarness& h) {
         h.keys.keys({key::Del, 'x', key::Esc, key::Esc});
       },
       request::Select,
       [](AppHarness& h) {
         EXPECT_EQ(h.app.data.FIGURATE.records(), 1);
         EXPECT_EQ(h.display.beeps, 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppHarness h;
    addConfig(h, "C:\\PCX");
    h.app.data.FIG.PICTUREPATH = "C:\\PCX";  // the key value the menu leaves in the buffer
    c.script(h);
    h.app.GLO.REQUEST = request::Select;
    MYCONFIG(h.app);
    EXPECT_EQ(h.app.GLO.REQUEST, c.requestAfter);
    EXPECT_TRUE(h.keys.empty()) << h.keys.left() << " keys left";
    if (c.check) c.check(h);
  }
}

TEST(Configuration, AfterTheDateLineTheFormEndsOnRow24) {
  AppHarness h;
  addConfig(h, "C:\\PCX");
  h.app.TIMER = [&h] { TIMER(h.app); };
  h.ui.setIdle(h.app.TIMER, 18);
  h.keys.pause(150)
      .key(key::CtrlEnter)
      .probe([&] {
        EXPECT_EQ(frameAt(h.ui.screen(), DoubleCorner, FormColour), (Rect{4, 16, 20, 48}));
      })
      .key(key::CtrlEsc)
      .key(key::CtrlEsc);
  h.app.GLO.REQUEST = request::Select;
  MYCONFIG(h.app);
}

TEST(Configuration, ReopenedAfterTheDateLineTheTableEndsOnRow24) {
  AppHarness h;
  addConfig(h, "C:\\PCX");
  // Enter selects; Up on "Enter to Exit" opens the table again, after the date line has run.
  // Ctrl-Esc in the table ends the configuration menu too (its key code is still Ctrl-Esc when
  // the menu's next accept passes the placeholder); a second one ends the main menu.
  h.keys.key(key::Enter)
      .key(key::Enter)
      .pause(150)
      .key(key::Up)
      .probe([&] {
        EXPECT_EQ(frameAt(h.ui.screen(), DoubleCorner, TableColour), (Rect{3, 2, 21, 76}));
      })
      .key(key::CtrlEsc)
      .probe([&] { EXPECT_EQ(h.ui.depth(), 1u); })
      .key(key::CtrlEsc);
  MAIN_MENU(h.app);
}

TEST(Configuration, ReopenedAfterInsTheTableGoesByTheHiddenFieldAgain) {
  AppHarness h;
  addConfig(h, "C:\\PCX");
  // Ins closes the table; the menu passes its placeholder and reaches the hidden field going
  // forward, as when it opened: that field is the area drawn last again, not the date line
  // drawn while the table waited, so the table stands on rows 2-23 as the first time.
  h.keys.key(key::Enter)
      .probe([&] {
        EXPECT_EQ(frameAt(h.ui.screen(), DoubleCorner, TableColour), (Rect{2, 2, 21, 76}));
      })
      .pause(150)
      .probe([&] { EXPECT_EQ(test::rowText(h.ui.screen(), 25, 8, 14), "Today's Date: "); })
      .key(key::Ins)
      .probe([&] {
        EXPECT_EQ(h.ui.depth(), 3u);
        EXPECT_EQ(frameAt(h.ui.screen(), DoubleCorner, TableColour), (Rect{2, 2, 21, 76}));
      })
      .key(key::CtrlEsc)
      .key(key::CtrlEsc);
  MAIN_MENU(h.app);
  EXPECT_TRUE(h.keys.empty()) << h.keys.left() << " keys left";
}

TEST(Configuration, EscOnEnterToExitReopensTheTable) {
  AppHarness h;
  addConfig(h, "C:\\PCX");
  h.keys.key(key::Enter)
      .key(key::Enter)
      .key(key::Esc)
      .probe([&] {
        EXPECT_EQ(h.ui.depth(), 3u);  // the table again, over the configuration menu
      })
      .key(key::Esc)
      .probe([&] {
        EXPECT_EQ(h.ui.depth(), 1u);  // Esc in the table ends the menu too
      })
      .key(key::CtrlEsc);
  MAIN_MENU(h.app);
  EXPECT_TRUE(h.keys.empty());
}

TEST(UpdMycon, CtrlEnterOnTheFirstEntryOfAnAddWritesWithTheOthersBlank) {
  AppHarness h;
  h.keys.type("c:\\pcx").key(key::CtrlEnter);
  h.app.data.FIGURATE.clear();
  h.app.GLO.REQUEST = request::Add;
  UPD_MYCON(h.app);
  EXPECT_EQ(h.app.GLO.REQUEST, request::Done);
  h.app.data.FIGURATE.get(1);
  EXPECT_EQ(h.app.data.FIG.PICTUREPATH.clip(), "C:\\PCX");
  EXPECT_TRUE(h.app.data.FIG.SCANNERPATH.blank());
}

TEST(UpdMycon, ARecordDeletedAndAddedAgainIsNumberOneAgain) {
  AppHarness h;
  addConfig(h, "A");
  h.app.data.FIGURATE.get(1);
  h.app.data.FIGURATE.remove();
  addConfig(h, "B");
  EXPECT_EQ(h.app.data.FIGURATE.pointer(), 1);
}

TEST(ConfigTables, EveryFieldAndTextLiesInsideItsWindow) {
  ConfigRecord fig;
  Globals glo;
  int row = 1;
  for (const ScreenTable& t : {myConfigScreen(fig, row), updMyconScreen(fig, glo)}) {
    EXPECT_FALSE(t.fields.empty());
    EXPECT_FALSE(t.texts.empty());
    for (const Field& f : t.fields) {
      EXPECT_LE(f.row + f.height - 1, t.rows);
      EXPECT_LE(f.col + std::max(f.width, 1) - 1, t.cols);
    }
    for (const ScreenText& x : t.texts)
      EXPECT_LE(x.col + static_cast<int>(toScreenText(x.text).size()) - 1, t.cols) << x.text;
  }
}

}  // namespace
}  // namespace qb
