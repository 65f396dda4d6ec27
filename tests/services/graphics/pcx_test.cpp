// Tests of the PCX decoder against files written by netpbm and ImageMagick, of its handling of
// hand-built odd and broken files, and of the PNG writer (read back with libpng).

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "services/base/image.h"
#include "services/graphics/pcx.h"
#include "services/graphics/png_writer.h"
#include "support/files.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// ---- fixture helpers -------------------------------------------------------------------------

using test::TempDir;

Bytes readFile(const fs::path& path) {
  const std::string bytes = test::readBytes(path);
  return Bytes(bytes.begin(), bytes.end());
}

// A picture whose pixel (x, y) is colours[pick(x, y) % colours.size()].
Image paletteImage(int w, int h, const std::vector<std::array<std::uint8_t, 3>>& colours,
                   const std::function<int(int, int)>& pick) {
  // For example, pick values 0, 1, 2, 3 with two colours give the first, second, first and second
  // colour.
  Image im(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The modulo lets pick run past the palette: x * y + x reaches 12 * 6 + 12 = 84, which is
      // entry 0 of four. pick must not return a negative number, since the cast would turn it into
      // a huge one.
      const auto& c = colours[static_cast<std::size_t>(pick(x, y)) % colours.size()];
      im.set(x, y, {c[0], c[1], c[2]});
    }
  return im;
}

// Chooses the format from the pixels: PAM when alpha is wanted, PBM when there is only black and
// white, PPM otherwise. Callers choose the file's suffix themselves and have to agree with this
// choice.
void writePnm(const Image& im, const fs::path& path, bool withAlpha) {
  std::ofstream out(path, std::ios::binary);
  if (withAlpha) {
    out << "P7\nWIDTH " << im.width << "\nHEIGHT " << im.height
        << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    // The buffer already has four bytes per pixel in the order that RGB_ALPHA needs, so it goes
    // out in one piece.
    out.write(reinterpret_cast<const char*>(im.rgba.data()),
              static_cast<std::streamsize>(im.rgba.size()));
    return;
  }
  // A black-and-white picture is written as a PBM, so that the encoders see a bitmap.
  bool bilevel = true;
  // One pixel that isn't pure black or pure white is enough to clear the flag. Two-coloured
  // pictures in other colours, such as Source::Two, are therefore written as PPM.
  for (std::size_t i = 0; i < im.rgba.size(); i += 4) {
    const int v = im.rgba[i];
    if ((v != 0 && v != 255) || im.rgba[i + 1] != v || im.rgba[i + 2] != v) bilevel = false;
  }
  if (bilevel) {
    out << "P1\n" << im.width << ' ' << im.height << '\n';
    for (int y = 0; y < im.height; ++y) {
      // In a PBM 1 means black and 0 means white, the reverse of the brightness in the image.
      for (int x = 0; x < im.width; ++x) out << (im.pixel(x, y)[0] == 0 ? "1 " : "0 ");
      out << '\n';
    }
    return;
  }
  out << "P6\n" << im.width << ' ' << im.height << "\n255\n";
  // Writes three of every four bytes, as a PPM has no alpha.
  for (std::size_t i = 0; i < im.rgba.size(); i += 4)
    out.write(reinterpret_cast<const char*>(&im.rgba[i]), 3);
}

// Compares two pictures pixel by pixel; reports the first few differences.
::testing::AssertionResult samePixels(const Image& got, const Image& want) {
  // The sizes have to match first, because the loops below use the expected size to index both
  // pictures.
  if (got.width != want.width || got.height != want.height)
    return ::testing::AssertionFailure() << "size " << got.width << "x" << got.height
                                         << ", expected " << want.width << "x" << want.height;
  // Protects the pixel access below from an image whose buffer doesn't fit its width and height.
  if (got.rgba.size() != want.rgba.size())
    return ::testing::AssertionFailure() << "pixel buffer of " << got.rgba.size() << " bytes";
  int differences = 0;
  auto failure = ::testing::AssertionFailure();
  for (int y = 0; y < want.height; ++y)
    for (int x = 0; x < want.width; ++x) {
      const std::uint8_t* g = got.pixel(x, y);
      const std::uint8_t* w = want.pixel(x, y);
      // Compares all four bytes, so a wrong alpha counts as a difference too.
      if (std::equal(g, g + 4, w)) continue;
      // Every difference is counted but only five are printed. The unary plus turns the bytes into
      // ints, so that numbers and not characters are printed.
      if (++differences <= 5)
        failure << "(" << x << "," << y << ") is " << +g[0] << "/" << +g[1] << "/" << +g[2] << "/"
                << +g[3] << ", expected " << +w[0] << "/" << +w[1] << "/" << +w[2] << "/" << +w[3]
                << "; ";
    }
  if (differences == 0) return ::testing::AssertionSuccess();
  return failure << differences << " pixels differ";
}

