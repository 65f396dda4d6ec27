// The data files as the card commands of the real binary meet them: a log without its data file
// (in a backup's directory, after the file was removed), restore, write-protected files, who holds
// a file, a file another tool altered, and a dangling link.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "app/files.h"
#include "support/files.h"
#include "support/program_pty.h"
#include "support/sql.h"
#include "support/unprivileged.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::readBytes;
using test::writeBytes;

test::ProgramRun run(const std::string& args, const std::string& input = "/dev/null") {
  return test::runProgram(args, input);
}

// Adds cards with these last names to the open card file.
void addNames(DataFiles& d, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    d.CARDS.clear();
    d.CAR.LASTNAME = n;
    d.CARDS.add();
  }
}

// CARDS.DAT in the current directory with these cards, closed.
void makeCards(std::initializer_list<const char*> names) {
  Errors errors;
  DataFiles d(errors);
  if (!fs::exists("CARDS.DAT")) d.CARDS.create();
  d.CARDS.open();
  addNames(d, names);
  ASSERT_EQ(errors.code(), 0) << errors.text();
}

// A run that adds these cards to CARDS.DAT and is killed: they are only in CARDS.DAT-wal.
void crashAdding(std::initializer_list<const char*> names) {
  ASSERT_TRUE(test::crashAfter([names] {
    Errors errors;
    static DataFiles d(errors);  // never closed: the crash closes nothing
    d.CARDS.open();
    addNames(d, names);
    if (errors.code() != 0) ::_exit(1);
  }));
  ASSERT_GT(fs::file_size("CARDS.DAT-wal"), 0u) << "the crash left no log";
}

// The cards' last names as an export lists them: one line each after the header.
std::string lastNames(const test::ProgramRun& exported) {
  std::string names;
  std::size_t at = exported.out.find("\r\n");
  while (at != std::string::npos && at + 2 < exported.out.size()) {
    const std::size_t from = at + 2;
    names +=
        (names.empty() ? "" : " ") + exported.out.substr(from, exported.out.find(',', from) - from);
    at = exported.out.find("\r\n", from);
  }
  return names;
}

class DataFileCommands : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::programBuilt()); }
  test::TempDir dir;
};

// A log that lies in the backup's directory without its file would be read into the copy.
TEST_F(DataFileCommands, BackupRefusesADirectoryWithALogInIt) {
  ASSERT_NO_FATAL_FAILURE(makeCards({"Aaron", "Banks"}));
  fs::create_directory("saved");
  fs::create_directory("elsewhere");
  fs::current_path("elsewhere");
  ASSERT_NO_FATAL_FAILURE(makeCards({"Stray", "Cards", "From", "Elsewhere"}));
  crashAdding({"Logged"});
  fs::rename("CARDS.DAT-wal", "../saved/CARDS.DAT-wal");
  fs::current_path("..");
  const std::string stray = readBytes("saved/CARDS.DAT-wal");
  fs::rename("saved/CARDS.DAT-wal", "stray-wal");
  for (const char* companion : {"CARDS.DAT-wal", "CARDS.DAT-shm", "CARDS.DAT-journal"}) {
    SCOPED_TRACE(companion);
    const std::string path = std::string("saved/") + companion;
    fs::copy_file("stray-wal", path);
    test::ProgramRun r = run("backup saved");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quellbase: " + path +
                         ": already there (SQLite would read it as the copy's own log)\n");
    EXPECT_FALSE(fs::exists("saved/CARDS.DAT"));
    EXPECT_EQ(readBytes(path), stray);
    fs::remove(path);
  }
  test::ProgramRun r = run("backup saved");
  EXPECT_EQ(r.status, 0) << r.err;
  fs::current_path("saved");
  EXPECT_EQ(lastNames(run("export -")), "Aaron Banks");
}

