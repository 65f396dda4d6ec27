// Bad data files and bad settings: CARDS.DAT and FIGURATE.DAT as every kind of file that is not a
// good data file, through START_UP and G_OPENFILES as the program runs them (a clear stop message
// and the file unchanged, or a clean repair); damaged database pages under the file service;
// writes refused while the program runs; and picture paths, scanner commands and printer
// destinations that are missing, directories, unreadable, very long or full of odd characters.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cards/card_upd.h"
#include "config/upd_mycon.h"
#include "report/printer_prompt.h"
#include "report/prt_report.h"
#include "scan/scan_it.h"
#include "scan/show_picture.h"
#include "services/base/format.h"
#include "services/graphics/graphics_driver.h"
#include "services/system/child.h"
#include "services/system/printer.h"
#include "services/terminal/tty.h"
#include "shell/start_up.h"
#include "support/fault_vfs.h"
#include "support/harness.h"
#include "wiring/wiring.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::Harness;
using test::rowText;

using test::readBytes;
using test::ScopedEnv;
using test::writeBytes;

void sql(const char* file, const std::string& statement) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open(file, &db);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr);
  EXPECT_EQ(rc, SQLITE_OK) << statement << ": " << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// Both data files made by the service, CARDS with `cards` cards, closed.
void makeGoodFiles(int cards) {
  Errors errors;
  DataFiles d(errors);
  if (!fs::exists("CARDS.DAT")) d.CARDS.create();
  if (!fs::exists("FIGURATE.DAT")) d.FIGURATE.create();
  d.CARDS.open();
  for (int i = 0; i < cards; ++i) {
    d.CARDS.clear();
    d.CAR.LASTNAME = "Card" + std::to_string(i);
    d.CAR.NOTES = std::string(100, 'n');
    d.CARDS.add();
  }
  d.CARDS.close();
  EXPECT_EQ(errors.code(), 0) << errors.text();
}

// Runs `body` in a child process, as the unprivileged user "nobody" when the tests run as root
// (root may read and write any file, so permissions mean nothing to it); the child's result is
// the string it returns, or a note of how it died.
std::string inChild(const std::function<std::string()>& body, bool unprivileged) {
  int fds[2];
  if (::pipe(fds) != 0) return "! pipe";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(3);
    std::string result = body();
    if (::write(fds[1], result.data(), result.size()) < 0) ::_exit(4);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string result;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "! child status " + std::to_string(status) + ": " + result;
  return result;
}

// The program's start on what the directory holds, headless: what the stop message says (twice:
// Enter only brings it back, Esc ends the program), or "went on".
std::string startUp() {
  Harness h;
  App app(h.ui);
  std::string seen;
  auto look = [&] {
    if (rowText(h.ui.screen(), 11, 35, 12) == "Program Stop")
      seen += trim(rowText(h.ui.screen(), 13, 17, 48)) + "|";
    else
      seen += "no stop message|";
  };
  h.keys.probe(look).key(key::Enter).probe(look).key(key::Esc);
  try {
    START_UP(app);
    return "went on";
  } catch (const ProgramExit&) {
    seen += "ended";
  } catch (const test::ScriptEnded&) {
    seen += "kept waiting";
  }
  return seen;
}

struct BadFile {
  const char* what;
  std::function<void(const char* path)> make;
  const char* text;           // the stop message's text after the file's name
  bool unprivileged = false;  // run as a user without root's rights
  bool directory = false;     // the fault is the directory's: CARDS, opened first, meets it
};