// ---- the source pictures -----------------------------------------------------------------------

enum class Source { Two, BlackWhite, Four, Eight, Sixteen, Many, BigTrue, BigPalette, Alpha };

// 13 by 7 on purpose: an odd width leaves padding at the end of every packed or planar line.
constexpr int kW = 13;
// 13 by 7 is 91 pixels, so a picture with a different colour in each of them still fits a palette
// of 256.
constexpr int kH = 7;

// The number of colours steers the encoder: left to itself, ppmtopcx uses one plane for two
// colours, two for four, three for eight, four for sixteen, then 8 bits with a palette, and 24
// bits beyond 256 colours. The table of cases relies on this.
Image makeSource(Source s) {
  const std::vector<std::array<std::uint8_t, 3>> eight = {
      {0, 0, 0},     {255, 0, 0},   {0, 255, 0},   {0, 0, 255},
      {255, 255, 0}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  switch (s) {
    case Source::Two:
      // A checkerboard in two colours that are neither black nor white, so a one-bit file decodes
      // correctly only if its header palette is used.
      return paletteImage(kW, kH, {{10, 20, 30}, {200, 100, 50}},
                          [](int x, int y) { return (x ^ y) & 1; });
    case Source::BlackWhite:
      return paletteImage(kW, kH, {{255, 255, 255}, {0, 0, 0}},
                          [](int x, int y) { return (x * y) % 3 == 0 ? 1 : 0; });
    case Source::Four:
      return paletteImage(kW, kH, {{0, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 0, 0}},
                          [](int x, int y) { return x * y + x; });
    case Source::Eight:
      return paletteImage(kW, kH, eight, [](int x, int y) { return x + 2 * y; });
    case Source::Sixteen: {
      std::vector<std::array<std::uint8_t, 3>> c;
      // Only the last channel can exceed a byte and needs the modulo: i = 7 gives 259, which
      // becomes 3. The first channel alone keeps the sixteen colours distinct.
      for (int i = 0; i < 16; ++i)
        c.push_back({static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i * 10),
                     static_cast<std::uint8_t>(i * 37 % 256)});
      return paletteImage(kW, kH, c, [](int x, int y) { return x + 3 * y; });
    }
    case Source::Many: {  // 91 distinct colours, one per pixel
      Image im(kW, kH);
      // Red follows x up to 228 and green follows y up to 216, so neither wraps and each pair is
      // unique. Blue does wrap, since x * y * 7 + 1 reaches 505, but nothing depends on that.
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          im.set(x, y,
                 {static_cast<std::uint8_t>(x * 19), static_cast<std::uint8_t>(y * 36),
                  static_cast<std::uint8_t>(x * y * 7 + 1)});
      return im;
    }
    // The flat part has 2 by 5 blocks and so 10 colours. BigPalette adds 10 * 20 = 200 more, and
    // its 210 fit an 8-bit palette. BigTrue adds one for each of 101 * 203 pixels, far more than
    // 256, which forces 24 bits.
    case Source::BigTrue:
    case Source::BigPalette: {
      // Flat blocks wider than one RLE run (63 bytes) beside a band of distinct colours.
      Image im(301, 203);
      for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
          if (x < 200) {
            const int block = (x / 100) + 2 * (y / 50);
            // block runs from 0 to 9. Red wraps once, 9 * 29 = 261 becoming 5, but the ten block
            // colours stay distinct.
            im.set(x, y,
                   {static_cast<std::uint8_t>(block * 29), 90,
                    static_cast<std::uint8_t>(255 - block * 17)});
          } else if (s == Source::BigTrue) {
            im.set(x, y,
                   {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                    static_cast<std::uint8_t>(x + y)});
          } else {
            im.set(x, y,
                   {static_cast<std::uint8_t>((x % 10) * 25),
                    static_cast<std::uint8_t>((y % 20) * 12), 7});
          }
        }
      return im;
    }
    // Alpha falls by 2 with each pixel, from 255 to 255 - 90 * 2 = 75. Every pixel has its own
    // value, so a lost or shifted alpha plane can't go unnoticed.
    case Source::Alpha: {
      Image im(kW, kH);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          im.set(x, y, {static_cast<std::uint8_t>(x * 19), static_cast<std::uint8_t>(y * 36), 77},
                 static_cast<std::uint8_t>(255 - (x + kW * y) * 2));
      return im;
    }
  }
  return {};
}

