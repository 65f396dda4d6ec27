// The command line of the real binary: --help, --version, a bad argument, standard input that is
// not a terminal, the picture command writing PNG or showing the picture and both reporting a
// file they cannot show alike, a picture without libchafa, pictures without libpng and libjpeg,
// the program without ncursesw, and the exit statuses of the program on a terminal.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/wait.h>

#include <chrono>
#include <vector>

#include "services/base/image.h"
#include "services/base/paths.h"
#include "services/graphics/pcx.h"
#include "services/graphics/pcx_writer.h"
#include "services/screen/ui.h"
#include "support/files.h"
#include "support/program_pty.h"

namespace qb {
namespace {

struct Outcome {
  int status;
  std::string out;  // standard output and error
};

Outcome runBinary(const std::string& args) {
  test::ProgramRun r = test::runProgram(args);
  return {r.status, r.out + r.err};
}

TEST(CommandLine, HelpVersionAndErrors) {
  ASSERT_TRUE(test::programBuilt());
  Outcome help = runBinary("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--printer DEST"), std::string::npos);
  EXPECT_NE(help.out.find("picture FILE [--png OUT]"), std::string::npos);
  EXPECT_NE(help.out.find("Ctrl-J"), std::string::npos);
  Outcome version = runBinary("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quellbase 1.0.0\n");
  // A wrong command line is one line and a pointer to --help, not the whole usage.
  const std::pair<const char*, const char*> wrong[] = {
      {"--frobnicate", "unknown option '--frobnicate'"},
      {"--printer LISTING.PRN -x", "unknown option '-x'"},
      {"frobnicate", "unknown command 'frobnicate'"},
      {"--printer", "usage: quellbase [--printer DEST]"},
      {"picture", "usage: quellbase picture FILE [--png OUT]"},
      {"picture a --jpg b", "usage: quellbase picture FILE [--png OUT]"},
      // A command of nothing but blanks would drop every listing without a word.
      {"--printer '|'", "--printer: no command after the '|'"},
      {"--printer='|   '", "--printer: no command after the '|'"},
  };
  for (const auto& [args, line] : wrong) {
    Outcome bad = runBinary(args);
    EXPECT_EQ(bad.status, 2) << args;
    EXPECT_EQ(bad.out, std::string("quellbase: ") + line +
                           "\nTry 'quellbase --help' for more information.\n")
        << args;
  }
  test::TempDir dir;
  // The same setting from the environment, unless the command line sets another.
  ::setenv("QUELLBASE_PRINTER", "| \t", 1);
  Outcome blankCommand = runBinary("");
  Outcome overridden = runBinary("--printer '|lp'");
  ::unsetenv("QUELLBASE_PRINTER");
  EXPECT_EQ(blankCommand.status, 2);
  EXPECT_EQ(blankCommand.out, "quellbase: QUELLBASE_PRINTER: no command after the '|'\n");
  EXPECT_EQ(overridden.out, "quellbase: standard input and output must be a terminal\n");
  Outcome notTty = runBinary("");
  EXPECT_EQ(notTty.status, 2);
  EXPECT_EQ(notTty.out, "quellbase: standard input and output must be a terminal\n");
  EXPECT_FALSE(std::filesystem::exists("CARDS.DAT"));  // nothing was opened
}

TEST(CommandLine, PictureAsPng) {
  ASSERT_TRUE(test::programBuilt());
  ASSERT_TRUE(test::toolInstalled("ppmtopcx"));
  test::TempDir dir;
  {
    std::ofstream ppm("in.ppm", std::ios::binary);
    ppm << "P6\n3 2\n255\n";
    const unsigned char px[] = {255, 0,   0, 0, 255, 0, 0,   0,   255,
                                255, 255, 0, 0, 0,   0, 200, 100, 50};
    ppm.write(reinterpret_cast<const char*>(px), sizeof px);
  }
  ASSERT_EQ(std::system("ppmtopcx -24bit in.ppm > in.pcx 2>/dev/null"), 0);
  Outcome r = runBinary("picture in.pcx --png out.png");
  ASSERT_EQ(r.status, 0) << r.out;
  // Read the PNG back and compare with what the decoder makes of the PCX.
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&img, "out.png"));
  img.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(img));
  ASSERT_TRUE(png_image_finish_read(&img, nullptr, pixels.data(), 0, nullptr));
  auto bytes = readFile("in.pcx");
  ASSERT_TRUE(bytes);
  PcxResult pcx = decodePcx({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
  EXPECT_EQ(static_cast<int>(img.width), pcx.image.width);
  EXPECT_EQ(static_cast<int>(img.height), pcx.image.height);
  EXPECT_EQ(pixels, pcx.image.rgba);
  EXPECT_EQ(runBinary("picture missing.pcx --png out2.png").status, 2);
}

// ---- On a terminal

using namespace std::chrono_literals;

constexpr std::string_view AltScreenOn = "\033[?1049h";
constexpr std::string_view AltScreenOff = "\033[?1049l";

test::PtyProgram::Options onTerminal(const std::filesystem::path& dir,
                                     std::vector<std::string> args) {
  test::PtyProgram::Options o = test::programOptions(dir);
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  return o;
}

int exitStatus(int wait) {
  return WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
}

struct StatusCase {
  const char* what;
  bool badCardFile;  // CARDS.DAT is not a data file: the program stops at the stop message
  std::string keys;  // at the main menu, or at the stop message
  int status;
};

TEST(ExitStatus, ANormalEndIsZeroAndAnEndAtTheStopMessageIsThree) {
  ASSERT_TRUE(test::programBuilt());
  const StatusCase cases[] = {
      {"Exit to DOS", false, "e\r", 0},
      {"Ctrl-Esc on the main menu", false, "\x1d", 0},
      {"Esc at the stop message", true, "\x1b", StoppedStatus},
      {"Ctrl-Esc at the stop message", true, "\x1d", StoppedStatus},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    if (c.badCardFile) std::ofstream("CARDS.DAT") << "these are not cards\n";
    test::PtyProgram p(test::programOptions(dir.path()));
    if (c.badCardFile)
      ASSERT_TRUE(p.waitForText("Program Stop", 10s)) << p.screen().text();
    else
      ASSERT_TRUE(test::toMainMenu(p)) << p.screen().text();
    p.send(c.keys);
    EXPECT_EQ(exitStatus(p.wait(10s)), c.status);
  }
  EXPECT_NE(runBinary("--help").out.find("3 when Quellbase is ended with Esc"), std::string::npos);
}

struct PictureCase {
  const char* what;
  const char* file;
  std::function<void()> make;
  int status;
  std::string says;  // on standard error, the same both ways
};

TEST(CommandLine, PictureOnATerminalAndAsPngReportAFileTheyCannotShowAlike) {
  ASSERT_TRUE(test::programBuilt());
  // A picture of 64x48 cells of many colours, and the same file cut in the middle.
  Image image(64, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      std::uint8_t* px = image.pixel(x, y);
      px[0] = static_cast<std::uint8_t>(x * 4);
      px[1] = static_cast<std::uint8_t>(y * 5);
      px[2] = static_cast<std::uint8_t>((x * y) % 200);
      px[3] = 255;
    }
  auto pcx = encodePcx(image);
  ASSERT_TRUE(pcx);
  const std::string whole(pcx->begin(), pcx->end());
  PcxResult cut =
      decodePcx({reinterpret_cast<const std::uint8_t*>(whole.data()), whole.size() / 2});
  ASSERT_FALSE(cut.complete);
  ASSERT_FALSE(cut.image.empty());
  const PictureCase cases[] = {
      {"a file that is not there", "missing.pcx", [] {}, 2, "quellbase: cannot read missing.pcx\n"},
      {"a file that holds no picture", "notes.pcx",
       [] { std::ofstream("notes.pcx") << "not a picture at all\n"; }, 2, "quellbase: notes.pcx: "},
      {"a picture cut short", "cut.pcx",
       [&] { std::ofstream("cut.pcx", std::ios::binary) << whole.substr(0, whole.size() / 2); }, 0,
       "quellbase: cut.pcx: " + cut.error + "\n"},
  };
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    c.make();
    Outcome png = runBinary(std::string("picture ") + c.file + " --png out.png");
    EXPECT_EQ(png.status, c.status);
    EXPECT_EQ(png.out.rfind(c.says, 0), 0u) << png.out;
    EXPECT_EQ(std::filesystem::exists("out.png"), c.status == 0);

    test::PtyProgram p(onTerminal(dir.path(), {"picture", c.file}));
    if (c.status == 0) {  // shown as far as it goes, until a key
      ASSERT_TRUE(p.waitFor(
          [&](const test::VtScreen&) { return p.output().find(AltScreenOn) != std::string::npos; },
          10s));
      p.pump(300ms);
      p.send("q");
    }
    EXPECT_EQ(exitStatus(p.wait(10s)), c.status);
    // The reason comes once the terminal is given back (or before it was ever taken).
    const std::string& out = p.output();
    std::string says = c.says;  // the terminal ends a line with CR LF
    if (says.back() == '\n') says.replace(says.size() - 1, 1, "\r\n");
    const std::size_t said = out.find(says);
    ASSERT_NE(said, std::string::npos) << out;
    const std::size_t off = out.rfind(AltScreenOff);
    EXPECT_TRUE(out.find(AltScreenOn) == std::string::npos ||
                (off != std::string::npos && off < said))
        << "the reason was written while the program had the terminal";
  }
}

