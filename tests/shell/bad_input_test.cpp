// Bad input on the real program: thirty cards typed ahead in one burst while the program is
// still drawing are all written, exactly as typed; characters that code page 437 lacks and bytes
// that are not UTF-8 are dropped with a beep, as defined; and card fields holding every byte
// value, written by another tool, reach the terminal as their glyphs and never as controls.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/files.h"
#include "services/base/cp437.h"
#include "support/files.h"
#include "support/program_pty.h"
#include "support/sql.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::PtyProgram;
using test::VtScreen;

class OnTheProgram : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::programBuilt()); }
  test::TempDir dir;
};

using TypedAhead = OnTheProgram;
using CardBytes = OnTheProgram;

TEST_F(TypedAhead, ThirtyCardsInOneBurstAreAllWrittenAsTyped) {
  PtyProgram p(test::programOptions(dir.path()));
  bool empty = false;
  ASSERT_TRUE(test::openBrowse(p, empty)) << p.screen().text();
  ASSERT_TRUE(empty);
  std::string burst;
  std::vector<std::string> expected;
  for (int i = 0; i < 30; ++i) {
    char last[16], first[16];
    std::snprintf(last, sizeof last, "Fast%02d", i);
    std::snprintf(first, sizeof first, "First%d", i);
    // Ins in the browse (the first card's form is open already), the last name, Enter, the
    // first name, Ctrl-Enter to write.
    burst += (i ? test::bytes::Ins : "") + last + "\r" + first + test::bytes::CtrlEnter;
    expected.push_back(std::string(last) + "/" + first);
  }
  p.send(burst);  // one write; the program's output is read only as the pty needs it
  ASSERT_TRUE(p.waitFor([](const VtScreen& s) { return test::browseShows(s, "Fast29"); }, 30s))
      << p.screen().text();
  p.kill(SIGKILL);
  test::FileState st = test::readCards(dir.path());
  EXPECT_EQ(st.problem, "");
  EXPECT_EQ(st.cards, expected);
}

TEST_F(TypedAhead, CharactersWithoutACodeAreDroppedAndTheRestKept) {
  PtyProgram p(test::programOptions(dir.path()));
  bool empty = false;
  ASSERT_TRUE(test::openBrowse(p, empty)) << p.screen().text();
  // "Zo", é (code 130), a byte that is not UTF-8, € (no code), "y"; then a first name after a
  // character cut off inside its UTF-8 by the next key.
  p.send(
      "Zo\xc3\xa9\xff\xe2\x82\xacy\r\xc3"
      "Ann" +
      test::bytes::CtrlEnter);
  ASSERT_TRUE(p.waitFor([](const VtScreen& s) { return test::browseShows(s, "Zo\u00e9y"); }, 10s))
      << p.screen().text();
  p.kill(SIGKILL);
  test::FileState st = test::readCards(dir.path());
  EXPECT_EQ(st.problem, "");
  EXPECT_EQ(st.cards, std::vector<std::string>{"Zo\x82y/Ann"});
}

using test::hex;

TEST_F(CardBytes, EveryByteValueReachesTheTerminalAsItsGlyph) {
  // Five cards whose first names, last names and companies (the browse's columns) hold the byte
  // values 0-255 in turn, written as BLOBs by another tool, with the key left to rebuild.
  {
    Errors errors;
    DataFiles d(errors);
    d.CARDS.create();
    d.FIGURATE.create();
    ASSERT_EQ(errors.code(), 0);
  }
  std::vector<std::string> first, last, company;
  int next = 0;
  auto take = [&next](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += next < 256 ? static_cast<char>(next++) : '.';
    return s;
  };
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("CARDS.DAT", &db), SQLITE_OK);
  for (int c = 0; c < 5; ++c) {
    first.push_back(take(15));
    last.push_back(take(20));
    company.push_back(take(20));
    const std::string sql =
        "INSERT INTO CARDS (RECNO, FIRSTNAME, LASTNAME, COMPANY, YEAR) VALUES (" +
        std::to_string(c + 1) + ", X'" + hex(first[c]) + "', X'" + hex(last[c]) + "', X'" +
        hex(company[c]) + "', 1990)";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
  }
  ASSERT_EQ(sqlite3_exec(db, "DROP INDEX CARDS_NAME_KEY", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  PtyProgram p(test::programOptions(dir.path()));
  bool empty = true;
  ASSERT_TRUE(test::openBrowse(p, empty)) << p.screen().text();
  ASSERT_FALSE(empty);
  ASSERT_TRUE(
      p.waitFor([&](const VtScreen& s) { return s.row(12).find("1990") != std::string::npos; }, 5s))
      << p.screen().text();
  p.pump(200ms);
  EXPECT_EQ(test::strayControls(p.output()), "");
  // The rows in key order (each last name starts with a higher byte than the one before).
  auto glyphs = [](const std::string& bytes) {
    std::string s;
    for (unsigned char b : bytes) cp437::appendUtf8(s, b == 0 ? U' ' : cp437::glyph(b));
    return s;
  };
  for (int c = 0; c < 5; ++c) {
    std::string row;
    for (int col = 1; col <= 80; ++col) cp437::appendUtf8(row, p.screen().at(8 + c, col));
    EXPECT_NE(row.find(glyphs(first[c])), std::string::npos) << "row " << c + 1 << ": " << row;
    EXPECT_NE(row.find(glyphs(last[c])), std::string::npos) << "row " << c + 1 << ": " << row;
    EXPECT_NE(row.find(glyphs(company[c])), std::string::npos) << "row " << c + 1 << ": " << row;
  }
  p.kill(SIGKILL);
}

}  // namespace
}  // namespace qb
