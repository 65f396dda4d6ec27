// Bitmap character sets of the graphics driver: the text file format they are kept in, its
// parser, and drawing CP437 text with them into an image.
//
// File format (one character set per file, named "<NAME>.FNT", e.g. SMALL.FNT):
//   ; a comment line (only where a header or "char" line may stand)
//   QBFONT <width> <height>        the first line that is not blank or a comment; cell size in
//                                  pixels, width 1-16, height 1-32
//   char <code> [label]            a glyph for the CP437 code 0-255 (decimal); the label, such
//                                  as the character itself, is for the reader and is ignored
//   <height rows of exactly width characters: '#' a set pixel, '.' a clear one>
// Each code appears at most once. Codes without a glyph draw as blank cells. The cell includes
// the spacing between characters: text is drawn cell after cell with no extra gap.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/base/image.h"

namespace qb {

struct Font {
  int width = 0;   // cell width in pixels
  int height = 0;  // cell height in pixels
  // Invariant: each entry is empty (no glyph for that code) or holds width * height bytes,
  // row by row, each 0 (clear) or 1 (set).
  std::array<std::vector<std::uint8_t>, 256> glyphs;

  bool has(std::uint8_t code) const { return !glyphs[code].empty(); }
  bool pixel(std::uint8_t code, int x, int y) const {
    return has(code) && glyphs[code][static_cast<std::size_t>(y) * width + x] != 0;
  }
};

inline constexpr int MaxFontWidth = 16;
inline constexpr int MaxFontHeight = 32;

// Parses a character set file. On failure: nullopt, and *error (when given) names the line and
// the fault.
std::optional<Font> parseFont(std::string_view text, std::string* error = nullptr);

// The file name that holds the character set `name`: the name upper-cased plus ".FNT". Only
// plain names of 1-8 letters, digits, '_' or '-' are accepted, so that a command can never
// name a file outside the character set directory.
std::optional<std::string> charsetFileName(std::string_view name);

// Width in pixels of a text drawn at an integer magnification.
int textWidth(const Font& font, std::string_view cp437, int scale);

// Draws the text with its top-left corner at pixel (x, y), each glyph pixel as a scale x scale
// square in the colour given. Only set pixels are drawn; whatever lies under the clear ones
// stays. Clipped to the image. Returns whether any pixel was drawn.
bool drawText(Image& image, const Font& font, int x, int y, std::string_view cp437, int scale,
              Rgb colour);

}  // namespace qb
