// Tests of the graphics driver: command streams in, mode and display pixels out; the shipped
// character set.
#include "services/graphics/graphics_driver.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "services/graphics/font.h"
#include "support/files.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

// Encodes one command as the graphics module sends it: ESC 0xFE, the operation, " n" for each
// number, " \xFF text" for a text, a closing blank when there are arguments, ESC.
std::string cmd(unsigned op, std::vector<unsigned> numbers = {},
                std::optional<std::string> text = std::nullopt) {
  // For example, cmd(17, {675}, "Hi") gives ESC, 0xFE, "17 675 ", 0xFF, " Hi " and ESC, while
  // cmd(10) gives just ESC, 0xFE, "10", ESC.
  std::string s = "\x1b\xfe" + std::to_string(op);
  for (unsigned n : numbers) s += " " + std::to_string(n);
  if (text) s += " \xff " + *text;
  // The blank must depend on there being arguments: the malformed streams below show that the
  // driver drops "10 " with a blank as well as a number list without one.
  if (!numbers.empty() || text) s += " ";
  return s + "\x1b";
}

// Drawing commands have no effect until this has been sent, so nearly every test starts with it.
// Sent again in graphics mode, it blackens the display and drops the captions.
const std::string SetHires = cmd(0, {0});
const std::string SetText = cmd(1);
const std::string ClrScreen = cmd(10);
// The command carries the bare name. The driver adds the extension itself and asks its loader for
// "SMALL.FNT".
const std::string LoadSmall = cmd(4, {0}, "SMALL");
// Corners are given on a grid of 1350 by 1000, whatever the display size. At 640 x 480, x = 675
// becomes column 675 * 640 / 1350 = 320 and y = 500 becomes row 500 * 480 / 1000 = 240. In the
// tests style 0 draws a frame, and styles 128 and 200 fill the box.
std::string boxFill(unsigned x1, unsigned y1, unsigned x2, unsigned y2, unsigned style,
                    unsigned colour) {
  return cmd(9, {x1, y1, x2, y2, style, colour});
}
// The fourth number is the length of the name, and the driver cuts the text to it. It therefore
// has to match the name exactly, or a different file is asked for.
std::string picRead(const std::string& name) {
  return cmd(83, {0, 0, 0, static_cast<unsigned>(name.size())}, name);
}
// The text is centred on x = 675, the middle of the 1350 grid, with its top at y = 50, which is
// row 50 * 480 / 1000 = 24. The 8 is the colour number of the glyphs, dark grey.
const std::string Prompt = cmd(17, {675, 50, 0, 8, 0}, "--Press Any Key to Continue--");

// Gives nullopt only when the file can't be opened; an empty file gives an empty vector. Callers
// that need content have to check for both.
std::optional<std::vector<std::uint8_t>> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The stream buffer iterator takes the bytes as they are, without skipping white space as
  // formatted input would. The {} is the end-of-stream iterator.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Built from the source directory set by the build, so that the tests find the shipped files from
// any working directory.
const fs::path DataDir = fs::path(QB_SOURCE_DIR) / "data";

// Colours as "r,g,b" text, so that a failure shows them.
std::string name(Rgb c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}
// Leaves out the fourth byte, alpha. The coordinates aren't checked here, so callers keep x within
// 0..639 and y within 0..479.
Rgb rgbAt(const GraphicsDriver& d, int x, int y) {
  const std::uint8_t* p = d.display().pixel(x, y);
  return {p[0], p[1], p[2]};
}
std::string at(const GraphicsDriver& d, int x, int y) {
  return name(rgbAt(d, x, y));
}

// What a pixel shows after SETHIRES when nothing has been drawn on it; the box tests expect it
// outside the box.
const Rgb Black{0, 0, 0};

