// Tests of what guards a data file against the world around it: opened for reading only (a
// read-only file or directory, a crashed run's log, nothing written), who holds a file (a running
// copy of the program told from another program), a log without its data file moved aside when
// a new file is made, and a long operation ended once the program is asked to stop.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/files.h"
#include "services/base/stop.h"
#include "support/files.h"
#include "support/sql.h"
#include "support/unprivileged.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::readBytes;

// Adds cards named `prefix`0, `prefix`1 ... to the open card file, each its own transaction.
void addCards(DataFiles& d, const std::string& prefix, int n) {
  for (int i = 0; i < n; ++i) {
    d.CARDS.clear();
    d.CAR.LASTNAME = prefix + std::to_string(i);
    d.CARDS.add();
  }
}

// CARDS.DAT with `cards` cards, closed, and then (when `logged` is given) a run that added
// `logged` more and crashed: their changes are only in the log CARDS.DAT-wal.
void makeCards(int cards, int logged = 0) {
  {
    Errors errors;
    DataFiles d(errors);
    d.CARDS.create();
    addCards(d, "Kept", cards);
    ASSERT_EQ(errors.code(), 0) << errors.text();
  }
  if (logged == 0) return;
  ASSERT_TRUE(test::crashAfter([logged] {
    Errors errors;
    static DataFiles d(errors);  // never destroyed: the crash closes nothing
    d.CARDS.open();
    addCards(d, "Logged", logged);
    if (errors.code() != 0) ::_exit(1);
  }));
  ASSERT_GT(fs::file_size("CARDS.DAT-wal"), 0u);
}

// The last names of the open card file in key order, joined by ' '.
std::string names(DataFiles& d, Errors& errors) {
  std::string out;
  d.CARDS.set();
  for (d.CARDS.next(); errors.code() == 0; d.CARDS.next())
    out += (out.empty() ? "" : " ") + d.CAR.LASTNAME.clip();
  return out;
}

// Every file in the directory with its bytes.
std::map<std::string, std::string> contents() {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::directory_iterator(".")) m[e.path().filename()] = readBytes(e.path());
  return m;
}

