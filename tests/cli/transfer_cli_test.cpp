// The card commands of the real binary: import, export, stats and backup working together, a bad
// row importing nothing, the refusal while a running copy holds the files, and usage errors.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/files.h"
#include "support/files.h"
#include "support/program_pty.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

using test::readBytes;
using test::writeBytes;

// Runs the program in the current directory.
test::ProgramRun run(const std::string& args, const std::string& input = "/dev/null") {
  return test::runProgram(args, input);
}

// Three cards, not in key order; a memo with a comma, quotes and non-ASCII letters.
const std::string Cards =
    "LASTNAME,FIRSTNAME,COMPANY,NUMBER,YEAR,PRICE,VALUE,SCANIMAGE,NOTES\r\n"
    "Ryan,Nolan,Topps,250,1968,5.00,1500.00,RYAN.PCX,\"Rookie, \"\"Mets\"\" ½\"\r\n"
    "Müller,José,Fleer,1,1989,0.25,0.50,,\r\n"
    "Aaron,Hank,Topps,128,1954,12.50,400,,\r\n";
// What export writes of them: key order, amounts with two decimals.
const std::string Exported =
    "LASTNAME,FIRSTNAME,COMPANY,NUMBER,YEAR,PRICE,VALUE,SCANIMAGE,NOTES\r\n"
    "Aaron,Hank,Topps,128,1954,12.50,400.00,,\r\n"
    "Müller,José,Fleer,1,1989,0.25,0.50,,\r\n"
    "Ryan,Nolan,Topps,250,1968,5.00,1500.00,RYAN.PCX,\"Rookie, \"\"Mets\"\" ½\"\r\n";
const std::string Figures =
    "GROUP,NAME,CARDS,PRICE,VALUE\r\n"
    "all,,3,17.75,1900.50\r\n"
    "company,Fleer,1,0.25,0.50\r\n"
    "company,Topps,2,17.50,1900.00\r\n"
    "year,1954,1,12.50,400.00\r\n"
    "year,1968,1,5.00,1500.00\r\n"
    "year,1989,1,0.25,0.50\r\n";

class CardCommands : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::programBuilt()); }
  test::TempDir dir;
};

TEST_F(CardCommands, HelpNamesThem) {
  test::ProgramRun help = run("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* usage : {"quellbase export FILE.csv", "quellbase import FILE.csv [--dry-run]",
                            "quellbase backup DIR", "quellbase stats [--csv]"})
    EXPECT_NE(help.out.find(usage), std::string::npos) << usage;
}

TEST_F(CardCommands, ImportExportStatsAndBackupAgree) {
  writeBytes("in.csv", Cards);
  test::ProgramRun dry = run("import in.csv --dry-run");
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("would import 3 cards into a new CARDS.DAT"), std::string::npos);
  EXPECT_NE(dry.out.find("Müller"), std::string::npos);
  EXPECT_FALSE(fs::exists("CARDS.DAT")) << "a dry run made the card file";

  test::ProgramRun imported = run("import in.csv");
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out, "imported 3 cards into CARDS.DAT (it now holds 3)\n");
  test::ProgramRun exported = run("export out.csv");
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(readBytes("out.csv"), Exported);
  EXPECT_EQ(run("export -").out, Exported);
  EXPECT_EQ(run("stats --csv").out, Figures);
  test::ProgramRun table = run("stats");
  EXPECT_EQ(table.status, 0);
  EXPECT_NE(table.out.find("All cards                3          17.75        1900.50\n"),
            std::string::npos)
      << table.out;

  test::ProgramRun backup = run("backup saved");
  EXPECT_EQ(backup.status, 0) << backup.err;
  EXPECT_EQ(backup.out, "backed up CARDS.DAT to saved\n");  // no FIGURATE.DAT made yet
  test::ProgramRun again = run("backup saved");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "quellbase: saved/CARDS.DAT: already exists\n");
  EXPECT_EQ(run("backup .").status, 1);

  // The copy, and a fresh directory importing the export from standard input, hold the same.
  fs::current_path("saved");
  EXPECT_EQ(run("stats --csv").out, Figures);
  fs::create_directory("../fresh");
  fs::current_path("../fresh");
  EXPECT_EQ(run("import -", "../out.csv").status, 0);
  EXPECT_EQ(run("export -").out, Exported);
}

