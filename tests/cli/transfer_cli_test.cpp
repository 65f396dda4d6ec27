// The card commands of the real binary: import, export, stats, backup and listing working
// together, a bad row importing nothing, the refusal while a running copy holds the files, usage
// errors, what export writes to, import streaming, messages that quote hostile bytes, every
// stored value through export and import, and output that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/files.h"
#include "support/files.h"
#include "support/program_pty.h"
#include "support/sql.h"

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
  for (const char* usage :
       {"quellbase export FILE.csv", "quellbase import FILE.csv [--dry-run]",
        "quellbase backup DIR", "quellbase restore DIR", "quellbase stats [--csv]",
        "quellbase listing [--format FORMAT] [--paper PAPER] [FILE|-]",
        "Restore with this, never by copying the files"})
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
  // Line 3 is a good row, line 4 has a year of six digits.
  writeBytes("bad.csv",
             "LASTNAME,FIRSTNAME,COMPANY,NUMBER,YEAR,PRICE,VALUE,SCANIMAGE,NOTES\n"
             "Mays,Willie,Bowman,305,1951,1.00,2.00,,\n"
             "Banks,Ernie,Topps,94,1954,1.00,2.00,,\n"
             "Koufax,Sandy,Topps,123,199555,1.00,2.00,,\n");
  for (const char* args : {"import bad.csv", "import bad.csv --dry-run"}) {
    test::ProgramRun r = run(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.err,
              "quellbase: bad.csv:4: YEAR: 199555 is out of range -99999 to 99999\n"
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
      {"listing out.prn", inUse},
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
  EXPECT_FALSE(fs::exists("out.prn"));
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
      {"listing a b", "listing [--format epson|text|pdf] [--paper letter|a4] [FILE|-]"},
      {"listing --frob", "listing [--format epson|text|pdf] [--paper letter|a4] [FILE|-]"},
  };
  for (const auto& [args, form] : wrong) {
    test::ProgramRun r = run(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.err, std::string("quellbase: usage: quellbase ") + form +
                         "\nTry 'quellbase --help' for more information.\n")
        << args;
    EXPECT_EQ(r.out, "") << args;
  }
  const char* missing[] = {"export out.csv", "stats", "backup saved", "listing out.prn", "listing"};
  for (const char* args : missing) {
    test::ProgramRun r = run(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.err, "quellbase: there is no CARDS.DAT in this directory\n") << args;
  }
  EXPECT_EQ(run("import nothere.csv").err,
            "quellbase: cannot read nothere.csv: No such file or directory\n");
  // Wrong values, in the listing command's options and in the settings it takes them from.
  const std::pair<const char*, const char*> values[] = {
      {"listing --format ps", "unknown format 'ps' (epson, text or pdf)"},
      {"listing --paper=legal", "unknown paper 'legal' (letter or a4)"},
      {"listing --format", "option '--format' needs a value"},
      {"--printer-format=ps", "unknown format 'ps' (epson, text or pdf)"},
  };
  for (const auto& [args, line] : values) {
    test::ProgramRun r = run(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.err, std::string("quellbase: ") + line +
                         "\nTry 'quellbase --help' for more information.\n")
        << args;
  }
  test::ScopedEnv format("QUELLBASE_PRINTER_FORMAT", "ps");
  test::ProgramRun env = run("listing");
  EXPECT_EQ(env.status, 2);
  EXPECT_EQ(env.err,
            "quellbase: QUELLBASE_PRINTER_FORMAT: unknown format 'ps' (epson, text or pdf)\n");
  EXPECT_TRUE(fs::is_empty(".")) << "a failed command left a file";
}