// ---- files written by other encoders -----------------------------------------------------------

struct EncoderCase {
  // Becomes part of the gtest name, so it must be unique and contain only letters, digits and
  // underscores.
  const char* name;
  Source source;
  const char* tool;
  const char* arguments;  // between the tool and the input file (convert: after the input)
  // What the encoder is expected to have written, so that each case covers what it claims.
  int bitsPerPixel;
  int planes;
  // 1 for run-length encoded data and 0 for plain bytes, as in the header.
  int encoding;
  // Most cases leave the offsets at 0; the two offset cases fill them in.
  int xMin = 0;
  int yMin = 0;
};

class PcxEncoderTest : public ::testing::TestWithParam<EncoderCase> {};

// The source picture is written as a PNM file, encoded by the outside tool, and decoded again. The
// header is checked in between, so that a tool choosing another layout fails the case instead of
// quietly testing something else.
TEST_P(PcxEncoderTest, DecodesToTheSourcePixels) {
  const EncoderCase& c = GetParam();
  ASSERT_TRUE(test::toolInstalled(c.tool));
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const Image source = makeSource(c.source);
  const bool alpha = c.source == Source::Alpha;
  const bool bilevel = c.source == Source::BlackWhite;
  // The suffix has to agree with the format that writePnm picks for the same picture.
  const fs::path in = dir.path() / (alpha ? "in.pam" : bilevel ? "in.pbm" : "in.ppm");
  const fs::path out = dir.path() / "out.pcx";
  const fs::path log = dir.path() / "log.txt";
  writePnm(source, in, alpha);
  const std::string tool = c.tool;
  // convert is given the output as an argument, with "pcx:" fixing the format, and its options
  // come after the input. The other tool writes to standard output, which is redirected.
  const std::string command =
      tool == "convert"
          ? tool + " '" + in.string() + "' " + c.arguments + " 'pcx:" + out.string() + "'"
          : tool + " " + c.arguments + " '" + in.string() + "' > '" + out.string() + "'";
  // What the tool prints to its error output goes to the log. The lambda reads the log only when
  // the command failed, since gtest evaluates the message only then.
  ASSERT_EQ(std::system((command + " 2>'" + log.string() + "'").c_str()), 0)
      << command << "\n"
      << [&] {
           const Bytes b = readFile(log);
           return std::string(b.begin(), b.end());
         }();

  const Bytes file = readFile(out);
  // Has to be fatal, because the checks below index into the 128-byte header.
  ASSERT_GE(file.size(), 128u);
  EXPECT_EQ(file[3], c.bitsPerPixel);
  EXPECT_EQ(file[65], c.planes);
  EXPECT_EQ(file[2], c.encoding);
  // The offsets are signed and stored low byte first. -5 is stored as FB FF, which joins to 0xFFFB
  // and becomes -5 again through the cast to int16_t.
  EXPECT_EQ(static_cast<std::int16_t>(file[4] | file[5] << 8), c.xMin);
  EXPECT_EQ(static_cast<std::int16_t>(file[6] | file[7] << 8), c.yMin);

  const PcxResult r = decodePcx(file);
  EXPECT_TRUE(r.complete) << r.error;
  EXPECT_EQ(r.error, "");
  // The offset cases are compared with the same unshifted source: xMin and yMin take part in the
  // size but don't move the pixels within the image.
  EXPECT_TRUE(samePixels(r.image, source));
}