TEST_F(CardCommands, ABadRowImportsNothing) {
  writeBytes("in.csv", Cards);
  ASSERT_EQ(run("import in.csv").status, 0);
  // Line 3 is a good row, line 4 has a year of five digits.
  writeBytes("bad.csv",
             "LASTNAME,FIRSTNAME,COMPANY,NUMBER,YEAR,PRICE,VALUE,SCANIMAGE,NOTES\n"
             "Mays,Willie,Bowman,305,1951,1.00,2.00,,\n"
             "Banks,Ernie,Topps,94,1954,1.00,2.00,,\n"
             "Koufax,Sandy,Topps,123,19555,1.00,2.00,,\n");
  for (const char* args : {"import bad.csv", "import bad.csv --dry-run"}) {
    test::ProgramRun r = run(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.err,
              "quellbase: bad.csv:4: YEAR: 19555 is out of range 0-9999\n"
              "quellbase: nothing imported: 1 bad row\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(run("stats --csv").out, Figures);
  // Nor is a card file made for it.
  fs::create_directory("empty");
  fs::current_path("empty");
  EXPECT_EQ(run("import ../bad.csv").status, 1);
  EXPECT_FALSE(fs::exists("CARDS.DAT"));
}

TEST_F(CardCommands, RefusedWhileTheProgramRuns) {
  writeBytes("in.csv", Cards);
  ASSERT_EQ(run("import in.csv").status, 0);
  test::HeldElsewhere running([](const test::HeldElsewhere::Held& held) {
    // The running program: both files open, as it keeps them.
    Errors errors;
    DataFiles data(errors);
    data.CARDS.open();
    bool ok = errors.code() == 0;
    data.FIGURATE.create();
    ok = ok && errors.code() == 0;
    held(ok);
  });
  ASSERT_TRUE(running.holding());
  const std::string inUse =
      "quellbase: CARDS.DAT is in use by Quellbase running in this directory; end it and try "
      "again\n";
  const std::pair<const char*, std::string> commands[] = {
      {"export out.csv", inUse},
      {"import in.csv", inUse},
      {"import in.csv --dry-run", inUse},
      {"stats", inUse},
      {"backup saved",
       "quellbase: the data files are in use by Quellbase running in this directory; end it and "
       "try again\n"},
  };
  for (const auto& [args, message] : commands) {
    test::ProgramRun r = run(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.err, message) << args;
  }
  EXPECT_FALSE(fs::exists("out.csv"));
  EXPECT_FALSE(fs::exists("saved"));
  running.release();
  EXPECT_EQ(run("stats --csv").out, Figures);  // the refused import added nothing
  test::ProgramRun backup = run("backup saved");
  EXPECT_EQ(backup.out, "backed up CARDS.DAT and FIGURATE.DAT to saved\n") << backup.err;
}

TEST_F(CardCommands, UsageAndMissingFiles) {
  // A wrong command line gets the command's usage in one line and a pointer to --help.
  const std::pair<const char*, const char*> wrong[] = {
      {"export", "export FILE.csv"},
      {"export a b", "export FILE.csv"},
      {"import", "import FILE.csv [--dry-run]"},
      {"import a b", "import FILE.csv [--dry-run]"},
      {"import --dry-run", "import FILE.csv [--dry-run]"},
      {"import a --frob", "import FILE.csv [--dry-run]"},
      {"stats --frob", "stats [--csv]"},
      {"stats --csv --csv", "stats [--csv]"},
      {"backup", "backup DIR"},
      {"backup a b", "backup DIR"},
  };
  for (const auto& [args, form] : wrong) {
    test::ProgramRun r = run(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.err, std::string("quellbase: usage: quellbase ") + form +
                         "\nTry 'quellbase --help' for more information.\n")
        << args;
    EXPECT_EQ(r.out, "") << args;
  }
  const char* missing[] = {"export out.csv", "stats", "backup saved"};
  for (const char* args : missing) {
    test::ProgramRun r = run(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.err, "quellbase: there is no CARDS.DAT in this directory\n") << args;
  }
  EXPECT_EQ(run("import nothere.csv").err, "quellbase: cannot read nothere.csv\n");
  EXPECT_TRUE(fs::is_empty(".")) << "a failed command left a file";
}

}  // namespace
}  // namespace qb
