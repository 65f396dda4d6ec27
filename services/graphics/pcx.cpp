// ZSoft PCX decoder: header checks, one RLE (or raw) byte stream over the whole raster, and
// per-format scan-line conversion to RGBA. Everything is bounded before anything is allocated.
//
// How the odd cases are read:
// - Xmin/Xmax/Ymin/Ymax are signed 16-bit (ppmtopcx writes negative positions that way);
//   width = Xmax - Xmin + 1, and Xmax < Xmin (or Ymax < Ymin) is an error.
// - The raster is one stream of planes * bytesPerLine * height bytes: a run may cross the end
//   of a plane or of a scan line. Bytes beyond the width (padding) are decoded and ignored.
// - Encoding 1 is RLE, encoding 0 is raw bytes (as ImageMagick writes with -compress none).
// - Pixel formats (bits per pixel x planes): 1x1, 1x2, 1x3, 1x4, 2x1, 2x2 and 4x1 index the
//   16-colour header palette (plane 0 gives the lowest bits); 8x1 indexes the 256-colour palette
//   at the end of the file; 8x3 is RGB; 8x4 is RGBA (the fourth plane is alpha, as ImageMagick
//   writes for pictures with transparency). Other combinations are refused.
// - Header palette: version 3 ("no palette") or a palette of 48 zero bytes gives the default
//   EGA palette. Monochrome (1x1) uses header entries 0 and 1 when they differ (ppmtopcx puts the
//   picture's two colours there), black and white otherwise.
// - The 256-colour palette is the 769 bytes at the end of the file starting with 0x0C; its bytes
//   are not part of the raster. Without it the picture is shown as a grey ramp, not complete.
// - A raster that ends early gives the full-size picture: whole decoded lines are shown (single
//   plane formats also show the decoded start of the broken line), everything else is opaque
//   black, and the result is not complete.

#include "services/graphics/pcx.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <vector>

namespace qb {
namespace {

constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kVgaPaletteSize = 769;  // 0x0C and 256 RGB triples
// The largest raster (all planes, padding included) the decoder walks through.
constexpr std::int64_t kMaxRasterBytes = 4 * MaxPcxPixels;

// The palette's colours, all opaque.
using Palette = std::array<Rgb, 256>;

constexpr std::uint8_t kEgaDefault[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

struct Header {
  int version;
  int encoding;
  int bitsPerPixel;
  int xMin, yMin, xMax, yMax;
  const std::uint8_t* palette16;  // 48 bytes inside the header
  int planes;
  int bytesPerLine;
};

int u16(const std::uint8_t* p) {
  return p[0] | (p[1] << 8);
}
int s16(const std::uint8_t* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(u16(p)));
}

Header parseHeader(const std::uint8_t* h) {
  return Header{h[1],       h[2],        h[3],   s16(h + 4), s16(h + 6),
                s16(h + 8), s16(h + 10), h + 16, h[65],      u16(h + 66)};
}

enum class Format { Indexed, Vga, Rgb, Rgba };

// Reads the raster stream, expanding RLE runs; a run carries over between calls, so runs may
// cross plane and line ends.
class RasterReader {
 public:
  RasterReader(const std::uint8_t* begin, const std::uint8_t* end, bool rle)
      : p_(begin), end_(end), rle_(rle) {}