// A read-only file, and one in a read-only directory, with and without a crashed run's log:
// read whole (the log's cards too), writes refused, and nothing written to the file or beside
// it. Run as root, the reads are made as an unprivileged user, for whom the modes hold.
TEST(ReadingOnly, ReadsWhatCannotBeWrittenAndWritesNothing) {
  for (int logged : {0, 2}) {
    for (bool readOnlyDirectory : {false, true}) {
      SCOPED_TRACE(std::string(logged ? "with a crashed run's log" : "closed cleanly") +
                   (readOnlyDirectory ? ", read-only directory" : ", read-only file"));
      test::TempDir dir;
      ASSERT_NO_FATAL_FAILURE(makeCards(3, logged));
      const auto before = contents();
      fs::permissions("CARDS.DAT",
                      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      // The directory open to everyone (the unprivileged user too), or to nobody for writing.
      fs::permissions(".", readOnlyDirectory ? fs::perms::owner_read | fs::perms::owner_exec |
                                                   fs::perms::group_read | fs::perms::group_exec |
                                                   fs::perms::others_read | fs::perms::others_exec
                                             : fs::perms::all);
      {
        std::optional<test::AsUnprivilegedUser> user;
        if (::geteuid() == 0) {
          user.emplace();
          ASSERT_EQ(user->failure(), "");
        }
        Errors errors;
        DataFiles d(errors);
        d.CARDS.open();
        EXPECT_EQ(errors.code(), err::AccessDenied) << "opened for writing";
        d.CARDS.openReadOnly();
        ASSERT_EQ(errors.code(), 0) << errors.text();
        EXPECT_EQ(d.CARDS.records(), 3 + logged);
        EXPECT_EQ(names(d, errors),
                  logged ? "Kept0 Kept1 Kept2 Logged0 Logged1" : "Kept0 Kept1 Kept2");
        d.CARDS.clear();
        d.CAR.LASTNAME = "New";
        d.CARDS.add();
        EXPECT_EQ(errors.code(), err::AccessDenied);
        d.CARDS.close();
      }
      fs::permissions(".", fs::perms::owner_all);
      fs::permissions("CARDS.DAT", fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(contents(), before) << "a file was written, made or removed";
    }
  }
}

// Who holds the file, as the open tells it: the program running on it, another SQLite program
// (an sqlite3 session), or a command reading it; readers share it with each other.
TEST(Holders, TheRunningProgramIsToldFromAnotherProgram) {
  test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(makeCards(2));
  struct Holder {
    const char* what;
    std::function<bool()> hold;  // in the other process; true when it holds the file
    int code;                    // what an open for writing and one for reading meet
    const char* text;
    bool readable;  // whether an open for reading goes on beside it
  };
  const Holder holders[] = {
      {"the program",
       [] {
         Errors errors;
         static DataFiles d(errors);
         d.CARDS.open();
         return errors.code() == 0;
       },
       err::FileInUse, "QUELLBASE IS ALREADY RUNNING ON IT", false},
      {"an sqlite3 session",
       [] {
         static sqlite3* db = nullptr;
         sqlite3_open("CARDS.DAT", &db);
         return sqlite3_exec(db, "SELECT count(*) FROM CARDS", nullptr, nullptr, nullptr) ==
                SQLITE_OK;
       },
       err::FileLocked, "FILE IN USE BY ANOTHER PROGRAM", false},
      {"a command reading it",
       [] {
         Errors errors;
         static DataFiles d(errors);
         d.CARDS.openReadOnly();
         return errors.code() == 0;
       },
       err::FileLocked, "FILE IN USE BY ANOTHER PROGRAM", true},
  };
  for (const Holder& h : holders) {
    SCOPED_TRACE(h.what);
    test::HeldElsewhere other([&](const test::HeldElsewhere::Held& held) { held(h.hold()); });
    ASSERT_TRUE(other.holding());
    Errors errors;
    DataFiles d(errors);
    d.CARDS.open();
    EXPECT_EQ(errors.code(), h.code);
    EXPECT_EQ(errors.text(), h.text);
    EXPECT_FALSE(d.CARDS.isOpen());
    d.CARDS.openReadOnly();
    if (h.readable) {
      EXPECT_EQ(errors.code(), 0) << errors.text();
      EXPECT_EQ(names(d, errors), "Kept0 Kept1");
      d.CARDS.close();
    } else {
      EXPECT_EQ(errors.code(), h.code);
      EXPECT_EQ(errors.text(), h.text);
    }
    EXPECT_TRUE(other.release());
  }
  // And while a command reads it, the program cannot take it.
  Errors errors;
  DataFiles reader(errors);
  reader.CARDS.openReadOnly();
  ASSERT_EQ(errors.code(), 0);
  test::HeldElsewhere program([](const test::HeldElsewhere::Held& held) {
    Errors e;
    DataFiles d(e);
    d.CARDS.open();
    held(e.code() == err::FileLocked);
  });
  EXPECT_TRUE(program.holding()) << "the program could open a file being read";
}

// CARDS.DAT removed after a crash, its log left: a new file is made without the log's cards, and
// the log is kept, moved aside under a name that says what it is; a second one the same minute
// gets a name of its own.
TEST(Companions, ALogWithoutItsFileIsMovedAsideForANewFile) {
  test::TempDir dir;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(makeCards(2, 3));
    const std::string log = readBytes("CARDS.DAT-wal");
    fs::remove("CARDS.DAT");
    test::writeBytes("CARDS.DAT-shm", "stale index");
    Errors errors;
    DataFiles d(errors);
    d.CARDS.create();
    ASSERT_EQ(errors.code(), 0) << errors.text();
    EXPECT_EQ(d.CARDS.records(), 0);
    EXPECT_EQ(names(d, errors), "");
    ASSERT_EQ(d.CARDS.movedAside().size(), 2u);
    const MovedAside& wal = d.CARDS.movedAside()[0];
    EXPECT_EQ(wal.from, "CARDS.DAT-wal");
    EXPECT_EQ(wal.to.rfind("CARDS.DAT-wal.orphaned-", 0), 0u) << wal.to;
    EXPECT_EQ(wal.to.size(),
              std::string("CARDS.DAT-wal.orphaned-20261225-1830").size() + (round == 2 ? 2 : 0))
        << wal.to;
    EXPECT_EQ(readBytes(wal.to), log);
    EXPECT_EQ(d.CARDS.movedAside()[1].from, "CARDS.DAT-shm");
    d.CARDS.close();
    d.CARDS.open();
    EXPECT_EQ(d.CARDS.records(), 0) << "the old log was applied to the new file";
    d.CARDS.close();
    fs::remove("CARDS.DAT");
  }
}

// Once the program is asked to end, a key rebuild stops (undone, the key still to be rebuilt),
// and so does any statement that runs long (here a skip over most of the key, one statement).
TEST(Stopping, EndsTheRebuildAndALongStatement) {
  test::TempDir dir;
  {
    Errors errors;
    DataFiles d(errors);
    d.CARDS.create();
    d.CARDS.begin();
    addCards(d, "Card", 20000);
    d.CARDS.commit();
    ASSERT_EQ(errors.code(), 0) << errors.text();
  }
  test::sql("CARDS.DAT", "DROP INDEX CARDS_NAME_KEY");
  static bool stop = false;
  setStopProbe([] { return stop; });
  Errors errors;
  DataFiles d(errors);
  d.CARDS.open();
  ASSERT_EQ(errors.code(), err::KeyMustBeRebuilt);
  stop = true;
  d.CARDS.build();
  EXPECT_EQ(errors.text(), "INTERRUPTED");
  d.CARDS.close();
  d.CARDS.open();
  EXPECT_EQ(errors.code(), err::KeyMustBeRebuilt) << "the stopped rebuild was kept";
  stop = false;
  d.CARDS.build();
  ASSERT_EQ(errors.code(), 0) << errors.text();
  EXPECT_EQ(d.CARDS.records(), 20000);
  stop = true;
  d.CARDS.set();
  d.CARDS.skip(15000);
  EXPECT_EQ(errors.text(), "INTERRUPTED");
  stop = false;
  setStopProbe(nullptr);
  d.CARDS.set();
  d.CARDS.skip(15000);
  EXPECT_EQ(errors.code(), 0) << errors.text();
}

}  // namespace
}  // namespace qb