// Some rows force a layout larger than the colours need, such as eight colours in four planes, 8
// bits or 24 bits. This covers layouts apart from the number of colours in the picture.
const EncoderCase kEncoderCases[] = {
    {"ppmtopcx_mono_two_colours", Source::Two, "ppmtopcx", "", 1, 1, 1},
    {"ppmtopcx_mono_bitmap", Source::BlackWhite, "ppmtopcx", "", 1, 1, 1},
    {"ppmtopcx_two_planes", Source::Four, "ppmtopcx", "", 1, 2, 1},
    {"ppmtopcx_packed_2bit", Source::Four, "ppmtopcx", "-packed", 2, 1, 1},
    {"ppmtopcx_three_planes", Source::Eight, "ppmtopcx", "", 1, 3, 1},
    {"ppmtopcx_four_planes", Source::Eight, "ppmtopcx", "-planes=4", 1, 4, 1},
    {"ppmtopcx_sixteen_colours", Source::Sixteen, "ppmtopcx", "", 1, 4, 1},
    {"ppmtopcx_packed_4bit", Source::Sixteen, "ppmtopcx", "-packed", 4, 1, 1},
    {"ppmtopcx_8bit_palette", Source::Many, "ppmtopcx", "", 8, 1, 1},
    {"ppmtopcx_8bit_forced", Source::Eight, "ppmtopcx", "-8bit", 8, 1, 1},
    {"ppmtopcx_24bit_forced", Source::Eight, "ppmtopcx", "-24bit", 8, 3, 1},
    {"ppmtopcx_24bit_large", Source::BigTrue, "ppmtopcx", "", 8, 3, 1},
    {"ppmtopcx_8bit_large", Source::BigPalette, "ppmtopcx", "", 8, 1, 1},
    {"ppmtopcx_offset", Source::Eight, "ppmtopcx", "-xpos=5 -ypos=3", 1, 3, 1, 5, 3},
    {"ppmtopcx_negative_offset", Source::Eight, "ppmtopcx", "-xpos=-5 -ypos=-3", 1, 3, 1, -5, -3},
    {"convert_8bit_palette", Source::Many, "convert", "-type palette", 8, 1, 1},
    {"convert_8bit_uncompressed", Source::Many, "convert", "-type palette -compress none", 8, 1, 0},
    {"convert_24bit", Source::Many, "convert", "", 8, 3, 1},
    {"convert_24bit_uncompressed", Source::Many, "convert", "-compress none", 8, 3, 0},
    {"convert_24bit_large", Source::BigTrue, "convert", "", 8, 3, 1},
    {"convert_8bit_large", Source::BigPalette, "convert", "-type palette", 8, 1, 1},
    {"convert_bitmap", Source::BlackWhite, "convert", "", 8, 3, 1},
    {"convert_alpha_four_planes", Source::Alpha, "convert", "", 8, 4, 1},
};

