// Code page 437: the character set of the screen cells and the record buffers, and its mapping
// to and from Unicode for the terminal, the source code's screen texts and the stored columns.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace qb::cp437 {

// The glyph a code shows on screen. Control codes have glyphs too (1 is U+263A), so no byte of
// data ever reaches the terminal as a control sequence; code 0 shows as a blank.
char32_t glyph(std::uint8_t code);
// The code for a Unicode character: its glyph, or for U+0000-U+001F and U+007F the control code
// itself. None when code page 437 has no such character.
std::optional<std::uint8_t> code(char32_t c);

// CP437 bytes as UTF-8: each byte as its glyph, except 0, which stays U+0000. Lossless.
std::string toUtf8(std::string_view cp437);
// UTF-8 text as CP437 bytes; a character that code page 437 lacks becomes '?'. Text that is not
// valid UTF-8 is taken as CP437 bytes unchanged.
std::string fromUtf8(std::string_view utf8);

// Decodes one UTF-8 character at the start of s: the code point and its length in bytes, or
// nullopt when s does not start with a complete, valid character.
struct Decoded {
  char32_t c;
  std::size_t length;
};
std::optional<Decoded> decodeUtf8(std::string_view s);
void appendUtf8(std::string& out, char32_t c);

// Whether every byte of s is below 0x80 (ASCII, the controls included): such text is the same
// bytes in UTF-8. Eight bytes at a time, since it runs on every text column read.
inline bool isAscii(std::string_view s) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    high |= w;
  }
  for (; i < s.size(); ++i) high |= static_cast<unsigned char>(s[i]);
  return (high & 0x8080808080808080u) == 0;
}

// Upper case for the letters a-z alone, whatever the locale (std::toupper follows the locale,
// and a Turkish one leaves i alone); every other byte, code page 437's accented letters among
// them, stays as it is. The one fold of the keys, help topics, DOS paths, fields and commands.
constexpr char asciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string asciiUpper(std::string_view s);
// Whether a and b are equal once both are upper-cased that way.
bool asciiEqualNoCase(std::string_view a, std::string_view b);

}  // namespace qb::cp437