const BadFile BadFiles[] = {
    {"a text file", [](const char* p) { writeBytes(p, "LASTNAME,FIRSTNAME\r\nMays,Willie\r\n"); },
     "NOT A QUELLBASE DATA FILE"},
    {"a zero-byte file", [](const char* p) { writeBytes(p, ""); }, "NOT A QUELLBASE DATA FILE"},
    {"a truncated database",
     [](const char* p) {
       makeGoodFiles(300);
       fs::resize_file(p, fs::file_size(p) / 2);
     },
     "DATA FILE IS DAMAGED"},
    {"a database cut inside its header",
     [](const char* p) {
       makeGoodFiles(3);
       fs::resize_file(p, 50);
     },
     "DATA FILE IS DAMAGED"},
    {"another application's database",
     [](const char* p) {
       sql(p, "CREATE TABLE CARDS (LASTNAME TEXT); INSERT INTO CARDS VALUES (1)");
     },
     "NOT A QUELLBASE DATA FILE"},
    {"a database of a newer format of ours",
     [](const char* p) {
       makeGoodFiles(3);
       sql(p, "PRAGMA user_version = 3");  // the next version
     },
     "FILE WRITTEN BY A NEWER QUELLBASE"},
    {"a database with a trigger another tool added",
     [](const char* p) {
       makeGoodFiles(3);
       sql(p,
           "CREATE TABLE LOG (X); CREATE TRIGGER logged AFTER INSERT ON LOG BEGIN SELECT 1; END");
     },
     "DATA FILE ALTERED BY ANOTHER TOOL"},
    {"a database with a record number of 0",
     [](const char* p) {
       makeGoodFiles(3);
       sql(p, std::string("INSERT INTO ") + (p == std::string("CARDS.DAT") ? "CARDS" : "FIGURATE") +
                  " (RECNO) VALUES (0)");
     },
     "RECORD NUMBER BELOW 1 IN THE FILE"},
    {"a dangling symbolic link", [](const char* p) { fs::create_symlink("gone/data", p); },
     "DATA FILE IS A DANGLING SYMLINK"},
    {"a directory", [](const char* p) { fs::create_directory(p); }, "DATA FILE IS A DIRECTORY"},
    {"a FIFO", [](const char* p) { ::mkfifo(p, 0666); }, "NOT A QUELLBASE DATA FILE"},
    {"an unreadable file",
     [](const char* p) {
       makeGoodFiles(3);
       fs::permissions(p, fs::perms::none);
     },
     "ACCESS DENIED", true},
    {"a read-only file",
     [](const char* p) {
       makeGoodFiles(3);
       fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
     },
     "ACCESS DENIED", true},
    {"a file in a directory where nothing may be created",
     [](const char* p) {
       makeGoodFiles(3);
       fs::permissions(p, fs::perms::all);
       // Nobody may create a file here, the owner included when the tests do not run as root.
       fs::permissions(fs::current_path(), fs::perms::owner_read | fs::perms::owner_exec |
                                               fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
     },
     "ACCESS DENIED", true, true},
};

class BadDataFile : public ::testing::TestWithParam<std::tuple<int, const char*>> {};

TEST_P(BadDataFile, StopsWithAClearMessageAndLeavesTheFileAsItWas) {
  const BadFile& bad = BadFiles[std::get<0>(GetParam())];
  const std::string file = std::get<1>(GetParam());
  const std::string name = bad.directory ? "CARDS" : file.substr(0, file.find('.'));
  test::TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);  // for a child that runs as another user
  if (file == "FIGURATE.DAT") {
    makeGoodFiles(2);
    fs::remove(file);
  }
  bad.make(file.c_str());
  const bool figurateWasThere = fs::exists("FIGURATE.DAT");
  // The other data file is a good one that the unprivileged user may use.
  const std::string other = file == "CARDS.DAT" ? "FIGURATE.DAT" : "CARDS.DAT";
  if (fs::exists(other)) fs::permissions(other, fs::perms::all);
  const bool regular = fs::is_regular_file(file);
  // Read with the owner's read right for the moment: a user other than root cannot read the
  // unreadable file either.
  std::string before;
  if (regular) {
    const fs::perms perms = fs::status(file).permissions();
    fs::permissions(file, perms | fs::perms::owner_read);
    before = readBytes(file);
    fs::permissions(file, perms);
  }
  const std::string quoted = "'" + name + ": " + bad.text + "'";
  EXPECT_EQ(inChild(startUp, bad.unprivileged), quoted + "|" + quoted + "|ended");
  fs::permissions(dir.path(), fs::perms::owner_all);
  if (regular) {
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(readBytes(file) == before) << "the file was changed";
  }
  for (const char* suffix : {"-wal", "-shm", "-journal", ".new"})
    EXPECT_FALSE(fs::exists(file + suffix)) << file + suffix << " left behind";
  if (file == "CARDS.DAT" && !figurateWasThere) {
    EXPECT_FALSE(fs::exists("FIGURATE.DAT")) << "created after the stop";
  }
}

