// Tests of cards in and out as CSV: export then import gives back every field of every card (all
// character codes included), and the reader's verdict on rows that cannot become cards.
#include "cli/transfer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "services/base/cp437.h"
#include "support/fault_vfs.h"
#include "support/files.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

// Every card of the open file in key order, as its fields joined by '|' (texts as CP437 bytes).
std::vector<std::string> cards(DataFiles& data, Errors& errors) {
  std::vector<std::string> out;
  const CardRecord& c = data.CAR;
  data.CARDS.set();
  for (data.CARDS.next(); errors.code() == 0; data.CARDS.next())
    out.push_back(std::string(c.LASTNAME.view()) + "|" + std::string(c.FIRSTNAME.view()) + "|" +
                  std::string(c.COMPANY.view()) + "|" + std::string(c.NUMBER.view()) + "|" +
                  std::to_string(c.YEAR.scaled) + "|" + std::to_string(c.PRICE.scaled) + "|" +
                  std::to_string(c.VALUE.scaled) + "|" + std::string(c.SCANIMAGE.view()) + "|" +
                  std::string(c.NOTES.view()));
  EXPECT_EQ(errors.code(), err::RecordNotAvailable);
  return out;
}

// The export of the open file as one text; nullopt when the file failed.
std::optional<std::string> exported(DataFiles& data, Errors& errors,
                                    std::vector<ExportNote>* notes = nullptr) {
  std::string csv;
  std::vector<ExportNote> none;
  auto n = exportCards(
      data, errors,
      [&csv](std::string_view piece) {
        csv += piece;
        return true;
      },
      [&](const ExportNote& note) { (notes ? *notes : none).push_back(note); });
  if (!n) return std::nullopt;
  return csv;
}

// Codes from..to as CP437 text.
std::string codes(int from, int to) {
  std::string s;
  for (int c = from; c <= to; ++c) s += static_cast<char>(c);
  return s;
}

TEST(Transfer, ExportThenImportGivesBackTheSameCards) {
  test::TempDir dir;
  Errors errors;
  std::vector<std::string> original;
  std::string csv;
  {
    DataFiles data(errors);
    data.CARDS.create();
    ASSERT_EQ(errors.code(), 0) << errors.text();
    // Codes 1-255 spread over the text fields of thirteen cards: commas, quotes, the glyphs of
    // the control codes, box drawing and the no-break space (255) among them.
    for (int first = 1, i = 0; first <= 255; first += 20, ++i) {
      data.CARDS.clear();
      CardRecord& c = data.CAR;
      c.LASTNAME = codes(first, std::min(first + 19, 255));
      c.FIRSTNAME = codes(std::max(1, 241 - first), 255 - first);
      c.COMPANY = i % 2 ? " Leading blank" : "Topps, \"Inc\"";
      c.NUMBER = codes(33 + i * 8, 40 + i * 8);
      c.YEAR = i == 0 ? 0 : (i == 1 ? 9999 : 1900 + i);
      c.PRICE = i == 0 ? 0 : (i == 1 ? 999999 : i * 137);
      c.VALUE = i * 1001 % 999999;
      c.SCANIMAGE = i == 2 ? "" : "CARD" + std::to_string(i) + ".PCX";
      c.NOTES = codes(first < 136 ? first : 136, first < 136 ? first + 119 : 255);
      data.CARDS.add();
      ASSERT_EQ(errors.code(), 0) << errors.text();
    }
    original = cards(data, errors);
    ASSERT_EQ(original.size(), 13u);
    auto text = exported(data, errors);
    ASSERT_TRUE(text) << errors.text();
    csv = *text;
  }
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "LASTNAME,FIRSTNAME,COMPANY,NUMBER,YEAR,PRICE,VALUE,SCANIMAGE,NOTES");
  EXPECT_NE(csv.find(",9999,9999.99,"), std::string::npos);
  EXPECT_NE(csv.find(",0,0.00,0.00,"), std::string::npos);
  EXPECT_NE(csv.find("\"Topps, \"\"Inc\"\"\""), std::string::npos);
  EXPECT_NE(csv.find(",\" Leading blank\","), std::string::npos) << "a leading blank is quoted";

  ImportPlan plan = readCards(csv);
  ASSERT_TRUE(plan.bad.empty()) << plan.bad[0].line << ": " << plan.bad[0].reason;
  ASSERT_EQ(plan.cards.size(), 13u);
  EXPECT_EQ(plan.cards[0].line, 2);
  fs::remove("CARDS.DAT");
  DataFiles data(errors);
  ASSERT_TRUE(openCardFile(data, errors, true)) << errors.text();
  ASSERT_TRUE(addCards(data, errors, plan.cards)) << errors.text();
  EXPECT_EQ(cards(data, errors), original);
  EXPECT_EQ(exported(data, errors), csv);
}

// The disk fills while an import's cards are written: the cards added before are not kept either.
TEST(Transfer, AFileErrorDuringTheImportKeepsNoneOfItsCards) {
  test::TempDir dir;
  test::FaultVfs vfs;
  std::string csv = "LASTNAME,FIRSTNAME,COMPANY,NUMBER,YEAR,PRICE,VALUE,SCANIMAGE,NOTES\n";
  for (int i = 0; i < 1000; ++i)
    csv += "Name" + std::to_string(i) + ",First,Company,1,1990,1.00,2.00,X.PCX," +
           std::string(120, 'm') + "\n";
  ImportPlan plan = readCards(csv);
  ASSERT_EQ(plan.cards.size(), 1000u);
  Errors errors;
  {
    DataFiles data(errors);
    ASSERT_TRUE(openCardFile(data, errors, true)) << errors.text();
    ASSERT_TRUE(addCards(data, errors, {plan.cards.front()}));
    vfs.arm(test::FaultVfs::Mode::DiskFull, 40);  // far into the import
    EXPECT_FALSE(addCards(data, errors, plan.cards));
    EXPECT_EQ(errors.code(), err::DiskFull);
    EXPECT_TRUE(vfs.fired());
    vfs.disarm();
    EXPECT_EQ(data.CARDS.records(), 1);
  }
  DataFiles data(errors);
  ASSERT_TRUE(openCardFile(data, errors, false)) << errors.text();
  EXPECT_EQ(data.CARDS.records(), 1);
  EXPECT_EQ(cards(data, errors).size(), 1u);
}

// A row of the export's header order, fields given.
const std::string Header = "LASTNAME,FIRSTNAME,COMPANY,NUMBER,YEAR,PRICE,VALUE,SCANIMAGE,NOTES\n";

struct BadCase {
  const char* name;
  std::string csv;  // after the header
  int line;
  std::string reason;
  std::size_t good = 2;  // the good rows read around it
};

TEST(Transfer, BadRowsAreNamedByLineAndReason) {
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
TEST(Transfer, LineBreakInAMemoIsRefused) {
  ImportPlan plan = readCards(Header + "A,B,C,1,1990,,,,\"two\r\nlines\"\r\n");
  ASSERT_EQ(plan.bad.size(), 1u);
  EXPECT_EQ(plan.bad[0].line, 2);
  EXPECT_EQ(plan.bad[0].reason, "NOTES: control character U+000D");
}

TEST(Transfer, WhatTheReaderAccepts) {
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

TEST(Transfer, BadHeaderReadsNoRow) {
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