  // Fills up to n bytes of dst; returns how many it could (fewer only when the data ran out).
  std::size_t fill(std::uint8_t* dst, std::size_t n) {
    // Invariant: p_ <= end_, and runLeft_ bytes of runValue_ are owed before the next code.
    assert(p_ <= end_);
    std::size_t done = 0;
    if (!rle_) {
      done = std::min<std::size_t>(n, static_cast<std::size_t>(end_ - p_));
      std::memcpy(dst, p_, done);
      p_ += done;
      return done;
    }
    while (done < n) {
      if (runLeft_ > 0) {
        const std::size_t k = std::min<std::size_t>(runLeft_, n - done);
        std::memset(dst + done, runValue_, k);
        done += k;
        runLeft_ -= static_cast<int>(k);
        continue;
      }
      if (p_ == end_) break;
      const std::uint8_t b = *p_++;
      if (b < 0xC0) {
        dst[done++] = b;
        // Literal bytes usually come in stretches; copy them without going around again.
        while (done < n && p_ != end_ && *p_ < 0xC0) dst[done++] = *p_++;
        continue;
      }
      if (p_ == end_) break;  // a count with no value byte after it
      runValue_ = *p_++;
      runLeft_ = b & 0x3F;
    }
    return done;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  bool rle_;
  std::uint8_t runValue_ = 0;
  int runLeft_ = 0;
};

void setEntry(Palette& pal, int i, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  pal[static_cast<std::size_t>(i)] = {r, g, b};
}

void headerPalette(const Header& h, Palette& pal) {
  const bool allZero =
      std::all_of(h.palette16, h.palette16 + 48, [](std::uint8_t v) { return v == 0; });
  const bool useDefault = h.version == 3 || allZero;
  for (int i = 0; i < 16; ++i) {
    const std::uint8_t* c = useDefault ? kEgaDefault[i] : h.palette16 + 3 * i;
    setEntry(pal, i, c[0], c[1], c[2]);
  }
  if (h.bitsPerPixel == 1 && h.planes == 1) {
    const bool twoColours = !useDefault && std::memcmp(h.palette16, h.palette16 + 3, 3) != 0;
    if (!twoColours) {
      setEntry(pal, 0, 0, 0, 0);
      setEntry(pal, 1, 255, 255, 255);
    }
  }
}

// Converts one decoded scan line (planes * bytesPerLine bytes) into row y of the image.
void convertLine(Format format, const Header& h, const std::uint8_t* line, const Palette& pal,
                 Image& image, int y) {
  const std::size_t bpl = static_cast<std::size_t>(h.bytesPerLine);
  const int width = image.width;
  switch (format) {
    case Format::Vga:
      for (int x = 0; x < width; ++x) image.set(x, y, pal[line[x]]);
      return;
    case Format::Rgb:
    case Format::Rgba: {
      const std::uint8_t* r = line;
      const std::uint8_t* g = line + bpl;
      const std::uint8_t* b = line + 2 * bpl;
      const std::uint8_t* a = format == Format::Rgba ? line + 3 * bpl : nullptr;
      for (int x = 0; x < width; ++x) image.set(x, y, {r[x], g[x], b[x]}, a ? a[x] : 255);
      return;
    }
    case Format::Indexed:
      break;
  }
  const int bpp = h.bitsPerPixel;
  if (h.planes == 1) {
    const int perByte = 8 / bpp;
    const unsigned mask = (1u << bpp) - 1;
    for (int x = 0; x < width; ++x) {
      const int shift = 8 - bpp * (x % perByte + 1);
      const unsigned index = (line[x / perByte] >> shift) & mask;
      image.set(x, y, pal[index]);
    }
    return;
  }
  if (bpp == 1) {
    // Planar: bit 7 of byte 0 of each plane is pixel 0; plane p gives bit p of the index.
    for (int x0 = 0; x0 < width; x0 += 8) {
      const int n = std::min(8, width - x0);
      unsigned bits[4] = {0, 0, 0, 0};
      for (int p = 0; p < h.planes; ++p) bits[p] = line[p * bpl + x0 / 8];
      for (int i = 0; i < n; ++i) {
        const int s = 7 - i;
        const unsigned index = ((bits[0] >> s) & 1) | (((bits[1] >> s) & 1) << 1) |
                               (((bits[2] >> s) & 1) << 2) | (((bits[3] >> s) & 1) << 3);
        image.set(x0 + i, y, pal[index]);
      }
    }
    return;
  }
  // Two planes of two bits.
  assert(bpp == 2 && h.planes == 2);
  for (int x = 0; x < width; ++x) {
    const int shift = 6 - 2 * (x % 4);
    const unsigned index = ((line[x / 4] >> shift) & 3) | (((line[bpl + x / 4] >> shift) & 3) << 2);
    image.set(x, y, pal[index]);
  }
}

PcxResult fail(std::string why) {
  PcxResult r;
  r.error = std::move(why);
  return r;
}

}  // namespace

PcxResult decodePcx(std::span<const std::uint8_t> file) {
  if (file.size() < kHeaderSize) return fail("file shorter than the 128-byte PCX header");
  if (file[0] != 0x0A) return fail("not a PCX file (first byte is not 0x0A)");
  const Header h = parseHeader(file.data());
  if (h.version > 5) return fail("unknown PCX version " + std::to_string(h.version));
  if (h.encoding != 0 && h.encoding != 1)
    return fail("unknown PCX encoding " + std::to_string(h.encoding));
  if (h.xMax < h.xMin || h.yMax < h.yMin) return fail("picture bounds end before they start");
  if (h.planes < 1 || h.planes > 4)
    return fail("unsupported plane count " + std::to_string(h.planes));

  const int bpp = h.bitsPerPixel;
  Format format;
  if (bpp == 8 && h.planes == 1) {
    format = Format::Vga;
  } else if (bpp == 8 && h.planes == 3) {
    format = Format::Rgb;
  } else if (bpp == 8 && h.planes == 4) {
    format = Format::Rgba;
  } else if ((bpp == 1 || bpp == 2 || bpp == 4) && bpp * h.planes <= 4) {
    format = Format::Indexed;
  } else {
    return fail("unsupported pixel format: " + std::to_string(bpp) + " bits per pixel in " +
                std::to_string(h.planes) + " planes");
  }

  const std::int64_t width = std::int64_t{h.xMax} - h.xMin + 1;
  const std::int64_t height = std::int64_t{h.yMax} - h.yMin + 1;
  if (width * height > MaxPcxPixels) return fail("picture too large");
  const std::int64_t needed = (width * bpp + 7) / 8;
  if (h.bytesPerLine < needed) return fail("bytes per line too small for the width");
  const std::int64_t lineBytes = std::int64_t{h.bytesPerLine} * h.planes;
  if (lineBytes * height > kMaxRasterBytes) return fail("raster too large");

  PcxResult result;
  const std::uint8_t* const begin = file.data() + kHeaderSize;
  const std::uint8_t* end = file.data() + file.size();
  Palette pal{};
  std::string note;
  if (format == Format::Vga) {
    if (file.size() >= kHeaderSize + kVgaPaletteSize &&
        end[-std::ptrdiff_t{kVgaPaletteSize}] == 0x0C) {
      end -= kVgaPaletteSize;
      for (int i = 0; i < 256; ++i)
        setEntry(pal, i, end[1 + 3 * i], end[2 + 3 * i], end[3 + 3 * i]);
    } else {
      for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        setEntry(pal, i, v, v, v);
      }
      note = "no 256-colour palette at the end of the file; shown in grey";
    }
  } else if (format == Format::Indexed) {
    headerPalette(h, pal);
  }