INSTANTIATE_TEST_SUITE_P(PcxEncoders, PcxEncoderTest, ::testing::ValuesIn(kEncoderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- hand-built files
// ----------------------------------------------------------------------------

struct Fields {
  // Version 5 is the one that can have a 256-colour palette after the raster.
  int version = 5;
  int encoding = 1;
  int bitsPerPixel = 8;
  // The limits are inclusive, so the defaults describe a picture of one pixel and xMax = 4 gives a
  // width of 5.
  int xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  int planes = 1;
  int bytesPerLine = 1;
  std::vector<std::uint8_t> palette16 = {};  // up to 48 bytes
};

// Stores the low byte first. Negative and unsigned values both work, since only the low 16 bits
// are kept: -1 and 65535 both give FF FF. The vector must already reach to at + 1.
void put16(Bytes& b, std::size_t at, int v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

Bytes header(const Fields& f) {
  // Fields that aren't set below stay 0, including the header palette when none is given.
  Bytes b(128, 0);
  b[0] = 0x0A;
  b[1] = static_cast<std::uint8_t>(f.version);
  b[2] = static_cast<std::uint8_t>(f.encoding);
  b[3] = static_cast<std::uint8_t>(f.bitsPerPixel);
  put16(b, 4, f.xMin);
  put16(b, 6, f.yMin);
  put16(b, 8, f.xMax);
  put16(b, 10, f.yMax);
  // The palette takes bytes 16 to 63. More than 48 bytes would run into the fields behind it.
  std::copy(f.palette16.begin(), f.palette16.end(), b.begin() + 16);
  b[65] = static_cast<std::uint8_t>(f.planes);
  put16(b, 66, f.bytesPerLine);
  put16(b, 68, 1);
  return b;
}

// The two must be different vectors: inserting a vector's own range into itself is undefined.
void append(Bytes& to, const Bytes& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// The 256-colour palette block with entry i = (i, 255 - i, i / 2).
Bytes vgaPalette() {
  // The marker byte and 256 entries of three bytes make 769 bytes, the number that the broken-file
  // cases cut from the end. No entry has three equal channels, so colours from this block can't be
  // confused with a grey ramp.
  Bytes p{0x0C};
  for (int i = 0; i < 256; ++i)
    append(p, {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i / 2)});
  return p;
}

TEST(PcxDecode, RunsCrossLineAndPlaneEndsAndPaddingIsIgnored) {
  // 24-bit, 3 wide, 2 high, 5 bytes per line (two padding bytes per plane): 30 raster bytes.
  // One run of 8 covers the red plane and padding of line 0 and the start of its green plane.
  Bytes file = header({.bitsPerPixel = 8, .xMax = 2, .yMax = 1, .planes = 3, .bytesPerLine = 5});
  // A byte with its top two bits set is a count in the low six bits, followed by the value: 0xC8
  // 0x11 is eight times 0x11. 0xC0 0x55 is a run of none, so its value byte must be consumed
  // without any output. The counts and single bytes add up to 8 + 2 + 3 + 0 + 8 + 2 + 2 + 5 = 30.
  append(file, {0xC8, 0x11,                    // R 11 11 11 pad pad, G 11 11 11
                0xC2, 0x99,                    // G pad pad
                0x21, 0x22, 0x23, 0xC0, 0x55,  // B 21 22 23, then an empty run
                0xC8, 0xEE,                    // B pad pad, line 1: R EE EE EE pad pad, G EE
                0x31, 0x32, 0xC2, 0x77,        // G 31 32 pad pad
                0x41, 0x42, 0x43, 0x00, 0x00});
  const PcxResult r = decodePcx(file);
  EXPECT_TRUE(r.complete) << r.error;
  Image want(3, 2);
  want.set(0, 0, {0x11, 0x11, 0x21});
  want.set(1, 0, {0x11, 0x11, 0x22});
  want.set(2, 0, {0x11, 0x11, 0x23});
  // The run of eight 0xEE fills two padding bytes, the five bytes of the red plane and the first
  // green byte, so only this pixel of the line has green 0xEE.
  want.set(0, 1, {0xEE, 0xEE, 0x41});
  want.set(1, 1, {0xEE, 0x31, 0x42});
  want.set(2, 1, {0xEE, 0x32, 0x43});
  EXPECT_TRUE(samePixels(r.image, want));
}

TEST(PcxDecode, TwoPlanesOfTwoBitsIndexTheHeaderPalette) {
  // Plane 0 gives the low two bits of each index, plane 1 the high two.
  std::vector<std::uint8_t> pal;
  // Entry i is (16 * i, i, 200), so a wrong index shows in both red and green.
  for (int i = 0; i < 16; ++i) append(pal, {std::uint8_t(i * 16), std::uint8_t(i), 200});
  // Encoding 0 matters here: raster bytes such as 0b11'00'10'01 have their top two bits set and
  // would be taken for counts in a run-length encoded file. Five pixels of two bits need 10 bits,
  // hence two bytes per line in each plane.
  Bytes file = header({.encoding = 0,
                       .bitsPerPixel = 2,
                       .xMax = 4,
                       .yMax = 0,
                       .planes = 2,
                       .bytesPerLine = 2,
                       .palette16 = pal});
  // Indices 0b0111, 0b1000, 0b1110, 0b0001, 0b1111.
  append(file, {0b11'00'10'01, 0b11'000000, 0b01'10'11'00, 0b11'000000});
  const PcxResult r = decodePcx(file);
  EXPECT_TRUE(r.complete) << r.error;
  Image want(5, 1);
  // The first pixel has 11 in plane 0 and 01 in plane 1, so its index is 01 * 4 + 11 = 7.
  const int indices[] = {7, 8, 14, 1, 15};
  for (int x = 0; x < 5; ++x)
    want.set(x, 0, {std::uint8_t(indices[x] * 16), std::uint8_t(indices[x]), 200});
  EXPECT_TRUE(samePixels(r.image, want));
}

TEST(PcxDecode, DefaultPaletteWhenTheHeaderHasNone) {
  // ppmtopcx -stdpalette writes the standard 16-colour palette; marking the file as version 3
  // ("no palette") or zeroing the header palette must give the same picture. Index 6 is left out:
  // ppmtopcx's table has dark yellow there, the EGA default (used here) has brown.
  ASSERT_TRUE(test::toolInstalled("ppmtopcx"));
  TempDir dir;
  const std::vector<std::array<std::uint8_t, 3>> ega = {
      {0, 0, 0},      {0, 0, 170},     {0, 170, 0},    {0, 170, 170},  {170, 0, 0},
      {170, 0, 170},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},  {85, 255, 85},
      {85, 255, 255}, {255, 85, 85},   {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};
  // With fifteen colours, x + 4 * y wraps at 15 and reaches all of them.
  const Image source = paletteImage(kW, kH, ega, [](int x, int y) { return x + 4 * y; });
  writePnm(source, dir.path() / "in.ppm", false);
  const std::string command = "ppmtopcx -stdpalette '" + (dir.path() / "in.ppm").string() +
                              "' > '" + (dir.path() / "out.pcx").string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  Bytes file = readFile(dir.path() / "out.pcx");
  ASSERT_GE(file.size(), 128u);

  // Each variant starts from a fresh copy of the tool's file, so that only one thing differs at a
  // time.
  Bytes version3 = file;
  version3[1] = 3;
  // This byte is the red of entry 0. If the palette were used, black pixels would come out as (18,
  // 0, 0).
  version3[16] = 0x12;  // rubbish in the palette of a version 3 file is not used
  PcxResult r = decodePcx(version3);
  EXPECT_TRUE(r.complete) << r.error;
  EXPECT_TRUE(samePixels(r.image, source));

  Bytes zeroed = file;
  // Clears exactly the 48 bytes of the sixteen header entries and leaves the version as the tool
  // wrote it.
  std::fill(zeroed.begin() + 16, zeroed.begin() + 64, 0);
  r = decodePcx(zeroed);
  EXPECT_TRUE(r.complete) << r.error;
  EXPECT_TRUE(samePixels(r.image, source));

  // A monochrome file without a palette is black (0) and white (1).
  const Image bitmap = makeSource(Source::BlackWhite);
  writePnm(bitmap, dir.path() / "in.pbm", false);
  const std::string mono = "ppmtopcx '" + (dir.path() / "in.pbm").string() + "' > '" +
                           (dir.path() / "mono.pcx").string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(mono.c_str()), 0);
  Bytes monoFile = readFile(dir.path() / "mono.pcx");
  ASSERT_GE(monoFile.size(), 128u);
  // The rule for monochrome applies to one-bit files, so the tool must really have written one.
  ASSERT_EQ(monoFile[3], 1);
  // Were the zeroed palette used as it stands, both colours would be black and the picture lost.
  std::fill(monoFile.begin() + 16, monoFile.begin() + 64, 0);
  r = decodePcx(monoFile);
  EXPECT_TRUE(r.complete) << r.error;
  EXPECT_TRUE(samePixels(r.image, bitmap));
}

// ---- broken files ----------------------------------------------------------------------------

// A valid 8-bit picture, 5 by 3 with 6 bytes per line, raw literal bytes and the palette.
Bytes validFile() {
  // The raster is 3 lines of 6 bytes, the sixth being padding, and the whole file has 128 + 18 +
  // 769 = 915 bytes.
  Bytes file = header({.bitsPerPixel = 8, .xMax = 4, .yMax = 2, .bytesPerLine = 6});
  // The values 10 to 27 lie below 0xC0, so under run-length encoding each stands for itself.
  // Cutting the raster at byte n therefore cuts it at exactly n decoded bytes.
  for (int i = 0; i < 18; ++i) file.push_back(static_cast<std::uint8_t>(10 + i));
  append(file, vgaPalette());
  return file;
}

// Shows that the unchanged file decodes in full, so a failure in the cases below comes from the
// change each one makes.
TEST(PcxDecode, TheBaseOfTheBrokenFilesIsValid) {
  const PcxResult r = decodePcx(validFile());
  EXPECT_TRUE(r.complete) << r.error;
  ASSERT_EQ(r.image.width, 5);
  ASSERT_EQ(r.image.height, 3);
  const std::uint8_t* p = r.image.pixel(4, 2);  // index 10 + 2 * 6 + 4
  EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{26, 229, 13, 255}));
}

