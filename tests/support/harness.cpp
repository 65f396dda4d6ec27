// Test harness: scripted keys, screen dumps and screen comparison.
#include "support/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cassert>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "services/base/cp437.h"
#include "services/base/mouse.h"
#include "services/base/paste.h"
#include "services/screen/screen_table.h"

namespace qb::test {

// Plays a scripted user to the program under test and compares the screen it draws with an
// expected one. Keys, pauses and probes wait in one queue: poll() spends the pauses on the clock
// and runs the probes until a key is at the front, and take() removes that key. A script that runs
// dry throws ScriptEnded, and one with items left over fails the test. Expected screens come from
// loadScreenFile(), may be altered with write(), and go to compareScreen(), which returns the
// differences as text. Expected text is held as UTF-8 and converted to one byte a cell for
// comparing.
std::string keyName(KeyCode k) {
  static const std::pair<KeyCode, const char*> named[] = {
      {key::Esc, "Esc"},
      {key::Enter, "Enter"},
      {key::Backspace, "Backspace"},
      {key::Tab, "Tab"},
      {key::Home, "Home"},
      {key::Up, "Up"},
      {key::PgUp, "PgUp"},
      {key::Left, "Left"},
      {key::Right, "Right"},
      {key::End, "End"},
      {key::Down, "Down"},
      {key::PgDn, "PgDn"},
      {key::Ins, "Ins"},
      {key::Del, "Del"},
      {key::ShiftTab, "Shift-Tab"},
      {key::CtrlEsc, "Ctrl-Esc"},
      {key::CtrlEnter, "Ctrl-Enter"},
      {key::CtrlHome, "Ctrl-Home"},
      {key::CtrlPgUp, "Ctrl-PgUp"},
      {key::CtrlLeft, "Ctrl-Left"},
      {key::CtrlRight, "Ctrl-Right"},
      {key::CtrlEnd, "Ctrl-End"},
      {key::CtrlPgDn, "Ctrl-PgDn"},
  };
  for (auto [code, name] : named)
    if (code == k) return name;
  if (mouse::is(k)) {
    const mouse::Event e = mouse::event(k);
    // Indexed by the event's kind, so the order must follow that enum.
    const char* kinds[] = {"click", "wheel up", "wheel down"};
    return std::string(kinds[static_cast<int>(e.kind)]) + " at row " + std::to_string(e.row) +
           ", column " + std::to_string(e.col);
  }
  if (k == paste::End) return "the paste's end";
  if (paste::isChar(k)) {
    if (paste::character(k) == 0) return "a pasted character code page 437 lacks";
    std::string s = "pasted '";
    cp437::appendUtf8(s, cp437::glyph(paste::character(k)));
    return s + "'";
  }
  if (key::isChar(k)) {
    std::string s = "'";
    cp437::appendUtf8(s, cp437::glyph(static_cast<std::uint8_t>(k)));
    return s + "'";
  }
  // F(0) is only the base the number is counted from: F(0) + 5 gives "F5".
  if (k > key::F(0) && k <= key::F(12)) return "F" + std::to_string(k - key::F(0));
  if (k > key::ShiftF(0) && k <= key::ShiftF(12))
    return "Shift-F" + std::to_string(k - key::ShiftF(0));
  if (k >= key::Ctrl('A') && k <= key::Ctrl('Z'))
    return std::string("Ctrl-") + static_cast<char>(k - key::Ctrl(0));
  if (k >= key::Alt('A') && k <= key::Alt('Z'))
    return std::string("Alt-") + static_cast<char>(k - key::Alt(0));
  return "key code " + std::to_string(k);
}

// Reports the leftovers at the source line that scripted the first of them. A test that expects
// leftovers calls dropUnused() first, which empties the queue.
ScriptedKeys::~ScriptedKeys() {
  if (items_.empty()) return;
  bool probeLeft = false;
  for (const Item& i : items_)
    probeLeft = probeLeft || std::holds_alternative<std::function<void()>>(i.what);
  const Where& first = items_.front().where;
  ADD_FAILURE_AT(first.file_name(), static_cast<int>(first.line()))
      << "the test ended with " << items_.size() << " scripted item(s) unused"
      << (probeLeft ? ", among them checks that never ran" : "") << ":\n"
      << describeLeft();
}

std::string ScriptedKeys::describeLeft() const {
  std::ostringstream out;
  for (const Item& i : items_) {
    out << "  ";
    if (auto* k = std::get_if<KeyCode>(&i.what))
      out << "key " << keyName(*k);
    else if (auto* p = std::get_if<Pause>(&i.what))
      out << "pause (" << p->left << " hundredths left)";
    else
      out << "probe";
    out << " scripted at " << std::filesystem::path(i.where.file_name()).filename().string() << ":"
        << i.where.line() << "\n";
  }
  return out.str();
}

std::size_t ScriptedKeys::dropUnused(std::string_view why) {
  // `why` is only checked, never stored; the cast below keeps it used when assert is compiled out.
  assert(!why.empty() && "say why the program may leave items of the script");
  (void)why;
  const std::size_t n = items_.size();
  items_.clear();
  return n;
}

ScriptedKeys& ScriptedKeys::key(KeyCode k, Where where) {
  items_.push_back({k, where});
  return *this;
}
ScriptedKeys& ScriptedKeys::keys(std::initializer_list<KeyCode> ks, Where where) {
  for (KeyCode k : ks) key(k, where);
  return *this;
}
// Queues one key per byte, so a multi-byte UTF-8 character would become several keys. The cast
// keeps bytes above 127 positive: 0x82 is key 130, not -126.
ScriptedKeys& ScriptedKeys::type(std::string_view s, Where where) {
  for (char c : s) key(static_cast<std::uint8_t>(c), where);
  return *this;
}
// The end mark is queued even for an empty string.
ScriptedKeys& ScriptedKeys::paste(std::string_view s, Where where) {
  for (char c : s) key(paste::code(static_cast<std::uint8_t>(c)), where);
  return key(paste::End, where);
}
ScriptedKeys& ScriptedKeys::pause(std::int64_t h, Where where) {
  items_.push_back({Pause{h}, where});
  return *this;
}
ScriptedKeys& ScriptedKeys::probe(std::function<void()> look, Where where) {
  items_.push_back({std::move(look), where});
  return *this;
}

// True when a key is at the front, false when the time ran out within a pause. With pauses of 30
// and 50 queued, poll(40) uses up the first, takes 10 from the second, leaves 40 there and returns
// false with the clock 40 further on. A pause exactly as long as the wait is used up too, and the
// next item is looked at in the same call.
bool ScriptedKeys::poll(std::int64_t hundredths) {
  for (;;) {
    if (items_.empty()) throw ScriptEnded{};
    Item& head = items_.front();
    if (std::holds_alternative<KeyCode>(head.what)) return true;
    if (auto* look = std::get_if<std::function<void()>>(&head.what)) {
      // Moved out and removed before it runs, so the probe may itself add to or clear the script;
      // `head` is dangling from here on.
      auto f = std::move(*look);
      items_.pop_front();
      f();
      continue;
    }
    Pause& p = std::get<Pause>(head.what);
    if (p.left <= hundredths) {
      clock_.advance(p.left);
      hundredths -= p.left;
      items_.pop_front();
      continue;
    }
    clock_.advance(hundredths);
    p.left -= hundredths;
    return false;
  }
}

// Looks at the front item only and leaves pauses and probes alone, so nullopt doesn't mean that
// the script is empty. take() throws in the same cases, hence poll() has to return true first.
std::optional<KeyCode> ScriptedKeys::peek() {
  if (!items_.empty())
    if (auto* k = std::get_if<KeyCode>(&items_.front().what)) return *k;
  return std::nullopt;
}

KeyCode ScriptedKeys::take() {
  auto k = peek();
  if (!k) throw ScriptEnded{};
  items_.pop_front();
  return *k;
}

std::string rowText(const TextScreen& s, int row, int col, int width) {
  std::string out;
  for (int c = col; c < col + width; ++c) cp437::appendUtf8(out, cp437::glyph(s.at(row, c).ch));
  return out;
}

std::vector<std::string> screenText(const TextScreen& s) {
  std::vector<std::string> r;
  for (int row = 1; row <= TextScreen::Rows; ++row) r.push_back(rowText(s, row));
  return r;
}

// Two hex digits a cell, foreground then background: 15 on 1 gives "f1".
std::string rowColours(const TextScreen& s, int row, int col, int width) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int c = col; c < col + width; ++c) {
    Colour k = s.at(row, c).colour;
    out += hex[colour::fg(k)];
    out += hex[colour::bg(k)];
  }
  return out;
}