// A driver at 640 x 480 whose loaders serve files from a map, and which records the names
// asked for.
struct Fixture {
  // Keys are the complete names the driver asks for, extension or drive and directory included,
  // and they are matched with regard to case. std::less<> lets find() take a string_view without
  // building a string.
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> files;
  std::vector<std::string> asked;
  // The loaders capture this, so a Fixture must stay where it was made: a copied or moved one
  // would have a driver that still uses the old object. Declared after the two members the loaders
  // use, the driver is built after them and destroyed before them.
  GraphicsDriver driver{
      GraphicsDriver::Options{.width = 640,
                              .height = 480,
                              .pictures = [this](std::string_view n) { return serve(n); },
                              .charsets = [this](std::string_view n) { return serve(n); }}};

  // A name that isn't in the map gives nullopt, which is how these tests play a missing file.
  std::optional<std::vector<std::uint8_t>> serve(std::string_view name) {
    // Recorded before the lookup, so that names without a file appear in the list as well.
    asked.emplace_back(name);
    auto it = files.find(name);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  // Hands over one byte at a time. The parser's state lives in the driver, so a command may begin
  // in one send() and end in a later one. The cast makes 0xFE arrive as 254 even where char is
  // signed.
  void send(std::string_view bytes) {
    for (char c : bytes) driver.put(static_cast<std::uint8_t>(c));
  }
  // Returns void because a gtest ASSERT can only leave a void function. When it fails, only this
  // function ends: the calling test is marked as failed but runs on without the file.
  void addSmall() {
    auto bytes = readFile(DataDir / "SMALL.FNT");
    ASSERT_TRUE(bytes);
    files["SMALL.FNT"] = *bytes;
  }
};

// The version counts visible changes from 0, so each expected number is the count of commands in
// the stream that took effect. SETHIRES then SETTEXT gives 2, and a command that is ignored or
// changes nothing adds 0.
TEST(GraphicsDriver, ModeSwitches) {
  struct Case {
    const char* what;
    std::vector<std::string> stream;
    bool graphics;
    std::uint64_t version;
  };
  // The literals are split after \xfe on purpose: a hex escape takes in every hex digit that
  // follows, so "\xfe0" would be read as one escape and not as 0xFE followed by the digit 0.
  const Case cases[] = {
      {"nothing sent", {}, false, 0},
      // The bytes of SETHIRES 0 exactly as the layout writes them: "0 %u " then ESC.
      {"SETHIRES",
       {std::string("\x1b\xfe"
                    "0 0 \x1b")},
       true,
       1},
      {"SETHIRES then SETTEXT", {SetHires, SetText}, false, 2},
      {"SETTEXT in text mode changes nothing", {SetText}, false, 0},
      {"SETHIRES with another mode number", {cmd(0, {18})}, true, 1},
      // SETTEXT lost its closing ESC; the ESC of the next command closes it and still opens
      // that command.
      {"a lost closing ESC does not swallow the next command",
       {"\x1b\xfe"
        "1",
        SetHires},
       true,
       1},
      {"drawing in text mode is ignored", {ClrScreen, boxFill(0, 0, 1350, 1000, 128, 9)}, false, 0},
  };
  for (const Case& c : cases) {
    // A new driver for each row, so that the versions and the parser state don't carry over.
    Fixture f;
    for (const auto& s : c.stream) f.send(s);
    EXPECT_EQ(f.driver.graphicsMode(), c.graphics) << c.what;
    EXPECT_EQ(f.driver.version(), c.version) << c.what;
  }
}

TEST(GraphicsDriver, BoxFillCoversItsBoxOnly) {
  // A point marked inside must have the box's colour, and one marked outside must still be black.
  struct Point {
    int x, y;
    bool inside;
  };
  struct Case {
    const char* what;
    std::string box;
    Rgb colour;
    std::vector<Point> points;
  };
  // Palette entries 9, 4 and 14. The yellow belongs to the row that sends colour 30, as 30 modulo
  // 16 is 14.
  const Rgb lightBlue{85, 85, 255}, red{170, 0, 0}, yellow{255, 255, 85};
  // Points sit on both sides of an edge to catch errors of one pixel. The box to (135, 100) ends
  // before column 135 * 640 / 1350 = 64 and row 48, so (63, 47) is its last pixel. The outline box
  // covers columns 64 to 127 and rows 48 to 95, with (100, 70) in its hollow middle. The clipped
  // box starts at column 616 (616.3 rounded down) and row 432, so (616, 431) lies just above it.
  const Case cases[] = {
      {"the whole display",
       boxFill(0, 0, 1350, 1000, 128, 9),
       lightBlue,
       {{0, 0, true}, {639, 479, true}, {320, 240, true}}},
      // 675 -> column 320, 500 -> row 240; the far corner's row/column is not part of the box.
      {"lower right quarter",
       boxFill(675, 500, 1350, 1000, 128, 4),
       red,
       {{320, 240, true}, {639, 479, true}, {319, 240, false}, {320, 239, false}}},
      {"corners given in reverse order",
       boxFill(1350, 1000, 675, 500, 200, 4),
       red,
       {{320, 240, true}, {319, 479, false}}},
      {"colour above 15 is taken modulo 16",
       boxFill(0, 0, 135, 100, 128, 30),
       yellow,
       {{0, 0, true}, {63, 47, true}, {64, 47, false}, {63, 48, false}}},
      {"outline style draws the frame only",
       boxFill(135, 100, 270, 200, 0, 4),
       red,
       {{64, 48, true},
        {127, 95, true},
        {64, 95, true},
        {100, 48, true},
        {100, 70, false},
        {63, 48, false},
        {128, 95, false}}},
      {"a box past the edge is clipped",
       boxFill(1300, 900, 65535, 65535, 128, 4),
       red,
       {{639, 479, true}, {616, 431, false}}},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.send(SetHires);
    f.send(c.box);
    // One step for SETHIRES and one for the box. Reversed and clipped boxes count once like any
    // other.
    EXPECT_EQ(f.driver.version(), 2u) << c.what;
    for (const Point& p : c.points) {
      EXPECT_EQ(at(f.driver, p.x, p.y), name(p.inside ? c.colour : Black))
          << c.what << " at " << p.x << "," << p.y;
    }
  }
}

TEST(GraphicsDriver, ClearScreenAndSetHiresBlackenTheDisplay) {
  for (const std::string& clear : {ClrScreen, SetHires}) {
    Fixture f;
    f.send(SetHires);
    f.send(boxFill(0, 0, 1350, 1000, 128, 15));
    // Makes sure that the display was white first; without this the loop below would also pass on
    // a display that had never been painted.
    ASSERT_EQ(at(f.driver, 10, 10), name(Rgb{255, 255, 255}));
    f.send(clear);
    // Steps by the four bytes of a pixel. The OR of red, green and blue is 0 only when all three
    // are 0; alpha is left out because black is a matter of colour alone.
    for (std::size_t i = 0; i < f.driver.display().rgba.size(); i += 4) {
      ASSERT_EQ(f.driver.display().rgba[i] | f.driver.display().rgba[i + 1] |
                    f.driver.display().rgba[i + 2],
                0)
          << "pixel " << i / 4;
    }
    // SETHIRES, the fill and the clearing command add one each, so a SETHIRES sent while already
    // in graphics mode counts as a visible change too.
    EXPECT_EQ(f.driver.version(), 3u);
  }
}

TEST(GraphicsDriver, SayStringDrawsOnlyWithALoadedSetCentredNearTheTop) {
  Fixture f;
  f.addSmall();
  f.send(SetHires);
  f.send(boxFill(0, 0, 1350, 1000, 128, 1));  // a blue "picture" underneath
  // A copy, since display() goes on changing with the driver; the later comparisons need the
  // pixels as they were before the text.
  const Image before = f.driver.display();
  const std::uint64_t v = f.driver.version();
  f.send(Prompt);
  EXPECT_EQ(f.driver.display().rgba, before.rgba) << "drawn without a character set";
  EXPECT_EQ(f.driver.version(), v);

  f.send(LoadSmall);
  // Exactly one name: the prompt sent before the load didn't make the driver look for a set by
  // itself.
  EXPECT_EQ(f.asked, std::vector<std::string>{"SMALL.FNT"});
  EXPECT_TRUE(f.driver.charsetLoaded());
  EXPECT_EQ(f.driver.version(), v) << "loading a set is not a visible change";
  f.send(Prompt);
  // Only asks for an increase, which leaves open how many steps one text takes.
  EXPECT_GT(f.driver.version(), v);

  // The changed pixels: dark grey glyphs (colour 8) on a white band, horizontally centred on
  // column 320, starting near row 24 (50 of 1000), well inside the top quarter.
  int minX = 640, maxX = -1, minY = 480, maxY = -1, ink = 0;
  // The limits start at the opposite extremes, so that the first changed pixel sets all four. If
  // nothing was drawn, ink stays 0 and the check on it fails.
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      Rgb p = rgbAt(f.driver, x, y);
      const std::uint8_t* old = before.pixel(x, y);
      // Pixels equal to the old picture are skipped. The picture is blue, so neither the grey of
      // the glyphs nor the white of the band can be mistaken for it.
      if (p.r == old[0] && p.g == old[1] && p.b == old[2]) continue;
      bool grey = p.r == 85 && p.g == 85 && p.b == 85;
      bool white = p.r == 255 && p.g == 255 && p.b == 255;
      ASSERT_TRUE(grey || white) << x << "," << y;
      ink += grey;
      minX = std::min(minX, x), maxX = std::max(maxX, x);
      minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
  }
  // The text has 29 characters, blanks included, so this asks for more than 145 grey pixels. A
  // bare white band would not pass.
  EXPECT_GT(ink, 29 * 5) << "the glyphs themselves";
  // Columns run from 0 to 639, so their middle is 319.5. The 2 allows for rounding and for glyphs
  // with empty columns at their sides.
  EXPECT_NEAR((minX + maxX) / 2.0, 319.5, 2.0);
  EXPECT_GT(maxX - minX, 200) << "readable size";
  EXPECT_LT(maxX - minX, 640);
  // The band may begin above the text but not below its top row, and by at most 14 rows.
  EXPECT_LE(minY, 24);
  EXPECT_GE(minY, 10);
  EXPECT_LT(maxY, 120);
  // The first dark pixel of the text is at its top edge, row 24.
  int firstInk = -1;
  // The break leaves only the inner loop; the test of firstInk ends the outer one. Red equal to 85
  // is enough to find a glyph, as the band has 255 there and the blue picture has 0.
  for (int y = 0; y < 480 && firstInk < 0; ++y) {
    for (int x = 0; x < 640; ++x) {
      if (rgbAt(f.driver, x, y).r == 85) {
        firstInk = y;
        break;
      }
    }
  }
  EXPECT_EQ(firstInk, 24);

