// The keyboard and message services: keys dropped by a discard become the current key code, the
// stop message keeps its box's colours while a colour override is set, and the idle procedure
// runs once a second of waiting for keys and at once after a window opened or closed.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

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

}  // namespace
}  // namespace qb
