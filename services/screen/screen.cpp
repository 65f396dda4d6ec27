// The 25x80 text screen of cells.
#include "services/screen/screen.h"

#include <algorithm>
#include <cassert>

namespace qb {

// Keeps the screen as one vector of cells, row after row, and draws on it. Rectangles and texts
// are cut to the screen before any cell is touched, because the cell accessors only assert their
// ranges. Drawing that passes the early returns raises version_, even where no cell changed, and
// Ui::present compares that number to decide whether to show the screen again.
TextScreen::TextScreen() : cells_(static_cast<std::size_t>(Rows * Cols)) {}

const Cell& TextScreen::at(int row, int col) const {
  assert(row >= 1 && row <= Rows && col >= 1 && col <= Cols);
  return cells_[static_cast<std::size_t>((row - 1) * Cols + (col - 1))];
}

Cell& TextScreen::cell(int row, int col) {
  assert(row >= 1 && row <= Rows && col >= 1 && col <= Cols);
  return cells_[static_cast<std::size_t>((row - 1) * Cols + (col - 1))];
}

Cell* TextScreen::line(int row) {
  assert(row >= 1 && row <= Rows);
  return cells_.data() + static_cast<std::size_t>(row - 1) * Cols;
}

namespace {
// Of a text of n characters written from column `col`, the characters [firstOnScreen,
// endOnScreen) fall on the screen's columns 1..Cols.
std::size_t firstOnScreen(int col, std::size_t n) {
  // The characters left of column 1 are skipped: a text at column -2 loses 1 - (-2) = 3 of them,
  // for columns -2, -1 and 0.
  return col >= 1 ? 0 : std::min(n, static_cast<std::size_t>(1 - static_cast<std::int64_t>(col)));
}
std::size_t endOnScreen(int col, std::size_t n) {
  // At column 78 there is room for 80 - 78 + 1 = 3 characters. Columns past 80 are answered first,
  // since a negative room would become a huge unsigned count.
  return col > TextScreen::Cols ? 0
                                : std::min(n, static_cast<std::size_t>(TextScreen::Cols - col + 1));
}

// Rows 24 to 28 become rows 24 and 25. A rectangle wholly off the screen gets a size of 0, which
// puts bottom() or right() before its start, so a loop over it does not run.
Rect clipped(Rect r) {
  int top = std::max(r.row, 1), left = std::max(r.col, 1);
  int bottom = std::min(r.bottom(), TextScreen::Rows),
      right = std::min(r.right(), TextScreen::Cols);
  return {top, left, std::max(0, bottom - top + 1), std::max(0, right - left + 1)};
}
}  // namespace

void TextScreen::blank(Rect r) {
  r = clipped(r);
  for (int i = r.row; i <= r.bottom(); ++i)
    for (int j = r.col; j <= r.right(); ++j) {
      Cell& c = cell(i, j);
      c.ch = ' ';
      if (override_) c.colour = *override_;
    }
  ++version_;
}

void TextScreen::colourRect(Rect r, Colour colour) {
  r = clipped(r);
  for (int i = r.row; i <= r.bottom(); ++i)
    for (int j = r.col; j <= r.right(); ++j) cell(i, j).colour = colour;
  ++version_;
}

void TextScreen::show(int row, int col, std::string_view text) {
  if (row < 1 || row > Rows) return;
  Cell* l = line(row);
  // Here i counts characters of the text, not columns: at column -2 it starts at 3, and l[-2 - 1 +
  // 3] is the cell of column 1.
  for (std::size_t i = firstOnScreen(col, text.size()); i < endOnScreen(col, text.size()); ++i) {
    Cell& x = l[col - 1 + static_cast<int>(i)];
    x.ch = static_cast<std::uint8_t>(text[i]);
    if (override_) x.colour = *override_;
  }
  // The area is noted as it was asked for, not as clipped. A row off the screen returns earlier
  // and leaves the last area standing; write() never changes it.
  drawn = {row, col, static_cast<int>(text.size())};
  ++version_;
}

void TextScreen::write(int row, int col, std::string_view text, Colour colour) {
  if (row < 1 || row > Rows) return;
  Cell* l = line(row);
  const std::size_t end = endOnScreen(col, text.size());
  for (std::size_t i = firstOnScreen(col, text.size()); i < end; ++i)
    if (text[i] != '\0')
      l[col - 1 + static_cast<int>(i)] = {static_cast<std::uint8_t>(text[i]), colour};
  ++version_;
}

void TextScreen::fill(Rect r, Cell c) {
  r = clipped(r);
  for (int i = r.row; i <= r.bottom(); ++i) std::fill_n(line(i) + (r.col - 1), r.cols, c);
  ++version_;
}

void TextScreen::put(int row, int col, Cell c) {
  if (row < 1 || row > Rows || col < 1 || col > Cols) return;
  cell(row, col) = c;
  ++version_;
}

void TextScreen::scroll(Rect r, int n) {
  r = clipped(r);
  if (r.rows == 0 || r.cols == 0 || n == 0) return;
  // Scrolling by the rectangle's height or more copies nothing and blanks every row.
  int count = std::min(std::abs(n), r.rows);
  auto copyRow = [&](int to, int from) {
    for (int j = r.col; j <= r.right(); ++j) cell(to, j) = cell(from, j);
  };
  auto blankRow = [&](int row) {
    for (int j = r.col; j <= r.right(); ++j) cell(row, j).ch = ' ';
  };
  if (n > 0) {
    // Copying starts at the edge the rows move towards, so each row is read before it is
    // overwritten. Rows 5-9 scrolled up by 2: rows 5, 6 and 7 take 7, 8 and 9, then 8 and 9 are
    // blanked. Scrolling down runs the other way for the same reason.
    for (int i = r.row; i + count <= r.bottom(); ++i) copyRow(i, i + count);
    for (int i = r.bottom() - count + 1; i <= r.bottom(); ++i) blankRow(i);
  } else {
    for (int i = r.bottom(); i - count >= r.row; --i) copyRow(i, i - count);
    for (int i = r.row; i < r.row + count; ++i) blankRow(i);
  }
  ++version_;
}

std::vector<Cell> TextScreen::save(Rect r) const {
  r = clipped(r);
  std::vector<Cell> out;
  out.reserve(static_cast<std::size_t>(r.rows * r.cols));
  for (int i = r.row; i <= r.bottom(); ++i) {
    const Cell* from = &at(i, r.col);
    out.insert(out.end(), from, from + r.cols);
  }
  return out;
}

void TextScreen::restore(Rect r, const std::vector<Cell>& cells) {
  r = clipped(r);
  // The cells must come from a rectangle that clips to the same size, since they are laid back row
  // by row, r.cols at a time.
  assert(cells.size() == static_cast<std::size_t>(r.rows * r.cols));
  auto from = cells.begin();
  for (int i = r.row; i <= r.bottom(); ++i, from += r.cols)
    std::copy(from, from + r.cols, &cell(i, r.col));
  ++version_;
}

}  // namespace qb