struct BrokenCase {
  const char* name;
  // Changes a fresh copy of validFile() in place; each case gets its own.
  std::function<void(Bytes&)> breakIt;
  int width;  // of the image still produced; 0 for none
  int height;
};

class PcxBrokenTest : public ::testing::TestWithParam<BrokenCase> {};

// A broken file must give an error text and either no image, when the header can't be used, or one
// of full size, when only the data is damaged.
TEST_P(PcxBrokenTest, FailsSafely) {
  Bytes file = validFile();
  GetParam().breakIt(file);
  const PcxResult r = decodePcx(file);
  EXPECT_FALSE(r.complete);
  EXPECT_NE(r.error, "");
  EXPECT_EQ(r.image.width, GetParam().width);
  EXPECT_EQ(r.image.height, GetParam().height);
  // The buffer has to match the size even after a failure, since callers index it by width and
  // height. The cast comes first so that the product isn't computed in int.
  EXPECT_EQ(r.image.rgba.size(), std::size_t(r.image.width) * r.image.height * 4);
  EXPECT_LE(std::int64_t{r.image.width} * r.image.height, MaxPcxPixels);
}

// Cases that damage the header expect no image, and those that damage only the raster or the
// palette expect 5 by 3. The last 769 bytes are the palette block, so erasing up to f.end() - 769
// shortens the raster but keeps the palette. In count_without_value seven raster bytes remain and
// the last becomes 0xC5, a run of five with no value behind it.
const BrokenCase kBrokenCases[] = {
    {"shorter_than_header", [](Bytes& f) { f.resize(100); }, 0, 0},
    {"header_only_cut", [](Bytes& f) { f.resize(127); }, 0, 0},
    {"not_pcx", [](Bytes& f) { f[0] = 0x0B; }, 0, 0},
    {"unknown_version", [](Bytes& f) { f[1] = 9; }, 0, 0},
    {"unknown_encoding", [](Bytes& f) { f[2] = 2; }, 0, 0},
    {"bits_per_pixel_3", [](Bytes& f) { f[3] = 3; }, 0, 0},
    {"bits_per_pixel_0", [](Bytes& f) { f[3] = 0; }, 0, 0},
    {"four_bits_in_three_planes", [](Bytes& f) { f[3] = 4, f[65] = 3; }, 0, 0},
    {"eight_bits_in_two_planes", [](Bytes& f) { f[65] = 2; }, 0, 0},
    {"no_planes", [](Bytes& f) { f[65] = 0; }, 0, 0},
    {"five_planes", [](Bytes& f) { f[65] = 5; }, 0, 0},
    {"xmax_below_xmin", [](Bytes& f) { put16(f, 4, 10); }, 0, 0},
    {"ymax_below_ymin", [](Bytes& f) { put16(f, 10, -1); }, 0, 0},
    {"no_bytes_per_line", [](Bytes& f) { put16(f, 66, 0); }, 0, 0},
    {"bytes_per_line_below_width", [](Bytes& f) { put16(f, 66, 4); }, 0, 0},
    {"too_many_pixels",
     [](Bytes& f) {
       // Limits from -32768 to 32767 make 65536 columns and as many rows, over four thousand
       // million pixels, which has to be refused before any memory is taken for them.
       put16(f, 4, -32768), put16(f, 6, -32768), put16(f, 8, 32767), put16(f, 10, 32767),
           put16(f, 66, 65535);
     },
     0, 0},
    {"raster_too_large",  // 1 by 65536 pixels, but 4 planes of 65535 bytes per line
     [](Bytes& f) {
       // 65536 rows of 4 * 65535 bytes are about 17 thousand million raster bytes, although there
       // are only 65536 pixels. A check on the pixel count alone would let this through.
       put16(f, 8, 0), put16(f, 6, -32768), put16(f, 10, 32767), f[65] = 4, put16(f, 66, 65535);
     },
     0, 0},
    {"raster_truncated", [](Bytes& f) { f.erase(f.begin() + 128 + 9, f.end() - 769); }, 5, 3},
    {"raster_missing", [](Bytes& f) { f.resize(128); }, 5, 3},
    {"count_without_value",
     [](Bytes& f) { f.erase(f.begin() + 128 + 7, f.end() - 769), f[128 + 6] = 0xC5; }, 5, 3},
    {"no_256_colour_palette", [](Bytes& f) { f.erase(f.end() - 769, f.end()); }, 5, 3},
};

