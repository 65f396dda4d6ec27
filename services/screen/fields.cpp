// The field kinds: entry, text box, list bar, menu and pause. Each shows itself while it is the
// field being worked on, handles the keys of its kind, and stores its result when it ends.
#include <algorithm>
#include <cassert>

#include "services/base/cp437.h"
#include "services/screen/field_runner.h"

namespace qb {

namespace {

// ---- Entry ---------------------------------------------------------------------------------
// One line through a picture. The typing places are every position of a text or number picture
// and the digit places of a digit pattern, whose fixed characters stay where they are. The
// cursor stands on a place, or after the last one (End or typing in a full field): there typing
// is refused with a beep, and Backspace deletes the last character. Numbers and digit patterns
// are always typed over, whatever the insert mode: their digits fill the places from the left.
// A field left as it was found stores nothing, so that a value its picture cannot show (a number
// too wide, shown as asterisks) or text the justification would change is kept exactly.
// Invariant: text_.size() == width; 0 <= cur_ <= places_.size().
class EntryRunner final : public FieldRunner {
 public:
  using FieldRunner::FieldRunner;

  void arrive() override {
    const Field& fd = field();
    text_ = text(0);
    if (fd.picture.kind == Picture::Kind::Number) {
      // A number is typed from the left: its digits move to the front while it is edited.
      text_ = formatText(pic::text(fd.width), trim(text_));
    }
    original_ = text_;
    for (int i = 0; i < fd.width; ++i)
      if (isDigitPlace(fd.picture, i)) places_.push_back(i);
    assert(!places_.empty());
    cur_ = 0;
    cursorBefore_ = screen().cursor;
    draw();
  }

  Step key(KeyCode k) override {
    const int end = places();
    switch (k) {
      case key::Enter:
      case key::Down:
      case key::Tab:
        return Step::Forward;
      case key::Esc:
        if (text_ == original_) return Step::Back;
        text_ = original_;  // the first Esc undoes the changes to this field
        cur_ = 0;
        break;
      case key::Up:
      case key::ShiftTab:
        text_ = original_;
        return Step::Back;
      case key::Left:
        cur_ = std::max(0, cur_ - 1);
        break;
      case key::Right:
        cur_ = std::min(end, cur_ + 1);
        break;
      case key::Home:
        cur_ = 0;
        break;
      case key::End:
        cur_ = textEnd();
        break;
      case key::CtrlLeft:
        cur_ = wordStart(cur_ - 1);
        break;
      case key::CtrlRight:
        cur_ = nextWord();
        break;
      case key::Ins:
        ui().insertMode = !ui().insertMode;
        break;
      case key::CtrlHome:
        startEdit();
        for (int i = 0; i < end; ++i) at(i) = ' ';
        cur_ = 0;
        break;
      case key::CtrlEnd:
        startEdit();
        for (int i = cur_; i < end; ++i) at(i) = ' ';
        break;
      case key::Backspace:
        if (cur_ == 0) {
          ui().beep();
          break;
        }
        startEdit();
        --cur_;
        erase();
        break;
      case key::Del:
        if (cur_ == end) {  // nothing under the cursor
          ui().beep();
          break;
        }
        startEdit();
        erase();
        break;
      default:
        if (!key::isChar(k) || !type(static_cast<char>(k))) ui().beep();
        break;
    }
    draw();
    return Step::Continue;
  }

  // A pasted character is typed as the key of that character would type it.
  bool paste(std::uint8_t c) override {
    const bool typed = c >= 32 && type(static_cast<char>(c));
    if (typed) draw();
    return typed;
  }

  void leave(Step how) override {
    screen().cursor = cursorBefore_;
    if (how == Step::Forward) {
      if (text_ != original_) store(text_);
      redisplay();
    } else if (how == Step::Back || text_ == original_) {
      redisplay();  // the variable is unchanged: Esc and Up undo
    } else {
      // An alerted key: what was typed stays on the screen, where update() takes it from.
      screen().write(row(field().row), col(field().col), text_, normal());
    }
  }

