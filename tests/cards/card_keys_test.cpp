// Keys that reach the card form from the browse: Ctrl-Enter opens the form to change the card (it
// does not write the card unchanged), and keys typed ahead of the form go into it.
#include <gtest/gtest.h>

#include "cards/card_table.h"
#include "support/app_harness.h"

namespace qb {
namespace {

bool has(const TextScreen& s, const std::string& text) {
  for (const auto& line : test::screenText(s))
    if (line.find(text) != std::string::npos) return true;
  return false;
}

TEST(CardTableKeys, CtrlEnterOpensTheFormToChangeTheCard) {
  test::AppHarness h;
  h.addCard("Mays", "Willie", 1951);
  h.keys.key(key::CtrlEnter)
      .probe([&] {
        EXPECT_EQ(h.ui.depth(), 2u);
        EXPECT_TRUE(has(h.ui.screen(), "Record will be Changed"));
      })
      .key(key::CtrlHome)
      .type("Aaron")
      .key(key::CtrlEnter)
      .key(key::Esc);
  CARD_TABLE(h.app);
  EXPECT_TRUE(h.keys.empty());
  h.app.data.CARDS.get(1);
  EXPECT_EQ(h.app.data.CAR.LASTNAME.clip(), "Aaron");
  EXPECT_EQ(h.app.data.CAR.FIRSTNAME.clip(), "Willie");
}

TEST(CardTableKeys, InsFollowedAtOnceByTypingOpensTheFormWithIt) {
  test::AppHarness h;
  h.addCard("Mays");
  h.keys.key(key::Ins).type("Banks").key(key::CtrlEnter).key(key::Esc);
  CARD_TABLE(h.app);
  EXPECT_EQ(h.app.data.CARDS.records(), 2);
  h.app.data.CARDS.get(2);
  EXPECT_EQ(h.app.data.CAR.LASTNAME.clip(), "Banks");
}

}  // namespace
}  // namespace qb
