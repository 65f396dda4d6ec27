// Failures that SQLite reports outside a step that writes: a bind refused (a memo over the
// connection's length limit) fails the add or put instead of storing the memo as NULL, and a
// read that fails under eof or bof sets the error instead of passing for "no entry".
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <string_view>

#include "app/files.h"
#include "support/fault_vfs.h"
#include "support/files.h"
#include "support/sql.h"

namespace qb {
namespace {

using test::FaultVfs;
using namespace std::literals;

// The connection opened last, caught by an automatic extension: the file service keeps its own
// connection to itself, and these tests reach it to lower its limits and empty its page cache.
sqlite3*& lastConnection() {
  static sqlite3* db = nullptr;
  return db;
}

int catchConnection(sqlite3* db, const char**, const sqlite3_api_routines*) {
  lastConnection() = db;
  return SQLITE_OK;
}

class KeyedFileErrors : public ::testing::Test {
 protected:
  void SetUp() override { sqlite3_auto_extension(reinterpret_cast<void (*)()>(catchConnection)); }
  void TearDown() override {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(catchConnection));
    lastConnection() = nullptr;
  }

  // Opens the card file with `n` cards, record i named name(i) with `memo`, and catches its
  // connection. By default the names are LAST01 ... LASTnn and the memos short.
  void openWith(int n, std::string (*name)(int) = nullptr, const std::string& memo = "short") {
    files.CARDS.create();
    ASSERT_EQ(errors.code(), 0) << errors.text();
    for (int i = 1; i <= n; ++i) {
      files.CARDS.clear();
      files.CAR.LASTNAME =
          name ? name(i) : "LAST" + std::string(i < 10 ? "0" : "") + std::to_string(i);
      files.CAR.NOTES = memo;
      files.CARDS.add();
      ASSERT_EQ(errors.code(), 0) << errors.text();
    }
    files.CARDS.close();
    files.CARDS.open();
    ASSERT_EQ(errors.code(), 0) << errors.text();
    db = lastConnection();
    ASSERT_TRUE(db);
  }

  test::TempDir dir;
  FaultVfs vfs;  // every file opened through it (it outlives the files)
  Errors errors;
  DataFiles files{errors};
  sqlite3* db = nullptr;
};

// The row without its memo fits the limit; the 120-character memo alone does not.
constexpr int LengthLimit = 100;

TEST_F(KeyedFileErrors, AMemoThatCannotBeBoundFailsTheAddAndStoresNothing) {
  openWith(1);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, LengthLimit);
  files.CARDS.clear();
  files.CAR.LASTNAME = "Newcomb";
  files.CAR.NOTES = std::string(120, 'n');
  files.CARDS.add();
  EXPECT_EQ(errors.code(), err::WriteFault);
  EXPECT_EQ(errors.text(), "STRING OR BLOB TOO BIG"sv);
  EXPECT_EQ(files.CARDS.records(), 1);
  files.CARDS.close();
  EXPECT_EQ(test::sql("CARDS.DAT", "SELECT count(*) FROM CARDS"), (std::vector<std::string>{"1"}));
}

TEST_F(KeyedFileErrors, AMemoThatCannotBeBoundFailsThePutAndKeepsTheRecord) {
  openWith(2);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, LengthLimit);
  files.CARDS.get(2);
  ASSERT_EQ(errors.code(), 0);
  files.CAR.NOTES = std::string(120, 'p');
  files.CARDS.put();
  EXPECT_EQ(errors.code(), err::WriteFault);
  EXPECT_EQ(errors.text(), "STRING OR BLOB TOO BIG"sv);
  files.CARDS.get(2);
  EXPECT_EQ(files.CAR.NOTES.clip(), "short");
  files.CARDS.close();
  EXPECT_EQ(test::sql("CARDS.DAT", "SELECT NOTES FROM CARDS WHERE RECNO = 2"),
            (std::vector<std::string>{"short"}));
}

// eof and bof from the middle of the key, with the page cache emptied so that they must read
// the file, and every read failing. They answer "no entry" (a loop over the key ends) with the
// error set; once reads work again they answer as before.
TEST_F(KeyedFileErrors, AFailingReadUnderEofAndBofSetsTheError) {
  openWith(30);
  files.CARDS.set();
  files.CARDS.skip(15);
  ASSERT_EQ(errors.code(), 0);
  struct Test {
    const char* name;
    bool (KeyedFile::*test)();
  };
  for (const Test& t : {Test{"eof", &KeyedFile::eof}, Test{"bof", &KeyedFile::bof}}) {
    SCOPED_TRACE(t.name);
    errors.clear();
    sqlite3_db_release_memory(db);
    vfs.arm(FaultVfs::Mode::FailFrom, 1);
    EXPECT_TRUE((files.CARDS.*t.test)());
    EXPECT_TRUE(vfs.fired());
    EXPECT_EQ(errors.code(), err::WriteFault);
    EXPECT_EQ(errors.text(), "DISK I/O ERROR"sv);
    vfs.disarm();
    errors.clear();
    EXPECT_FALSE((files.CARDS.*t.test)());
    EXPECT_EQ(errors.code(), 0);
  }
  files.CARDS.next();  // the cursor has not moved: the 16th card follows
  EXPECT_EQ(files.CAR.LASTNAME.clip(), "LAST16");
}

// The same for eof while next() walks on with the forward scan, whose next row lies on another
// page of the table: 400 cards with full memos, inserted so that key order jumps about in them.
TEST_F(KeyedFileErrors, AFailingReadUnderEofDuringTheForwardScanSetsTheError) {
  openWith(
      400,
      [](int i) {
        const int n = i * 97 % 400;  // a permutation of 0 ... 399
        return std::string("N") + static_cast<char>('0' + n / 100) +
               static_cast<char>('0' + n / 10 % 10) + static_cast<char>('0' + n % 10);
      },
      std::string(120, 'm'));
  files.CARDS.set();
  files.CARDS.next();
  files.CARDS.next();  // read by the forward scan
  ASSERT_EQ(files.CAR.LASTNAME.clip(), "N001");
  errors.clear();
  sqlite3_db_release_memory(db);
  vfs.arm(FaultVfs::Mode::FailFrom, 1);
  EXPECT_TRUE(files.CARDS.eof());
  EXPECT_TRUE(vfs.fired()) << "the scan's next row needed no read";
  EXPECT_EQ(errors.code(), err::WriteFault);
  EXPECT_EQ(errors.text(), "DISK I/O ERROR"sv);
  vfs.disarm();
  errors.clear();
  EXPECT_FALSE(files.CARDS.eof());
  files.CARDS.next();
  EXPECT_EQ(errors.code(), 0);
  EXPECT_EQ(files.CAR.LASTNAME.clip(), "N002");
}

}  // namespace
}  // namespace qb
