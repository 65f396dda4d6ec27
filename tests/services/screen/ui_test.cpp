// The keyboard and message services: keys dropped by a discard become the current key code, the
// stop message keeps its box's colours while a colour override is set, and the idle procedure
// runs once a second of waiting for keys and at once after a window opened or closed, and the
// help window pops up by the area drawn last, shows when more of its topic is above or below,
// and shows a text given to it as it shows the file the text came from.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/base/cp437.h"
#include "support/harness.h"

namespace qb {
namespace {

TEST(DiscardKeys, TheLastKeyDroppedIsTheCurrentKeyCode) {
  test::Harness h;
  h.keys.key('a').key(key::Esc);
  h.ui.discardKeys();
  EXPECT_FALSE(h.ui.keyWaiting());
  EXPECT_EQ(h.ui.keycode(), key::Esc);
  // Nothing waiting: the key code stays what it was.
  h.ui.discardKeys();
  EXPECT_EQ(h.ui.keycode(), key::Esc);
}

TEST(StopMessage, TheTextKeepsTheBoxColoursUnderAColourOverride) {
  test::Harness h;
  const Colour box = colour::of(colour::White, colour::Red);
  const Colour start = colour::of(colour::LightGray, colour::Black);
  h.ui.setColour(start);  // as START_UP does before the data files are opened
  h.keys
      .probe([&] {
        for (int col = 17; col <= 64; ++col)
          EXPECT_EQ(h.ui.screen().at(13, col).colour, box) << "column " << col;
        EXPECT_EQ(test::rowText(h.ui.screen(), 13, 33, 16), "'CARDS: DAMAGED'");
      })
      .key(key::Enter);
  h.ui.stop("CARDS: DAMAGED");
  EXPECT_EQ(h.ui.screen().colourOverride(), start);  // given back for the caller
}

// ---- The idle procedure

struct IdleCase {
  const char* what;
  std::function<void(test::ScriptedKeys&)> script;  // keys only, each read once
  int keys;                                         // how many keys the script holds
  int runs;                                         // times the idle procedure ran
};

TEST(IdleProcedure, RunsOnceASecondOfWaitingHoweverManyKeysCome) {
  // The period of 18 ticks is 99 hundredths.
  auto steady = [](int n, int gap) {
    return [n, gap](test::ScriptedKeys& k) {
      for (int i = 0; i < n; ++i) k.pause(gap).key('a');
    };
  };
  const IdleCase cases[] = {
      {"a key held down: 10 keys 0.3 s apart", steady(10, 30), 10, 3},
      {"steady typing: 40 keys 0.05 s apart", steady(40, 5), 40, 2},
      {"one wait of 2.5 s", steady(1, 250), 1, 2},
      {"keys already waiting: no time spent waiting", steady(50, 0), 50, 0},
      {"a wait just short of the period", steady(1, 98), 1, 0},
  };
  for (const IdleCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::Harness h;
    int runs = 0;
    h.ui.setIdle([&] { ++runs; }, 18);
    c.script(h.keys);
    for (int i = 0; i < c.keys; ++i) h.ui.readKey();
    EXPECT_TRUE(h.keys.empty());
    EXPECT_EQ(runs, c.runs);
  }
}

TEST(IdleProcedure, OnceItHasRunAWindowOpeningOrClosingRunsItAtOnce) {
  test::Harness h;
  std::vector<int> drawnRows;  // the row of the area drawn last as each run began
  h.ui.setIdle([&] {
    drawnRows.push_back(h.ui.screen().drawn.row);
    h.ui.show(25, 1, std::string(80, 'i'));
  });
  const ScreenTable small{.rows = 3, .cols = 10, .top = 5, .left = 5};
  auto runs = [&] { return drawnRows.size(); };
  std::optional<Window> w;
  w.emplace(h.ui, small);
  // Before its first run, a window opened does not bring it forward: it waits its period.
  h.keys.probe([&] { EXPECT_EQ(runs(), 0u); }).pause(99).key('a');
  h.ui.readKey();
  ASSERT_EQ(runs(), 1u);
  h.ui.show(10, 5, "field");  // the area drawn last, by which a window would be placed
  w.reset();
  h.keys.probe([&] { EXPECT_EQ(runs(), 2u) << "after a window closed"; }).key('b');
  h.ui.readKey();
  w.emplace(h.ui, small);
  h.keys.probe([&] { EXPECT_EQ(runs(), 3u) << "after a window opened"; })
      .key('c')
      .probe([&] { EXPECT_EQ(runs(), 3u) << "no window changed: no run"; })
      .key('d');
  h.ui.readKey();
  // The runs at once leave the area drawn last as it was.
  EXPECT_EQ(h.ui.screen().drawn.row, 10);
  h.ui.readKey();
  // Then once a period of waiting as before, counted from the last run; that run is drawn last.
  h.keys.pause(98).key('e').pause(1).key('f');
  h.ui.readKey();
  EXPECT_EQ(runs(), 3u);
  h.ui.readKey();
  EXPECT_EQ(runs(), 4u);
  EXPECT_EQ(h.ui.screen().drawn.row, 25);
  EXPECT_TRUE(h.keys.empty());
  const std::vector<int> expected = {1, 10, 10, 10};  // what each run found drawn last
  EXPECT_EQ(drawnRows, expected);
}

// ---- The help window

constexpr Colour HelpColour = colour::of(colour::Black, colour::LightGray);

TEST(HelpWindow, PopsUpByTheAreaDrawnLastAndLeavesIt) {
  test::TempDir dir;
  { std::ofstream("T.HLP") << "@ONE One\nline\n"; }
  struct Case {
    const char* what;
    DrawnArea last;
    Rect frame;  // the window without its shadow
  };
  const Case cases[] = {
      {"a field in the middle of the screen: centred", {12, 20, 30}, {3, 5, 20, 71}},
      {"the date and time line on row 25: ending on row 24", {25, 1, 80}, {4, 5, 20, 71}},
      {"a short field at the top left: below it and to its right", {1, 2, 5}, {2, 7, 20, 71}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Harness h;
    h.ui.setHelpFile("T.HLP");
    h.ui.screen().drawn = c.last;
    h.keys
        .probe([&] {
          const TextScreen& s = h.ui.screen();
          const Rect f = c.frame;
          EXPECT_EQ(s.at(f.row, f.col).ch, *cp437::code(U'╔'));
          EXPECT_EQ(s.at(f.row, f.right()).ch, *cp437::code(U'╗'));
          EXPECT_EQ(s.at(f.bottom(), f.col).ch, *cp437::code(U'╚'));
          EXPECT_EQ(s.at(f.row, f.col).colour, HelpColour);
          EXPECT_EQ(test::rowText(s, f.row + 2, f.col + 2, 4), "line");
        })
        .key(key::Esc);
    h.ui.help("ONE");
    EXPECT_TRUE(h.keys.empty());
    // What the help drew is not the program's: the next window is placed as before it opened.
    EXPECT_EQ(h.ui.screen().drawn.row, c.last.row);
    EXPECT_EQ(h.ui.screen().drawn.col, c.last.col);
    EXPECT_EQ(h.ui.screen().drawn.width, c.last.width);
  }
}

// The fuzz target gives the viewer its parsed text instead of a file: the viewer must show it as
// it shows the file's, whatever help was set before.
TEST(HelpWindow, AGivenTextShowsAsTheFileItWasParsedFromDoes) {
  test::TempDir dir;
  const std::string text = "@ONE One\nline\n";
  { std::ofstream("T.HLP") << text; }
  struct Case {
    const char* what;
    std::function<void(test::Harness&)> give;
  };
  const Case cases[] = {
      {"the file", [](test::Harness& h) { h.ui.setHelpFile("T.HLP"); }},
      {"its text", [&](test::Harness& h) { h.ui.setHelpText(HelpText::parse(text)); }},
      {"its text after a file that is not there, shown once",
       [&](test::Harness& h) {
         h.ui.setHelpFile("NO-SUCH.HLP");
         h.keys.key(key::Esc);
         h.ui.help("ONE");
         h.ui.setHelpText(HelpText::parse(text));
       }},
      {"the file after another text",
       [](test::Harness& h) {
         h.ui.setHelpText(HelpText::parse("@ONE Other\nanother line\n"));
         h.ui.setHelpFile("T.HLP");
       }},
  };
  std::vector<std::vector<Cell>> shown;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Harness h;
    h.ui.screen().drawn = {12, 20, 30};
    c.give(h);
    h.keys
        .probe([&] {
          EXPECT_EQ(test::rowText(h.ui.screen(), 5, 7, 5), "line ");
          shown.push_back(h.ui.screen().save(TextScreen::Whole));
        })
        .key(key::Esc);
    h.ui.help("ONE");
    EXPECT_TRUE(h.keys.empty());
  }
  ASSERT_EQ(shown.size(), std::size(cases));
  for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_TRUE(shown[i] == shown[0]) << cases[i].what;
}

TEST(HelpWindow, ArrowsInTheFrameShowThatMoreOfTheTopicIsAboveOrBelow) {
  test::TempDir dir;
  {
    std::ofstream f("T.HLP");
    f << "@LONG Twenty lines\n";
    for (int i = 1; i <= 20; ++i) f << "line " << i << "\n";
    f << "@FITS Seventeen lines\n";
    for (int i = 1; i <= 17; ++i) f << "line " << i << "\n";
  }
  // Placed by a field in the middle: rows 3-23, the topic on rows 5-21, the frame's right side
  // in column 75.
  struct Step {
    KeyCode key;  // then the window shows:
    const char* top;
    const char* bottom;
    const char* firstLine;
  };
  struct Case {
    const char* topic;
    std::vector<Step> steps;  // the first key is none: the window as it opens
  };
  const Case cases[] = {
      {"LONG",
       {{0, "║", "▼", "line 1 "},
        {key::Down, "▲", "▼", "line 2 "},
        {key::End, "▲", "║", "line 4 "},
        {key::Down, "▲", "║", "line 4 "},
        {key::Home, "║", "▼", "line 1 "},
        {key::PgDn, "▲", "║", "line 4 "}}},
      {"FITS", {{0, "║", "║", "line 1 "}, {key::Down, "║", "║", "line 1 "}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic);
    test::Harness h;
    h.ui.setHelpFile("T.HLP");
    h.ui.screen().drawn = {12, 20, 30};
    for (const Step& st : c.steps) {
      if (st.key) h.keys.key(st.key);
      h.keys.probe([&h, &st] {
        SCOPED_TRACE(st.key);
        EXPECT_EQ(test::rowText(h.ui.screen(), 5, 75, 1), st.top);
        EXPECT_EQ(test::rowText(h.ui.screen(), 21, 75, 1), st.bottom);
        EXPECT_EQ(test::rowText(h.ui.screen(), 5, 7, 7), st.firstLine);
        EXPECT_EQ(h.ui.screen().at(21, 75).colour, HelpColour);
      });
    }
    h.keys.key(key::Esc);
    h.ui.help(c.topic);
    EXPECT_TRUE(h.keys.empty());
  }
}

}  // namespace
}  // namespace qb
