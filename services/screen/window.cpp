// Windows opened from screen tables: placement, drawing, restoring what they covered, and the
// field display and update services.
#include <algorithm>
#include <cassert>

#include "services/base/cp437.h"
#include "services/screen/ui.h"

namespace qb {

Rect Window::place(int rows, int cols, DrawnArea last) {
  constexpr int H = TextScreen::Rows, W = TextScreen::Cols;
  int top;
  if (last.row + rows <= H) {
    top = last.row + 1;  // below the area
  } else if (last.row - rows >= 1) {
    top = last.row - rows;  // ending on the row above it
  } else {
    top = 1 + (H - rows) / 2;
  }
  int left;
  if (last.col + last.width + cols - 1 <= W) {
    left = last.col + last.width;  // right of the area
  } else if (cols > last.col) {
    left = 1 + (W - cols) / 2;
  } else {
    left = last.col - cols + 1;  // ending in the area's column
  }
  return {std::max(1, top), std::max(1, left), rows, cols};
}

Window::Window(Ui& ui, ScreenTable table) : ui_(ui), table_(std::move(table)) {
  TextScreen& s = ui_.screen();
  if (table_.top && table_.left) {
    rect_ = {*table_.top, *table_.left, table_.rows, table_.cols};
  } else {
    rect_ = place(table_.rows, table_.cols, s.drawn);
  }
  under_ = s.save(rect_);
  cursorUnder_ = s.cursor;
  state_.resize(table_.fields.size());
  ui_.push(this);
  draw();
}

Window::~Window() {
  TextScreen& s = ui_.screen();
  s.restore(rect_, under_);
  s.cursor = cursorUnder_;
  s.touch();
  ui_.pop(this);
}

const Field& Window::f(int n) const {
  assert(n >= 1 && n <= fields());
  return table_.fields[static_cast<std::size_t>(n - 1)];
}

void Window::draw() {
  TextScreen& s = ui_.screen();
  for (const ColourArea& a : table_.areas)
    s.fill({screenRow(a.row), screenCol(a.col), a.rows, a.cols}, {' ', a.colour});
  for (const ScreenText& t : table_.texts) {
    int row = screenRow(t.row), col = screenCol(t.col);
    s.write(row, col, toScreenText(t.text), s.cellColour(row, col));
  }
  for (int n = 1; n <= fields(); ++n) {
    const Field& fd = f(n);
    state_[static_cast<std::size_t>(n - 1)].colour =
        fd.colour ? *fd.colour : s.cellColour(screenRow(fd.row), screenCol(fd.col));
  }
  display();
}

Colour Window::fieldColour(int n) const {
  return state_[static_cast<std::size_t>(n - 1)].colour;
}

void Window::display() {
  for (int n = 1; n <= fields(); ++n) display(n);
  for (int n = 1; n <= static_cast<int>(table_.shown.size()); ++n) displayShown(n);
}

void Window::display(int n) {
  const Field& fd = f(n);
  TextScreen& s = ui_.screen();
  Colour c = fieldColour(n);
  switch (fd.kind) {
    case FieldKind::Entry:
      if (fd.picture.none() || fd.var.none()) return;
      s.write(screenRow(fd.row), screenCol(fd.col), shownText(n), c);
      return;
    case FieldKind::TextBox: {
      const std::string t = shownText(n);
      for (int line = 0; line < fd.height; ++line)
        s.write(
            screenRow(fd.row + line), screenCol(fd.col),
            t.substr(static_cast<std::size_t>(line * fd.width), static_cast<std::size_t>(fd.width)),
            c);
      return;
    }
    case FieldKind::Menu:
      for (const MenuItem& item : fd.items)
        s.write(screenRow(item.row), screenCol(item.col), toScreenText(item.text), c);
      return;
    case FieldKind::Placeholder:
    case FieldKind::List:
    case FieldKind::Pause:
      return;
  }
}

void Window::displayShown(int n) {
  assert(n >= 1 && n <= static_cast<int>(table_.shown.size()));
  const ShownVar& v = table_.shown[static_cast<std::size_t>(n - 1)];
  TextScreen& s = ui_.screen();
  int row = screenRow(v.row), col = screenCol(v.col);
  s.write(row, col, formatVar(v.var, v.picture), v.colour ? *v.colour : s.cellColour(row, col));
}

std::string Window::fieldText(int n, int line) const {
  const Field& fd = f(n);
  std::string t;
  for (int i = 0; i < fd.width; ++i)
    t += static_cast<char>(ui_.screen().at(screenRow(fd.row + line), screenCol(fd.col + i)).ch);
  return t;
}

void Window::store(int n, std::string_view text) {
  const Field& fd = f(n);
  std::string t(text);
  if (fd.options.leftJustify) {
    // A text box is one value shown over its lines: the blanks at its start go from its first
    // line, whose text moves to the line's start; the other lines stay exactly as typed.
    const std::size_t head = fd.kind == FieldKind::TextBox
                                 ? std::min(t.size(), static_cast<std::size_t>(fd.width))
                                 : t.size();
    std::size_t b = t.find_first_not_of(' ');
    if (b == std::string::npos || b > head) b = head;
    t = t.substr(b, head - b) + std::string(b, ' ') + t.substr(head);
  }
  if (fd.var.kind == Var::Kind::Decimal) {
    fd.var.setWhole(parseNumber(fd.picture, t));
  } else {
    fd.var.setStr(t);
  }
}

std::string Window::shownText(int n) const {
  const Field& fd = f(n);
  if (fd.kind == FieldKind::TextBox) return std::string(fd.var.str());
  return formatVar(fd.var, fd.picture);
}

void Window::update() {
  for (int n = 1; n <= fields(); ++n) update(n);
}

void Window::update(int n) {
  const Field& fd = f(n);
  if (!fd.takesInput() || (fd.kind != FieldKind::Entry && fd.kind != FieldKind::TextBox)) return;
  std::string t;
  for (int line = 0; line < fd.height; ++line) t += fieldText(n, line);
  // A field that still shows its variable keeps it exactly: a number its picture cannot show
  // (asterisks) is not read back as 0, and text is not justified that the user did not touch.
  if (t == shownText(n)) return;
  store(n, t);
}

void Window::showRow(int n, int row) {
  const Field& fd = f(n);
  assert(fd.kind == FieldKind::List && row >= 1 && row <= fd.height);
  for (const RowField& rf : fd.rowFields)
    ui_.screen().write(screenRow(fd.row + row - 1), screenCol(rf.col),
                       formatVar(rf.var, rf.picture), fieldColour(n));
}

void Window::select(int n) {
  assert(n >= 0 && n <= fields());
  selected_ = std::clamp(n, 0, fields());
}

void Window::show(int row, int col, std::string_view cp437) {
  ui_.show(screenRow(row), screenCol(col), cp437);
}

void Window::show(int row, int col, std::string_view cp437, Picture picture) {
  ui_.show(screenRow(row), screenCol(col), cp437, picture);
}

void Window::blank(int row, int col, int rows, int cols) {
  ui_.blank({screenRow(row), screenCol(col), rows, cols});
}

void Window::scroll(int row, int col, int rows, int cols, int n) {
  ui_.scroll({screenRow(row), screenCol(col), rows, cols}, n);
}

Colour Window::cellColour(int row, int col) const {
  return ui_.cellColour(screenRow(row), screenCol(col));
}

void Window::placeCursor(int row, int col) {
  ui_.placeCursor(screenRow(row), screenCol(col));
}

std::string Window::helpTopicFor(int n) const {
  const Field& fd = f(n);
  if (!fd.help.empty()) return fd.help;
  // A screen without a topic of its own keeps the one in force when it opened: that of the
  // screen it was opened over, else the topic set for the program.
  for (auto it = ui_.windows_.rbegin(); it != ui_.windows_.rend(); ++it) {
    if (*it == this) {
      for (; it != ui_.windows_.rend(); ++it)
        if (!(*it)->table_.help.empty()) return (*it)->table_.help;
      break;
    }
  }
  return ui_.helpTopic();
}

}  // namespace qb