std::string badFileName(const ::testing::TestParamInfo<std::tuple<int, const char*>>& info) {
  std::string n = std::string(std::get<1>(info.param)).substr(0, 4) + "_" +
                  BadFiles[std::get<0>(info.param)].what;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(, BadDataFile,
                         ::testing::Combine(::testing::Range(0,
                                                             static_cast<int>(std::size(BadFiles))),
                                            ::testing::Values("CARDS.DAT", "FIGURATE.DAT")),
                         badFileName);

// What the program repairs by itself: a missing file is created, a key that must be rebuilt is
// rebuilt, a log left behind by a crash is taken in and a log that is garbage is ignored.
TEST(RepairedDataFile, OpensWithEveryCard) {
  struct Repair {
    const char* what;
    std::function<void()> make;
    int cards;
  };
  const Repair repairs[] = {
      {"both files missing", [] {}, 0},
      {"the key index dropped",
       [] {
         makeGoodFiles(40);
         sql("CARDS.DAT", "DROP INDEX CARDS_NAME_KEY");
       },
       40},
      {"key values lost",
       [] {
         makeGoodFiles(40);
         sql("CARDS.DAT", "UPDATE CARDS SET NAME_KEY = NULL WHERE RECNO % 3 = 0");
       },
       40},
      {"the kept count raised by another tool (the browse would show rows that are not there)",
       [] {
         makeGoodFiles(40);
         sql("CARDS.DAT", "UPDATE QB_META SET \"VALUE\" = \"VALUE\" + 7 WHERE NAME = 'records'");
       },
       40},
      {"the service's own tables dropped",
       [] {
         makeGoodFiles(40);
         sql("CARDS.DAT", "DROP TABLE QB_META; DROP TABLE QB_FREE");
       },
       40},
      {"a log full of garbage beside the file",
       [] {
         makeGoodFiles(40);
         std::string garbage(40000, '\0');
         std::mt19937 r(7);
         for (char& c : garbage) c = static_cast<char>(r());
         writeBytes("CARDS.DAT-wal", garbage);
       },
       40},
  };
  for (const Repair& r : repairs) {
    SCOPED_TRACE(r.what);
    test::TempDir dir;
    r.make();
    Harness h;
    App app(h.ui);
    // No keys: G_OPENFILES waits for none, and a wait (a stop message) ends the empty script.
    try {
      G_OPENFILES(app);
    } catch (const test::ScriptEnded&) {
      ADD_FAILURE() << "G_OPENFILES waited for a key: " << trim(rowText(h.ui.screen(), 13, 17, 48));
      continue;
    }
    EXPECT_TRUE(app.data.CARDS.isOpen());
    EXPECT_TRUE(app.data.FIGURATE.isOpen());
    EXPECT_EQ(app.data.CARDS.records(), r.cards);
    int walked = 0;
    for (app.data.CARDS.set(), app.data.CARDS.next(); app.errors.code() == 0; app.data.CARDS.next())
      ++walked;
    EXPECT_EQ(walked, r.cards);
  }
}

// Database pages damaged at random: the service never crashes on them; when it refuses the file
// at open the file is left exactly as it was, and when it opens it, reading, writing and
// rebuilding the key report errors or work.
TEST(DamagedPages, AreReportedOrReadButNeverCrashTheService) {
  test::TempDir dir;
  makeGoodFiles(300);
  const std::string good = readBytes("CARDS.DAT");
  std::mt19937 random(12345);
  int refused = 0, opened = 0;
  for (int variant = 0; variant < 300; ++variant) {
    SCOPED_TRACE("variant " + std::to_string(variant));
    std::string bytes = good;
    const int hits = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < hits; ++i) {
      // Past the 100-byte header most of the time, into the header now and then.
      std::size_t at = random() % 10 == 0 ? random() % 100 : 100 + random() % (bytes.size() - 100);
      const int run = 1 + static_cast<int>(random() % 64);
      for (int k = 0; k < run && at + k < bytes.size(); ++k)
        bytes[at + k] = static_cast<char>(random());
    }
    for (const char* f : {"CARDS.DAT-wal", "CARDS.DAT-shm"}) fs::remove(f);
    writeBytes("CARDS.DAT", bytes);
    Errors errors;
    DataFiles d(errors);
    d.CARDS.open();
    if (errors.code() == err::KeyMustBeRebuilt) d.CARDS.build();
    if (!d.CARDS.isOpen()) {
      ++refused;
      EXPECT_FALSE(errors.text().empty());
      EXPECT_TRUE(readBytes("CARDS.DAT") == bytes) << "a refused file was changed";
      continue;
    }
    ++opened;
    int steps = 0;
    for (d.CARDS.set(), d.CARDS.next(); errors.code() == 0 && steps < 1000; d.CARDS.next()) ++steps;
    EXPECT_LT(steps, 1000) << "the walk does not end";
    for (std::int64_t n = 1; n <= 310; n += 7) d.CARDS.get(n);
    d.CARDS.clear();
    d.CAR.LASTNAME = "After";
    d.CARDS.add();
    d.CARDS.get(5);
    d.CARDS.put();
    d.CARDS.build();
    d.CARDS.close();
  }
  RecordProperty("refused", refused);
  RecordProperty("opened", opened);
  EXPECT_GT(refused, 0);
  EXPECT_GT(opened, 0) << "no damaged file was opened: the reads and writes on one never ran";
}

