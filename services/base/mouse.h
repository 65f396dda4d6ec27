// Mouse events: a click or a turn of the wheel on a cell of the 25x80 screen, and how they travel
// with the keys from the terminal to the screen services.
#pragma once

#include <cstdint>

#include "services/base/keys.h"

namespace qb::mouse {

enum class Kind : std::uint8_t {
  Press,      // the left button pressed
  WheelUp,    // the wheel turned away from the user
  WheelDown,  // the wheel turned towards the user
};

struct Event {
  Kind kind = Kind::Press;
  int row = 1, col = 1;  // the screen cell, 1-based
  friend bool operator==(const Event&, const Event&) = default;
};

// The screen's size in cells (the text screen's, TextScreen::Rows and Cols).
inline constexpr int Rows = 25, Cols = 80;

// A mouse event travels in the key stream, so that it keeps its place among the keys, as a code
// of a range that no key has (the keys' codes end below 0x1000): the kind in bits 11-12, the cell
// (row - 1) * 80 + (col - 1) in bits 0-10. The screen services turn each into the key it acts as,
// or drop it: no procedure ever reads one, and the current key code is never one.
inline constexpr KeyCode First = 0xC000;
inline constexpr KeyCode Last = 0xDFFF;

constexpr bool is(KeyCode k) {
  return k >= First && k <= Last;
}

// Precondition: the cell is on the screen.
constexpr KeyCode code(Event e) {
  return static_cast<KeyCode>(First | (static_cast<int>(e.kind) << 11) |
                              ((e.row - 1) * Cols + (e.col - 1)));
}

// Precondition: is(k).
constexpr Event event(KeyCode k) {
  const int cell = k & 0x7FF;
  return {static_cast<Kind>((k >> 11) & 3), cell / Cols + 1, cell % Cols + 1};
}

// Whether the setting QUELLBASE_MOUSE (null when unset) lets the program take the mouse: every
// value but "off" does.
bool wanted(const char* setting);

// Two presses on one cell within this many hundredths of a second make a double click.
inline constexpr int DoubleClick = 50;

}  // namespace qb::mouse
