// The menu tree: every menu screen cell for cell against expected screens written from the menus'
// layout tables, and the key flows of the menu family.
#include <gtest/gtest.h>

#include <memory>

#include "shell/menus.h"
#include "shell/timer.h"
#include "support/app_harness.h"

namespace qb {
namespace {

using test::AppHarness;
using test::ExpectedScreen;

// The expected screens, written from the menus' layout tables: tests/fixtures/screens/*.screen.

// The main menu with the bar's highlight moved to the item at `col` of `width` characters.
ExpectedScreen mainMenuOn(int col, int width) {
  // The fixture has the highlight on the first word, so that word is first put back to the plain
  // bar letter 'R' and the chosen one is then marked 'H'. Both columns count from 1 while the
  // strings count from 0, hence c - 1. For Access Files, col 20 and width 12 mark columns 20 to
  // 31.
  ExpectedScreen e = test::loadScreen("main_menu");
  // Index 4 is screen row 5, the row of the bar.
  std::string& bar = e.colours[4];
  for (int c = 4; c < 4 + 13; ++c) bar[static_cast<std::size_t>(c - 1)] = 'R';
  for (int c = col; c < col + width; ++c) bar[static_cast<std::size_t>(c - 1)] = 'H';
  return e;
}

TEST(MainMenu, ScreenCellForCell) {
  AppHarness h;
  h.keys
      .probe(
          [&] { EXPECT_EQ(test::compareScreen(h.ui.screen(), test::loadScreen("main_menu")), ""); })
      .key(key::CtrlEsc);
  // MAIN_MENU blocks until its keys end it, so the probes are queued beforehand and run while it
  // reads them. Without the closing Ctrl-Esc the script would not bring it back.
  MAIN_MENU(h.app);
}

struct PullDownCase {
  const char* what;
  // Pressed on the main menu's bar. Between them the cases cover moving by arrow, choosing by
  // letter, and opening with either Enter or Down.
  std::vector<KeyCode> open;
  ExpectedScreen screen;
  int col, width;  // the chosen word on the main menu's bar
};

TEST(PullDowns, ScreensCellForCellOverTheMainMenu) {
  const PullDownCase cases[] = {
      {"Access Files", {key::Right, key::Enter}, test::loadScreen("file_menu"), 20, 12},
      {"Print Files", {'p', key::Enter}, test::loadScreen("prt_menu"), 36, 11},
      {"Scanner", {'s', key::Down}, test::loadScreen("scan_menu"), 53, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppHarness h;
    for (KeyCode k : c.open) h.keys.key(k);
    h.keys.probe([&] { EXPECT_EQ(test::compareScreen(h.ui.screen(), c.screen), ""); })
        .key(key::Esc)
        .probe([&] {
          // Esc closed the pull-down: the main menu is as it was, the bar on the chosen word.
          EXPECT_EQ(test::compareScreen(h.ui.screen(), mainMenuOn(c.col, c.width)), "");
          // Depth 1 is the main menu alone. The beep count shows that Esc is accepted silently
          // here, whereas on the bar itself it beeps.
          EXPECT_EQ(h.ui.depth(), 1u);
          EXPECT_EQ(h.display.beeps, 0);
        })
        .key(key::CtrlEsc);
    MAIN_MENU(h.app);
  }
}

TEST(PullDowns, ConfigurationMenuShowsTheSettingsAfterASelection) {
  AppHarness h;
  h.app.data.FIG.PICTUREPATH = "C:\\PCX";
  h.app.data.FIG.SCANNERPATH = "C:\\SCAN";
  h.app.data.FIG.SCANNERNAME = "SCANIT.EXE";
  // The settings must be a record in the file before the menu runs, because the configuration
  // table needs one for Enter to select.
  h.app.data.FIGURATE.add();
  // Enter on Configuration; the table opens at once and Enter selects the record.
  h.keys.key(key::Enter)
      .key(key::Enter)
      .probe([&] {
        EXPECT_EQ(test::compareScreen(h.ui.screen(), test::loadScreen("config_menu")), "");
      })
      .key(key::Enter)
      .key(key::CtrlEsc);
  MAIN_MENU(h.app);
}

struct FlowCase {
  const char* what;
  // Queues the keys and probes and prepares any data. It returns before MAIN_MENU starts, so what
  // its probes use must outlive it; the harness does, as the loop below owns it.
  std::function<void(AppHarness&)> script;
};

TEST(MainMenu, KeyFlows) {
  const FlowCase cases[] = {
      {"Esc on the bar beeps and the bar stays",
       [](AppHarness& h) {
         h.keys.key(key::Esc)
             .probe([&] {
               // The count runs on through the whole case, so the second Esc below brings it to 2.
               EXPECT_EQ(h.display.beeps, 1);
               EXPECT_EQ(h.ui.screen().at(5, 4).colour, colour::of(colour::Cyan, colour::Red));
             })
             .key(key::Esc)
             .probe([&] { EXPECT_EQ(h.display.beeps, 2); })
             .key(key::CtrlEsc);
       }},
      {"Ctrl-Enter only puts the highlight back on the menu",
       [](AppHarness& h) {
         h.keys.key(key::Right)
             .key(key::CtrlEnter)
             .probe([&] {
               EXPECT_EQ(h.ui.depth(), 1u);
               EXPECT_EQ(h.ui.screen().at(5, 20).colour, colour::of(colour::Cyan, colour::Red));
             })
             .key(key::CtrlEsc);
       }},
      {"Esc in a pull-down returns to the bar, which waits on the chosen word",
       [](AppHarness& h) {
         h.keys.keys({key::Right, key::Enter, key::Esc})
             .probe([&] {
               EXPECT_EQ(h.ui.depth(), 1u);
               EXPECT_EQ(h.ui.screen().at(5, 20).colour, colour::of(colour::Cyan, colour::Red));
               EXPECT_EQ(h.display.beeps, 0);
             })
             .key(key::CtrlEsc);
       }},
      {"Ctrl-Esc in a pull-down returns to the bar too",
       [](AppHarness& h) {
         h.keys.keys({key::Right, key::Enter, key::CtrlEsc})
             .probe([&] { EXPECT_EQ(h.ui.depth(), 1u); })
             .key(key::CtrlEsc);
       }},
      {"after the listing the print menu waits on its item again",
       [](AppHarness& h) {
         // The probes run after this lambda has returned, so a plain local would be gone by then.
         // Both probes hold the shared pointer by value and so see the same number.
         auto first = std::make_shared<std::size_t>(0);
         h.keys.keys({'p', key::Enter, key::Enter})
             .probe([&h, first] {
               EXPECT_EQ(h.ui.depth(), 2u);
               *first = h.printer.out.size();
               // Without this check an empty printout would pass the later comparison, since 0 is
               // also 2 * 0. The recording printer appends, so a second identical listing doubles
               // the size.
               EXPECT_GT(*first, 0u);
               EXPECT_EQ(h.ui.screen().at(8, 38).colour, colour::of(colour::Red, colour::Cyan));
             })
             .key(key::Enter)
             .probe([&h, first] { EXPECT_EQ(h.printer.out.size(), 2 * *first); })
             .key(key::CtrlEsc)
             .key(key::CtrlEsc);
       }},
      {"Exit to DOS returns from the main menu",
       [](AppHarness& h) {
         // No Ctrl-Esc follows. That MAIN_MENU returns at all, with no keys left and depth 0, is
         // what this case tests.
         h.keys.keys({'e', key::Enter});
       }},
      {"the scanner menu's command: the settings without trailing blanks joined by \\",
       [](AppHarness& h) {
         h.app.data.FIG.SCANNERPATH = "C:\\MY SCANS";
         h.app.data.FIG.SCANNERNAME = "SCANIT.EXE /A";
         h.app.data.FIGURATE.add();
         // The expected 22 is where the program's path ends: 11 characters of directory, 1
         // backslash and 10 of SCANIT.EXE. The blank inside the directory therefore does not split
         // the path, while the one before /A does.
         h.keys.keys({'s', key::Enter, key::Enter})
             .probe([&] {
               // The program: the whole directory, blank and all, and the name's first word.
               EXPECT_EQ(h.runner.commands,
                         (std::vector<CommandLine>{{"C:\\MY SCANS\\SCANIT.EXE /A", 22}}));
             })
             .key(key::Esc)
             .key(key::CtrlEsc);
       }},
      {"with an empty configuration the scanner command is \\ alone",
       [](AppHarness& h) {
         h.keys.keys({'s', key::Enter, key::Enter})
             .probe([&] {
               // Both settings are blank and trimmed to nothing, which leaves the joining
               // backslash, a path of length 1.
               EXPECT_EQ(h.runner.commands, (std::vector<CommandLine>{{"\\", 1}}));
               EXPECT_TRUE(h.app.GLO.PICTUREPATH.blank());
             })
             .key(key::CtrlEsc)
             .key(key::CtrlEsc);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppHarness h;
    c.script(h);
    MAIN_MENU(h.app);
    // Keys left over mean the menu returned earlier than the script expected, so later probes
    // never ran and their checks would be missed silently.
    EXPECT_TRUE(h.keys.empty()) << h.keys.left() << " keys left";
    EXPECT_EQ(h.ui.depth(), 0u);
  }
}

TEST(MainMenu, ALogoDismissedWithEscGivesOneBeepWhenTheMenuFirstShows) {
  AppHarness h;
  h.keys.key(key::Esc);
  // The Esc is taken off the queue before MAIN_MENU starts, so the beep counted below cannot come
  // from the menu reading an Esc of its own.
  h.ui.readKey();  // the key that dismissed the logo
  h.keys.probe([&] { EXPECT_EQ(h.display.beeps, 1); }).key(key::CtrlEsc);
  MAIN_MENU(h.app);
}

TEST(MainMenu, FreeMemoryIsRefreshedAtEveryPassAndTooLargeShowsAsAsterisks) {
  AppHarness h;
  std::int64_t memory = 999999;
  // The callback reads the variable at each call, so a change made inside a probe is what the next
  // refresh shows.
  h.ui.setFreeMemory([&] { return memory; });
  h.keys
      .probe([&] {
        // 999,999 fills the seven columns exactly. One more gives 1,000,000, which needs nine, so
        // asterisks appear once the pull-down has been opened and closed and the menu makes
        // another pass.
        EXPECT_EQ(test::rowText(h.ui.screen(), 18, 42, 7), "999,999");
        memory = 1000000;
      })
      .keys({key::Right, key::Enter, key::Esc})
      .probe([&] { EXPECT_EQ(test::rowText(h.ui.screen(), 18, 42, 7), "*******"); })
      .key(key::CtrlEsc);
  MAIN_MENU(h.app);
}

TEST(MainMenu, TheDateLineReplacesTheBottomFrameAfterAboutASecond) {
  AppHarness h;
  // Pauses are in hundredths of a second: after 0.5 s the frame is still there, and after 1.1 s
  // the date line has replaced it.
  h.keys.pause(50)
      .probe([&] { EXPECT_EQ(test::rowText(h.ui.screen(), 25, 1, 3), "╚══"); })
      .pause(60)
      .probe([&] { EXPECT_EQ(test::rowText(h.ui.screen(), 25, 8, 14), "Today's Date: "); })
      .key(key::CtrlEsc);
  MAIN_MENU(h.app);
}

TEST(MainMenu, TheDateLineIsCurrentAtOnceWhenAScreenOpensOrCloses) {
  AppHarness h;
  h.addCard("Aaron", "Hank", 1954);
  // Column 59 is where "Time:" starts in the 80-column line; 14 characters stop just before the
  // final m.
  auto time = [&] { return test::rowText(h.ui.screen(), 25, 59, 14); };
  // The line drawn at 0.99 s still reads 07 at 1.10 s, but a screen opened at that moment reads
  // 08. The pause of 12000 adds 120 seconds, which gives 4:07:08 when the browse closes.
  h.keys.pause(110)
      .probe([&] { EXPECT_EQ(time(), "Time: 4:05:07p"); })  // the run after 0.99 s
      .keys({key::Right, key::Enter, key::Enter})
      // The browse covers row 25: the date line is on it at once, not its frame for a second.
      .probe([&] {
        EXPECT_EQ(test::rowText(h.ui.screen(), 2, 30, 22), "Quellbase File Display");
        EXPECT_EQ(time(), "Time: 4:05:08p");
      })
      .pause(12000)
      .key(key::Esc)
      // The file menu and the main menu under it come back with the time of now, not of when
      // the browse opened two minutes ago.
      .probe([&] {
        EXPECT_EQ(h.ui.depth(), 2u);
        EXPECT_EQ(time(), "Time: 4:07:08p");
      })
      .keys({key::CtrlEsc, key::CtrlEsc});
  MAIN_MENU(h.app);
  EXPECT_TRUE(h.keys.empty());
}

struct TimerCase {
  int h, m, s;
  const char* line;  // as centred on row 25
};

TEST(Timer, DateAndTimeLine) {
  const TimerCase cases[] = {
      {16, 5, 7,
       "       Today's Date: Saturday, December 5, 2026   Current Time: 4:05:07pm       "},
      {12, 30, 45,
       "       Today's Date: Saturday, December 5, 2026   Current Time:12:30:45pm       "},
      {0, 30, 45,
       "       Today's Date: Saturday, December 5, 2026   Current Time:12:30:45am       "},
      {9, 0, 0, "       Today's Date: Saturday, December 5, 2026   Current Time: 9:00:00am       "},
  };
  for (const auto& c : cases) {
    AppHarness h;
    h.clock.set(test::Saturday5Dec2026, timeValue(c.h, c.m, c.s));
    // Filled with other text and another colour, so that a cell TIMER fails to write shows up in
    // one of the comparisons.
    h.ui.screen().write(25, 1, std::string(80, 'x'), 0x07);
    TIMER(h.app);
    EXPECT_EQ(test::rowText(h.ui.screen(), 25), c.line);
    std::string red;  // light cyan on red over the whole row
    // Two hex digits stand for each cell, 160 characters in all.
    for (int i = 0; i < 80; ++i) red += "b4";
    EXPECT_EQ(test::rowColours(h.ui.screen(), 25), red);
    EXPECT_FALSE(h.ui.screen().colourOverride());
  }
}

TEST(MenuTables, EveryFieldAndTextLiesInsideItsWindow) {
  // Empty values are enough here, as only positions and sizes are checked.
  Dec<9, 0> memory;
  ConfigRecord fig;
  for (const ScreenTable& t : {mainMenuScreen(memory), configMenuScreen(fig), fileMenuScreen(),
                               prtMenuScreen(), scanMenuScreen()}) {
    for (const Field& f : t.fields) {
      // Rows and columns count from 1 and both ends are inclusive, hence the - 1: a field at
      // column 20 of width 12 ends at 31.
      EXPECT_GE(f.row, 1);
      EXPECT_LE(f.row + f.height - 1, t.rows);
      EXPECT_GE(f.col, 1);
      EXPECT_LE(f.col + f.width - 1, t.cols);
      for (const MenuItem& m : f.items)
        EXPECT_LE(m.col + static_cast<int>(toScreenText(m.text).size()) - 1, t.cols);
    }
    // The length is taken after toScreenText, so the converted text is measured and not the source
    // string.
    for (const ScreenText& x : t.texts)
      EXPECT_LE(x.col + static_cast<int>(toScreenText(x.text).size()) - 1, t.cols) << x.text;
  }
}

}  // namespace
}  // namespace qb