INSTANTIATE_TEST_SUITE_P(PcxBroken, PcxBrokenTest, ::testing::ValuesIn(kBrokenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PcxDecode, TruncatedRasterKeepsWhatWasDecodedAndBlacksTheRest) {
  Bytes file = validFile();
  file.erase(file.begin() + 128 + 9, file.end() - 769);  // line 0 and half of line 1 remain
  const PcxResult r = decodePcx(file);
  EXPECT_FALSE(r.complete);
  ASSERT_EQ(r.image.width, 5);
  ASSERT_EQ(r.image.height, 3);
  Image want(5, 3);
  for (int x = 0; x < 5; ++x) {
    const int i = 10 + x;
    want.set(x, 0, {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i / 2)});
    // Set explicitly because samePixels also compares alpha: the missing pixels must be black with
    // the same alpha as decoded ones.
    want.set(x, 2, {0, 0, 0});
  }
  for (int x = 0; x < 5; ++x) {
    const int i = 16 + x;
    if (x < 3)
      want.set(x, 1, {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i / 2)});
    else
      want.set(x, 1, {0, 0, 0});
  }
  EXPECT_TRUE(samePixels(r.image, want));
}

TEST(PcxDecode, MissingPaletteGivesAGreyRamp) {
  Bytes file = validFile();
  // The raster stays whole, so every pixel still has its index and only the colours are missing.
  file.erase(file.end() - 769, file.end());
  const PcxResult r = decodePcx(file);
  EXPECT_FALSE(r.complete);
  EXPECT_NE(r.error.find("palette"), std::string::npos) << r.error;
  Image want(5, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      // The index itself is the grey level. Lines are 6 bytes apart, so pixel (4, 2) has 10 + 12 +
      // 4 = 26.
      const auto v = static_cast<std::uint8_t>(10 + 6 * y + x);
      want.set(x, y, {v, v, v});
    }
  EXPECT_TRUE(samePixels(r.image, want));
}

