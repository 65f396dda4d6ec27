// Tests of the PCX encoder: pictures go through encodePcx and decodePcx and must come back pixel
// for pixel; the RLE stream is walked to check its runs; the shipped logo is checked too.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "services/base/image.h"
#include "services/graphics/graphics_driver.h"
#include "services/graphics/pcx.h"
#include "services/graphics/pcx_writer.h"

namespace qb {
namespace {

using Bytes = std::vector<std::uint8_t>;

// n distinct random colours.
std::vector<Rgb> randomColours(int n, std::mt19937& rng) {
  std::set<std::uint32_t> seen;
  std::vector<Rgb> out;
  while (static_cast<int>(out.size()) < n) {
    const std::uint32_t v = rng() & 0xFFFFFF;
    if (!seen.insert(v).second) continue;
    out.push_back(Rgb{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                      static_cast<std::uint8_t>(v)});
  }
  return out;
}

// A picture of runs of random length (1 to 150, so many cross 63) in random colours of the
// palette; every colour of the palette is used at least once when the picture is big enough.
Image randomPaletteImage(int w, int h, int colours, unsigned seed) {
  std::mt19937 rng(seed);
  const std::vector<Rgb> palette = randomColours(colours, rng);
  Image im(w, h);
  int left = 0;
  Rgb c{};
  for (int i = 0; i < w * h; ++i) {
    if (left == 0) {
      left = 1 + static_cast<int>(rng() % 150);
      // The first pixels walk through the palette, then colours are drawn at random.
      c = palette[i < colours ? i : rng() % palette.size()];
      if (i < colours) left = 1;
    }
    im.set(i % w, i / w, c);
    --left;
  }
  return im;
}

int u16(const Bytes& f, std::size_t at) {
  return f[at] | (f[at + 1] << 8);
}

Bytes encodeOrFail(const Image& im, const PcxWriteOptions& options = {}) {
  std::string error;
  auto bytes = encodePcx(im, options, &error);
  EXPECT_TRUE(bytes.has_value()) << error;
  return bytes.value_or(Bytes{});
}

// Walks the RLE raster: every run must end within its plane line, and the stream must hold
// exactly planes * bytesPerLine * height bytes, followed by the 256-colour palette (one plane)
// or the end of the file.
void expectWellFormedRaster(const Bytes& f) {
  ASSERT_GE(f.size(), 128u);
  const int planes = f[65];
  const std::size_t bpl = static_cast<std::size_t>(u16(f, 66));
  const std::size_t height = static_cast<std::size_t>(u16(f, 10) - u16(f, 6) + 1);
  const std::size_t end = planes == 1 ? f.size() - 769 : f.size();
  if (planes == 1) {
    ASSERT_GE(f.size(), 128u + 769u);
    EXPECT_EQ(f[end], 0x0C) << "256-colour palette marker";
  }
  const std::size_t total = bpl * planes * height;
  std::size_t decoded = 0;
  std::size_t p = 128;
  while (p < end && decoded < total) {
    std::size_t n = 1;
    if (f[p] >= 0xC0) {
      n = f[p] & 0x3F;
      ASSERT_GE(n, 1u) << "empty run at byte " << p;
      ASSERT_LT(p + 1, end) << "count without a value at byte " << p;
      ++p;
    }
    const std::size_t inLine = decoded % bpl;
    ASSERT_LE(inLine + n, bpl) << "run crosses a plane line end at byte " << p;
    decoded += n;
    ++p;
  }
  EXPECT_EQ(decoded, total);
  EXPECT_EQ(p, end) << "bytes left between the raster and the palette";
}

void expectSameImage(const Image& got, const Image& want) {
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  for (int y = 0; y < want.height; ++y)
    for (int x = 0; x < want.width; ++x)
      ASSERT_EQ(0, std::memcmp(got.pixel(x, y), want.pixel(x, y), 4)) << "pixel " << x << "," << y;
}

Image roundTrip(const Bytes& f) {
  PcxResult r = decodePcx(f);
  EXPECT_TRUE(r.complete) << r.error;
  return r.image;
}

// ---- palette pictures ----------------------------------------------------------------------

struct PaletteCase {
  int width, height, colours;
  unsigned seed;
};

class PcxWriterPalette : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(PcxWriterPalette, RoundTripsExactlyInOnePlane) {
  const PaletteCase& c = GetParam();
  const Image im = randomPaletteImage(c.width, c.height, c.colours, c.seed);
  const Bytes f = encodeOrFail(im);
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(f[0], 0x0A);
  EXPECT_EQ(f[2], 1) << "RLE";
  EXPECT_EQ(f[3], 8) << "bits per pixel";
  EXPECT_EQ(f[65], 1) << "planes";
  const int bpl = u16(f, 66);
  EXPECT_EQ(bpl % 2, 0) << "bytes per line must be even";
  EXPECT_GE(bpl, c.width);
  EXPECT_LE(bpl, c.width + 1);
  expectWellFormedRaster(f);
  expectSameImage(roundTrip(f), im);
}

INSTANTIATE_TEST_SUITE_P(PcxWriter, PcxWriterPalette,
                         ::testing::Values(PaletteCase{1, 1, 1, 1}, PaletteCase{3, 5, 2, 2},
                                           PaletteCase{17, 9, 16, 3}, PaletteCase{255, 3, 200, 4},
                                           PaletteCase{64, 64, 256, 5}, PaletteCase{641, 7, 256, 6},
                                           PaletteCase{2, 300, 5, 7}, PaletteCase{200, 50, 1, 8}));

// One row of one colour; the lengths sit around multiples of the longest run, 63, with odd
// widths whose padding byte follows the run.
class PcxWriterRuns : public ::testing::TestWithParam<int> {};

TEST_P(PcxWriterRuns, LongRunsSplitAtSixtyThree) {
  const int width = GetParam();
  Image im(width, 2);
  for (int x = 0; x < width; ++x) {
    im.set(x, 0, Rgb{10, 20, 30});
    im.set(x, 1, x == width - 1 ? Rgb{200, 0, 0} : Rgb{10, 20, 30});
  }
  const Bytes f = encodeOrFail(im);
  ASSERT_FALSE(f.empty());
  expectWellFormedRaster(f);
  expectSameImage(roundTrip(f), im);
}

INSTANTIATE_TEST_SUITE_P(PcxWriter, PcxWriterRuns,
                         ::testing::Values(62, 63, 64, 65, 125, 126, 127, 128, 189, 190, 1001));

// Palette indexes of 0xC0 and above must be written as runs of one, even alone.
TEST(PcxWriter, GreyGradientUsesAllTwoHundredFiftySixIndexes) {
  Image im(256, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 256; ++x) {
      const auto v = static_cast<std::uint8_t>(y == 1 ? 255 - x : x);
      im.set(x, y, Rgb{v, v, v});
    }
  const Bytes f = encodeOrFail(im);
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(f[65], 1);
  expectWellFormedRaster(f);
  expectSameImage(roundTrip(f), im);
}

// ---- more colours than a palette holds, and transparency --------------------------------------

TEST(PcxWriter, ColourGradientFallsBackToRgbPlanes) {
  Image im(301, 200);  // odd width: each plane line has a padding byte
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x)
      im.set(x, y,
             Rgb{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                 static_cast<std::uint8_t>((x + y) / 2)});
  const Bytes f = encodeOrFail(im);
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(f[65], 3) << "planes";
  EXPECT_EQ(u16(f, 66), 302);
  expectWellFormedRaster(f);
  expectSameImage(roundTrip(f), im);
}

TEST(PcxWriter, TranslucentPixelsGiveRgbaPlanes) {
  Image im(33, 4);
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x)
      im.set(x, y, Rgb{0, 0, 255}, static_cast<std::uint8_t>(x < 20 ? 255 : x * 7));
  const Bytes f = encodeOrFail(im);
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(f[65], 4) << "planes";
  expectWellFormedRaster(f);
  expectSameImage(roundTrip(f), im);
}

