// The 25x80 text screen of cells, each a code-page-437 character and a colour: the single source
// of truth for what the terminal shows, with the direct output services that draw on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qb {

// A colour byte: foreground 0-15 in the low nibble, background 0-7 in the high one.
using Colour = std::uint8_t;

namespace colour {
enum : std::uint8_t {
  Black,
  Blue,
  Green,
  Cyan,
  Red,
  Magenta,
  Brown,
  LightGray,
  DarkGray,
  LightBlue,
  LightGreen,
  LightCyan,
  LightRed,
  LightMagenta,
  Yellow,
  White
};
constexpr Colour of(int fg, int bg) {
  return static_cast<Colour>((fg & 15) | ((bg & 7) << 4));
}
constexpr int fg(Colour c) {
  return c & 15;
}
constexpr int bg(Colour c) {
  return (c >> 4) & 7;
}
// Foreground and background swapped, the new background keeping only the lower eight colours.
constexpr Colour reverse(Colour c) {
  return of(bg(c), fg(c) & 7);
}
// The bright form of a window colour, used for the forms' message lines: dark gray on its
// background.
constexpr Colour bright(Colour window) {
  return of(DarkGray, bg(window));
}
}  // namespace colour

struct Cell {
  std::uint8_t ch = ' ';
  Colour colour = colour::of(colour::LightGray, colour::Black);
  friend bool operator==(const Cell&, const Cell&) = default;
};

// A rectangle of the screen, 1-based.
struct Rect {
  int row = 1, col = 1, rows = 0, cols = 0;
  int bottom() const { return row + rows - 1; }
  int right() const { return col + cols - 1; }
  bool contains(int r, int c) const {
    return r >= row && r <= bottom() && c >= col && c <= right();
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The cursor's shape tells how typing acts: an underline where it replaces the character under
// the cursor (overwrite, the PC's usual cursor), a bar where it inserts.
enum class CursorShape : std::uint8_t { Underline, Bar };

struct Cursor {
  int row = 1, col = 1;
  bool visible = false;
  CursorShape shape = CursorShape::Underline;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

// The area drawn last (row, column, width), by which a window without a position is placed.
struct DrawnArea {
  int row = 1, col = 1, width = 0;
};

class TextScreen {
 public:
  static constexpr int Rows = 25;
  static constexpr int Cols = 80;
  static constexpr Rect Whole{1, 1, Rows, Cols};

  TextScreen();

  // Precondition: 1 <= row <= 25, 1 <= col <= 80.
  const Cell& at(int row, int col) const;

  // The colour override: while set, the direct services draw in it; otherwise text keeps the
  // colours of the cells it is written on.
  void setColour(Colour c) { override_ = c; }
  void cancelColour() { override_.reset(); }
  std::optional<Colour> colourOverride() const { return override_; }

  // Direct services. Output is clipped at the screen's edges.
  void blank(Rect r);                                  // blanks; override colour if set
  void colourRect(Rect r, Colour c);                   // colours, characters kept
  void show(int row, int col, std::string_view text);  // CP437 text; notes the drawn area
  // n > 0 scrolls up (a blank row opens at the bottom), n < 0 down. Cells move with their colours;
  // the opened rows are blanks in the colours the rows there had.
  void scroll(Rect r, int n);
  Colour cellColour(int row, int col) const { return at(row, col).colour; }

  // Writes text in the given colour; '\0' leaves the cell under it unchanged. For screen drawing.
  void write(int row, int col, std::string_view text, Colour c);
  void put(int row, int col, Cell cell);
  void fill(Rect r, Cell cell);  // every cell of r on the screen becomes `cell`

  std::vector<Cell> save(Rect r) const;
  void restore(Rect r, const std::vector<Cell>& cells);

  Cursor cursor;
  DrawnArea drawn;

  // Bumped by every change of a cell or of the cursor: the terminal presents only when it moved.
  std::uint64_t version() const { return version_; }
  void touch() { ++version_; }

 private:
  Cell& cell(int row, int col);
  Cell* line(int row);  // the cells of the row from column 1

  std::vector<Cell> cells_;
  std::optional<Colour> override_;
  std::uint64_t version_ = 0;
};

}  // namespace qb
