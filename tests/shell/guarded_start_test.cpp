// The real program's start on data files that a crash or another tool left: a log without its
// data file is moved aside and said once, a file another tool altered is refused, a file held by
// another program is told from one held by Quellbase, and SIGTERM during a long key rebuild ends
// the program at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "app/files.h"
#include "services/screen/ui.h"
#include "support/files.h"
#include "support/program_pty.h"
#include "support/sql.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::PtyProgram;
using test::readBytes;

int exitStatus(int wait) {
  return WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
}

class GuardedStart : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::programBuilt()); }
  // Both data files, CARDS with these cards.
  static void makeFiles(std::initializer_list<const char*> names) {
    Errors errors;
    DataFiles d(errors);
    d.CARDS.create();
    d.FIGURATE.create();
    for (const char* n : names) {
      d.CARDS.clear();
      d.CAR.LASTNAME = n;
      d.CARDS.add();
    }
    ASSERT_EQ(errors.code(), 0) << errors.text();
  }
  test::TempDir dir;
};

// CARDS.DAT removed after a crash, its log left: the start makes a new, empty file, says once
// that the log was moved aside, and goes on with Enter; the log is kept.
TEST_F(GuardedStart, ALogWithoutItsDataFileIsMovedAsideAndSaidOnce) {
  ASSERT_NO_FATAL_FAILURE(makeFiles({"Removed"}));
  ASSERT_TRUE(test::crashAfter([] {
    Errors errors;
    static DataFiles d(errors);  // never closed
    d.CARDS.open();
    d.CARDS.clear();
    d.CAR.LASTNAME = "Logged";
    d.CARDS.add();
  }));
  const std::string log = readBytes("CARDS.DAT-wal");
  ASSERT_FALSE(log.empty());
  fs::remove("CARDS.DAT");
  {
    PtyProgram p(test::programOptions(dir.path()));
    ASSERT_TRUE(p.waitForText("'CARDS: LOG WITHOUT DATA FILE MOVED ASIDE'", test::StartTimeout))
        << p.screen().text();
    p.send("\r");
    ASSERT_TRUE(test::toMainMenu(p)) << p.screen().text();
    bool empty = false;
    ASSERT_TRUE(test::openBrowse(p, empty)) << p.screen().text();
    EXPECT_TRUE(empty) << "the removed cards came back from the log";
    p.kill(SIGTERM);
  }
  int kept = 0;
  for (const auto& e : fs::directory_iterator(".")) {
    const std::string name = e.path().filename();
    if (name.rfind("CARDS.DAT-wal.orphaned-", 0) != 0) continue;
    ++kept;
    EXPECT_EQ(readBytes(e.path()), log);
  }
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(test::readCards(dir.path()).cards.size(), 0u);
}

// A trigger another tool added to CARDS.DAT (it would delete every other card at each add): the
// start stops with a message that says so, and the file is left as it was.
TEST_F(GuardedStart, AFileAnotherToolAlteredIsRefused) {
  ASSERT_NO_FATAL_FAILURE(makeFiles({"Aaron", "Banks"}));
  test::sql("CARDS.DAT",
            "CREATE TRIGGER every_other AFTER INSERT ON CARDS "
            "BEGIN DELETE FROM CARDS WHERE RECNO % 2 = 0; END");
  const std::string before = readBytes("CARDS.DAT");
  PtyProgram p(test::programOptions(dir.path()));
  ASSERT_TRUE(p.waitForText("'CARDS: DATA FILE ALTERED BY ANOTHER TOOL'", test::StartTimeout))
      << p.screen().text();
  p.send("\x1b");
  EXPECT_EQ(exitStatus(p.wait(10s)), StoppedStatus);
  EXPECT_EQ(readBytes("CARDS.DAT"), before);
  EXPECT_FALSE(fs::exists("CARDS.DAT-wal"));
}

// CARDS.DAT held by another program (an idle sqlite3 session) and by Quellbase running there: the
// stop message names the one that holds it, and the start leaves the file as it was.
TEST_F(GuardedStart, WhoHoldsTheFileIsSaid) {
  ASSERT_NO_FATAL_FAILURE(makeFiles({"Aaron"}));
  struct Case {
    const char* holder;
    std::function<void(const test::HeldElsewhere::Held&)> hold;
    const char* says;
  };
  const Case cases[] = {
      {"an sqlite3 session",
       [](const test::HeldElsewhere::Held& held) {
         static sqlite3* db = nullptr;  // open and idle, its read lock kept
         sqlite3_open("CARDS.DAT", &db);
         held(sqlite3_exec(db, "SELECT count(*) FROM CARDS", nullptr, nullptr, nullptr) ==
              SQLITE_OK);
       },
       "'CARDS: FILE IN USE BY ANOTHER PROGRAM'"},
      {"Quellbase",
       [](const test::HeldElsewhere::Held& held) {
         Errors errors;
         DataFiles d(errors);
         d.CARDS.open();
         held(errors.code() == 0);
       },
       "'CARDS: QUELLBASE IS ALREADY RUNNING ON IT'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    test::HeldElsewhere holder(c.hold);
    ASSERT_TRUE(holder.holding());
    const std::string before = readBytes("CARDS.DAT");
    PtyProgram p(test::programOptions(dir.path()));
    EXPECT_TRUE(p.waitForText(c.says, test::StartTimeout)) << p.screen().text();
    p.send("\x1b");
    EXPECT_EQ(exitStatus(p.wait(10s)), StoppedStatus);
    EXPECT_TRUE(readBytes("CARDS.DAT") == before) << "the refused start changed the file";
    EXPECT_TRUE(holder.release());
  }
}

// SIGTERM while the key of many cards is rebuilt at start: the program ends with 128 + 15 without
// finishing the rebuild (which is undone: the key is still to be rebuilt at the next start).
TEST_F(GuardedStart, SigtermDuringALongKeyRebuildEndsTheProgramAtOnce) {
  ASSERT_NO_FATAL_FAILURE(test::makeBulkFile(dir.path(), 300000, true));
  PtyProgram p(test::programOptions(dir.path()));
  ASSERT_TRUE(p.waitForText("REBUILDING KEY FILES FOR CARDS", test::StartTimeout))
      << p.screen().text();
  EXPECT_EQ(exitStatus(p.kill(SIGTERM, 60s)), 128 + SIGTERM);
  Errors errors;
  DataFiles d(errors);
  d.CARDS.open();
  EXPECT_EQ(errors.code(), err::KeyMustBeRebuilt) << "the rebuild ran to its end";
}

}  // namespace
}  // namespace qb
