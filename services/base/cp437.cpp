// Code page 437 to Unicode and back.
#include "services/base/cp437.h"

#include <array>

namespace qb::cp437 {

namespace {

// Builds the table in four ranges: the control codes' pictures, ASCII as itself, 127 apart, and
// the upper half from its own list, where index 0 is code 128.
constexpr std::array<char32_t, 256> makeGlyphs() {
  std::array<char32_t, 256> t{};
  constexpr char32_t low[32] = {0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                                0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                                0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                                0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
  constexpr char32_t high[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
      0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
      0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
      0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
      0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
      0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
      0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
      0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
      0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
      0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
      0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
      0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
  for (int i = 0; i < 32; ++i) t[static_cast<std::size_t>(i)] = low[i];
  for (int i = 32; i < 127; ++i) t[static_cast<std::size_t>(i)] = static_cast<char32_t>(i);
  // Code 127 has a picture of its own, so it is left out of the ASCII loop above.
  t[127] = 0x2302;
  for (int i = 0; i < 128; ++i) t[static_cast<std::size_t>(128 + i)] = high[i];
  return t;
}

constexpr std::array<char32_t, 256> Glyphs = makeGlyphs();

// The code of each character of the Basic Multilingual Plane, where every glyph lies: 0 for one
// that code page 437 lacks (code 0's glyph, the blank, is code 32's too). A table rather than a
// search: every text a screen shows passes through it.
constexpr std::array<std::uint8_t, 0x10000> makeCodes() {
  // Zero-filled first: an entry that no glyph claims stays 0, which code() reads as missing.
  std::array<std::uint8_t, 0x10000> t{};
  for (int i = 1; i < 256; ++i)
    t[static_cast<std::size_t>(Glyphs[static_cast<std::size_t>(i)])] = static_cast<std::uint8_t>(i);
  return t;
}

constexpr std::array<std::uint8_t, 0x10000> Codes = makeCodes();

}  // namespace

char32_t glyph(std::uint8_t c) {
  return Glyphs[c];
}

std::optional<std::uint8_t> code(char32_t c) {
  // This comes before the table, which knows codes 1 to 31 and 127 only by their pictures: U+0001
  // gives 1 here, and U+263A gives 1 through the table.
  if (c < 0x80) return static_cast<std::uint8_t>(c);  // ASCII and the controls are themselves
  // The size test must come first, as characters beyond U+FFFF lie outside the table.
  if (c >= Codes.size() || Codes[c] == 0) return std::nullopt;
  return Codes[c];
}

std::string asciiUpper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = asciiUpper(c);
  return r;
}

bool asciiEqualNoCase(std::string_view a, std::string_view b) {
  // Folding maps byte to byte and never changes a length, so texts of different lengths cannot
  // match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  return true;
}

// The lead byte carries the length and the top bits, and each following byte six more: U+2502
// becomes E2 94 82. The value is not checked here, so the caller must pass a valid code point.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The lead byte gives the length and the first bits, the following bytes are shifted in, and the
// value is checked last. Only the first character is read; the rest of s may be anything.
std::optional<Decoded> decodeUtf8(std::string_view s) {
  if (s.empty()) return std::nullopt;
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t len;
  char32_t c;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    c = b0 & 0x07;
  } else {
    // 0x80 to 0xBF only continue a character, and 0xF8 and up begin none.
    return std::nullopt;
  }
  if (s.size() < len) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // For C3 A9, c starts as 3 and becomes 3 * 64 + 0x29 = 0xE9.
    c = (c << 6) | (b & 0x3F);
  }
  // The smallest value that needs each length, indexed by the length; entries 0 and 1 are not
  // used.
  static constexpr char32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses a value written longer than needed (C0 80 would give 0), one past the end of Unicode,
  // and the surrogates, which are no characters.
  if (c < minimum[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return Decoded{c, len};
}

std::string toUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto b = static_cast<std::uint8_t>(ch);
    // Code 0 shares the blank's glyph and would come back as 32, so it is written as U+0000, which
    // code() returns as 0.
    appendUtf8(out, b == 0 ? char32_t{0} : Glyphs[b]);
  }
  return out;
}

std::string fromUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::string_view rest = s;
  while (!rest.empty()) {
    // A run of ASCII (and control) bytes is itself: copied at once.
    std::size_t ascii = 0;
    while (ascii < rest.size() && static_cast<unsigned char>(rest[ascii]) < 0x80) ++ascii;
    out.append(rest.data(), ascii);
    rest.remove_prefix(ascii);
    if (rest.empty()) break;
    auto d = decodeUtf8(rest);
    // One bad sequence decides for the whole text: what was converted so far is dropped and s
    // returned as it came, so the two encodings are never mixed in one result.
    if (!d) return std::string(s);  // not UTF-8: the bytes are CP437 already
    auto c = code(d->c);
    // A character of several bytes becomes one byte either way: the three bytes E2 94 82 become
    // 0xB3, and the euro sign, which has no code, a single '?'.
    out += c ? static_cast<char>(*c) : '?';
    rest.remove_prefix(d->length);
  }
  return out;
}

}  // namespace qb::cp437