// ---- Writes refused while the program runs

// The file system goes read-only under open files: every form's write shows the stop message
// and the cards and the configuration stay as they were.
TEST(ReadOnlyWhileRunning, EveryFormWriteStopsAndNothingIsLost) {
  test::FaultVfs vfs;
  test::TempDir dir;
  Harness h;
  App app(h.ui);
  app.data.CARDS.create();
  app.data.FIGURATE.create();
  for (const char* n : {"Aaron", "Banks"}) {
    app.data.CARDS.clear();
    app.data.CAR.LASTNAME = n;
    app.data.CARDS.add();
  }
  app.data.FIG.PICTUREPATH = "C:\\PCX";
  app.data.FIGURATE.add();
  ASSERT_EQ(app.errors.code(), 0);
  vfs.arm(test::FaultVfs::Mode::ReadOnly, 1);

  std::vector<std::string> stops;
  auto stopThenEnter = [&] {
    h.keys.probe([&] {
      stops.push_back(rowText(h.ui.screen(), 11, 35, 12) == "Program Stop"
                          ? trim(rowText(h.ui.screen(), 13, 17, 48))
                          : "no stop message");
    });
    h.keys.key(key::Enter);
  };
  struct Write {
    const char* what;
    std::int16_t request;
    std::function<void()> position;
    std::function<void()> keys;
    std::function<void()> form;
  };
  const Write writes[] = {
      {"card add", request::Add, [&] { app.data.CARDS.clear(); },
       [&] { h.keys.type("Clemente").key(key::CtrlEnter); }, [&] { CARD_UPD(app); }},
      {"card change", request::Change, [&] { app.data.CARDS.get(1); },
       [&] { h.keys.key(key::CtrlHome).type("Zed").key(key::CtrlEnter); }, [&] { CARD_UPD(app); }},
      {"card delete", request::Delete, [&] { app.data.CARDS.get(2); },
       [&] { h.keys.key(key::Enter); }, [&] { CARD_UPD(app); }},
      {"configuration change", request::Change, [&] { app.data.FIGURATE.get(1); },
       [&] { h.keys.key(key::CtrlHome).type("D:\\OTHER").key(key::CtrlEnter); },
       [&] { UPD_MYCON(app); }},
  };
  for (const Write& w : writes) {
    SCOPED_TRACE(w.what);
    stops.clear();
    w.position();
    app.GLO.REQUEST = w.request;
    w.keys();
    stopThenEnter();
    w.form();
    EXPECT_TRUE(h.keys.empty());
    EXPECT_EQ(app.GLO.REQUEST, w.request) << "reported done";
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0], "'DISK I/O ERROR'");
  }
  vfs.disarm();
  app.data.CARDS.close();
  app.data.FIGURATE.close();
  Errors errors;
  DataFiles d(errors);
  d.CARDS.open();
  d.FIGURATE.open();
  ASSERT_EQ(errors.code(), 0);
  std::vector<std::string> names;
  for (d.CARDS.set(), d.CARDS.next(); errors.code() == 0; d.CARDS.next())
    names.push_back(d.CAR.LASTNAME.clip());
  EXPECT_EQ(names, (std::vector<std::string>{"Aaron", "Banks"}));
  d.FIGURATE.get(1);
  EXPECT_EQ(d.FIG.PICTUREPATH.clip(), "C:\\PCX");
}