  // The text is kept as a caption with the box it was drawn in, until the display is cleared.
  ASSERT_EQ(f.driver.captions().size(), 1u);
  const Caption& c = f.driver.captions()[0];
  EXPECT_EQ(c.text, "--Press Any Key to Continue--");
  EXPECT_EQ(c.top, 24);
  EXPECT_NEAR(c.left + c.width / 2.0, 319.5, 2.0);
  EXPECT_GT(c.height, 0);
  // Empties the list of captions, so the reference c must not be used from here on.
  f.send(SetHires);
  EXPECT_TRUE(f.driver.captions().empty());
}

TEST(GraphicsDriver, LoadCharsetFailuresKeepTheCurrentSet) {
  Fixture f;
  // Can be loaded but isn't a character set, so this load fails in the parser, while that of
  // MISSING fails in the loader.
  f.files["BROKEN.FNT"] = {'n', 'o', 'p', 'e'};
  f.send(cmd(4, {0}, "BROKEN"));
  f.send(cmd(4, {0}, "MISSING"));
  f.send(cmd(4, {0}, "../SMALL"));  // never asked for: not a plain name
  EXPECT_FALSE(f.driver.charsetLoaded());
  EXPECT_EQ(f.asked, (std::vector<std::string>{"BROKEN.FNT", "MISSING.FNT"}));
  f.addSmall();
  // The map holds only the upper-case name and is sensitive to case, so this passes only if the
  // driver turns the name into upper case before asking.
  f.send(cmd(4, {0}, "small"));
  EXPECT_TRUE(f.driver.charsetLoaded());
  f.send(cmd(4, {0}, "BROKEN"));
  EXPECT_TRUE(f.driver.charsetLoaded());
}