// ---- preset palette ----------------------------------------------------------------------------

PcxWriteOptions egaPreset() {
  PcxWriteOptions o;
  for (unsigned i = 0; i < 16; ++i) o.palette.push_back(egaColour(i));
  return o;
}

TEST(PcxWriter, PresetPaletteComesFirstThenNewColoursInOrder) {
  Image im(4, 1);
  im.set(0, 0, egaColour(9));
  im.set(1, 0, Rgb{1, 2, 3});  // not an EGA colour: index 16
  im.set(2, 0, egaColour(14));
  im.set(3, 0, Rgb{4, 5, 6});  // index 17
  const Bytes f = encodeOrFail(im, egaPreset());
  ASSERT_FALSE(f.empty());
  ASSERT_EQ(f[65], 1);
  // The single line is four literal indexes (an even width needs no padding byte).
  const Bytes raster(f.begin() + 128, f.begin() + 132);
  EXPECT_EQ(raster, (Bytes{9, 16, 14, 17}));
  const std::size_t pal = f.size() - 768;
  for (unsigned i = 0; i < 16; ++i) {
    const Rgb c = egaColour(i);
    EXPECT_EQ(f[pal + 3 * i], c.r) << "entry " << i;
    EXPECT_EQ(f[pal + 3 * i + 1], c.g) << "entry " << i;
    EXPECT_EQ(f[pal + 3 * i + 2], c.b) << "entry " << i;
    EXPECT_EQ(f[16 + 3 * i], c.r) << "header entry " << i;
  }
  EXPECT_EQ((Bytes{f[pal + 48], f[pal + 49], f[pal + 50]}), (Bytes{1, 2, 3}));
  EXPECT_EQ((Bytes{f[pal + 51], f[pal + 52], f[pal + 53]}), (Bytes{4, 5, 6}));
  expectSameImage(roundTrip(f), im);
}

