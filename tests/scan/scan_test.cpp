// The graphics module's command strings, the picture display's steps and waits, and the scanner
// hand-off's command and screens.
#include <gtest/gtest.h>

#include <filesystem>

#include "scan/graph.h"
#include "scan/scan_it.h"
#include "scan/show_picture.h"
#include "services/graphics/graphics_driver.h"
#include "support/app_harness.h"

namespace qb {
namespace {

using test::AppHarness;
namespace fs = std::filesystem;

// Taking ints lets one list mix codes up to 0xff with character literals; the cast makes each of
// them a single byte of the string.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// A command is ESC, 0xfe, the operation number and its arguments, then ESC. Arguments are each
// followed by a blank, while a command without arguments, such as 10, has no blank before the
// closing ESC. Text follows 0xff without its trailing blanks, and PICREAD sends the trimmed length
// before it: "\CARD1.PCX   " is 13 characters long but is sent as 10.
TEST(Graph, CommandStringsByteForByte) {
  test::RecordingVideo v;
  Graph g(v);
  struct Case {
    std::function<void()> call;
    std::string want;
  };
  // Kept as separate strings because a hex escape takes in every hex digit after it: "\xfe"
  // written directly before "83" in one literal would be read as a single escape.
  const std::string E = "\x1b", FE = "\xfe", FF = "\xff";
  const Case cases[] = {
      {[&] { g.SETHIRES(0); }, E + FE + "0 0 " + E},
      {[&] { g.SETTEXT(); }, E + FE + "1" + E},
      {[&] { g.LOADCSET(0, "SMALL   "); }, E + FE + "4 0 " + FF + " SMALL " + E},
      {[&] { g.BOXFILL(0, 0, 1350, 1000, 128, 9); }, E + FE + "9 0 0 1350 1000 128 9 " + E},
      {[&] { g.CLRSCREEN(); }, E + FE + "10" + E},
      {[&] { g.SAYSTRING(675, 50, 0, 8, 0, "--Press Any Key to Continue--"); },
       E + FE + "17 675 50 0 8 0 " + FF + " --Press Any Key to Continue-- " + E},
      {[&] { g.PICREAD(0, 0, 0, "QHS.PCX"); }, E + FE + "83 0 0 0 7 " + FF + " QHS.PCX " + E},
      {[&] { g.PICREAD(0, 0, 0, "C:\\PCX\\CARD1.PCX"); },
       E + FE + "83 0 0 0 16 " + FF + " C:\\PCX\\CARD1.PCX " + E},
      {[&] { g.PICREAD(0, 0, 0, "\\CARD1.PCX   "); },
       E + FE + "83 0 0 0 10 " + FF + " \\CARD1.PCX " + E},
      {[&] { g.BOXFILL(65535, 1, 2, 3, 4, 5); }, E + FE + "9 65535 1 2 3 4 5 " + E},
  };
  for (const auto& c : cases) {
    // The recorder adds each command to what it already holds, so it is emptied before every case.
    v.bytes.clear();
    c.call();
    EXPECT_EQ(v.bytes, c.want);
  }
  // The logo's picture command, as the example gives it byte by byte.
  v.bytes.clear();
  g.PICREAD(0, 0, 0, "QHS.PCX");
  // The length 7 travels as the digit '7', not as a byte of value 7.
  EXPECT_EQ(v.bytes, bytes({0x1b, 0xfe, '8', '3', ' ', '0', ' ', '0', ' ', '0', ' ', '7',
                            ' ',  0xff, ' ', 'Q', 'H', 'S', '.', 'P', 'C', 'X', ' ', 0x1b}));
}

// Splits the recorded stream into its commands' operation numbers and texts.
std::vector<std::string> commands(const std::string& s) {
  std::vector<std::string> r;
  std::size_t p = 0;
  // A closing ESC directly before the next command's ESC is not taken for a start, because only
  // ESC followed by 0xfe matches.
  while ((p = s.find("\x1b\xfe", p)) != std::string::npos) {
    std::size_t end = s.find('\x1b', p + 2);
    std::string body = s.substr(p + 2, end - p - 2);
    // The text marker 0xff becomes a printable '|', so the expected strings below can be written
    // as plain literals.
    for (char& c : body)
      if (c == '\xff') c = '|';
    r.push_back(body);
    // Goes on after the closing ESC, so the next search starts at the following command.
    p = end + 1;
  }
  return r;
}

// Both procedures enter graphics, load the character set, clear, show a picture and the prompt,
// clear again and return to text. SHOW_SCAN takes its picture from the settings and the card.
// SHOW_BONE sends QHS.PCX, with a second clear and a box fill before it, and its prompt has a
// capital "To".
TEST(ShowPicture, TheTwinsSendTheirStepsInOrder) {
  AppHarness h;
  h.app.GLO.PICTUREPATH = "C:\\PCX";
  h.app.data.CAR.SCANIMAGE = "CARD1.PCX";
  // One key for each of the two waits. The pause of a hundredth before 'a' makes it arrive after
  // the start, since keys already waiting then are dropped.
  h.keys.pause(1).key('a').pause(1).key('b');
  SHOW_SCAN(h.app);
  EXPECT_EQ(
      commands(h.video.bytes),
      (std::vector<std::string>{"0 0 ", "4 0 | SMALL ", "10", "83 0 0 0 16 | C:\\PCX\\CARD1.PCX ",
                                "17 675 50 0 8 0 | --Press Any Key to Continue-- ", "10", "1"}));
  h.video.bytes.clear();
  h.keys.pause(1).key('a').pause(1).key('b');
  SHOW_BONE(h.app);
  EXPECT_EQ(
      commands(h.video.bytes),
      (std::vector<std::string>{"0 0 ", "4 0 | SMALL ", "10", "10", "9 0 0 1350 1000 128 9 ",
                                "83 0 0 0 7 | QHS.PCX ",
                                "17 675 50 0 8 0 | --Press Any Key To Continue-- ", "10", "1"}));
  EXPECT_TRUE(h.keys.empty());
}

// The path and the image are joined with one backslash whatever the path holds, and the length
// counts the result. An empty path leaves "\CARD1.PCX" (10), a path already ending in a backslash
// gets a second one (7 + 1 + 9 = 17), and an empty image leaves only "C:\PCX\" (7).
TEST(ShowPicture, PictureNames) {
  struct Case {
    const char* path;
    const char* image;
    const char* sent;
  };
  const Case cases[] = {{"C:\\PCX", "CARD1.PCX", "83 0 0 0 16 | C:\\PCX\\CARD1.PCX "},
                        {"", "CARD1.PCX", "83 0 0 0 10 | \\CARD1.PCX "},
                        {"C:\\PCX\\", "CARD1.PCX", "83 0 0 0 17 | C:\\PCX\\\\CARD1.PCX "},
                        {"C:\\PCX", "", "83 0 0 0 7 | C:\\PCX\\ "}};
  for (const auto& c : cases) {
    AppHarness h;
    h.app.GLO.PICTUREPATH = c.path;
    h.app.data.CAR.SCANIMAGE = c.image;
    h.keys.pause(1).key('a').pause(1).key('b');
    SHOW_SCAN(h.app);
    const auto sent = commands(h.video.bytes);
    // Stops the test before sent[3] is read from a list that is too short; index 3 is the picture
    // command, after the mode, the character set and the clear.
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[3], c.sent);
  }
}

// The first case adds up from its script: 'a' ends the first wait at 50 hundredths and 'b' comes
// 1000 later, so 1050 in all. In the other two no key ends a wait, so both run their full length.
TEST(ShowPicture, Waits) {
  struct Case {
    const char* what;
    std::function<void(test::ScriptedKeys&)> keys;
    std::int64_t lasts;  // hundredths on the clock
    std::size_t unused;  // the pause that outlasts both waits is left
  };
  const Case cases[] = {
      {"a key in the first two seconds ends that wait; a second key leaves",
       [](auto& k) { k.pause(50).key('a').pause(1000).key('b'); }, 1050, 0},
      {"without keys the procedure returns after about 502 seconds",
       [](auto& k) { k.pause(60000); }, PictureWait + PromptWait, 1},
      {"keys typed before it starts are dropped and end no wait",
       [](auto& k) {
         k.keys({'x', 'y'}).pause(100000);
       },
       PictureWait + PromptWait, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppHarness h;
    // The script is laid down before the procedure starts, so 'x' and 'y' are already waiting when
    // it does.
    c.keys(h.keys);
    std::int64_t start = h.clock.elapsed();
    SHOW_BONE(h.app);
    std::int64_t took = h.clock.elapsed() - start;
    EXPECT_GE(took, c.lasts);
    // The procedure may overrun by at most two hundredths, but the check above lets it return no
    // earlier than the waits demand.
    EXPECT_LE(took, c.lasts + 2);
    EXPECT_EQ(h.keys.dropUnused("the pause outlasts the waits"), c.unused);
  }
}

TEST(ShowPicture, KeysWaitingBeforeItStartsAreDropped) {
  AppHarness h;
  // Had x and y been kept, they would have ended both waits at once and the elapsed time would be
  // 0, not 250.
  h.keys.keys({'x', 'y', 'z'}).pause(250).key('a');
  std::int64_t start = h.clock.elapsed();
  SHOW_BONE(h.app);
  // x, y and z were dropped at the start: the first wait ran its full two seconds, and 'a',
  // typed half a second later, ended the second.
  EXPECT_EQ(h.clock.elapsed() - start, 250);
  EXPECT_TRUE(h.keys.empty());
}

TEST(ShowPicture, AWaitAcrossMidnightEndsOnTime) {
  AppHarness h;
  // Half a second before midnight, so the first wait of two seconds is still running when the time
  // of day starts again from zero.
  h.clock.set(test::Saturday5Dec2026, timeValue(23, 59, 59, 50));
  h.keys.pause(60000);
  std::int64_t start = h.clock.elapsed();
  SHOW_BONE(h.app);
  EXPECT_GE(h.clock.elapsed() - start, PictureWait + PromptWait);
  EXPECT_LE(h.clock.elapsed() - start, PictureWait + PromptWait + 2);
  EXPECT_EQ(h.keys.dropUnused("the pause outlasts the waits"), 1u);
}

TEST(ShowPicture, TheCallersScreenComesBackAndTheDisplayShowsThePicture) {
  AppHarness h;
  // Neither a picture nor a character set is found, yet the display must still go through its
  // steps and leave graphics mode.
  GraphicsDriver driver({.pictures = [](std::string_view) { return std::nullopt; },
                         .charsets = [](std::string_view) { return std::nullopt; }});
  // The program must write to the same driver that the user interface shows, so both are pointed
  // at it.
  h.app.outside.video = &driver;
  h.ui.setGraphics(&driver);
  h.ui.screen().write(3, 3, "under", 0x1e);
  auto before = h.ui.screen().save(TextScreen::Whole);
  // The probe runs while SHOW_BONE is reading keys, which is when the display must be in graphics;
  // after the return it would be too late to look.
  h.keys.probe([&] { EXPECT_TRUE(h.display.inGraphics); }).pause(1).key('a').pause(1).key('b');
  SHOW_BONE(h.app);
  EXPECT_EQ(h.ui.screen().save(TextScreen::Whole), before);
  EXPECT_FALSE(driver.graphicsMode());
  // The driver has left graphics mode by now, but the display is checked only after the screen has
  // been presented to it.
  h.ui.present();
  EXPECT_FALSE(h.display.inGraphics);
}

TEST(ScanIt, TheCommandAndTheScreens) {
  AppHarness h;
  h.ui.screen().write(1, 1, "menu", 0x4b);
  auto before = h.ui.screen().save(TextScreen::Whole);
  struct LookingRunner final : CommandRunner {
    AppHarness* h;
    std::vector<CommandLine> got;
    bool run(const CommandLine& command, Display&) override {
      got.push_back(command);
      const TextScreen& s = h->ui.screen();
      EXPECT_EQ(s.at(1, 1).colour, colour::of(colour::Yellow, colour::Blue));
      EXPECT_EQ(s.at(1, 1).ch, ' ');
      EXPECT_EQ(s.cursor, (Cursor{25, 1, true}));
      return true;
    }
  } runner;
  // A local class cannot use the test's local variables, so it gets the harness through a pointer,
  // set before SCAN_IT calls run.
  runner.h = &h;
  h.app.outside.runner = &runner;
  SCAN_IT(h.app, scannerCommand("  C:\\SCAN", "SCANIT.EXE /A  "));
  // Outer blanks are gone, and 18 is the length of the program's path alone, "C:\SCAN\SCANIT.EXE",
  // without the argument.
  EXPECT_EQ(runner.got, (std::vector<CommandLine>{{"C:\\SCAN\\SCANIT.EXE /A", 18}}));
  EXPECT_EQ(h.ui.screen().save(TextScreen::Whole), before);
}

TEST(ScanIt, AFullPathAndAFullNameLoseNoCharacter) {
  AppHarness h;
  std::string path(20, 'P'), name(20, 'N');
  SCAN_IT(h.app, scannerCommand(path, name));
  ASSERT_EQ(h.runner.commands.size(), 1u);
  // 20 characters, the backslash and 20 more make 41; the name has no blank, so the whole command
  // is the path.
  EXPECT_EQ(h.runner.commands[0], (CommandLine{path + "\\" + name, 41}));
}

struct ShellCase {
  const char* what;
  std::string directory, name;  // the scanner settings, as the scanner menu has them
  std::string made;             // the directory the program R.SH is made in
  std::string args;             // its arguments, one a line ("": it must not have run)
};

// The real command runner, through /bin/sh: the directory and the name's first word are one
// path, whatever characters they hold; what follows in the name is the shell's to parse.
TEST(ScanIt, TheProgramsPathIsOneWordForTheShell) {
  test::ScopedEnv noComspec("COMSPEC", std::nullopt);
  // In the arguments case the quotes keep A B together and the arithmetic gives 3, hence two
  // lines. If the shell expanded R$(>INJ).SH, it would make INJ and be left with R.SH, a program
  // that exists; taken literally, the name matches no file.
  const ShellCase cases[] = {
      {"a blank in the directory", "C:\\MY SCANS", "R.SH", "MY SCANS", "\n"},
      {"shell code in the directory", "C:\\A $(touch INJ) B", "R.SH", "A $(touch INJ) B", "\n"},
      {"quotes and separators in the directory", "C:\\IT'S;`touch INJ`|&", "R.SH",
       "IT'S;`touch INJ`|&", "\n"},
      {"arguments are the shell's words", "C:\\MY SCANS", "R.SH 'A B' $((1+2))", "MY SCANS",
       "A B\n3\n"},
      {"shell code in the name's first word names no program", "C:\\MY SCANS", "R$(>INJ).SH",
       "MY SCANS", ""},
      {"a relative directory with a blank", "MY SCANS", "R.SH /A", "MY SCANS", "/A\n"},
  };
  for (const ShellCase& c : cases) {
    SCOPED_TRACE(c.what);
    AppHarness h;  // in a directory of its own, drive C: too
    // Drive C: is the harness's directory, so "C:\MY SCANS" and the relative "MY SCANS" lead to
    // the same place.
    test::ScopedEnv drive("QUELLBASE_DRIVE_C", h.dir.path().string());
    const fs::path args = h.dir.path() / "args";
    fs::create_directories(c.made);
    // The script writes its arguments one to a line. Without arguments printf still writes one
    // newline, so "\n" means it ran with none, which differs from not running.
    test::writeBytes(fs::path(c.made) / "R.SH",
                     "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args.string() + "'\n");
    // The shell can start the script by its path only if it is executable.
    fs::permissions(fs::path(c.made) / "R.SH", fs::perms::owner_all);
    SystemCommandRunner runner;
    h.app.outside.runner = &runner;
    SCAN_IT(h.app, scannerCommand(c.directory, c.name));
    EXPECT_FALSE(fs::exists("INJ")) << "the program's path was taken as shell code";
    if (c.args.empty()) {
      EXPECT_FALSE(fs::exists(args)) << "a program ran";
    } else {
      EXPECT_TRUE(fs::exists(args)) << "the program did not run";
      // EXPECT_TRUE does not stop the test, so the file is read only if it exists and the
      // remaining cases still run.
      if (fs::exists(args)) {
        EXPECT_EQ(test::readBytes(args), c.args);
      }
    }
  }
}

}  // namespace
}  // namespace qb