// ---- Picture paths, scanner commands and printer destinations

// The graphics driver as the program wires it, on a small display.
GraphicsDriver::Options realDriver() {
  GraphicsDriver::Options o = driverOptions();
  o.width = 320;
  o.height = 200;
  return o;
}

struct PictureCase {
  const char* what;
  std::string path;   // GLO.PICTUREPATH
  std::string image;  // CAR.SCANIMAGE
  std::function<void()> make;
  bool shown;                 // the picture itself reaches the display
  bool unprivileged = false;  // shown as a user without root's rights
};

TEST(BadPicturePath, ThePictureScreenRunsItsStepsAndReturns) {
  test::TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);  // for a child that runs as another user
  const std::string logo = readBytes(QB_SOURCE_DIR "/data/QHS.PCX");
  ASSERT_FALSE(logo.empty());
  const std::string longDir = "/" + std::string(5000, 'd');
  const PictureCase cases[] = {
      {"a good picture", "PCX", "CARD1.PCX",
       [&] {
         fs::create_directory("pcx");
         writeBytes("pcx/card1.pcx", logo);
       },
       true},
      {"a missing directory", "NOWHERE", "CARD1.PCX", [] {}, false},
      {"a missing file", "PCX", "NONE.PCX", [] { fs::create_directory("PCX"); }, false},
      {"a directory named like the picture", "PCX", "CARD1.PCX",
       [] { fs::create_directories("PCX/CARD1.PCX"); }, false},
      {"a FIFO named like the picture", "PCX", "CARD1.PCX",
       [] {
         fs::create_directory("PCX");
         ::mkfifo("PCX/CARD1.PCX", 0666);
       },
       false},
      {"an unreadable file", "PCX", "CARD1.PCX",
       [&] {
         fs::create_directory("PCX");
         writeBytes("PCX/CARD1.PCX", logo);
         fs::permissions("PCX/CARD1.PCX", fs::perms::none);
       },
       false, true},
      {"a file that is not a picture", "PCX", "CARD1.PCX",
       [] {
         fs::create_directory("PCX");
         writeBytes("PCX/CARD1.PCX", std::string(5000, 'x'));
       },
       false},
      {"a path longer than the system takes", "C:\\PCX", "CARD1.PCX", [] {}, false},
      {"odd characters that name a real file", "P \"$`*?;|&'", "\x8E\x01\x7f[2J.PCX",
       [&] {
         fs::create_directory("P \"$`*?;|&'");
         writeBytes(std::string("P \"$`*?;|&'/\x8E\x01\x7f[2J.PCX"), logo);
       },
       true},
      // ESC, 0xFE and 0xFF frame the graphics commands: a name holding them cannot be sent
      // whole, and what arrives of it names no picture.
      {"the graphics commands' own bytes in the name", "PCX",
       "\x1b\xfe"
       "0 0 \x1b\xff\xfe",
       [&] {
         fs::create_directory("PCX");
         writeBytes(std::string("PCX/\x1b\xfe"
                                "0 0 \x1b\xff\xfe"),
                    logo);
       },
       false},
      {"a zero byte in the name", "PCX", std::string("A\0B.PCX", 7), [] {}, false},
  };
  ScopedEnv drive("QUELLBASE_DRIVE_C", longDir);
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("PCX");
    fs::remove_all("pcx");
    c.make();
    // Each case in a child of its own, as another user where the case is about permissions.
    const std::string seen = inChild(
        [&] {
          Harness h;
          GraphicsDriver video(realDriver());
          App app(h.ui, Outside{nullptr, nullptr, &video});
          app.GLO.PICTUREPATH = c.path;
          app.data.CAR.SCANIMAGE = c.image;
          bool inGraphics = false, drawn = false;
          // A pause first: keys waiting when the screen opens, and at each wait's start, are
          // dropped.
          h.keys.pause(50)
              .probe([&] {
                // In the first wait, after the picture: the display is cleared to black, so any
                // pixel that is not black is the picture's.
                inGraphics = video.graphicsMode();
                const auto& px = video.display().rgba;
                for (std::size_t i = 0; i < px.size(); ++i)
                  drawn = drawn || (i % 4 != 3 && px[i] != 0);
              })
              .key('x')
              .pause(50)
              .key('y');
          try {
            SHOW_SCAN(app);
          } catch (const test::ScriptEnded&) {
            return std::string("the waits did not take a key each");
          }
          return std::string(inGraphics ? "" : "no graphics; ") +
                 (h.keys.empty() ? "" : "keys left; ") +
                 (video.graphicsMode() ? "not back in text mode; " : "") +
                 (h.ui.depth() ? "a window left open; " : "") + (drawn ? "drawn" : "not drawn");
        },
        c.unprivileged);
    EXPECT_EQ(seen, c.shown ? "drawn" : "not drawn");
  }
}

