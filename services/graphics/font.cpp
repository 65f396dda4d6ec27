// Character set files of the graphics driver: parsing the text format and drawing text.
#include "services/graphics/font.h"

#include <algorithm>
#include <cassert>
#include <charconv>

#include "services/base/cp437.h"

namespace qb {

namespace {

bool isBlankLine(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// Dropping the carriage return lets files with CRLF line ends parse like those with plain
// newlines.
std::string_view trimRight(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

// Splits off the next blank-separated word.
std::string_view nextWord(std::string_view& s) {
  // The word is removed from s, so successive calls walk along the line. An empty result means
  // nothing is left, which parseFont uses both to detect a missing number and to refuse extra
  // words in the header.
  std::size_t start = s.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    s = {};
    return {};
  }
  s.remove_prefix(start);
  std::size_t end = s.find_first_of(" \t");
  std::string_view word = s.substr(0, end);
  s.remove_prefix(end == std::string_view::npos ? s.size() : end);
  return word;
}

std::optional<int> parseInt(std::string_view word, int lo, int hi) {
  int value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The whole word must be digits, with an optional minus: "12x" is refused, and so is an empty
  // word, for which from_chars reports an error.
  if (ec != std::errc{} || end != word.data() + word.size() || value < lo || value > hi) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

// Reads line by line in three states: before the header, between glyphs, and inside a glyph, whose
// rows must follow its char line directly. The first error ends parsing, and its text is stored
// only when error is not null.
std::optional<Font> parseFont(std::string_view text, std::string* error) {
  Font font;
  int lineNo = 0;
  auto fail = [&](const std::string& why) -> std::optional<Font> {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return std::nullopt;
  };

  bool haveHeader = false;
  int glyph = -1;    // the code whose rows are being read, or -1
  int rowsRead = 0;  // rows of that glyph read so far
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = trimRight(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++lineNo;

    // This comes before the skipping of blank and ';' lines, so neither may stand between the rows
    // of a glyph; there they fail as bad rows.
    if (glyph >= 0) {  // a bitmap row
      if (static_cast<int>(line.size()) != font.width) {
        return fail("a row of char " + std::to_string(glyph) + " must have " +
                    std::to_string(font.width) + " characters");
      }
      for (int x = 0; x < font.width; ++x) {
        char c = line[x];
        if (c != '#' && c != '.') return fail("a row may hold only '#' and '.'");
        // Pixels are stored row by row: in a font 8 wide, column 3 of row 2 is entry 2 * 8 + 3 =
        // 19.
        font.glyphs[glyph][static_cast<std::size_t>(rowsRead) * font.width + x] = c == '#';
      }
      if (++rowsRead == font.height) glyph = -1;
      continue;
    }

    if (isBlankLine(line) || line.front() == ';') continue;
    std::string_view rest = line;
    std::string_view keyword = nextWord(rest);
    if (!haveHeader) {
      if (keyword != "QBFONT") return fail("the file must start with QBFONT <width> <height>");
      auto w = parseInt(nextWord(rest), 1, MaxFontWidth);
      auto h = parseInt(nextWord(rest), 1, MaxFontHeight);
      if (!w || !h || !nextWord(rest).empty()) return fail("bad cell size");
      font.width = *w;
      font.height = *h;
      haveHeader = true;
      continue;
    }
    if (keyword != "char") return fail("expected char <code>");
    auto code = parseInt(nextWord(rest), 0, 255);
    if (!code) return fail("a char code must be 0-255");
    // Relies on the glyph's storage being filled as soon as its char line is accepted, so a
    // repeated code is caught here.
    if (font.has(static_cast<std::uint8_t>(*code))) {
      return fail("char " + std::to_string(*code) + " appears twice");
    }
    // Sized before any row is read, so that the row code can write by index; an 8 x 16 glyph gets
    // 128 entries, all unset at first.
    font.glyphs[*code].assign(static_cast<std::size_t>(font.width) * font.height, 0);
    glyph = *code;
    rowsRead = 0;
  }
  ++lineNo;
  if (!haveHeader) return fail("no QBFONT header");
  if (glyph >= 0) return fail("char " + std::to_string(glyph) + " has too few rows");
  return font;
}

// Only ASCII letters, digits, '_' and '-' pass, so the name can't contain a path separator or an
// extension of its own. "cga" becomes "CGA.FNT".
std::optional<std::string> charsetFileName(std::string_view name) {
  if (name.empty() || name.size() > 8) return std::nullopt;
  std::string file;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return std::nullopt;
    file += cp437::asciiUpper(c);
  }
  return file + ".FNT";
}

// Characters without a glyph count too, as drawText leaves their cells empty but still moves on.
// Three characters of a font 8 wide at scale 2 take 48 pixels.
int textWidth(const Font& font, std::string_view cp437, int scale) {
  return static_cast<int>(cp437.size()) * font.width * scale;
}

// Only set glyph pixels are painted, so the background shows through. The result is true when at
// least one pixel fell inside the image.
bool drawText(Image& image, const Font& font, int x, int y, std::string_view cp437, int scale,
              Rgb colour) {
  assert(scale >= 1);
  assert(image.rgba.size() == static_cast<std::size_t>(image.width) * image.height * 4);
  bool drawn = false;
  for (std::size_t i = 0; i < cp437.size(); ++i) {
    auto code = static_cast<std::uint8_t>(cp437[i]);
    if (!font.has(code)) continue;
    // The position comes from the index, not from a running total, so a skipped character still
    // keeps its cell.
    long cellX = x + static_cast<long>(i) * font.width * scale;
    // Cells only move to the right, so once one starts past the right edge, none of the later ones
    // can be visible.
    if (cellX >= image.width) break;
    for (int gy = 0; gy < font.height; ++gy) {
      for (int gx = 0; gx < font.width; ++gx) {
        if (!font.pixel(code, gx, gy)) continue;
        // Each glyph pixel becomes a scale x scale block cut to the image: at scale 3 in a cell
        // starting at 10, gx 2 covers columns 16 to 18. A block wholly outside leaves an empty
        // range, so the loops below do nothing.
        long x0 = std::max<long>(0, cellX + static_cast<long>(gx) * scale);
        long x1 = std::min<long>(image.width, cellX + static_cast<long>(gx + 1) * scale);
        long y0 = std::max<long>(0, y + static_cast<long>(gy) * scale);
        long y1 = std::min<long>(image.height, y + static_cast<long>(gy + 1) * scale);
        for (long py = y0; py < y1; ++py) {
          for (long px = x0; px < x1; ++px) {
            image.set(static_cast<int>(px), static_cast<int>(py), colour);
            drawn = true;
          }
        }
      }
    }
  }
  return drawn;
}

}  // namespace qb