// Writes a red PCX picture of width x height as `name`.
::testing::AssertionResult writeRedPcx(const char* name, int width, int height) {
  Image red(width, height);
  red.fill({255, 0, 0});
  auto pcx = encodePcx(red);
  if (!pcx) return ::testing::AssertionFailure() << "cannot encode " << name;
  test::writeBytes(name, std::string_view(reinterpret_cast<const char*>(pcx->data()), pcx->size()));
  return ::testing::AssertionSuccess();
}

// libchafa is loaded only when a picture is shown. With a libchafa.so.0 that cannot be loaded
// found first on the library path (an empty file), the program starts and its commands run; a
// picture, in any mode, is a black area saying why it cannot be shown, and the program goes on
// to its key and exits as ever: a program that linked libchafa would not start at all.
TEST(CommandLine, APictureWithoutLibchafaSaysWhyAndNothingElseNeedsIt) {
  ASSERT_TRUE(test::programBuilt());
  test::TempDir dir;
  ASSERT_TRUE(writeRedPcx("red.pcx", 64, 48));
  std::filesystem::create_directory("lib");
  std::ofstream("lib/libchafa.so.0");
  const std::string lib = (dir.path() / "lib").string();
  {
    test::ScopedEnv path("LD_LIBRARY_PATH", lib);
    Outcome help = runBinary("--help");
    EXPECT_EQ(help.status, 0) << help.out;
    EXPECT_EQ(runBinary("picture red.pcx --png out.png").status, 0);
  }
  for (const char* mode : {"symbols", "sixel", "kitty"}) {
    SCOPED_TRACE(mode);
    test::PtyProgram::Options o = onTerminal(dir.path(), {"picture", "red.pcx"});
    std::erase(o.env, std::string("QUELLBASE_GRAPHICS=symbols"));
    o.env.push_back(std::string("QUELLBASE_GRAPHICS=") + mode);
    o.env.push_back("LD_LIBRARY_PATH=" + lib);
    test::PtyProgram p(o);
    EXPECT_TRUE(p.waitForText("Pictures cannot be shown:", 10s));
    EXPECT_TRUE(p.waitForText(lib + "/libchafa.so.0: file too short", 10s));
    p.send("q");
    EXPECT_EQ(exitStatus(p.wait(10s)), 0);
  }
}