 private:
  int places() const { return static_cast<int>(places_.size()); }
  char& at(int i) { return text_[static_cast<std::size_t>(places_[static_cast<std::size_t>(i)])]; }
  bool numeric() const { return field().picture.numeric(); }

  // A number too wide for its picture shows as asterisks; the first change starts from empty
  // places (and the pattern's own characters), as after Ctrl-Home.
  void startEdit() {
    if (!numeric() || text_.find_first_not_of('*') != std::string::npos) return;
    const Field& fd = field();
    text_ = fd.picture.kind == Picture::Kind::Digits ? std::string(fd.picture.pattern)
                                                     : std::string(text_.size(), ' ');
    for (int i = 0; i < places(); ++i) at(i) = ' ';
  }

  // Types the character at the cursor; false when the field refuses it.
  bool type(char c) {
    const Field& fd = field();
    if (numeric() && !(c >= '0' && c <= '9')) return false;
    if (fd.options.upper) c = cp437::asciiUpper(c);
    const int end = places();
    if (cur_ == end) return false;  // after the last place: the field is full
    startEdit();
    if (ui().insertMode && !numeric()) {
      if (at(end - 1) != ' ') return false;  // inserting would push a character out
      for (int i = end - 1; i > cur_; --i) at(i) = at(i - 1);
    }
    at(cur_) = c;
    ++cur_;
    return true;
  }

  // Deletes the character at the cursor: text closes up; a digit place is only blanked.
  // Precondition: cur_ < places().
  void erase() {
    const int end = places();
    if (field().picture.kind == Picture::Kind::Digits) {
      at(cur_) = ' ';
      return;
    }
    for (int i = cur_; i < end - 1; ++i) at(i) = at(i + 1);
    at(end - 1) = ' ';
  }

  // The place after the last character (after the last place when the field is full).
  int textEnd() {
    for (int i = places() - 1; i >= 0; --i)
      if (at(i) != ' ') return i + 1;
    return 0;
  }
  int wordStart(int i) {
    while (i > 0 && at(i) == ' ') --i;
    while (i > 0 && at(i - 1) != ' ') --i;
    return std::max(0, i);
  }
  // The start of the next word, else the end of the text.
  int nextWord() {
    const int end = places();
    int i = cur_;
    while (i < end && at(i) != ' ') ++i;
    while (i < end && at(i) == ' ') ++i;
    return i < end ? i : std::max(cur_, textEnd());
  }

  void draw() {
    const Field& fd = field();
    assert(static_cast<int>(text_.size()) == fd.width && cur_ >= 0 && cur_ <= places());
    screen().write(row(fd.row), col(fd.col), text_, selected());
    // After the last place the cursor stands on the cell after the field.
    int c = fd.col + (cur_ < places() ? places_[static_cast<std::size_t>(cur_)] : fd.width);
    screen().cursor = {row(fd.row), std::min(col(c), TextScreen::Cols), true,
                       ui().insertMode && !numeric() ? CursorShape::Bar : CursorShape::Underline};
    noteDrawn(fd.row, fd.col, fd.width);
  }

  std::string text_, original_;
  std::vector<int> places_;
  int cur_ = 0;
  Cursor cursorBefore_;
};

// ---- Text box ------------------------------------------------------------------------------
// Lines of a string variable, edited as one value: typing runs on into the next line, Backspace
// at a line's start deletes the character before it (the last of the line above), Ctrl-End
// blanks from the cursor to the end of the box. Other deletions and insertions stay within the
// cursor's line, so that the lines keep their layout. Enter and Down go to the next line and
// complete the box from its last line; Up goes to the line above and, from the first, back to
// the previous field, keeping what was typed; Esc undoes, then goes back. The cursor can stand
// after a line's last cell (End on a full line, typing the box's last cell): typing there goes on
// at the next line's start, and is refused with a beep after the box's last cell.
// Invariant: text_.size() == lines * width; 0 <= line_ < lines, 0 <= col_ <= width.
class TextBoxRunner final : public FieldRunner {
 public:
  using FieldRunner::FieldRunner;