// Malformed streams, each followed by a valid BOXFILL: the malformed part has no effect and the
// valid command still runs.
TEST(GraphicsDriver, MalformedCommandsAreIgnoredAndTheParserRecovers) {
  // Kept as a separate string so that digits can follow; written directly after \xfe in one
  // literal, they would become part of the escape.
  const std::string e = "\x1b\xfe";
  // Longer than the driver accepts for one command, so the whole command is dropped and not cut
  // down.
  const std::string longText(5000, 'A');
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Many rows are one mistake away from a red fill of the whole display, so accepting one would
  // show in the pixels. Others need the other checks: an accepted "10 " would leave the black
  // display black but raise the version, and an accepted "1 0 " would leave graphics mode.
  const Case cases[] = {
      {"unknown operation", e + "42 1 2 \x1b"},
      {"too few numbers", e + "9 0 0 1350 1000 128 \x1b"},
      {"too many numbers", e + "9 0 0 1350 1000 128 4 4 \x1b"},
      {"no closing blank", e + "9 0 0 1350 1000 128 4\x1b"},
      {"two blanks", e + "9 0  0 1350 1000 128 4 \x1b"},
      {"leading blank", e + " 9 0 0 1350 1000 128 4 \x1b"},
      {"number above 65535", e + "9 0 0 65536 1000 128 4 \x1b"},
      {"very long number", e + "9 0 0 99999999999999999999999 1000 128 4 \x1b"},
      {"sign", e + "9 0 0 -5 1000 128 4 \x1b"},
      {"letter in a number", e + "9 0 0 13x0 1000 128 4 \x1b"},
      {"blank after an argument-less operation", e + "10 \x1b"},
      {"argument to an argument-less operation", e + "1 0 \x1b"},
      {"empty command", e + "\x1b"},
      {"text without its 0xFF mark", e + "17 675 50 0 8 0 Hello \x1b"},
      {"text without the blank after 0xFF", e + "17 675 50 0 8 0 \xffHello \x1b"},
      {"text operation without text", e + "17 675 50 0 8 0 \x1b"},
      {"text with no closing ESC", e + "17 675 50 0 8 0 \xff Hello"},
      {"text after a number-only operation, no closing ESC", e + "9 0 0 1350 1000 128 14 \xff x "},
      {"number command cut short", e + "9 0 0"},
      {"overlong command", e + "17 675 50 0 8 0 \xff " + longText + " \x1b"},
      {"bytes outside commands", "9 0 0 1350 1000 128 4 \x1b garbage \xfe\xff 10\x1b"},
      {"ESC without 0xFE",
       "\x1b"
       "9 0 0 1350 1000 128 4 \x1b"},
      // (Straight after a closing ESC, 0xFE would open a command: that ESC may have been the
      // opener of a command whose predecessor lost its own closing ESC.)
      {"0xFE without ESC",
       "x\xfe"
       "9 0 0 1350 1000 128 4 \x1b"},
      {"PICREAD with a missing file", picRead("C:\\PCX\\NONE.PCX")},
      {"PICREAD of a file that is not a picture", picRead("JUNK.PCX")},
  };
  // Colour 12 differs from the 4 and the 14 used in the malformed fills, so the final colour can
  // only come from this command.
  const std::string valid = boxFill(0, 0, 1350, 1000, 128, 12);
  for (const Case& c : cases) {
    Fixture f;
    f.addSmall();
    // At 300 bytes it is longer than the 128-byte PCX header, so it is turned down for its content
    // and not for its length.
    f.files["JUNK.PCX"] = std::vector<std::uint8_t>(300, 0x41);
    // Graphics mode and a loaded set come first. Without them the drawing and text rows would be
    // ignored for that reason alone and prove nothing about the parser.
    f.send(SetHires);
    f.send(LoadSmall);
    const Image before = f.driver.display();
    const std::uint64_t v = f.driver.version();
    f.send(c.bytes);
    EXPECT_EQ(f.driver.version(), v) << c.what;
    EXPECT_EQ(f.driver.display().rgba, before.rgba) << c.what;
    EXPECT_TRUE(f.driver.graphicsMode()) << c.what;
    // After the rows without a closing ESC the parser is still inside a command here. The first
    // ESC of this fill then has to end that command and open the new one.
    f.send(valid);
    EXPECT_EQ(at(f.driver, 0, 0), name(Rgb{255, 85, 85})) << c.what;
    EXPECT_EQ(at(f.driver, 639, 479), name(Rgb{255, 85, 85})) << c.what;
  }
}

