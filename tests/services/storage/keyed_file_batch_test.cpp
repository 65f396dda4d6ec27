// Tests of the keyed file service's batches: writes kept all or none, on commit, rollback, close,
// a failing write inside the batch, and a process that dies before it commits.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "services/storage/keyed_file.h"
#include "support/files.h"

namespace qb {
namespace {

using K = Var::Kind;

const FileDef Names{
    .label = "NAMES",
    .path = "NAMES.DAT",
    .keyName = "NAME_KEY",
    .fields = {{"NAME", K::String, 20}, {"AMOUNT", K::Decimal, 9, 2}},
    .keyFields = {0},
    .memoName = "NOTES",
    .memoSize = 200,
};

struct NameFile {
  NameFile() : file(Names, {Var::of(name), Var::of(amount)}, Var::of(notes), errors) {}

  // Adds a record; the error code (0 when added).
  int add(const std::string& n) {
    file.clear();
    name = n;
    notes = std::string(200, 'n');
    file.add();
    return errors.code();
  }
  // The names in key order.
  std::string walk() {
    std::string out;
    for (file.set(), file.next(); errors.code() == 0; file.next())
      out += (out.empty() ? "" : " ") + name.clip();
    return out;
  }

  Str<20> name;
  Dec<9, 2> amount;
  Str<200> notes;
  Errors errors;
  KeyedFile file;
};

class KeyedFileBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    NameFile f;
    f.file.create();
    ASSERT_EQ(f.errors.code(), 0) << f.errors.text();
    ASSERT_EQ(f.add("B"), 0);
    f.file.close();
  }
  // The names in the file as a fresh open finds them.
  static std::string stored() {
    NameFile f;
    f.file.open();
    EXPECT_EQ(f.errors.code(), 0) << f.errors.text();
    EXPECT_EQ(f.file.records(), f.file.keyRecords());
    return f.walk();
  }
  test::TempDir dir_;
};

TEST_F(KeyedFileBatch, CommitKeepsAllWritesAndReadsSeeThemBefore) {
  NameFile f;
  f.file.open();
  f.file.begin();
  ASSERT_EQ(f.errors.code(), 0);
  EXPECT_TRUE(f.file.inBatch());
  ASSERT_EQ(f.add("C"), 0);
  ASSERT_EQ(f.add("A"), 0);
  f.file.get(1);
  f.name = "D";
  f.file.put();
  EXPECT_EQ(f.errors.code(), 0);
  EXPECT_EQ(f.file.records(), 3);
  EXPECT_EQ(f.walk(), "A C D");  // the batch's own writes are read back inside it
  f.file.commit();
  EXPECT_EQ(f.errors.code(), 0);
  EXPECT_FALSE(f.file.inBatch());
  f.file.close();
  EXPECT_EQ(stored(), "A C D");
}

// Record numbers in a batch are those of single adds: the next one up while nothing is free, a
// number freed in the batch first, a number freed before it first too, and after a rolled back
// batch the same again.
TEST_F(KeyedFileBatch, AddsTakeTheNumbersSingleAddsWouldTake) {
  NameFile f;
  f.file.open();
  ASSERT_EQ(f.add("C"), 0);  // 2
  ASSERT_EQ(f.add("D"), 0);  // 3
  f.file.get(2);
  f.file.remove();  // 2 is free
  std::string numbers;
  auto added = [&](const char* name) {
    EXPECT_EQ(f.add(name), 0);
    numbers += (numbers.empty() ? "" : " ") + std::to_string(f.file.pointer());
  };
  for (int round = 0; round < 2; ++round) {
    numbers.clear();
    f.file.begin();
    added("E");  // 2, free before the batch
    added("F");  // 4, past the highest
    added("G");  // 5
    f.file.get(4);
    f.file.remove();
    added("H");  // 4 again
    added("I");  // 6
    EXPECT_EQ(numbers, "2 4 5 4 6");
    if (round == 0) {
      f.file.rollback();
      EXPECT_EQ(f.file.records(), 2);
    } else {
      f.file.commit();
    }
  }
  EXPECT_EQ(f.errors.code(), 0);
  f.file.close();
  EXPECT_EQ(stored(), "B D E G H I");
}

// Each way a batch ends without commit leaves the file as it was before begin().
TEST_F(KeyedFileBatch, RollbackCloseAndDeathKeepNothing) {
  {
    NameFile f;
    f.file.open();
    f.file.begin();
    ASSERT_EQ(f.add("C"), 0);
    f.file.get(1);
    f.file.remove();
    EXPECT_EQ(f.file.records(), 1);
    f.file.rollback();
    EXPECT_EQ(f.errors.code(), 0);
    EXPECT_FALSE(f.file.inBatch());
    EXPECT_EQ(f.file.records(), 1);
    EXPECT_EQ(f.file.pointer(), 0);
    EXPECT_EQ(f.walk(), "B");
    f.file.rollback();  // nothing open: nothing happens
    EXPECT_EQ(f.errors.code(), 0);
    f.file.commit();
    EXPECT_EQ(f.errors.code(), err::WriteFault);
    EXPECT_EQ(f.errors.text(), "NO BATCH OPEN");
  }
  EXPECT_EQ(stored(), "B");
  {
    NameFile f;
    f.file.open();
    f.file.begin();
    ASSERT_EQ(f.add("C"), 0);
    f.file.begin();
    EXPECT_EQ(f.errors.text(), "A BATCH IS ALREADY OPEN");
    EXPECT_TRUE(f.file.inBatch());
    f.file.close();
    EXPECT_FALSE(f.file.inBatch());
  }
  EXPECT_EQ(stored(), "B");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {  // adds a thousand records and dies before the commit
    NameFile f;
    f.file.open();
    f.file.begin();
    for (int i = 0; i < 1000; ++i)
      if (f.add("X" + std::to_string(i)) != 0) ::_exit(1);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(stored(), "B");
}

// Keeps every connection's database within a page limit, so that a batch runs out of room.
int pageLimit = 0;
int limitPages(sqlite3* db, char**, const void*) {
  sqlite3_exec(db, ("PRAGMA max_page_count = " + std::to_string(pageLimit)).c_str(), nullptr,
               nullptr, nullptr);
  return SQLITE_OK;
}

TEST_F(KeyedFileBatch, FailedWriteUndoesTheWholeBatch) {
  pageLimit = 8;
  sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(limitPages));
  NameFile f;
  f.file.open();
  ASSERT_EQ(f.errors.code(), 0) << f.errors.text();
  f.file.begin();
  int added = 0;
  while (added < 1000 && f.add("Y" + std::to_string(added)) == 0) ++added;
  EXPECT_GT(added, 0);
  EXPECT_EQ(f.errors.code(), err::DiskFull);
  EXPECT_FALSE(f.file.inBatch());
  EXPECT_EQ(f.file.records(), 1);
  f.file.commit();
  EXPECT_EQ(f.errors.text(), "NO BATCH OPEN");
  EXPECT_EQ(f.walk(), "B");
  // The file goes on working, a write at a time.
  EXPECT_EQ(f.add("A"), 0);
  f.file.close();
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)(void)>(limitPages));
  EXPECT_EQ(stored(), "A B");
}

}  // namespace
}  // namespace qb
