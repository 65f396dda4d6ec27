// Tests of cards in and out of the card file as CSV: export then import gives back every field of
// every card (all character codes included), and a file error keeps none of an import's cards.
#include "cli/transfer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/card_csv.h"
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

}  // namespace
}  // namespace qb
