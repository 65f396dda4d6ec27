// Tests of the cards' CSV reader: what it accepts, and its verdict on rows and headers that cannot
// become cards, named by line and reason.
#include "cli/card_csv.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "services/base/cp437.h"

namespace qb {
namespace {

// A row of the export's header order, fields given.
const std::string Header = "LASTNAME,FIRSTNAME,COMPANY,NUMBER,YEAR,PRICE,VALUE,SCANIMAGE,NOTES\n";

struct BadCase {
  const char* name;
  std::string csv;  // after the header
  int line;
  std::string reason;
  std::size_t good = 2;  // the good rows read around it
};

TEST(CardCsv, BadRowsAreNamedByLineAndReason) {
  const BadCase cases[] = {
      {"TooFewFields", "A,B,C,1,1990,1.00,2.00,X\n", 2, "8 fields, the header has 9"},
      {"TooManyFields", "A,B,C,1,1990,1.00,2.00,X,N,\n", 2, "10 fields, the header has 9"},
      {"YearTooBig", "A,B,C,1,100000,,,,\n", 2, "YEAR: 100000 is out of range -99999 to 99999"},
      {"YearTooSmall", "A,B,C,1,-100000,,,,\n", 2, "YEAR: -100000 is out of range -99999 to 99999"},
      {"YearNotWhole", "A,B,C,1,1990.0,,,,\n", 2, "YEAR: \"1990.0\" is not a whole number"},
      {"YearHuge", "A,B,C,1,99999999999999999999,,,,\n", 2,
       "YEAR: 99999999999999999999 is out of range -99999 to 99999"},
      {"PriceTooBig", "A,B,C,1,1990,100000.00,,,\n", 2,
       "PRICE: 100000.00 is out of range -99999.99 to 99999.99"},
      {"ValueTooSmall", "A,B,C,1,1990,,-$100000,,\n", 2,
       "VALUE: -$100000 is out of range -99999.99 to 99999.99"},
      {"PriceThreeDecimals", "A,B,C,1,1990,1.005,,,\n", 2,
       "PRICE: \"1.005\" has more than two decimals"},
      {"PriceThousands", "A,B,C,1,1990,\"1,000.00\",,,\n", 2,
       "PRICE: \"1,000.00\" is not an amount"},
      {"PriceDotOnly", "A,B,C,1,1990,.,,,\n", 2, "PRICE: \".\" is not an amount"},
      {"NameTooLong", std::string(21, 'L') + ",B,C,1,1990,,,,\n", 2,
       "LASTNAME: 21 characters, at most 20"},
      {"NumberTooLong", "A,B,C,123456789,1990,,,,\n", 2, "NUMBER: 9 characters, at most 8"},
      {"MemoTooLong", "A,B,C,1,1990,,,," + std::string(121, 'm') + "\n", 2,
       "NOTES: 121 characters, at most 120"},
      {"NotInCodePage", "A,B,Caf\xE2\x82\xAC,1,1990,,,,\n", 2,
       "COMPANY: \"\xE2\x82\xAC\" (U+20AC) is not in code page 437"},
      {"ControlCharacter", "A,B\tC,C,1,1990,,,,\n", 2, "FIRSTNAME: control character U+0009"},
      {"NotUtf8", "A\xE9,B,C,1,1990,,,,\n", 2, "LASTNAME: not valid UTF-8"},
      // An open quote takes the rest of the text into its field.
      {"QuoteNotClosed", "A,B,C,1,1990,,,,\"memo\n", 2, "a quoted field is not closed", 1},
      {"TextAfterQuote", "\"A\"x,B,C,1,1990,,,,\n", 2, "text after the closing quote of field 1"},
      {"QuoteInsideField", "A,B\"B,C,1,1990,,,,\n", 2,
       "a quote inside field 2, which does not start with one"},
      // The line of a row is where it starts: a memo over two lines moves the next row down.
      {"LineCountedAfterMultiLineField",
       "A,B,C,1,1990,,,,\"two\r\nlines\"\r\n\r\nD,E,F,2,1e3,,,,\r\n", 5,
       "YEAR: \"1e3\" is not a whole number"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ImportPlan plan = readCards(Header + "Good,Row,,,,,,,\n" + c.csv + "Good,Too,,,,,,,\n");
    ASSERT_FALSE(plan.bad.empty());
    const BadRow& last = plan.bad.back();
    EXPECT_EQ(last.line, c.line + 1);
    EXPECT_EQ(last.reason, c.reason);
    // Only the bad row is refused; the rows around it are read on.
    EXPECT_EQ(plan.cards.size(), c.good);
    EXPECT_EQ(plan.cards.front().card.FIRSTNAME.clip(), "Row");
    if (c.good == 2) {
      EXPECT_EQ(plan.cards.back().card.FIRSTNAME.clip(), "Too");
    }
  }
}

// The LineCountedAfterMultiLineField case also has a bad row at line 3: the memo's line break.
TEST(CardCsv, LineBreakInAMemoIsRefused) {
  ImportPlan plan = readCards(Header + "A,B,C,1,1990,,,,\"two\r\nlines\"\r\n");
  ASSERT_EQ(plan.bad.size(), 1u);
  EXPECT_EQ(plan.bad[0].line, 2);
  EXPECT_EQ(plan.bad[0].reason, "NOTES: control character U+000D");
}

TEST(CardCsv, WhatTheReaderAccepts) {
  // A byte order mark, the columns in another order and case, LF and CR line ends, empty lines,
  // blanks around numbers, "$", a lone point, and a name of 20 characters in UTF-8 (40 bytes).
  const std::string csv =
      "\xEF\xBB\xBFnotes,Value,PRICE,year,NUMBER,COMPANY,FIRSTNAME,LASTNAME,ScanImage\n"
      "\n"
      "memo, 12 ,$3.5, 1989 ,#7,,Al," +
      cp437::toUtf8(std::string(20, '\x81')) +
      ",\r"
      "\"\",.25,,,,Fleer,\"Bo \",\"Jackson   \",P.PCX\r\n\r\n";
  ImportPlan plan = readCards(csv);
  ASSERT_TRUE(plan.bad.empty()) << plan.bad[0].line << ": " << plan.bad[0].reason;
  ASSERT_EQ(plan.cards.size(), 2u);
  const CardRecord& a = plan.cards[0].card;
  EXPECT_EQ(plan.cards[0].line, 3);
  EXPECT_EQ(a.LASTNAME.clip(), std::string(20, '\x81'));
  EXPECT_EQ(a.FIRSTNAME.clip(), "Al");
  EXPECT_EQ(a.NUMBER.clip(), "#7");
  EXPECT_EQ(a.YEAR.whole(), 1989);
  EXPECT_EQ(a.PRICE.whole(), 350);
  EXPECT_EQ(a.VALUE.whole(), 1200);
  EXPECT_EQ(a.NOTES.clip(), "memo");
  const CardRecord& b = plan.cards[1].card;
  EXPECT_EQ(plan.cards[1].line, 4);
  EXPECT_EQ(b.LASTNAME.clip(), "Jackson");
  EXPECT_EQ(b.FIRSTNAME.clip(), "Bo");
  EXPECT_EQ(b.YEAR.whole(), 0);
  EXPECT_EQ(b.PRICE.whole(), 0);
  EXPECT_EQ(b.VALUE.whole(), 25);
  EXPECT_EQ(b.SCANIMAGE.clip(), "P.PCX");
  EXPECT_TRUE(b.NOTES.blank());
}

TEST(CardCsv, BadHeaderReadsNoRow) {
  const std::string row = "A,B,C,1,1990,,,,\n";
  const std::pair<std::string, std::string> cases[] = {
      {"", "no header line"},
      {"\xEF\xBB\xBF\r\n\n", "no header line"},
      {"LASTNAME,FIRSTNAME,COMPANY,NUMBER,YEAR,PRICE,VALUE,SCANIMAGE\n" + row,
       "header: no column NOTES"},
      {"LASTNAME,FIRSTNAME,COMPANY,NUMBER,YEAR,PRICE,VALUE,SCANIMAGE,NOTES,COST\n" + row,
       "header: unknown column \"COST\""},
      {"LASTNAME,FIRSTNAME,COMPANY,NUMBER,YEAR,PRICE,VALUE,SCANIMAGE,lastname\n" + row,
       "header: column LASTNAME twice"},
  };
  for (const auto& [csv, reason] : cases) {
    ImportPlan plan = readCards(csv);
    ASSERT_EQ(plan.bad.size(), 1u) << csv;
    EXPECT_EQ(plan.bad[0].line, 1);
    EXPECT_EQ(plan.bad[0].reason, reason);
    EXPECT_TRUE(plan.cards.empty());
  }
}

}  // namespace
}  // namespace qb