// ---- PNG writer --------------------------------------------------------------------------------

Image readPng(const fs::path& path, std::string* error) {
  // libpng's simplified interface needs the structure zeroed and its version set before the first
  // call.
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  Image im;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    *error = png.message;
    return im;
  }
  // Asks libpng to convert whatever the file holds into 8-bit RGBA. A matching picture therefore
  // says nothing about the format in the file, which is why the round-trip test looks at the
  // header bytes as well.
  png.format = PNG_FORMAT_RGBA;
  // The size is known only after the header has been read, so the buffer is made between the two
  // calls.
  im = Image(static_cast<int>(png.width), static_cast<int>(png.height));
  if (!png_image_finish_read(&png, nullptr, im.rgba.data(), 0, nullptr)) {
    *error = png.message;
    png_image_free(&png);
    // Returns an empty image and not the buffer, which may be partly filled.
    return Image();
  }
  return im;
}

Image noise(int w, int h) {
  Image im(w, h);
  // The fixed seed gives the same picture on every run, so a failure can be repeated.
  std::uint32_t s = 12345;
  for (auto& v : im.rgba) {
    // The product wraps at 32 bits, as the generator needs. The top byte is used because the low
    // bits of such a generator repeat after short cycles.
    s = s * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(s >> 24);
  }
  return im;
}

TEST(PngWriter, RoundTripKeepsEveryChannel) {
  TempDir dir;
  // Random alpha together with random colours would expose a writer that multiplies colours by
  // alpha or drops the colour of nearly transparent pixels.
  const Image source = noise(37, 11);  // random colours and alpha
  const fs::path path = dir.path() / "out.png";
  std::string error;
  ASSERT_TRUE(writePng(source, path.string(), &error)) << error;
  std::string readError;
  const Image back = readPng(path, &readError);
  EXPECT_EQ(readError, "");
  EXPECT_TRUE(samePixels(back, source));
  // The file is an 8-bit RGBA PNG: colour type 6 and depth 8 in the IHDR chunk.
  const Bytes file = readFile(path);
  // The depth is at byte 24: 8 bytes of signature, 4 of chunk length, 4 of chunk type, and 4 each
  // for width and height come before it. The colour type follows at 25.
  ASSERT_GE(file.size(), 26u);
  EXPECT_EQ(file[24], 8);
  EXPECT_EQ(file[25], 6);
}

TEST(PngWriter, ReportsFailures) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(writePng(Image(), (dir.path() / "empty.png").string(), &error));
  EXPECT_NE(error, "");
  // An empty picture must be refused without leaving a file behind.
  EXPECT_FALSE(fs::exists(dir.path() / "empty.png"));

  // The reason alone: the callers put the file's name before it.
  error.clear();
  // The directory "no" doesn't exist, so opening the file for writing fails with ENOENT.
  const std::string missing = (dir.path() / "no" / "such.png").string();
  EXPECT_FALSE(writePng(noise(4, 4), missing, &error));
  EXPECT_EQ(error, std::strerror(ENOENT));

  // A full device: libpng's write fails in the middle (large picture) or the close does (small).
  for (const Image& im : {noise(600, 400), noise(2, 2)}) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Emptied for each picture, so that the text checked below comes from this call and not from
    // an earlier failure.
    error.clear();
    EXPECT_FALSE(writePng(im, "/dev/full", &error)) << im.width;
    EXPECT_NE(error, "");
    // The message must leave out the path here too; callers that put the name in front would
    // otherwise show it twice.
    EXPECT_EQ(error.find("/dev/full"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace qb