// A preset that leaves too little room for the picture's own colours gives the RGB format.
TEST(PcxWriter, PresetPaletteAndPictureBeyondTwoHundredFiftySix) {
  std::mt19937 rng(9);
  PcxWriteOptions o;
  o.palette = randomColours(250, rng);
  const Image im = randomPaletteImage(40, 40, 10, 10);
  const Bytes f = encodeOrFail(im, o);
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(f[65], 3);
  expectSameImage(roundTrip(f), im);
}

// ---- limits ------------------------------------------------------------------------------------

TEST(PcxWriter, RefusesWhatAPcxFileCannotHold) {
  struct Case {
    const char* what;
    Image image;
    std::size_t presetSize;
  };
  const Case cases[] = {
      {"no pixels", Image(), 0},
      {"no rows", Image(5, 0), 0},
      {"too wide", Image(MaxPcxSide + 1, 1), 0},
      {"too tall", Image(1, MaxPcxSide + 1), 0},
      {"preset palette too long", Image(1, 1), 257},
  };
  for (const Case& c : cases) {
    PcxWriteOptions o;
    o.palette.resize(c.presetSize);
    std::string error;
    EXPECT_FALSE(encodePcx(c.image, o, &error).has_value()) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

// The widest picture accepted still has its right edge within a signed 16-bit corner.
TEST(PcxWriter, WidestPictureDecodes) {
  Image im(MaxPcxSide, 1);
  for (int x = 0; x < im.width; ++x) im.set(x, 0, x % 3 ? Rgb{255, 255, 255} : Rgb{});
  const Bytes f = encodeOrFail(im);
  ASSERT_FALSE(f.empty());
  expectSameImage(roundTrip(f), im);
}

// A flat picture must actually be compressed: at most two bytes per 63 pixels.
TEST(PcxWriter, FlatPictureIsSmall) {
  Image im(640, 400);
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x) im.set(x, y, egaColour(9));
  const Bytes f = encodeOrFail(im);
  EXPECT_LE(f.size(), 128u + 769u + 400u * 2 * ((640 + 62) / 63));
}

// ---- the shipped logo --------------------------------------------------------------------------

Bytes readLogo() {
  std::ifstream in(std::string(QB_SOURCE_DIR) + "/data/QHS.PCX", std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PcxWriterLogo, DecodesCompletelyIn640x400EgaColours) {
  const Bytes f = readLogo();
  ASSERT_FALSE(f.empty()) << "data/QHS.PCX missing";
  EXPECT_EQ(f[3], 8);
  EXPECT_EQ(f[65], 1);
  const PcxResult r = decodePcx(f);
  ASSERT_TRUE(r.complete) << r.error;
  ASSERT_EQ(r.image.width, 640);
  ASSERT_EQ(r.image.height, 400);

  std::set<unsigned> used;
  for (int y = 0; y < r.image.height; ++y)
    for (int x = 0; x < r.image.width; ++x) {
      const std::uint8_t* p = r.image.pixel(x, y);
      unsigned found = 16;
      for (unsigned i = 0; i < 16 && found == 16; ++i) {
        const Rgb c = egaColour(i);
        if (p[0] == c.r && p[1] == c.g && p[2] == c.b) found = i;
      }
      ASSERT_LT(found, 16u) << "pixel " << x << "," << y << " is no EGA colour";
      // The top eighth is plain light blue sky: the prompt band is drawn there.
      if (y < 48) {
        ASSERT_EQ(found, 9u) << "pixel " << x << "," << y;
      }
      used.insert(found);
    }
  EXPECT_GE(used.size(), 8u) << "the logo is drawn, not a flat field";
}

// The file is this encoder's own output: encoding the decoded picture again with the EGA
// palette preset gives the same bytes.
TEST(PcxWriterLogo, IsWhatTheEncoderWrites) {
  const Bytes f = readLogo();
  ASSERT_FALSE(f.empty());
  const PcxResult r = decodePcx(f);
  ASSERT_TRUE(r.complete) << r.error;
  EXPECT_EQ(encodeOrFail(r.image, egaPreset()), f);
}

}  // namespace
}  // namespace qb
