// Tests of the database backup: what a crashed writer left in its log is copied, a file held by a
// running program is refused, and a failed backup leaves no destination behind.
#include "services/storage/backup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "services/storage/keyed_file.h"
#include "support/files.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using K = Var::Kind;

const FileDef Items{
    .label = "ITEMS",
    .path = "ITEMS.DAT",
    .keyName = "ITEM_KEY",
    .fields = {{"NAME", K::String, 20}},
    .keyFields = {0},
};
const FileDef Other{
    .label = "OTHER",
    .path = "OTHER.DAT",
    .keyName = "OTHER_KEY",
    .fields = {{"NAME", K::String, 20}},
    .keyFields = {0},
};
// The copies, opened under the file service's names from another directory.
const FileDef ItemsCopy{.label = "ITEMS",
                        .path = "copy/ITEMS.DAT",
                        .keyName = "ITEM_KEY",
                        .fields = Items.fields,
                        .keyFields = {0}};
const FileDef OtherCopy{.label = "OTHER",
                        .path = "copy/OTHER.DAT",
                        .keyName = "OTHER_KEY",
                        .fields = Other.fields,
                        .keyFields = {0}};

struct NameFile {
  explicit NameFile(const FileDef& def) : file(def, {Var::of(name)}, Var{}, errors) {}
  std::string walk() {
    std::string out;
    for (file.set(), file.next(); errors.code() == 0; file.next())
      out += (out.empty() ? "" : " ") + name.clip();
    return out;
  }
  Str<20> name;
  Errors errors;
  KeyedFile file;
};

// Creates a file holding the names, added one by one. With `crash` the writer ends without
// closing, as a killed program does: what it committed is then only in the file's log.
void makeFile(const FileDef& def, const std::vector<std::string>& names, bool crash) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    NameFile f(def);
    f.file.create();
    for (const std::string& n : names) {
      f.name = n;
      f.file.add();
      if (f.errors.code()) ::_exit(1);
    }
    if (!crash) f.file.close();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::string walkOf(const FileDef& def) {
  NameFile f(def);
  f.file.open();
  EXPECT_EQ(f.errors.code(), 0) << def.path << ": " << f.errors.text();
  return f.walk();
}

const std::vector<BackupCopy> Both = {{"ITEMS.DAT", "copy/ITEMS.DAT"},
                                      {"OTHER.DAT", "copy/OTHER.DAT"}};

TEST(Backup, CopiesWhatACrashedWriterCommitted) {
  test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(makeFile(Items, {"B", "A", "C"}, true));
  ASSERT_NO_FATAL_FAILURE(makeFile(Other, {"X"}, false));
  ASSERT_TRUE(fs::exists("ITEMS.DAT-wal")) << "the crash left no log: the test shows nothing";
  fs::create_directory("copy");
  Errors errors;
  ASSERT_TRUE(backupDatabases(Both, errors)) << errors.text();
  EXPECT_EQ(errors.code(), 0);
  EXPECT_FALSE(fs::exists("copy/ITEMS.DAT.new"));
  EXPECT_EQ(walkOf(ItemsCopy), "A B C");
  EXPECT_EQ(walkOf(OtherCopy), "X");
  EXPECT_EQ(walkOf(Items), "A B C");  // the sources are unharmed
}

TEST(Backup, FileHeldByARunningProgramIsRefused) {
  test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(makeFile(Items, {"A"}, false));
  ASSERT_NO_FATAL_FAILURE(makeFile(Other, {"X"}, false));
  fs::create_directory("copy");
  test::HeldElsewhere running([](const test::HeldElsewhere::Held& held) {
    // The running program holds the second file.
    NameFile f(Other);
    f.file.open();
    held(f.errors.code() == 0);
  });
  ASSERT_TRUE(running.holding());
  Errors errors;
  EXPECT_FALSE(backupDatabases(Both, errors));
  EXPECT_EQ(errors.code(), err::FileInUse);
  EXPECT_EQ(errors.text(), "OTHER.DAT: in use by Quellbase running there");
  EXPECT_TRUE(fs::is_empty("copy"));
  running.release();
  // Released, the same backup goes through.
  EXPECT_TRUE(backupDatabases(Both, errors)) << errors.text();
  EXPECT_EQ(walkOf(OtherCopy), "X");
}

TEST(Backup, FailuresLeaveNoCopy) {
  test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(makeFile(Items, {"A"}, false));
  fs::create_directory("copy");
  std::ofstream("JUNK.DAT") << std::string(4096, 'j');
  std::ofstream("copy/TAKEN.DAT") << "mine";
  std::ofstream("copy/STRAY.DAT-wal") << "a log of some other file";
  struct Case {
    std::vector<BackupCopy> copies;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {{{"ITEMS.DAT", "copy/ITEMS.DAT"}, {"MISSING.DAT", "copy/M.DAT"}},
       err::FileNotFound,
       "MISSING.DAT: No such file or directory"},
      {{{"ITEMS.DAT", "copy/ITEMS.DAT"}, {"JUNK.DAT", "copy/JUNK.DAT"}},
       err::NotADataFile,
       "JUNK.DAT: not a database"},
      {{{"ITEMS.DAT", "copy/ITEMS.DAT"}, {"ITEMS.DAT", "copy/TAKEN.DAT"}},
       err::WriteFault,
       "copy/TAKEN.DAT: already exists"},
      {{{"ITEMS.DAT", "nowhere/ITEMS.DAT"}}, err::FileNotFound, nullptr},
      // A log beside the copy's name would be read as the copy's own.
      {{{"ITEMS.DAT", "copy/ITEMS.DAT"}, {"ITEMS.DAT", "copy/STRAY.DAT"}},
       err::WriteFault,
       "copy/STRAY.DAT-wal: already there (SQLite would read it as the copy's own log)"},
  };
  for (const Case& c : cases) {
    Errors errors;
    EXPECT_FALSE(backupDatabases(c.copies, errors));
    EXPECT_EQ(errors.code(), c.code) << errors.text();
    if (c.text) {
      EXPECT_EQ(errors.text(), c.text);
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator("copy")) left.push_back(e.path().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"copy/STRAY.DAT-wal", "copy/TAKEN.DAT"}))
        << errors.text();
  }
  std::ifstream in("copy/TAKEN.DAT");
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "mine");
  EXPECT_EQ(walkOf(Items), "A");
}

}  // namespace
}  // namespace qb