// CARDS.DAT removed after a crash, its log left beside: a new file made by an import does not
// bring the removed cards back, and the log is kept under a name that says what it is.
TEST_F(DataFileCommands, ANewFileDoesNotTakeInTheLogOfARemovedOne) {
  ASSERT_NO_FATAL_FAILURE(makeCards({"Removed", "Cards"}));
  crashAdding({"Logged"});
  const std::string log = readBytes("CARDS.DAT-wal");
  fs::remove("CARDS.DAT");
  writeBytes("in.csv",
             "LASTNAME,FIRSTNAME,COMPANY,NUMBER,YEAR,PRICE,VALUE,SCANIMAGE,NOTES\n"
             "Mays,Willie,,,,,,,\n");
  test::ProgramRun r = run("import in.csv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "imported 1 cards into CARDS.DAT (it now holds 1)\n");
  const std::string prefix =
      "quellbase: CARDS.DAT-wal lay there without its data file (an old log, which the new file "
      "would have taken in): moved aside as CARDS.DAT-wal.orphaned-";
  EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
  EXPECT_EQ(lastNames(run("export -")), "Mays");
  std::string kept;
  for (const auto& e : fs::directory_iterator("."))
    if (e.path().filename().string().rfind("CARDS.DAT-wal.orphaned-", 0) == 0)
      kept = e.path().filename();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(readBytes(kept), log);
  EXPECT_FALSE(fs::exists("CARDS.DAT-wal"));
}

// restore puts a backup back, keeping the files it replaces with their logs; it refuses a
// directory that is not a backup, a backup with a log beside it and files the program holds,
// changing nothing then.
TEST_F(DataFileCommands, RestorePutsABackupBackAndKeepsWhatItReplaces) {
  ASSERT_NO_FATAL_FAILURE(makeCards({"Aaron", "Banks"}));
  ASSERT_EQ(run("backup saved").status, 0);
  ASSERT_NO_FATAL_FAILURE(makeCards({"Clemente"}));
  crashAdding({"Drysdale"});
  const std::string file = readBytes("CARDS.DAT"), log = readBytes("CARDS.DAT-wal");

  // Refused, with nothing changed.
  fs::create_directory("notabackup");
  writeBytes("notabackup/CARDS.DAT", "LASTNAME\nAaron\n");
  fs::create_directory("logged");
  fs::copy_file("saved/CARDS.DAT", "logged/CARDS.DAT");
  writeBytes("logged/CARDS.DAT-wal", log);
  const std::pair<std::string, std::string> refused[] = {
      {"restore nothere", "quellbase: nothere is not a directory\n"},
      {"restore notabackup",
       "quellbase: notabackup/CARDS.DAT: NOT A QUELLBASE DATA FILE; nothing restored\n"},
      {"restore logged",
       "quellbase: logged/CARDS.DAT-wal: lies beside the backup's logged/CARDS.DAT, which is then "
       "not a backup of its own; nothing restored\n"},
      {"restore .", "quellbase: . is the current directory; restore from the backup's directory\n"},
  };
  for (const auto& [args, message] : refused) {
    test::ProgramRun r = run(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.err, message) << args;
    EXPECT_EQ(readBytes("CARDS.DAT"), file) << args;
    EXPECT_EQ(readBytes("CARDS.DAT-wal"), log) << args;
  }
  {
    test::HeldElsewhere running([](const test::HeldElsewhere::Held& held) {
      Errors errors;
      DataFiles d(errors);
      d.CARDS.open();
      held(errors.code() == 0);
    });
    ASSERT_TRUE(running.holding());
    test::ProgramRun r = run("restore saved");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "quellbase: the data files are in use by Quellbase running in this directory; end it "
              "and try again\n");
  }
  // The held run checkpointed its log at its close: the file is as the crash left it, taken in.
  EXPECT_EQ(lastNames(run("export -")), "Aaron Banks Clemente Drysdale");
  ASSERT_NO_FATAL_FAILURE(crashAdding({"Ennis"}));

  test::ProgramRun r = run("restore saved");
  ASSERT_EQ(r.status, 0) << r.err;
  // "kept CARDS.DAT as CARDS.DAT.replaced-20261225-1830", the same for its log, then the summary.
  const std::size_t as = r.out.find(" as ");
  ASSERT_NE(as, std::string::npos) << r.out;
  const std::string kept = r.out.substr(as + 4, r.out.find('\n') - as - 4);
  EXPECT_EQ(kept.rfind("CARDS.DAT.replaced-", 0), 0u) << kept;
  EXPECT_EQ(r.out, "kept CARDS.DAT as " + kept + "\nkept CARDS.DAT-wal as " + kept +
                       "-wal\nrestored CARDS.DAT from saved\n");
  EXPECT_FALSE(fs::exists("CARDS.DAT-wal"));
  EXPECT_EQ(lastNames(run("export -")), "Aaron Banks");
  // The replaced file with its own log, as they were: every card of the crashed run is there.
  fs::create_directory("old");
  fs::rename(kept, "old/CARDS.DAT");
  fs::rename(kept + "-wal", "old/CARDS.DAT-wal");
  fs::current_path("old");
  EXPECT_EQ(lastNames(run("export -")), "Aaron Banks Clemente Drysdale Ennis");
}