// Pictures written by netpbm's ppmtopcx, shown through PICREAD.
class GraphicsPicture : public ::testing::Test {
 protected:
  // A missing tool fails the test instead of skipping it. After a fatal failure here gtest leaves
  // out the test body but still calls TearDown.
  void SetUp() override {
    ASSERT_TRUE(test::toolInstalled("ppmtopcx"));
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/qb-gfx-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // dir_ is still empty when SetUp stopped early, and then there is nothing to remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // A w x h picture with four quadrants: red, green / blue, white.
  static Rgb quadrant(int x, int y, int w, int h) {
    // Halves are rounded down: in a 100 x 50 picture the right half starts at x = 50 and the lower
    // half at y = 25. Four different colours make a mirrored picture or swapped channels visible.
    bool right = x >= w / 2, bottom = y >= h / 2;
    if (!bottom) return right ? Rgb{0, 255, 0} : Rgb{255, 0, 0};
    return right ? Rgb{255, 255, 255} : Rgb{0, 0, 255};
  }
  // Uses EXPECT because ASSERT can't be used in a function that returns a value. On failure the
  // test is marked and the caller gets whatever was read, or an empty vector. Each call overwrites
  // the files of the one before.
  std::vector<std::uint8_t> makePcx(int w, int h) {
    fs::path ppm = dir_ / "in.ppm", pcx = dir_ / "out.pcx";
    {
      // The inner block closes the stream, and so flushes it, before the tool opens the file.
      std::ofstream out(ppm, std::ios::binary);
      out << "P6\n" << w << " " << h << "\n255\n";
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          Rgb c = quadrant(x, y, w, h);
          out.put(static_cast<char>(c.r)).put(static_cast<char>(c.g)).put(static_cast<char>(c.b));
        }
      }
    }
    std::string command = "ppmtopcx " + ppm.string() + " > " + pcx.string() + " 2>/dev/null";
    EXPECT_EQ(system(command.c_str()), 0);
    auto bytes = readFile(pcx);
    EXPECT_TRUE(bytes && !bytes->empty());
    return bytes.value_or(std::vector<std::uint8_t>{});
  }
  fs::path dir_;
};