// The listing command writes what the program prints, in each form: to a file, put in place
// whole, or to standard output.
TEST_F(CardCommands, ListingInEachForm) {
  writeBytes("in.csv", Cards);
  ASSERT_EQ(run("import in.csv").status, 0);
  test::ProgramRun epson = run("listing out.prn");
  EXPECT_EQ(epson.status, 0) << epson.err;
  EXPECT_EQ(epson.out, "wrote the listing of 3 cards (1 page, epson) to out.prn\n");
  const std::string bytes = readBytes("out.prn");
  EXPECT_EQ(bytes.substr(0, 3), "\r\x1b\x0f");
  EXPECT_NE(bytes.find("     Aaron                Hank            Topps                128"),
            std::string::npos);
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\f\r");
  EXPECT_EQ(run("listing").out, bytes);  // standard output, epson, as the settings have none
  EXPECT_EQ(run("listing --format=epson -").out, bytes);

  std::string text = bytes;
  for (const std::string code : {"\x1b\x0f", "\x12"})
    for (std::size_t at; (at = text.find(code)) != std::string::npos;) text.erase(at, code.size());
  EXPECT_EQ(run("listing --format text -").out, text);
  {
    test::ScopedEnv format("QUELLBASE_PRINTER_FORMAT", "TEXT");  // the program's setting
    EXPECT_EQ(run("listing").out, text);
  }

  ASSERT_TRUE(test::toolInstalled("pdfinfo"));
  test::ProgramRun pdf = run("listing --format pdf --paper letter out.pdf");
  EXPECT_EQ(pdf.status, 0) << pdf.err;
  EXPECT_EQ(pdf.out, "wrote the listing of 3 cards (1 page, pdf) to out.pdf\n");
  test::ProgramRun info = test::runBinary("/usr/bin/pdfinfo", "out.pdf", "/dev/null");
  EXPECT_NE(info.out.find("Pages:           1\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("612 x 792 pts (letter)"), std::string::npos) << info.out;

  // Output that cannot be written: nothing is left behind, an older file stays as it was.
  test::ProgramRun full = run("listing - >/dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "quellbase: cannot write the standard output: No space left on device\n");
  test::ProgramRun missing = run("listing nowhere/out.prn");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "quellbase: cannot write nowhere/out.prn: No such file or directory\n");
  EXPECT_FALSE(fs::exists("out.prn.part"));
  EXPECT_EQ(readBytes("out.prn"), bytes);
}

// cairo is loaded only for a PDF. With a libcairo.so.2 that cannot be loaded found first on the
// library path (an empty file), the PDF form is refused with the loader's reason before any file
// is made, while the program starts and the other commands and forms work as ever: a program
// that linked cairo would not start at all.
TEST_F(CardCommands, ThePdfFormWithoutCairoIsRefusedAndNothingElseNeedsIt) {
  writeBytes("in.csv", Cards);
  ASSERT_EQ(run("import in.csv").status, 0);
  fs::create_directory("lib");
  writeBytes("lib/libcairo.so.2", "");
  const std::string lib = (fs::current_path() / "lib").string();
  test::ScopedEnv path("LD_LIBRARY_PATH", lib);
  test::ProgramRun pdf = run("listing --format pdf out.pdf");
  EXPECT_EQ(pdf.status, 1);
  EXPECT_EQ(pdf.err, "quellbase: the PDF form needs libcairo.so.2: " + lib +
                         "/libcairo.so.2: file too short\n");
  EXPECT_FALSE(fs::exists("out.pdf"));
  test::ProgramRun text = run("listing --format text out.prn");
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(run("stats --csv").out, Figures);
}

// export and the listing write what their target is: a directory is refused, a FIFO and a
// device are written directly and stay what they are, a link is followed and stays, a planted
// temporary name is not written through, and a regular file is replaced whole.
TEST_F(CardCommands, ExportAndListingWriteWhatTheirTargetIs) {
  writeBytes("in.csv", Cards);
  ASSERT_EQ(run("import in.csv").status, 0);
  struct Target {
    std::string command, name;  // the command line before the file; a prefix for the files
    std::string bytes;          // what it writes
    std::string toDirectory;    // its message for a directory
  };
  const Target targets[] = {
      {"export", "csv", Exported, "folder is a directory; name a file to export to"},
      {"listing --format text", "prn", run("listing --format text -").out,
       "folder is a directory; name a file to write the listing to"},
  };
  ASSERT_NE(targets[1].bytes.find("Aaron"), std::string::npos);
  fs::create_directory("folder");
  for (const Target& t : targets) {
    SCOPED_TRACE(t.command);
    auto to = [&](const std::string& file) { return run(t.command + " " + file); };
    test::ProgramRun toFolder = to("folder");
    EXPECT_EQ(toFolder.status, 1);
    EXPECT_EQ(toFolder.err, "quellbase: " + t.toDirectory + "\n");
    EXPECT_EQ(toFolder.out, "");
    EXPECT_TRUE(fs::is_empty("folder"));

    // The FIFO's reader is there before the command (opened without waiting for a writer) and
    // reads after it: the few cards fit the pipe's buffer, and a FIFO replaced by a file fails the
    // test rather than leaving a reader waiting for ever.
    const std::string pipe = t.name + "-pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    test::ProgramRun toPipe = to(pipe);
    std::string piped;
    char buf[4096];
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) piped.append(buf, n);
    ::close(reader);
    EXPECT_EQ(toPipe.status, 0) << toPipe.err;
    EXPECT_EQ(piped, t.bytes);
    EXPECT_TRUE(fs::is_fifo(pipe));

    const std::string device = t.name + "-null";  // as root: a device of our own
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
      test::ProgramRun toDevice = to(device);
      EXPECT_EQ(toDevice.status, 0) << toDevice.err;
      EXPECT_TRUE(fs::is_character_file(device));
    }

    const std::string real = t.name + "-real", link = t.name + "-link";
    writeBytes(real, "old");
    fs::create_symlink(real, link);
    EXPECT_EQ(to(link).status, 0);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readBytes(real), t.bytes);

    const std::string victim = t.name + "-victim", out = t.name + "-out";
    writeBytes(victim, "victim");
    fs::create_symlink(victim, out + ".part");
    writeBytes(out, "old");
    EXPECT_EQ(to(out).status, 0);
    EXPECT_EQ(readBytes(victim), "victim") << "written through a planted link";
    EXPECT_EQ(readBytes(out), t.bytes);
  }
}

