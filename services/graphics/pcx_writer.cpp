// PCX encoder: picks the palette or the RGB(A) plane format, writes the 128-byte header, the
// RLE raster one plane line at a time, and the 256-colour palette when there is one.

#include "services/graphics/pcx_writer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <unordered_map>

namespace qb {
namespace {

constexpr std::size_t kHeaderSize = 128;
constexpr int kMaxRun = 63;  // a count byte is 0xC0 plus 1-63

using Bytes = std::vector<std::uint8_t>;

std::uint32_t key(const std::uint8_t* rgb) {
  return (std::uint32_t{rgb[0]} << 16) | (std::uint32_t{rgb[1]} << 8) | rgb[2];
}

void put16(Bytes& out, std::size_t at, int v) {
  out[at] = static_cast<std::uint8_t>(v & 0xFF);
  out[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

// Appends one plane line, n bytes, RLE encoded. A run never reaches past the line, and a single
// byte of 0xC0 or above is written as a run of one, since alone it would read as a count.
void encodeLine(const std::uint8_t* line, std::size_t n, Bytes& out) {
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t v = line[i];
    std::size_t run = 1;
    while (i + run < n && run < kMaxRun && line[i + run] == v) ++run;
    if (run > 1 || v >= 0xC0) out.push_back(static_cast<std::uint8_t>(0xC0 | run));
    out.push_back(v);
    i += run;
  }
}

// The palette indexes of the picture, row by row, and the palette they index; false when the
// picture has more colours than fit beside the preset ones.
bool buildPalette(const Image& image, const std::vector<Rgb>& preset, std::vector<Rgb>& palette,
                  Bytes& indexes) {
  palette = preset;
  std::unordered_map<std::uint32_t, std::uint8_t> index;
  for (std::size_t i = palette.size(); i-- > 0;) {  // the first of duplicate presets wins
    const std::uint8_t c[3] = {palette[i].r, palette[i].g, palette[i].b};
    index[key(c)] = static_cast<std::uint8_t>(i);
  }
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  indexes.resize(pixels);
  std::uint32_t lastKey = 0xFFFFFFFF;  // no colour has this key
  std::uint8_t lastIndex = 0;
  for (std::size_t p = 0; p < pixels; ++p) {
    const std::uint8_t* px = &image.rgba[4 * p];
    const std::uint32_t k = key(px);
    if (k != lastKey) {
      auto it = index.find(k);
      if (it == index.end()) {
        if (palette.size() == 256) return false;
        it = index.emplace(k, static_cast<std::uint8_t>(palette.size())).first;
        palette.push_back(Rgb{px[0], px[1], px[2]});
      }
      lastKey = k;
      lastIndex = it->second;
    }
    indexes[p] = lastIndex;
  }
  // Invariant: every index is below palette.size(), which is at most 256.
  assert(palette.size() <= 256);
  return true;
}

Bytes header(const Image& image, int planes, int bytesPerLine, const std::vector<Rgb>& palette) {
  Bytes out(kHeaderSize, 0);
  out[0] = 0x0A;  // ZSoft
  out[1] = 5;     // version 3.0 and later
  out[2] = 1;     // RLE
  out[3] = 8;     // bits per pixel in each plane
  put16(out, 4, 0);
  put16(out, 6, 0);
  put16(out, 8, image.width - 1);
  put16(out, 10, image.height - 1);
  put16(out, 12, 72);  // dots per inch, for programs that print the picture
  put16(out, 14, 72);
  for (std::size_t i = 0; i < std::min<std::size_t>(16, palette.size()); ++i) {
    out[16 + 3 * i] = palette[i].r;
    out[17 + 3 * i] = palette[i].g;
    out[18 + 3 * i] = palette[i].b;
  }
  out[65] = static_cast<std::uint8_t>(planes);
  put16(out, 66, bytesPerLine);
  put16(out, 68, 1);  // colour (not grey scale) palette
  return out;
}

std::optional<Bytes> refuse(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return std::nullopt;
}

}  // namespace

std::optional<Bytes> encodePcx(const Image& image, const PcxWriteOptions& options,
                               std::string* error) {
  if (image.empty()) return refuse(error, "an empty picture cannot be written as PCX");
  if (image.width > MaxPcxSide || image.height > MaxPcxSide)
    return refuse(
        error, "picture too large for PCX (sides up to " + std::to_string(MaxPcxSide) + " pixels)");
  if (options.palette.size() > 256)
    return refuse(error, "a preset palette holds at most 256 colours");
  assert(image.rgba.size() == static_cast<std::size_t>(image.width) * image.height * 4);

  const std::size_t width = static_cast<std::size_t>(image.width);
  const std::size_t bytesPerLine = (width + 1) & ~std::size_t{1};
  bool opaque = true;
  for (std::size_t i = 3; i < image.rgba.size() && opaque; i += 4) opaque = image.rgba[i] == 255;

  std::vector<Rgb> palette;
  Bytes indexes;
  const bool indexed = opaque && buildPalette(image, options.palette, palette, indexes);
  if (!indexed) palette.clear();  // the plane formats carry no palette
  const int planes = indexed ? 1 : opaque ? 3 : 4;
  Bytes out = header(image, planes, static_cast<int>(bytesPerLine), palette);
  out.reserve(kHeaderSize + indexes.size() / 4 + 769);

  Bytes line(bytesPerLine, 0);  // the padding byte, when there is one, stays 0
  for (int y = 0; y < image.height; ++y) {
    if (indexed) {
      std::copy_n(indexes.begin() + static_cast<std::ptrdiff_t>(y * width), width, line.begin());
      encodeLine(line.data(), bytesPerLine, out);
      continue;
    }
    const std::uint8_t* row = image.pixel(0, y);
    for (int plane = 0; plane < planes; ++plane) {
      for (std::size_t x = 0; x < width; ++x) line[x] = row[4 * x + plane];
      encodeLine(line.data(), bytesPerLine, out);
    }
  }
  if (indexed) {
    out.push_back(0x0C);
    for (int i = 0; i < 256; ++i) {
      const Rgb c = i < static_cast<int>(palette.size()) ? palette[i] : Rgb{};
      out.insert(out.end(), {c.r, c.g, c.b});
    }
  }
  return out;
}

}  // namespace qb