  void arrive() override {
    const Field& fd = field();
    w_ = fd.width;
    h_ = fd.height;
    text_.clear();
    for (int l = 0; l < h_; ++l) text_ += text(l);
    original_ = text_;
    cursorBefore_ = screen().cursor;
    draw();
  }

  Step key(KeyCode k) override {
    switch (k) {
      case key::Enter:
        if (line_ == h_ - 1) return Step::Forward;
        ++line_;
        col_ = 0;
        break;
      case key::Down:
        if (line_ == h_ - 1) return Step::Forward;
        ++line_;
        break;
      case key::Tab:
        return Step::Forward;
      case key::Up:
        if (line_ == 0) {
          keep_ = true;
          return Step::Back;
        }
        --line_;
        break;
      case key::ShiftTab:
        keep_ = true;
        return Step::Back;
      case key::Esc:
        if (text_ == original_) return Step::Back;
        text_ = original_;
        line_ = col_ = 0;
        break;
      case key::Left:
        if (col_ > 0) {
          --col_;
        } else if (line_ > 0) {
          --line_;
          col_ = w_ - 1;
        }
        break;
      case key::Right:
        if (col_ < w_ - 1) {
          ++col_;
        } else if (line_ < h_ - 1) {
          ++line_;
          col_ = 0;
        } else {
          col_ = w_;  // after the box's last cell
        }
        break;
      case key::Home:
        col_ = 0;
        break;
      case key::End:
        col_ = lineEnd(line_);
        break;
      case key::CtrlLeft:
        wordLeft();
        break;
      case key::CtrlRight:
        wordRight();
        break;
      case key::Ins:
        ui().insertMode = !ui().insertMode;
        break;
      case key::CtrlHome:
        std::fill(text_.begin(), text_.end(), ' ');
        line_ = col_ = 0;
        break;
      case key::CtrlEnd:
        std::fill(text_.begin() + pos(), text_.end(), ' ');
        break;
      case key::Backspace:
        backspace();
        break;
      case key::Del:
        if (col_ == w_) {  // nothing under the cursor on this line
          ui().beep();
          break;
        }
        erase();
        break;
      default:
        if (!key::isChar(k) || !type(static_cast<char>(k))) ui().beep();
        break;
    }
    draw();
    return Step::Continue;
  }

  // A pasted character is typed as the key of that character would type it, running on into
  // the next line.
  bool paste(std::uint8_t c) override {
    const bool typed = c >= 32 && type(static_cast<char>(c));
    if (typed) draw();
    return typed;
  }

  void leave(Step how) override {
    screen().cursor = cursorBefore_;
    if (how == Step::Forward || (how == Step::Back && keep_)) {
      if (text_ != original_) store(text_);
      redisplay();
    } else if (how == Step::Back || text_ == original_) {
      redisplay();
    } else {
      const Field& fd = field();
      for (int l = 0; l < h_; ++l)
        screen().write(row(fd.row + l), col(fd.col),
                       text_.substr(static_cast<std::size_t>(l * w_), static_cast<std::size_t>(w_)),
                       normal());
    }
  }