// import streams its file: one read through a pipe (as /dev/fd/N of a process substitution), a
// file far larger than a card file's CSV with no size limit, and a bad row far on still undoing
// everything.
TEST_F(CardCommands, ImportStreamsWhatItReads) {
  // A pipe the program gets as descriptor 9, as a shell hands on "<(cat in.csv)": written whole
  // and closed here first (it fits a pipe's buffer); the write end not passed on.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(::write(fds[1], Cards.data(), Cards.size()), static_cast<ssize_t>(Cards.size()));
  ::close(fds[1]);
  ASSERT_EQ(::dup2(fds[0], 9), 9);  // without close-on-exec
  ::close(fds[0]);
  test::ProgramRun piped = run("import /dev/fd/9");
  ::close(9);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(run("export -").out, Exported);

  // 70 MB: the header, a card, and a great many empty lines, then a card again.
  {
    std::ofstream big("big.csv", std::ios::binary);
    big << "LASTNAME,FIRSTNAME,COMPANY,NUMBER,YEAR,PRICE,VALUE,SCANIMAGE,NOTES\n"
        << "Gibson,Bob,,,,,,,\n";
    const std::string lines(1 << 20, '\n');
    for (int i = 0; i < 70; ++i) big << lines;
    big << "Koufax,Sandy,,,,,,,\n";
  }
  test::ProgramRun big = run("import big.csv");
  EXPECT_EQ(big.status, 0) << big.err;
  EXPECT_EQ(big.out, "imported 2 cards into CARDS.DAT (it now holds 5)\n");
  // A bad row after many good ones: none of them is kept.
  std::string many = "LASTNAME,FIRSTNAME,COMPANY,NUMBER,YEAR,PRICE,VALUE,SCANIMAGE,NOTES\n";
  for (int i = 0; i < 5000; ++i) many += "Name" + std::to_string(i) + ",,,,1990,,,,\n";
  many += "Bad,,,,nineteen,,,,\n";
  writeBytes("many.csv", many);
  test::ProgramRun undone = run("import many.csv");
  EXPECT_EQ(undone.status, 1);
  EXPECT_EQ(undone.err,
            "quellbase: many.csv:5002: YEAR: \"nineteen\" is not a whole number\n"
            "quellbase: nothing imported: 1 bad row\n");
  EXPECT_NE(run("stats --csv").out.find("all,,5,"), std::string::npos);
}