// Write-protected files, and files in a write-protected directory, are read by the commands that
// only read, which write nothing; run as an unprivileged user where the tests run as root.
TEST_F(DataFileCommands, WriteProtectedFilesAreRead) {
  const std::string csv =
      "LASTNAME,FIRSTNAME,COMPANY,NUMBER,YEAR,PRICE,VALUE,SCANIMAGE,NOTES\n"
      "Aaron,Hank,Topps,1,1954,1.00,2.00,,\n";
  writeBytes("in.csv", csv);
  ASSERT_EQ(run("import in.csv").status, 0);
  ASSERT_EQ(::chmod("CARDS.DAT", 0444), 0);
  ASSERT_EQ(::chmod("in.csv", 0444), 0);
  fs::create_directory("saved");
  ASSERT_EQ(::chmod("saved", 0777), 0);
  for (bool directoryToo : {false, true}) {
    SCOPED_TRACE(directoryToo ? "a write-protected directory" : "a write-protected file");
    ASSERT_EQ(::chmod(".", directoryToo ? 0555 : 0777), 0);
    fs::remove_all("saved/CARDS.DAT");
    std::optional<test::AsUnprivilegedUser> user;
    if (::geteuid() == 0) {
      user.emplace();
      ASSERT_EQ(user->failure(), "");
    }
    const test::ProgramRun stats = run("stats --csv");
    EXPECT_EQ(stats.status, 0) << stats.err;
    EXPECT_EQ(stats.out.substr(0, stats.out.find("\r\ncompany")),
              "GROUP,NAME,CARDS,PRICE,VALUE\r\nall,,1,1.00,2.00");
    const test::ProgramRun exported = run("export -");
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(lastNames(exported), "Aaron");
    const test::ProgramRun backup = run("backup saved");
    EXPECT_EQ(backup.status, 0) << backup.err;
    const test::ProgramRun dry = run("import in.csv --dry-run");
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("would import 1 cards into CARDS.DAT (it holds 1)"), std::string::npos);
    const test::ProgramRun import = run("import in.csv");
    EXPECT_EQ(import.status, 1);
    EXPECT_EQ(import.err, "quellbase: CARDS.DAT: ACCESS DENIED\n");
  }
  ASSERT_EQ(::chmod(".", 0755), 0);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"CARDS.DAT", "in.csv", "saved"}))
      << "a command wrote beside the file";
  fs::current_path("saved");
  EXPECT_EQ(lastNames(run("export -")), "Aaron");
}

// Who holds the files decides the message: the program running there, or another program.
TEST_F(DataFileCommands, AnotherProgramHoldingAFileIsNotTakenForQuellbase) {
  ASSERT_NO_FATAL_FAILURE(makeCards({"Aaron"}));
  ASSERT_EQ(run("backup before").status, 0);
  test::HeldElsewhere session([](const test::HeldElsewhere::Held& held) {
    static sqlite3* db = nullptr;  // an sqlite3 session, open and idle
    sqlite3_open("CARDS.DAT", &db);
    held(sqlite3_exec(db, "SELECT count(*) FROM CARDS", nullptr, nullptr, nullptr) == SQLITE_OK);
  });
  ASSERT_TRUE(session.holding());
  const std::string another =
      "quellbase: CARDS.DAT is in use by another program (an sqlite3 session, say); end it and try "
      "again\n";
  for (const char* args : {"import /dev/null", "export out.csv", "stats"}) {
    test::ProgramRun r = run(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.err, another) << args;
  }
  for (const char* args : {"backup saved", "restore before"}) {
    test::ProgramRun r = run(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.err,
              "quellbase: CARDS.DAT: in use by another program (an sqlite3 session, say); end it "
              "and try again\n")
        << args;
  }
  EXPECT_FALSE(fs::exists("saved"));
  for (const auto& e : fs::directory_iterator("."))
    EXPECT_EQ(e.path().filename().string().find(".replaced-"), std::string::npos)
        << "restore moved " << e.path() << " aside";
}

// A file another tool altered, a record number below 1, a dangling link: each said as it is, and
// the file left as it was.
TEST_F(DataFileCommands, AlteredFilesAndDanglingLinksAreSaidToBeSo) {
  struct Case {
    const char* what;
    const char* sql;
    const char* says;
  };
  const Case cases[] = {
      {"a trigger another tool added",
       "CREATE TRIGGER half AFTER INSERT ON CARDS BEGIN DELETE FROM CARDS WHERE RECNO % 2 = 0; END",
       "quellbase: CARDS.DAT: DATA FILE ALTERED BY ANOTHER TOOL\n"},
      {"a record number of 0",
       "INSERT INTO CARDS (RECNO, LASTNAME, NAME_KEY) VALUES (0, 'Zero', x'00')",
       "quellbase: CARDS.DAT: RECORD NUMBER BELOW 1 IN THE FILE\n"},
      {"a dangling link", nullptr, "quellbase: CARDS.DAT: DATA FILE IS A DANGLING SYMLINK\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove("CARDS.DAT");
    if (c.sql) {
      ASSERT_NO_FATAL_FAILURE(makeCards({"Aaron", "Banks"}));
      test::sql("CARDS.DAT", c.sql);
    } else {
      fs::create_symlink("gone/CARDS.DAT", "CARDS.DAT");
    }
    const std::string before = c.sql ? readBytes("CARDS.DAT") : "";
    for (const char* args : {"stats", "export -", "import /dev/null"}) {
      test::ProgramRun r = run(args);
      EXPECT_EQ(r.status, 1) << args;
      EXPECT_EQ(r.err, c.says) << args;
    }
    if (c.sql) {
      EXPECT_TRUE(readBytes("CARDS.DAT") == before) << "the file was changed";
    }
  }
}

}  // namespace
}  // namespace qb