TEST_F(GraphicsPicture, PicturesAreFittedAndCentred) {
  struct Case {
    const char* what;
    int w, h;
    // Where the picture lands on the 640 x 480 display.
    int left, top, width, height;
  };
  // Small pictures grow by a whole factor, the smaller of 640 / w and 480 / h rounded down; larger
  // ones shrink to fit. The rest is split evenly: 300 x 1200 becomes 120 wide, leaving (640 - 120)
  // / 2 = 260 on the left, and 700 x 100 becomes 91 high, leaving (480 - 91) / 2 = 194 above,
  // rounded down.
  const Case cases[] = {
      // 100 x 50: magnified 6 times (9 would not fit across) to 600 x 300.
      {"small picture, integer magnification", 100, 50, 20, 90, 600, 300},
      {"exact fit", 320, 240, 0, 0, 640, 480},
      // 2000 x 500: reduced to the display's width, 640 x 160.
      {"wide picture, reduced", 2000, 500, 0, 160, 640, 160},
      // 300 x 1200: reduced to the display's height, 120 x 480.
      {"tall picture, reduced", 300, 1200, 260, 0, 120, 480},
      // 700 x 100: reduced to 640 x 91 (91.4 rounded down).
      {"picture larger than the display in one side only", 700, 100, 0, 194, 640, 91},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.files["C:\\PCX\\CARD1.PCX"] = makePcx(c.w, c.h);
    f.send(SetHires);
    // Gives the background a colour that the picture doesn't contain, to show that the area around
    // the picture is left alone.
    f.send(boxFill(0, 0, 1350, 1000, 128, 9));
    const std::uint64_t v = f.driver.version();
    f.send(picRead("C:\\PCX\\CARD1.PCX"));
    EXPECT_EQ(f.asked, std::vector<std::string>{"C:\\PCX\\CARD1.PCX"}) << c.what;
    EXPECT_EQ(f.driver.version(), v + 1) << c.what;
    const Rgb lightBlue{85, 85, 255};
    // Sample each quadrant a few pixels in from its corners, and the background outside.
    for (int qy = 0; qy < 2; ++qy) {
      for (int qx = 0; qx < 2; ++qx) {
        // Takes the colour at the first source pixel of the quadrant: with w = 100 and qx = 1 that
        // is x = 50, in the right half.
        Rgb want = quadrant(qx * c.w / 2, qy * c.h / 2, c.w, c.h);
        int x0 = c.left + qx * c.width / 2, y0 = c.top + qy * c.height / 2;
        // Keeps a few pixels away from the seams, because a height such as 91 doesn't divide into
        // equal halves and the exact seam depends on rounding.
        for (auto [dx, dy] : {std::pair{2, 2}, std::pair{c.width / 2 - 3, c.height / 2 - 3}}) {
          EXPECT_EQ(at(f.driver, x0 + dx, y0 + dy), name(want))
              << c.what << " at " << x0 + dx << "," << y0 + dy;
        }
      }
    }
    EXPECT_EQ(at(f.driver, c.left, c.top), name(Rgb{255, 0, 0})) << c.what;
    EXPECT_EQ(at(f.driver, c.left + c.width - 1, c.top + c.height - 1), name(Rgb{255, 255, 255}))
        << c.what;
    // With left at 0 the picture reaches the side of the display, and there is no column outside
    // it to look at.
    if (c.left > 0) {
      EXPECT_EQ(at(f.driver, c.left - 1, c.top), name(lightBlue)) << c.what;
      EXPECT_EQ(at(f.driver, c.left + c.width, c.top), name(lightBlue)) << c.what;
    }
    if (c.top > 0) {
      EXPECT_EQ(at(f.driver, c.left, c.top - 1), name(lightBlue)) << c.what;
      EXPECT_EQ(at(f.driver, c.left, c.top + c.height), name(lightBlue)) << c.what;
    }
  }
}

