// Decimals set from whole numbers: values beyond what the field's digits hold are held to the
// largest whole number they hold, never wrapped (the multiplication by 10^places would overflow).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "services/base/format.h"
#include "services/base/values.h"

namespace qb {
namespace {

constexpr std::int64_t Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t Min = std::numeric_limits<std::int64_t>::min();

TEST(Decimal, SetWholeKeepsTheValueWithinTheFieldsDigits) {
  struct Case {
    std::int64_t whole;
    std::int64_t money;  // the scaled value of a Dec<9, 2>
    std::int64_t year;   // of a Dec<5, 0>
  };
  const Case cases[] = {
      {0, 0, 0},
      {1995, 199500, 1995},
      {-7, -700, -7},
      {99999, 9999900, 99999},            // the largest a year holds
      {100000, 10000000, 99999},          // one more
      {9999999, 999999900, 99999},        // the largest whole amount 9 digits with 2 hold
      {10000000, 999999900, 99999},       // one more
      {-10000000, -999999900, -99999},    // and below
      {Max / 100 + 1, 999999900, 99999},  // times 100 would overflow
      {Max, 999999900, 99999},            // in every
      {Min, -999999900, -99999},          // direction
  };
  for (const Case& c : cases) {
    Dec<9, 2> money;
    Dec<5, 0> year;
    money.setWhole(c.whole);
    year = c.whole;
    EXPECT_EQ(money.scaled, c.money) << c.whole;
    EXPECT_EQ(year.scaled, c.year) << c.whole;

    // The same through a Var, as the field editor and the file service set them.
    Dec<9, 2> viaVar;
    Dec<5, 0> yearViaVar;
    Var::of(viaVar).setWhole(c.whole);
    Var::of(yearViaVar).setWhole(c.whole);
    EXPECT_EQ(viaVar.scaled, c.money) << c.whole;
    EXPECT_EQ(yearViaVar.scaled, c.year) << c.whole;
    EXPECT_EQ(Var::of(viaVar).whole(), c.money / 100) << c.whole;
  }
}

TEST(Decimal, TheLargestScaledValueOfEachWidth) {
  EXPECT_EQ(decimalLimit(1), 9);
  EXPECT_EQ(decimalLimit(9), 999999999);
  EXPECT_EQ(decimalLimit(18), 999999999999999999);
  EXPECT_EQ(decimalLimit(19), Max);
}

TEST(Decimal, TheSmallestNumberShowsAsNotFittingADigitPattern) {
  EXPECT_EQ(formatNumber(pic::money, Min), "********");
  EXPECT_EQ(formatNumber(pic::money, -1), "********");
}

}  // namespace
}  // namespace qb