 private:
  char& at(int l, int c) { return text_[static_cast<std::size_t>(l * w_ + c)]; }
  // The column after the line's last character: w_ when the line is full.
  int lineEnd(int l) {
    for (int c = w_ - 1; c >= 0; --c)
      if (at(l, c) != ' ') return c + 1;
    return 0;
  }
  // Types the character at the cursor; false when the box refuses it.
  bool type(char c) {
    if (field().options.upper) c = cp437::asciiUpper(c);
    if (col_ == w_) {
      if (line_ == h_ - 1) return false;  // after the box's last cell: the box is full
      ++line_;                            // typing goes on at the next line's start
      col_ = 0;
    }
    if (ui().insertMode) {
      // Inserting would push a character out of the line.
      if (at(line_, w_ - 1) != ' ') return false;
      for (int i = w_ - 1; i > col_; --i) at(line_, i) = at(line_, i - 1);
    }
    at(line_, col_) = c;
    if (col_ < w_ - 1 || line_ == h_ - 1) {
      ++col_;
    } else {
      ++line_;
      col_ = 0;
    }
    return true;
  }
  // Deletes the character before the cursor. At a line's start that is the last cell of the
  // line above: its last character when the line is full; otherwise a blank of the line's end,
  // and the cursor goes to the end of its text, where the next Backspace deletes its last one.
  void backspace() {
    if (col_ > 0) {
      --col_;
      erase();
    } else if (line_ > 0) {
      --line_;
      col_ = lineEnd(line_);
      if (col_ == w_) {
        --col_;
        erase();
      }
    } else {
      ui().beep();
    }
  }
  // Deletes the character at the cursor; the rest of the line closes up.
  // Precondition: col_ < w_.
  void erase() {
    for (int i = col_; i < w_ - 1; ++i) at(line_, i) = at(line_, i + 1);
    at(line_, w_ - 1) = ' ';
  }
  std::ptrdiff_t pos() const { return line_ * w_ + col_; }
  void setPos(std::ptrdiff_t p) {
    const int n = static_cast<int>(p);
    line_ = std::min(n / w_, h_ - 1);
    col_ = n - line_ * w_;
  }
  void wordLeft() {
    std::ptrdiff_t p = pos() - 1;
    while (p > 0 && text_[static_cast<std::size_t>(p)] == ' ') --p;
    while (p > 0 && text_[static_cast<std::size_t>(p - 1)] != ' ') --p;
    setPos(std::max<std::ptrdiff_t>(0, p));
  }
  // To the start of the next word, else after the last character of the box.
  void wordRight() {
    const std::ptrdiff_t end = static_cast<std::ptrdiff_t>(text_.size());
    std::ptrdiff_t p = pos();
    while (p < end && text_[static_cast<std::size_t>(p)] != ' ') ++p;
    while (p < end && text_[static_cast<std::size_t>(p)] == ' ') ++p;
    if (p == end) {
      std::size_t last = text_.find_last_not_of(' ');
      p = std::max(pos(), last == std::string::npos ? 0 : static_cast<std::ptrdiff_t>(last) + 1);
    }
    setPos(p);
  }
  void draw() {
    const Field& fd = field();
    assert(static_cast<int>(text_.size()) == h_ * w_ && line_ >= 0 && line_ < h_ && col_ >= 0 &&
           col_ <= w_);
    for (int l = 0; l < h_; ++l)
      screen().write(row(fd.row + l), col(fd.col),
                     text_.substr(static_cast<std::size_t>(l * w_), static_cast<std::size_t>(w_)),
                     selected());
    screen().cursor = {row(fd.row + line_), std::min(col(fd.col + col_), TextScreen::Cols), true,
                       ui().insertMode ? CursorShape::Bar : CursorShape::Underline};
    noteDrawn(fd.row + line_, fd.col, w_);
  }

  int w_ = 0, h_ = 0, line_ = 0, col_ = 0;
  bool keep_ = false;
  std::string text_, original_;
  Cursor cursorBefore_;
};

// ---- List bar ------------------------------------------------------------------------------
// A bar over the list's rows that never rests on a row that is blank on the screen.
// Invariant: 1 <= r_ <= rows.
class ListRunner final : public FieldRunner {
 public:
  using FieldRunner::FieldRunner;

  void arrive() override {
    const Field& fd = field();
    assert(fd.highlight);
    r_ = std::clamp(*fd.highlight, 1, fd.height);
    if (blank(r_)) r_ = firstFrom(1, +1).value_or(1);
    draw(true);
  }