TEST_F(GraphicsPicture, NameIsCutToItsLengthAndDamagedFilesShowWhatDecodes) {
  Fixture f;
  // 64 x 48 is magnified by 10 and covers the display exactly, so the corners of the display are
  // corners of the picture.
  std::vector<std::uint8_t> good = makePcx(64, 48);
  ASSERT_GT(good.size(), 200u);
  f.files["QHS.PCX"] = good;
  // The header and the first part of the raster: the top rows decode.
  f.files["CUT.PCX"] =
      std::vector<std::uint8_t>(good.begin(), good.begin() + 128 + (good.size() - 128) / 2);
  f.send(SetHires);
  // Length 7 of a longer text: only "QHS.PCX" is asked for.
  f.send(cmd(83, {0, 0, 0, 7}, "QHS.PCXYZ"));
  EXPECT_EQ(f.asked.back(), "QHS.PCX");
  EXPECT_EQ(at(f.driver, 0, 0), name(Rgb{255, 0, 0}));  // 64 x 48 -> 640 x 480
  EXPECT_EQ(at(f.driver, 639, 0), name(Rgb{0, 255, 0}));
  // Blackens the display so that the red and green expected below can't be left over from the
  // complete picture.
  f.send(ClrScreen);
  const std::uint64_t v = f.driver.version();
  f.send(picRead("CUT.PCX"));
  EXPECT_EQ(f.driver.version(), v + 1);
  // Only the top row is checked, since the lower part of the cut file has no data.
  EXPECT_EQ(at(f.driver, 0, 0), name(Rgb{255, 0, 0}));
  EXPECT_EQ(at(f.driver, 639, 0), name(Rgb{0, 255, 0}));
}