// ncursesw (with libtinfo) is loaded only when the program takes the terminal. With a
// libncursesw.so.6 and a libtinfo.so.6 that cannot be loaded found first on the library path
// (empty files), the commands that show no screen start and run; on a terminal the program says
// why it cannot take it, with status 2, before it touches the terminal or a data file: a program
// that linked them would not start at all.
TEST(CommandLine, WithoutNcursesTheCommandsRunAndTheTerminalSaysWhy) {
  ASSERT_TRUE(test::programBuilt());
  test::TempDir dir;
  std::filesystem::create_directory("lib");
  std::ofstream("lib/libncursesw.so.6");
  std::ofstream("lib/libtinfo.so.6");
  const std::string lib = (dir.path() / "lib").string();
  {
    test::ScopedEnv path("LD_LIBRARY_PATH", lib);
    Outcome version = runBinary("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quellbase 1.0.0\n");
    Outcome help = runBinary("--help");
    EXPECT_EQ(help.status, 0) << help.out;
  }
  test::PtyProgram::Options o = onTerminal(dir.path(), {});
  o.env.push_back("LD_LIBRARY_PATH=" + lib);
  test::PtyProgram p(o);
  EXPECT_EQ(exitStatus(p.wait(10s)), 2);
  EXPECT_NE(p.output().find("quellbase: the terminal library cannot be loaded: " + lib +
                            "/libncursesw.so.6: file too short\r\n"),
            std::string::npos)
      << p.output();
  EXPECT_EQ(p.output().find(AltScreenOn), std::string::npos) << "the terminal was taken";
  EXPECT_FALSE(std::filesystem::exists("CARDS.DAT"));
}