  Step key(KeyCode k) override {
    const int rows = field().height;
    switch (k) {
      case key::Up:
        return move(-1, Step::Forward);
      case key::Down:
      case key::Tab:
      case key::Right:
        return move(+1, Step::Forward);
      case key::ShiftTab:
      case key::Left:
        return move(-1, Step::Back);
      case key::Home:
        to(firstFrom(1, +1).value_or(1));
        return Step::Continue;
      case key::End:
        to(firstFrom(rows, -1).value_or(rows));
        return Step::Continue;
      case key::Esc:
        return Step::Back;
      case key::Enter:
      case key::Backspace:
      case key::PgUp:
      case key::PgDn:
      case key::Ins:
      case key::Del:
      case key::CtrlPgUp:
      case key::CtrlPgDn:
        return Step::Forward;
      default:
        if (key::isChar(k)) return Step::Forward;
        ui().beep();
        return Step::Continue;
    }
  }

  void leave(Step) override {
    draw(false);
    *field().highlight = r_;
  }

  // A click on a row moves the bar there, and on the bar's own row acts as Enter; a click on a
  // blank row does nothing. The wheel anywhere in the window acts as Up and Down.
  std::optional<KeyCode> click(mouse::Kind kind, int row, int col) override {
    if (kind == mouse::Kind::WheelUp) return key::Up;
    if (kind == mouse::Kind::WheelDown) return key::Down;
    const Field& fd = field();
    const int r = row - fd.row + 1;
    if (r < 1 || r > fd.height || col < fd.col || col >= fd.col + fd.width || blank(r))
      return std::nullopt;
    if (r == r_) return key::Enter;
    to(r);
    return std::nullopt;
  }

 private:
  // A move of one row in `dir`, going on over blank rows; past the end row it ends the field,
  // on that end row, in the given way.
  Step move(int dir, Step pastEnd) {
    const int rows = field().height;
    int r = r_ + dir;
    while (r >= 1 && r <= rows && blank(r)) r += dir;
    if (r < 1 || r > rows) {
      to(r < 1 ? 1 : rows);
      return pastEnd;
    }
    to(r);
    return Step::Continue;
  }
  void to(int r) {
    draw(false);
    r_ = r;
    draw(true);
  }
  std::optional<int> firstFrom(int r, int dir) {
    for (; r >= 1 && r <= field().height; r += dir)
      if (!blank(r)) return r;
    return std::nullopt;
  }
  bool blank(int r) const {
    std::string t = text(r - 1);
    return t.find_first_not_of(std::string(" \0", 2)) == std::string::npos;
  }
  void draw(bool on) {
    const Field& fd = field();
    screen().colourRect({row(fd.row + r_ - 1), col(fd.col), 1, fd.width},
                        on ? selected() : normal());
    if (on) noteDrawn(fd.row + r_ - 1, fd.col, fd.width);
  }

  int r_ = 1;
};

// ---- Menu ----------------------------------------------------------------------------------
class MenuRunner final : public FieldRunner {
 public:
  using FieldRunner::FieldRunner;

  void arrive() override {
    setChoice(0);
    draw(true);
  }

  Step key(KeyCode k) override {
    const int n = static_cast<int>(field().items.size());
    int& cur = state().menuItem;
    switch (k) {
      case key::Enter:
        setChoice(cur + 1);
        return Step::Forward;
      case key::Esc:
        return Step::Back;
      case key::Left:
      case key::ShiftTab:
        to((cur + n - 1) % n);
        break;
      case key::Right:
      case key::Tab:
        to((cur + 1) % n);
        break;
      case key::Home:
        to(0);
        break;
      case key::End:
        to(n - 1);
        break;
      case key::Down:
        if (auto b = vertical(+1)) {
          to(*b);
          break;
        }
        setChoice(cur + 1);
        return Step::Forward;
      case key::Up:
        if (auto a = vertical(-1)) {
          to(*a);
          break;
        }
        return Step::Back;
      default:
        if (key::isChar(k) && cp437::asciiUpper(static_cast<char>(k)) >= 'A' &&
            cp437::asciiUpper(static_cast<char>(k)) <= 'Z') {  // a letter a-z, whatever the locale
          for (int i = 1; i <= n; ++i) {
            int j = (cur + i) % n;
            std::string t = trim(toScreenText(field().items[static_cast<std::size_t>(j)].text));
            if (!t.empty() && cp437::asciiUpper(t[0]) == cp437::asciiUpper(static_cast<char>(k))) {
              to(j);
              return Step::Continue;
            }
          }
        }
        ui().beep();
    }
    return Step::Continue;
  }

