// Builders for screen tables, and the conversion of their texts to code page 437.
#include "services/screen/screen_table.h"

#include <cassert>

#include "services/base/cp437.h"

namespace qb {

// Builds the parts of screen tables and answers questions about them: whether a field takes input,
// which key a text names at a cell, how a variable looks through its picture. The builders only
// return values for the caller to put into a ScreenTable, and draw nothing. Texts stay in UTF-8
// inside the table; toScreenText turns each character into one byte, so that from then on an index
// into the text is also a column offset.
bool Field::takesInput() const {
  switch (kind) {
    case FieldKind::Placeholder:
      return false;
    case FieldKind::Entry:
      return !picture.none() && !var.none();
    case FieldKind::TextBox:
      return !var.none();
    case FieldKind::List:
    case FieldKind::Menu:
    case FieldKind::Pause:
      return true;
  }
  return false;
}

std::string toScreenText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    auto d = cp437::decodeUtf8(utf8);
    if (!d) {  // not UTF-8: keep the byte
      out += utf8[0];
      utf8.remove_prefix(1);
      continue;
    }
    // Zero skips the code table because in a screen text it marks a cell to be left as it is, and
    // must not turn into '?'.
    if (d->c == 0) {
      out += '\0';
    } else {
      auto c = cp437::code(d->c);
      out += c ? static_cast<char>(*c) : '?';
    }
    utf8.remove_prefix(d->length);
  }
  return out;
}

namespace {

// The key a name in angle brackets stands for.
std::optional<KeyCode> namedKey(std::string_view name) {
  const std::string n = cp437::asciiUpper(name);
  if (n == "ESC") return key::Esc;
  if (n == "ENTER") return key::Enter;
  if (n == "INS") return key::Ins;
  if (n == "DEL") return key::Del;
  // The length limit keeps std::stoi away from an empty or overlong number. "F0" and "F13" pass
  // this test and fail the range check below; "F01" counts as F1.
  if (n.size() >= 2 && n.size() <= 3 && n[0] == 'F' &&
      n.find_first_not_of("0123456789", 1) == std::string::npos) {
    const int f = std::stoi(n.substr(1));
    if (f >= 1 && f <= 12) return key::F(f);
  }
  return std::nullopt;
}

}  // namespace

std::optional<KeyCode> keyNamedAt(const ScreenTable& table, int row, int col) {
  for (const ScreenText& t : table.texts) {
    if (t.row != row || col < t.col) continue;
    const std::string text = toScreenText(t.text);
    for (std::size_t open = text.find('<'); open != std::string::npos;
         open = text.find('<', open + 1)) {
      const std::size_t close = text.find('>', open);
      // With no '>' after this '<' there is none for a later '<' either, so the rest of the text
      // can be skipped.
      if (close == std::string::npos) break;
      const auto k = namedKey(std::string_view(text).substr(open + 1, close - open - 1));
      // A name in brackets that is no known key is passed over, and the search goes on at the next
      // '<'.
      if (!k) continue;
      // For "<ESC> Exits  <F1> Help" at column 4, the two blanks stand at index 11, so Esc covers
      // columns 4 to 4 + 11 - 1 = 14. Where no two blanks follow, the label runs to the text's
      // end, less a trailing blank.
      std::size_t end = text.find("  ", close);
      if (end == std::string::npos) end = text.size();
      while (end > close + 1 && text[end - 1] == ' ') --end;
      const int first = t.col + static_cast<int>(open), last = t.col + static_cast<int>(end) - 1;
      if (col >= first && col <= last) return k;
    }
  }
  return std::nullopt;
}

std::string formatVar(const Var& v, Picture p) {
  switch (v.kind) {
    case Var::Kind::String:
      // A string whose picture is not a text picture is shown as plain text of that picture's
      // width.
      return formatText(p.kind == Picture::Kind::Text ? p : pic::text(p.width), v.str());
    case Var::Kind::Decimal:
      return formatNumber(p, v.whole());
    case Var::Kind::None:
      break;
  }
  // A field without a variable still fills its width, with blanks.
  return std::string(static_cast<std::size_t>(p.width), ' ');
}