// libpng and libjpeg are loaded only when a picture of theirs is read or written. With a
// libpng16.so.16 and a libjpeg.so.62 that cannot be loaded found first on the library path (empty
// files), the program starts and the commands that touch no such picture run; a PNG or JPEG
// picture fails as a file that holds no picture does, with the loader's reason, and writing a PNG
// fails saying why and leaves no file: a program that linked them would not start at all.
TEST(CommandLine, WithoutLibpngAndLibjpegOnlyTheirPicturesFailAndSayWhy) {
  ASSERT_TRUE(test::programBuilt());
  ASSERT_TRUE(test::toolInstalled("pnmtopng"));
  ASSERT_TRUE(test::toolInstalled("pnmtojpeg"));
  test::TempDir dir;
  ASSERT_TRUE(writeRedPcx("red.pcx", 16, 8));
  std::ofstream("red.ppm") << "P3 2 1 255 255 0 0 255 0 0\n";
  ASSERT_EQ(std::system("pnmtopng red.ppm > red.png 2>/dev/null"), 0);
  ASSERT_EQ(std::system("pnmtojpeg red.ppm > red.jpg 2>/dev/null"), 0);
  std::ofstream("in.csv")
      << "LASTNAME,FIRSTNAME,COMPANY,NUMBER,YEAR,PRICE,VALUE,SCANIMAGE,NOTES\r\n"
         "Aaron,Hank,Topps,128,1954,12.50,400,,\r\n";
  std::filesystem::create_directory("lib");
  std::ofstream("lib/libpng16.so.16");
  std::ofstream("lib/libjpeg.so.62");
  const std::string lib = (dir.path() / "lib").string();
  const std::string noPng = lib + "/libpng16.so.16: file too short\n";
  const std::string noJpeg = lib + "/libjpeg.so.62: file too short\n";
  struct Case {
    std::string args;
    int status;
    std::string says;  // the whole of the output, or (with status 0) a part of it
  };
  const Case cases[] = {
      {"--help", 0, "quellbase stats [--csv]"},
      {"import in.csv", 0, "imported 1 cards into CARDS.DAT"},
      {"stats", 0, "All cards                1          12.50         400.00\n"},
      {"picture red.png --png out.png", 2, "quellbase: red.png: PNG: " + noPng},
      {"picture red.jpg --png out.png", 2, "quellbase: red.jpg: JPEG: " + noJpeg},
      {"picture red.pcx --png out.png", 2, "quellbase: out.png: cannot write PNG: " + noPng},
  };
  {
    test::ScopedEnv path("LD_LIBRARY_PATH", lib);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args);
      Outcome r = runBinary(c.args);
      EXPECT_EQ(r.status, c.status) << r.out;
      if (c.status == 0) {
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
      } else {
        EXPECT_EQ(r.out, c.says);
      }
      EXPECT_FALSE(std::filesystem::exists("out.png"));
    }
  }
  // On a terminal alike: the PNG is reported before the terminal is taken; a PNM is shown.
  {
    test::PtyProgram::Options o = onTerminal(dir.path(), {"picture", "red.png"});
    o.env.push_back("LD_LIBRARY_PATH=" + lib);
    test::PtyProgram p(o);
    EXPECT_EQ(exitStatus(p.wait(10s)), 2);
    EXPECT_NE(p.output().find("red.png: PNG: " + lib + "/libpng16.so.16: file too short"),
              std::string::npos)
        << p.output();
  }
  {
    test::PtyProgram::Options o = onTerminal(dir.path(), {"picture", "red.ppm"});
    o.env.push_back("LD_LIBRARY_PATH=" + lib);
    test::PtyProgram p(o);
    ASSERT_TRUE(p.waitFor(
        [&](const test::VtScreen&) { return p.output().find(AltScreenOn) != std::string::npos; },
        10s));
    p.pump(300ms);
    p.send("q");
    EXPECT_EQ(exitStatus(p.wait(10s)), 0);
  }
}

}  // namespace
}  // namespace qb