// An empty result means the screens match. A row without expected text is compared as blanks, but
// a row without expected colours is reported as a difference.
std::string compareScreen(const TextScreen& actual, const ExpectedScreen& e) {
  std::ostringstream diff;
  int shown = 0;
  for (int row = 1; row <= TextScreen::Rows; ++row) {
    std::string want = row <= static_cast<int>(e.text.size())
                           ? toScreenText(e.text[static_cast<std::size_t>(row - 1)])
                           : "";
    // Makes every row exactly as wide as the screen, so the index by column below stays in range.
    want.resize(TextScreen::Cols, ' ');
    std::string letters = row <= static_cast<int>(e.colours.size())
                              ? e.colours[static_cast<std::size_t>(row - 1)]
                              : "";
    for (int col = 1; col <= TextScreen::Cols; ++col) {
      const Cell& got = actual.at(row, col);
      auto wantCh = static_cast<std::uint8_t>(want[static_cast<std::size_t>(col - 1)]);
      bool colourOk = true;
      Colour wantColour = 0;
      if (col <= static_cast<int>(letters.size())) {
        char l = letters[static_cast<std::size_t>(col - 1)];
        // Skips the character as well as the colour.
        if (l == '.') continue;  // outside the window: whatever is beneath
        bool found = false;
        for (auto [k, c] : e.legend)
          if (k == l) {
            wantColour = c;
            found = true;
          }
        if (!found) {
          diff << "row " << row << " col " << col << ": no colour for letter '" << l << "'\n";
          continue;
        }
        colourOk = got.colour == wantColour;
      } else {
        diff << "row " << row << " col " << col << ": the expected colours stop short\n";
        break;
      }
      // A wanted space also accepts a cell holding 0.
      bool chOk = got.ch == wantCh || (wantCh == ' ' && got.ch == 0);
      // `shown` goes up only for a differing cell and keeps counting past the limit: with 45
      // differences, 40 are listed and the last line says 5 more.
      if ((!chOk || !colourOk) && shown++ < 40) {
        std::string g, w;
        cp437::appendUtf8(g, cp437::glyph(got.ch));
        cp437::appendUtf8(w, cp437::glyph(wantCh));
        diff << "row " << row << " col " << col << ": got '" << g << "' colour "
             << static_cast<int>(got.colour) << ", want '" << w << "' colour "
             << static_cast<int>(wantColour) << "\n";
      }
    }
  }
  if (shown > 40) diff << "... " << shown - 40 << " more cells differ\n";
  return diff.str();
}

