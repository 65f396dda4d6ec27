// Tests of the card figures: a small card file whose totals are worked out by hand, over all
// cards, per company and per year, as the table and the CSV show them.
#include "cli/stats.h"

#include <gtest/gtest.h>

#include "support/files.h"

namespace qb {
namespace {

// Plain row of the fixture, copied field by field into the record by addFixture. Amounts are whole
// cents, so 1250 stands for 12.50.
struct Card {
  const char* last;
  // Byte A4 is ñ in CP437, which is why a name stored as Pa\xA4ini is expected as UTF-8 "Pañini"
  // in both outputs.
  const char* company;  // CP437
  int year;
  std::int64_t price, value;  // cents
};

// By hand: 6 cards, prices 12.50 + 3.25 + 0.99 + 0.10 + 0 + 9999.99 = 10016.83, values
// 400.00 + 150.75 + 0 + 0.35 + 1.00 + 9999.99 = 10552.09.
// Companies in key order: (none) 1 0.00 1.00; Donruss 1 9999.99 9999.99; Pa\xA4ini 1 0.10 0.35;
// Topps 2 (Aaron, Clemente) 13.49 400.00; topps 1 3.25 150.75 (case kept apart, next to Topps).
// Years: (none) 1 0.00 1.00; 1954 2 15.75 550.75; 1955 1 0.99 0.00; 1989 2 10000.09 10000.34.
const Card Fixture[] = {
    {"Aaron", "Topps", 1954, 1250, 40000},
    {"Banks", "topps", 1954, 325, 15075},
    {"Clemente", "Topps", 1955, 99, 0},
    {"Dawson", "Pa\xA4ini", 1989, 10, 35},
    {"Evans", "", 0, 0, 100},
    {"Ford", "Donruss", 1989, 999999, 999999},
};

class Stats : public ::testing::Test {
 protected:
  void SetUp() override {
    data.CARDS.create();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a file that
    // was not created.
    ASSERT_EQ(errors.code(), 0) << errors.text();
  }
  void addFixture() {
    for (const Card& c : Fixture) {
      // CAR is one record buffer reused for each card; clearing it first keeps the previous card's
      // values out of fields not set here.
      data.CARDS.clear();
      data.CAR.LASTNAME = c.last;
      data.CAR.COMPANY = c.company;
      data.CAR.YEAR = c.year;
      data.CAR.PRICE = c.price;
      data.CAR.VALUE = c.value;
      data.CARDS.add();
      // ASSERT returns from this helper only, not from the calling test; the caller has to wrap
      // the call in ASSERT_NO_FATAL_FAILURE to stop as well.
      ASSERT_EQ(errors.code(), 0) << errors.text();
    }
  }
  test::TempDir dir;
  Errors errors;
  // Declared after errors because it is built with a reference to it; members are destroyed in
  // reverse order, so errors also outlives it.
  DataFiles data{errors};
};

TEST_F(Stats, TotalsMatchTheHandWorkedFigures) {
  ASSERT_NO_FATAL_FAILURE(addFixture());
  std::optional<CardStats> s = collectStats(data, errors);
  ASSERT_TRUE(s) << errors.text();
  EXPECT_EQ(errors.code(), 0);
  EXPECT_EQ(s->all, (Totals{6, 1001683, 1055209}));
  // Compared as one string, so column widths and group order count too. The empty company and year
  // 0 both show as "(none)". For 1989, 10 + 999999 cents gives 10000.09.
  EXPECT_EQ(statsTable(*s),
            "                     Cards          Price          Value\n"
            "All cards                6       10016.83       10552.09\n"
            "\n"
            "Company              Cards          Price          Value\n"
            "(none)                   1           0.00           1.00\n"
            "Donruss                  1        9999.99        9999.99\n"
            "Pañini                   1           0.10           0.35\n"
            "Topps                    2          13.49         400.00\n"
            "topps                    1           3.25         150.75\n"
            "\n"
            "Year                 Cards          Price          Value\n"
            "(none)                   1           0.00           1.00\n"
            "1954                     2          15.75         550.75\n"
            "1955                     1           0.99           0.00\n"
            "1989                     2       10000.09       10000.34\n");
  // Here the same two groups have an empty NAME instead of "(none)", and lines end in CRLF.
  EXPECT_EQ(statsCsv(*s),
            "GROUP,NAME,CARDS,PRICE,VALUE\r\n"
            "all,,6,10016.83,10552.09\r\n"
            "company,,1,0.00,1.00\r\n"
            "company,Donruss,1,9999.99,9999.99\r\n"
            "company,Pañini,1,0.10,0.35\r\n"
            "company,Topps,2,13.49,400.00\r\n"
            "company,topps,1,3.25,150.75\r\n"
            "year,,1,0.00,1.00\r\n"
            "year,1954,2,15.75,550.75\r\n"
            "year,1955,1,0.99,0.00\r\n"
            "year,1989,2,10000.09,10000.34\r\n");
}

TEST_F(Stats, EmptyAndClosedFiles) {
  std::optional<CardStats> s = collectStats(data, errors);
  ASSERT_TRUE(s);
  // No cards is a valid result with zero totals, unlike the closed file below, which gives no
  // result at all.
  EXPECT_EQ(s->all, Totals{});
  EXPECT_TRUE(s->companies.empty());
  EXPECT_TRUE(s->years.empty());
  EXPECT_EQ(statsCsv(*s), "GROUP,NAME,CARDS,PRICE,VALUE\r\nall,,0,0.00,0.00\r\n");
  data.CARDS.close();
  // collectStats does not reopen the file: it returns nullopt and leaves the reason in errors.
  EXPECT_FALSE(collectStats(data, errors));
  EXPECT_EQ(errors.code(), err::FileNotOpen);
}

}  // namespace
}  // namespace qb
