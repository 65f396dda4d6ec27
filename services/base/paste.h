// Pasted text: how a paste travels with the keys from the terminal to the field being edited,
// in its place among them, as characters that never act as keys.
#pragma once

#include <cstdint>

#include "services/base/keys.h"

namespace qb::paste {

// Each character of a paste is a code of a range that no key (and no mouse event) has: First
// plus its code-page-437 code, 32-255, or First itself for a character the code page lacks. End
// follows the paste's last character. The screen services type the characters into the field
// being edited, as characters only, or drop them: no procedure ever reads one, and the current
// key code is never one.
inline constexpr KeyCode First = 0xE000;
inline constexpr KeyCode Last = 0xE0FF;
inline constexpr KeyCode End = 0xE100;
inline constexpr KeyCode Unmappable = First;

// Whether the code is a pasted character or a paste's end.
constexpr bool is(KeyCode k) {
  return k >= First && k <= End;
}

constexpr bool isChar(KeyCode k) {
  return k >= First && k <= Last;
}

// Precondition: c is 32-255, or 0 for a character the code page lacks.
constexpr KeyCode code(std::uint8_t c) {
  return static_cast<KeyCode>(First + c);
}

// The pasted character's code-page-437 code; 0 for one the code page lacks.
// Precondition: isChar(k).
constexpr std::uint8_t character(KeyCode k) {
  return static_cast<std::uint8_t>(k - First);
}

}  // namespace qb::paste