// What messages quote of a file's contents, of file names and of the command line shows its
// control bytes, C1 codes and invalid UTF-8 as escapes: nothing the program writes acts on the
// terminal.
TEST_F(CardCommands, MessagesShowControlBytesAsEscapes) {
  writeBytes("hostile.csv",
             "LASTNAME,FIRSTNAME,COMPANY,NUMBER,YEAR,PRICE,VALUE,SCANIMAGE,NOTES\n"
             "A,B,C,1,\"\x1b]0;owned\x07\",,,,\n"
             "A,B,C,1,1990,\"\xc2\x9b"
             "2J\",,,\n"
             "A,B,C,1,1990,,\"\xff\x1b[2J\",,\n");
  writeBytes("header.csv", "LASTNAME,\x1b[31mRED,COMPANY\n");
  const std::pair<std::string, std::string> cases[] = {
      {"import hostile.csv",
       "quellbase: hostile.csv:2: YEAR: \"\\x1b]0;owned\\x07\" is not a whole number\n"
       "quellbase: hostile.csv:3: PRICE: \"\\u009b2J\" is not an amount\n"
       "quellbase: hostile.csv:4: VALUE: \"\\xff\\x1b[2J\" is not an amount\n"
       "quellbase: nothing imported: 3 bad rows\n"},
      {"import header.csv",
       "quellbase: header.csv:1: header: unknown column \"\\x1b[31mRED\"\n"
       "quellbase: nothing imported: 1 bad row\n"},
      {"import $(printf 'x\\033[2J.csv')",
       "quellbase: cannot read x\\x1b[2J.csv: No such file or directory\n"},
      {"$(printf '\\033[2J')",
       "quellbase: unknown command '\\x1b[2J'\nTry 'quellbase --help' for more information.\n"},
  };
  for (const auto& [args, message] : cases) {
    test::ProgramRun r = run(args);
    EXPECT_EQ(r.err, message) << args;
    for (char c : r.err + r.out)
      EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << args;
  }
}

// Every kind of value the card file holds, written there by another tool, exported, imported
// into a new file and exported again: the same CSV, and the same cards; what CSV cannot hold is
// told on standard error with the line it is on.
TEST_F(CardCommands, ExportWritesWhatIsStoredAndImportReadsItBack) {
  writeBytes("in.csv", "LASTNAME,FIRSTNAME,COMPANY,NUMBER,YEAR,PRICE,VALUE,SCANIMAGE,NOTES\n");
  ASSERT_EQ(run("import in.csv").status, 0);  // an empty card file
  // Years over the field's five digits, amounts over its nine (cents), signed; texts of every
  // code but 0; then a text with code 0 and an amount with a fraction of a cent.
  test::sql(
      "CARDS.DAT",
      "INSERT INTO CARDS (RECNO, LASTNAME, FIRSTNAME, YEAR, PRICE, VALUE, NOTES) VALUES "
      "(1, 'A', 'max', 99999, 9999999, -9999999, ''),"
      "(2, 'B', 'min', -99999, -500, -1, ''),"
      "(3, 'C', 'wide', 12345, 123456, 0, ''),"
      "(4, 'D', 'codes', 1990, 1, 2, CAST(x'" +
          [] {
            std::string hex;
            for (int c = 1; c < 121; ++c) {
              char h[3];
              std::snprintf(h, sizeof h, "%02X", c == 0x22 ? 0x27 : c);
              hex += h;
            }
            return hex;
          }() +
          "' AS TEXT)),"
          "(5, 'E', CAST(x'41004200' AS BLOB), 0, 1250.5, 0, '');"
          "DROP INDEX CARDS_NAME_KEY");  // the key made at the next open
  test::ProgramRun first = run("export first.csv");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err,
            "quellbase: first.csv:6: FIRSTNAME holds code 0, which the screens show as a blank: "
            "written as a blank\n"
            "quellbase: first.csv:6: PRICE holds a fraction of a cent: written without it\n");
  const std::string csv = readBytes("first.csv");
  for (const char* field : {",max,,,99999,99999.99,-99999.99,", ",min,,,-99999,-5.00,-0.01,",
                            ",wide,,,12345,1234.56,0.00,"})
    EXPECT_NE(csv.find(field), std::string::npos) << field << " in\n" << csv;
  fs::create_directory("again");
  fs::current_path("again");
  test::ProgramRun imported = run("import ../first.csv");
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out, "imported 5 cards into CARDS.DAT (it now holds 5)\n");
  EXPECT_EQ(run("export -").out, csv);
}

// Output that cannot be written fails the command, with a message, whatever the command.
TEST_F(CardCommands, OutputThatCannotBeWrittenFailsTheCommand) {
  writeBytes("in.csv", Cards);
  ASSERT_EQ(run("import in.csv").status, 0);
  for (const char* args : {"import in.csv --dry-run", "export -", "stats", "stats --csv",
                           "backup saved", "--help", "--version"}) {
    test::ProgramRun r = run(std::string(args) + " >/dev/full");
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.err, "quellbase: cannot write the standard output: No space left on device\n")
        << args;
  }
}

}  // namespace
}  // namespace qb
