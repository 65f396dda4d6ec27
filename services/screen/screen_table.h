// Screens as data: a screen table declares a window's size, position, colour and help topic, its
// colour areas, frame lines and texts, and its fields. One screen service draws it (Window) and
// one field editor runs its fields (Window::accept).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "services/base/format.h"
#include "services/base/keys.h"
#include "services/base/values.h"
#include "services/screen/screen.h"

namespace qb {

// Positions inside a table are window rows and columns, 1-based.
struct ColourArea {
  int row, col, rows, cols;
  Colour colour;
};

// A text in UTF-8 as written in the source; it is shown in code page 437. A '\0' leaves the cell
// under it as it is. The text takes the colour of the cell under its first character.
struct ScreenText {
  int row, col;
  std::string text;
};

enum class FieldKind {
  Placeholder,  // takes no input: completes the moment it is reached
  Entry,        // one line of text through a picture; without a picture it takes no input
  TextBox,      // several lines of a string variable (the memo: 4 lines of 30)
  List,         // a highlight bar over list rows
  Menu,         // items, one highlighted
  Pause,        // waits for one key
};

struct FieldOptions {
  bool upper = false;        // typed letters a-z become A-Z
  bool leftJustify = false;  // leading blanks are removed when the entry is completed
  bool numLock = false;      // NumLock on while edited: a terminal has no NumLock to set
};

struct MenuItem {
  int row, col;
  std::string text;  // UTF-8
};

// One variable shown in every row of a list, at its column.
struct RowField {
  int col;
  Var var;
  Picture picture;
};

struct Field {
  FieldKind kind = FieldKind::Placeholder;
  int row = 1, col = 1;
  int width = 0;   // Entry: the picture's width; List: the bar's width; TextBox: a line's width
  int height = 1;  // List: rows; TextBox: lines
  Var var;
  Picture picture;
  FieldOptions options;
  std::optional<Colour> colour;     // else the colour under the field's first cell when drawn
  std::string help;                 // the field's own help topic, if any
  std::vector<MenuItem> items;      // Menu
  std::string prompt;               // Pause: shown while it waits (UTF-8)
  int* highlight = nullptr;         // List: the bar's row (1-based), written when the field ends
  std::vector<RowField> rowFields;  // List

  bool takesInput() const;
};

// A variable the screen shows through a picture but never accepts (not one of its fields).
struct ShownVar {
  int row, col;
  Var var;
  Picture picture;
  std::optional<Colour> colour;  // else the colour under its first cell when drawn
};

struct ScreenTable {
  int rows = TextScreen::Rows;
  int cols = TextScreen::Cols;
  std::optional<int> top;   // screen row of the window's first row; none: pop-up placement
  std::optional<int> left;  // screen column of its first column
  Colour colour = colour::of(colour::LightGray, colour::Black);
  std::string help;
  std::vector<ColourArea> areas;
  std::vector<ScreenText> texts;
  std::vector<Field> fields;    // numbered from 1 in this order
  std::vector<ShownVar> shown;  // numbered from 1 in this order
};

// Builders for the tables.
namespace ui {
// A horizontal frame line: first char, the middle one repeated, last char; e.g. "╔═╗".
ScreenText hline(int row, int col, int width, std::string_view ends);
// The side characters of a frame on rows from..to, at columns left and right.
std::vector<ScreenText> sides(int fromRow, int toRow, int left, int right, std::string_view ch);
// The same on the rows listed.
std::vector<ScreenText> sides(std::initializer_list<int> rows, int left, int right,
                              std::string_view ch);
// Appends texts or areas to a table's.
template <class T>
void add(std::vector<T>& to, std::vector<T> more) {
  to.insert(to.end(), more.begin(), more.end());
}
// The black shadow of a framed window of rows x cols: the last column from `shadowTop` down and
// the last row from column 2.
std::vector<ColourArea> shadow(int rows, int cols, int shadowTop = 2);

Field placeholder(int row, int col);
Field entry(int row, int col, Var var, Picture picture, FieldOptions options = {});
Field textBox(int row, int col, Var var, int lines, int width, FieldOptions options = {});
Field list(int row, int col, int rows, int width, int* highlight, std::vector<RowField> rowFields);
Field menu(std::vector<MenuItem> items);
Field pause(int row, int col, std::string prompt = {});

template <std::size_t N>
Var var(Str<N>& s) {
  return Var::of(s);
}
template <int D, int P>
Var var(Dec<D, P>& d) {
  return Var::of(d);
}
}  // namespace ui

// Converts the source's UTF-8 texts to code page 437 ('?' for what it lacks; '\0' kept).
std::string toScreenText(std::string_view utf8);

// The key a screen names in its texts at a cell (window row and column): a text such as
// "<ESC> Exits" or "<F1> Help", a key's name in angle brackets (ESC, Enter, Ins, Del, F1-F12,
// any case) and the words after it up to two blanks or the text's end, stands for that key;
// a click on it acts as the key. Nullopt where no such text stands.
std::optional<KeyCode> keyNamedAt(const ScreenTable& table, int row, int col);

}  // namespace qb

namespace qb {
// A variable's text through a picture (strings through text pictures, decimals through number
// and digit pictures: their whole part).
std::string formatVar(const Var& v, Picture p);
}  // namespace qb
