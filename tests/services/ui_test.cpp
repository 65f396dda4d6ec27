// The keyboard and message services: keys dropped by a discard become the current key code, and
// the stop message keeps its box's colours while a colour override is set.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qb