  void leave(Step) override { draw(false); }

  // A click on an item chooses it, as moving there and Enter.
  std::optional<KeyCode> click(mouse::Kind kind, int row, int col) override {
    if (kind != mouse::Kind::Press) return std::nullopt;
    const auto& items = field().items;
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
      const MenuItem& m = items[static_cast<std::size_t>(i)];
      const int width = static_cast<int>(toScreenText(m.text).size());
      if (row != m.row || col < m.col || col >= m.col + width) continue;
      if (i != state().menuItem) to(i);
      return key::Enter;
    }
    return std::nullopt;
  }

 private:
  // The nearest item in the rows below (dir +1) or above (-1) the highlighted one.
  std::optional<int> vertical(int dir) {
    const auto& items = field().items;
    const MenuItem& c = items[static_cast<std::size_t>(state().menuItem)];
    std::optional<int> best;
    auto distance = [&](const MenuItem& m) {
      return std::abs(m.row - c.row) * 1000 + std::abs(m.col - c.col);
    };
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
      const MenuItem& m = items[static_cast<std::size_t>(i)];
      if ((m.row - c.row) * dir <= 0) continue;
      if (!best || distance(m) < distance(items[static_cast<std::size_t>(*best)])) best = i;
    }
    return best;
  }
  void to(int i) {
    draw(false);
    state().menuItem = i;
    draw(true);
  }
  void draw(bool on) {
    const MenuItem& m = field().items[static_cast<std::size_t>(state().menuItem)];
    std::string t = toScreenText(m.text);
    screen().write(row(m.row), col(m.col), t, on ? selected() : normal());
    if (on) noteDrawn(m.row, m.col, static_cast<int>(t.size()));
  }
};

// ---- Pause ---------------------------------------------------------------------------------
// Waits for one key, showing its prompt meanwhile; Esc and Up go back, every other key on.
class PauseRunner final : public FieldRunner {
 public:
  using FieldRunner::FieldRunner;

  void arrive() override {
    const Field& fd = field();
    prompt_ = toScreenText(fd.prompt);
    area_ = {row(fd.row), col(fd.col), 1, static_cast<int>(prompt_.size())};
    under_ = screen().save(area_);
    if (!prompt_.empty()) screen().write(area_.row, area_.col, prompt_, normal());
    noteDrawn(fd.row, fd.col, static_cast<int>(prompt_.size()));
  }

  Step key(KeyCode k) override {
    return k == key::Esc || k == key::Up ? Step::Back : Step::Forward;
  }

  // A click on the prompt ("Enter  to  Exit") acts as Enter.
  std::optional<KeyCode> click(mouse::Kind kind, int row, int col) override {
    const Field& fd = field();
    const bool onPrompt = kind == mouse::Kind::Press && row == fd.row && col >= fd.col &&
                          col < fd.col + static_cast<int>(prompt_.size());
    return onPrompt ? std::optional<KeyCode>(key::Enter) : std::nullopt;
  }

  void leave(Step) override {
    if (area_.cols > 0) screen().restore(area_, under_);
  }

 private:
  std::string prompt_;
  Rect area_;
  std::vector<Cell> under_;
};

}  // namespace

std::unique_ptr<FieldRunner> FieldRunner::make(Window& w, int n) {
  switch (w.table().fields[static_cast<std::size_t>(n - 1)].kind) {
    case FieldKind::Entry:
      return std::make_unique<EntryRunner>(w, n);
    case FieldKind::TextBox:
      return std::make_unique<TextBoxRunner>(w, n);
    case FieldKind::List:
      return std::make_unique<ListRunner>(w, n);
    case FieldKind::Menu:
      return std::make_unique<MenuRunner>(w, n);
    case FieldKind::Pause:
      return std::make_unique<PauseRunner>(w, n);
    case FieldKind::Placeholder:
      break;
  }
  assert(false && "a placeholder takes no input");
  return nullptr;
}

}  // namespace qb