struct ScanCase {
  const char* what;
  std::string path, name;  // the configuration's scanner directory and program name
  std::function<void()> make;
};

TEST(BadScannerSettings, TheHandOffRunsTheInterpreterAndComesBack) {
  test::TempDir dir;
  ScopedEnv drive("QUELLBASE_DRIVE_C", "/" + std::string(5000, 'd'));
  ScopedEnv noComspec("COMSPEC", std::nullopt);
  const ScanCase cases[] = {
      {"a missing program", "C:\\SCAN", "SCANIT.EXE", [] {}},
      {"a missing directory", "NOWHERE", "SCANIT.EXE", [] {}},
      {"a directory for a program", "SCAN", "SCANIT.EXE",
       [] { fs::create_directories("SCAN/SCANIT.EXE"); }},
      {"a program that may not be run", "SCAN", "SCANIT.EXE",
       [] {
         fs::create_directory("SCAN");
         writeBytes("SCAN/SCANIT.EXE", "#!/bin/sh\ntouch RAN\n");
         fs::permissions("SCAN/SCANIT.EXE", fs::perms::owner_read);
       }},
      {"a very long setting", std::string(20, 'P'), std::string(20, 'N'), [] {}},
      {"shell code in the program's path", "$(touch${IFS}INJ1)", "`touch${IFS}INJ2`", [] {}},
      {"quotes and a zero byte", "'\"'", std::string("';touch${IFS}INJ3;'\0", 20), [] {}},
      {"odd characters naming a real program", "S\x8E*?", "RUN.SH",
       [] {
         fs::create_directory("S\x8E*?");
         writeBytes("S\x8E*?/RUN.SH", "#!/bin/sh\ntouch RAN\n");
         fs::permissions("S\x8E*?/RUN.SH", fs::perms::owner_all);
       }},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* f : {"SCAN", "S\x8E*?", "RAN", "INJ1", "INJ2", "INJ3"}) fs::remove_all(f);
    c.make();
    Harness h;
    SystemCommandRunner runner;
    App app(h.ui, Outside{nullptr, &runner, nullptr});
    // The command as the scanner menu builds it.
    const CommandLine command = scannerCommand(clip(c.path), clip(c.name));
    // The shell's complaints go to the test's error output; keep them out of the way.
    int saved = ::dup(STDERR_FILENO);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    SCAN_IT(app, command);
    ::dup2(saved, STDERR_FILENO);
    ::close(null);
    ::close(saved);
    EXPECT_EQ(h.display.suspends, 1);
    EXPECT_EQ(h.display.resumes, 1);
    EXPECT_EQ(h.ui.depth(), 0u);
    for (const char* f : {"INJ1", "INJ2", "INJ3"})
      EXPECT_FALSE(fs::exists(f)) << "the program's path was taken as shell code: " << f;
  }
  // The program with odd characters in its directory did run.
  EXPECT_TRUE(fs::exists("RAN"));
}