TEST(Font, ShippedSmallSetHasEveryPrintableAsciiGlyph) {
  auto bytes = readFile(DataDir / "SMALL.FNT");
  ASSERT_TRUE(bytes);
  std::string error;
  auto font = parseFont(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), &error);
  ASSERT_TRUE(font) << error;
  // Maps the pixels of a glyph to the first character that has them, to find two characters drawn
  // alike.
  std::map<std::vector<std::uint8_t>, int> seen;
  for (int c = 32; c <= 126; ++c) {
    ASSERT_TRUE(font->has(static_cast<std::uint8_t>(c))) << "char " << c;
    const auto& g = font->glyphs[c];
    // A set pixel is stored as 1. The blank must have none, and every other character at least
    // one.
    bool any = std::find(g.begin(), g.end(), 1) != g.end();
    EXPECT_EQ(any, c != ' ') << "char " << c << " blank or not as it should be";
    if (c != ' ') {
      // When the same pixels are already there, emplace adds nothing and returns the existing
      // entry, so the message can name both characters.
      auto [it, fresh] = seen.emplace(g, c);
      EXPECT_TRUE(fresh) << "char " << c << " looks like char " << it->second;
    }
  }
}

TEST(Font, ParserRejectsMalformedFiles) {
  const std::string row2 = "#.\n.#\n";
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  };
  // The first two rows also show that the character after the code is optional. The others each
  // contain one mistake, and parseFont must return no font at all for them.
  const Case cases[] = {
      {"minimal", "QBFONT 2 2\nchar 65 A\n" + row2, true},
      {"comments and blank lines", "; c\n\nQBFONT 2 2\n; c\nchar 65\n" + row2 + "\n", true},
      {"no header", "char 65\n" + row2, false},
      {"cell too large", "QBFONT 17 2\n", false},
      {"short row", "QBFONT 2 2\nchar 65\n#\n.#\n", false},
      {"bad pixel", "QBFONT 2 2\nchar 65\n#x\n.#\n", false},
      {"too few rows", "QBFONT 2 2\nchar 65\n#.\n", false},
      {"code out of range", "QBFONT 2 2\nchar 256\n" + row2, false},
      {"duplicate", "QBFONT 2 2\nchar 65\n" + row2 + "char 65\n" + row2, false},
  };
  for (const Case& c : cases) {
    std::string error;
    auto font = parseFont(c.text, &error);
    EXPECT_EQ(font.has_value(), c.ok) << c.what << ": " << error;
    // Both accepted files hold the same glyph, 65 being 'A', with its first pixel set and the one
    // beside it clear. That is why one set of checks serves both.
    if (font) {
      EXPECT_TRUE(font->pixel('A', 0, 0));
      EXPECT_FALSE(font->pixel('A', 1, 0));
      EXPECT_FALSE(font->has('B'));
    }
  }
}

}  // namespace
}  // namespace qb
