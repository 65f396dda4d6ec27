// An RGBA picture in memory: what the PCX decoder produces and the graphics display holds.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qb {

// A colour of 8 bits per channel.
struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

struct Image {
  int width = 0;
  int height = 0;
  // Invariant: rgba.size() == width * height * 4, rows top to bottom, 8 bits per channel.
  std::vector<std::uint8_t> rgba;

  Image() = default;
  // Every pixel transparent black.
  Image(int w, int h) : width(w), height(h), rgba(static_cast<std::size_t>(w) * h * 4, 0) {}
  bool empty() const { return width == 0 || height == 0; }
  std::uint8_t* pixel(int x, int y) { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
  const std::uint8_t* pixel(int x, int y) const {
    return &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
  }
  // The colour of pixel (x, y), without its opacity. Precondition: (x, y) inside the image.
  Rgb colour(int x, int y) const {
    const std::uint8_t* p = pixel(x, y);
    return {p[0], p[1], p[2]};
  }
  // Sets pixel (x, y) to colour c with opacity `alpha` (255 opaque, 0 transparent): every pixel
  // write of the decoders, the graphics driver and the presenter goes through here.
  // Precondition: (x, y) inside the image.
  void set(int x, int y, Rgb c, std::uint8_t alpha = 255) {
    assert(x >= 0 && x < width && y >= 0 && y < height);
    const std::uint8_t p[4] = {c.r, c.g, c.b, alpha};
    std::memcpy(pixel(x, y), p, 4);  // one 4-byte store
  }
  // Sets every pixel to the opaque colour c.
  void fill(Rgb c) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) set(x, y, c);
  }
};

// Paints every pixel from (x, y) to the end of the image opaque black: the rest of row y from
// column x, then every row below. One pixel is written and then copied over twice the length
// each time, so that a large picture costs a few block copies and no loop over its pixels.
inline void paintBlackFrom(Image& image, int x, int y) {
  assert(x >= 0 && x <= image.width && y >= 0 && y <= image.height);
  const std::size_t from = (static_cast<std::size_t>(y) * image.width + x) * 4;
  if (from >= image.rgba.size()) return;
  std::uint8_t* p = image.rgba.data() + from;
  const std::size_t n = image.rgba.size() - from;
  static constexpr std::uint8_t Black[4] = {0, 0, 0, 255};
  std::memcpy(p, Black, 4);
  for (std::size_t done = 4; done < n; done *= 2)
    std::memcpy(p + done, p, std::min(done, n - done));
}

// A text drawn on a picture, kept beside its pixels so that a terminal that shows the picture in
// coarse block symbols can show the text as readable text over it.
struct Caption {
  int left = 0, top = 0;  // the drawn text's box, in the picture's pixels
  int width = 0, height = 0;
  std::string text;  // code page 437
  int band = 0;      // the pixels of band drawn around the box on every side, behind the text
  friend bool operator==(const Caption&, const Caption&) = default;
};

}  // namespace qb