struct PrinterCase {
  const char* what;
  std::string destination;
  std::function<void()> make;
  int code;  // the listing's last error; 0 when the listing is written
};

TEST(BadPrinterDestination, TheListingAsksOnceAndCtrlEscThereEndsIt) {
  test::TempDir dir;
  const bool root = ::geteuid() == 0;
  const PrinterCase cases[] = {
      {"a missing directory", "nodir/LISTING.PRN", [] {}, err::FileNotFound},
      {"a directory", "adir", [] { fs::create_directory("adir"); }, err::WriteFault},
      // (Root may write any file; /proc/version opens for it but refuses every write.)
      {"a file that may not be written", root ? "/proc/version" : "ro.prn",
       [] {
         writeBytes("ro.prn", "");
         fs::permissions("ro.prn", fs::perms::owner_read);
       },
       root ? err::WriteFault : err::AccessDenied},
      {"a FIFO nobody reads", "fifo", [] { ::mkfifo("fifo", 0666); }, err::WriteFault},
      {"a path longer than the system takes", std::string(5000, 'p'), [] {}, err::WriteFault},
      {"a command that is not there", "|no-such-command-here", [] {}, err::WriteFault},
      {"odd characters that name a good file", "out \"$`*?;|&\x8E\x1b[2J.prn", [] {}, 0},
  };
  for (const PrinterCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* f : {"CARDS.DAT", "CARDS.DAT-wal"}) fs::remove(f);
    c.make();
    Harness h;
    PrinterErrorPrompt prompt(h.ui);
    auto printer = makePrinter(c.destination, prompt);
    App app(h.ui, Outside{printer.get(), nullptr, nullptr});
    app.data.CARDS.create();
    app.data.CARDS.clear();
    app.data.CAR.LASTNAME = "Mays";
    app.data.CARDS.add();
    ASSERT_EQ(app.errors.code(), 0);
    // The prompt shows once, when the destination fails; a good one writes without a wait, and
    // any wait then ends the empty script.
    int prompts = 0;
    std::string shown;
    if (c.code)
      h.keys
          .probe([&] {
            ++prompts;
            shown = trim(rowText(h.ui.screen(), 10, 13, 56));
          })
          .key(key::CtrlEsc);  // the destination is gone for good: stop the listing
    int saved = ::dup(STDERR_FILENO);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    try {
      PRT_REPORT(app);
    } catch (const test::ScriptEnded&) {
      ADD_FAILURE() << "the listing waited for a key: the printer error prompt came "
                    << (c.code ? "more than once" : "for a good destination");
    }
    ::dup2(saved, STDERR_FILENO);
    ::close(null);
    ::close(saved);
    EXPECT_EQ(h.ui.depth(), 0u);
    EXPECT_EQ(app.errors.code(), c.code) << app.errors.text();
    EXPECT_LE(app.errors.text().size(), 37u);
    if (c.code) {
      EXPECT_EQ(prompts, 1);
      // The prompt names the destination, cut to the box.
      EXPECT_EQ(shown.rfind("Cannot print to ", 0), 0u) << shown;
    } else {
      EXPECT_EQ(prompts, 0);
      EXPECT_NE(readBytes(c.destination).find("Mays"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace qb