// Overwrites cells from `col` on, padding a shorter line with blanks: "abc" at column 5 of an
// empty line makes it 7 cells long. The work is done on screen bytes so that columns count cells,
// not UTF-8 bytes. Colours are left as they are.
void ExpectedScreen::write(int row, int col, std::string_view utf8) {
  assert(row >= 1 && row <= TextScreen::Rows && col >= 1);
  if (text.size() < static_cast<std::size_t>(row)) text.resize(static_cast<std::size_t>(row));
  std::string line = toScreenText(text[static_cast<std::size_t>(row - 1)]);
  const std::string add = toScreenText(utf8);
  line.resize(std::max(line.size(), static_cast<std::size_t>(col - 1) + add.size()), ' ');
  line.replace(static_cast<std::size_t>(col - 1), add.size(), add);
  text[static_cast<std::size_t>(row - 1)] = cp437::toUtf8(line);
}

// Throws std::runtime_error, with the file and line where there is one, for anything malformed.
// Lines starting with '#' are skipped only at the top, so the first text row can't begin with one.
ExpectedScreen loadScreenFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(file.string() + ": cannot be read");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  std::size_t at = 0;  // index of the next line
  auto fail = [&](const std::string& why) -> void {
    throw std::runtime_error(file.string() + ":" + std::to_string(at + 1) + ": " + why);
  };
  auto next = [&]() -> const std::string& {
    if (at >= lines.size()) fail("the file ends too early");
    return lines[at++];
  };
  while (at < lines.size() && !lines[at].empty() && lines[at][0] == '#') ++at;
  ExpectedScreen e;
  for (int row = 1; row <= TextScreen::Rows; ++row) {
    const std::string& t = next();
    // Measured after conversion, since a box-drawing character takes three bytes in UTF-8 but one
    // cell.
    if (toScreenText(t).size() > static_cast<std::size_t>(TextScreen::Cols)) {
      --at;
      fail("a text line longer than 80 characters");
    }
    e.text.push_back(t);
  }
  if (next() != "--- colours") {
    --at;
    fail("\"--- colours\" expected after the 25 text lines");
  }
  const std::size_t firstColours = at;
  for (int row = 1; row <= TextScreen::Rows; ++row) {
    const std::string& c = next();
    if (c.size() != static_cast<std::size_t>(TextScreen::Cols)) {
      --at;
      fail("a colour line must have 80 letters");
    }
    e.colours.push_back(c);
  }
  if (next() != "--- legend") {
    --at;
    fail("\"--- legend\" expected after the 25 colour lines");
  }
  // Runs to the end of the file, skipping blank lines and ignoring what follows the two numbers.
  // `at` still points at the current line here, so fail() needs no step back.
  for (; at < lines.size(); ++at) {
    std::istringstream l(lines[at]);
    std::string letter;
    int fg = -1, bg = -1;
    if (lines[at].empty()) continue;
    if (!(l >> letter >> fg >> bg) || letter.size() != 1 || fg < 0 || fg > 15 || bg < 0 || bg > 7)
      fail("a legend line is: letter, foreground 0-15, background 0-7, description");
    e.legend.emplace_back(letter[0], colour::of(fg, bg));
  }
  for (std::size_t row = 0; row < e.colours.size(); ++row)
    for (char l : e.colours[row]) {
      bool known = l == '.';
      for (auto [k, colour] : e.legend) known = known || k == l;
      at = firstColours + row;
      if (!known) fail(std::string("the colour letter '") + l + "' is not in the legend");
    }
  return e;
}

}  // namespace qb::test