  result.image = Image(static_cast<int>(width), static_cast<int>(height));
  Image& image = result.image;
  std::vector<std::uint8_t> line(static_cast<std::size_t>(lineBytes));
  RasterReader reader(begin, end, h.encoding == 1);
  int y = 0;
  int shown = 0;  // the pixels of line y decoded when the data ended inside it
  for (; y < image.height; ++y) {
    const std::size_t got = reader.fill(line.data(), line.size());
    if (got == line.size()) {
      convertLine(format, h, line.data(), pal, image, y);
      continue;
    }
    // The data ended inside this line: show what a single plane decoded, black for the rest.
    std::fill(line.begin() + static_cast<std::ptrdiff_t>(got), line.end(), 0);
    if (h.planes == 1) {
      shown =
          static_cast<int>(std::min<std::int64_t>(width, static_cast<std::int64_t>(got) * 8 / bpp));
      convertLine(format, h, line.data(), pal, image, y);
    }
    break;
  }
  const bool truncated = y < image.height;
  if (truncated) {
    paintBlackFrom(image, shown, y);
    result.error = "raster ends early: " + std::to_string(y) + " of " +
                   std::to_string(image.height) + " lines decoded";
  }
  if (!note.empty()) result.error += (result.error.empty() ? "" : "; ") + note;
  result.complete = result.error.empty();
  assert(image.rgba.size() == static_cast<std::size_t>(image.width) * image.height * 4);
  return result;
}

}  // namespace qb