namespace ui {

namespace {
// Splits a UTF-8 string into its characters.
std::vector<std::string> chars(std::string_view s) {
  std::vector<std::string> r;
  while (!s.empty()) {
    auto d = cp437::decodeUtf8(s);
    // A byte that does not decode counts as one character, so the loop still moves on.
    std::size_t n = d ? d->length : 1;
    r.emplace_back(s.substr(0, n));
    s.remove_prefix(n);
  }
  return r;
}
}  // namespace

ScreenText hline(int row, int col, int width, std::string_view ends) {
  auto c = chars(ends);
  // The ends are counted in characters, not bytes, as a frame character takes several bytes in
  // UTF-8. Width 5 gives the first, three of the middle one and the last.
  assert(c.size() == 3 && width >= 2);
  std::string t = c[0];
  for (int i = 0; i < width - 2; ++i) t += c[1];
  t += c[2];
  return {row, col, t};
}

std::vector<ScreenText> sides(int fromRow, int toRow, int left, int right, std::string_view ch) {
  std::vector<ScreenText> r;
  for (int row = fromRow; row <= toRow; ++row) {
    r.push_back({row, left, std::string(ch)});
    r.push_back({row, right, std::string(ch)});
  }
  return r;
}

std::vector<ScreenText> sides(std::initializer_list<int> rows, int left, int right,
                              std::string_view ch) {
  std::vector<ScreenText> r;
  for (int row : rows) {
    r.push_back({row, left, std::string(ch)});
    r.push_back({row, right, std::string(ch)});
  }
  return r;
}

std::vector<ColourArea> shadow(int rows, int cols, int shadowTop) {
  constexpr Colour Black = colour::of(colour::Black, colour::Black);
  // For 7 rows by 50 columns and shadowTop 2, the first area is column 50 on rows 2-7 (7 - 2 + 1 =
  // 6 rows) and the second is row 7 from column 2 to 50 (49 cells). Both cover the corner.
  return {{shadowTop, cols, rows - shadowTop + 1, 1, Black}, {rows, 2, 1, cols - 1, Black}};
}

Field placeholder(int row, int col) {
  return {.kind = FieldKind::Placeholder, .row = row, .col = col};
}

Field entry(int row, int col, Var var, Picture picture, FieldOptions options) {
  return {.kind = FieldKind::Entry,
          .row = row,
          .col = col,
          .width = picture.width,
          .var = var,
          .picture = picture,
          .options = options};
}

Field textBox(int row, int col, Var var, int lines, int width, FieldOptions options) {
  // The lines share one string variable, so its width must be exactly their total: 4 lines of 30
  // need 120.
  assert(var.kind == Var::Kind::String && var.width == lines * width);
  return {.kind = FieldKind::TextBox,
          .row = row,
          .col = col,
          .width = width,
          .height = lines,
          .var = var,
          .picture = pic::text(width),
          .options = options};
}

// The field keeps the highlight pointer itself, so the int must outlive the field's use.
Field list(int row, int col, int rows, int width, int* highlight, std::vector<RowField> rowFields) {
  return {.kind = FieldKind::List,
          .row = row,
          .col = col,
          .width = width,
          .height = rows,
          .highlight = highlight,
          .rowFields = std::move(rowFields)};
}

Field menu(std::vector<MenuItem> items) {
  assert(!items.empty());
  // The position is read from the first item, so the list must not be empty, and this must come
  // before the items are moved away.
  Field f{.kind = FieldKind::Menu, .row = items[0].row, .col = items[0].col};
  f.items = std::move(items);
  return f;
}

Field pause(int row, int col, std::string prompt) {
  return {.kind = FieldKind::Pause, .row = row, .col = col, .prompt = std::move(prompt)};
}

}  // namespace ui
}  // namespace qb
