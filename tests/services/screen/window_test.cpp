// Windows: pop-up placement, drawing from a table, and giving back exactly what they covered.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace qb {
namespace {

struct PlaceCase {
  const char* what;
  int rows, cols;
  DrawnArea last;
  Rect want;
};

// The wanted corner lies one row below the last area and just past its end: {3, 10, 5} gives row
// 4, column 15. If that runs off the 25 by 80 screen, the window ends on the row above (22 - 5 =
// 17) or in the area's first column (75 - 10 + 1 = 66). If neither fits, it is centred: 22 rows
// start at (25 - 22) / 2 + 1 = 2.
TEST(WindowPlace, ByTheAreaDrawnLast) {
  const PlaceCase cases[] = {
      {"table from the configuration menu's hidden field", 22, 77, {9, 5, 0}, {2, 2, 22, 77}},
      {"table after the date line was drawn", 22, 77, {25, 1, 80}, {3, 2, 22, 77}},
      {"form from the table's bar", 21, 49, {11, 5, 70}, {3, 16, 21, 49}},
      {"form after the date line was drawn", 21, 49, {25, 1, 80}, {4, 16, 21, 49}},
      {"first form from the hidden field", 21, 49, {9, 5, 0}, {3, 5, 21, 49}},
      {"fits below and to the right", 5, 10, {3, 10, 5}, {4, 15, 5, 10}},
      {"ends on the row above", 5, 10, {22, 10, 5}, {17, 15, 5, 10}},
      {"ends in the area's column", 5, 10, {3, 75, 5}, {4, 66, 5, 10}},
  };
  for (const auto& c : cases) EXPECT_EQ(Window::place(c.rows, c.cols, c.last), c.want) << c.what;
}

ScreenTable box(int rows, int cols, int top, int left, Colour c) {
  ScreenTable t{.rows = rows, .cols = cols, .top = top, .left = left, .colour = c};
  // One row and one column short of the table, which leaves its last row and column to the shadow.
  t.areas = {{1, 1, rows - 1, cols - 1, c}};
  for (auto& a : ui::shadow(rows, cols)) t.areas.push_back(a);
  t.texts = {ui::hline(1, 1, cols - 1, "╔═╗"), ui::hline(rows - 1, 1, cols - 1, "╚═╝")};
  for (auto& s : ui::sides(2, rows - 2, 1, cols - 1, "║")) t.texts.push_back(s);
  // The explicit length keeps the two NULs, since a plain literal would end at "ab".
  t.texts.push_back({2, 3, std::string("ab\0\0cd", 6)});
  return t;
}

TEST(Window, DrawsAreasThenTextsInTheColourUnderThem) {
  test::Harness h;
  // This constant hides the class of the same name, hence qb::Window below.
  constexpr Colour Window = colour::of(colour::Black, colour::Green);
  auto t = box(6, 12, 3, 4, Window);
  // Table positions count from 1, so row 2, column 5 of a table at 3, 4 is screen cell 4, 8, right
  // under the NULs.
  t.areas.push_back({2, 5, 1, 2, colour::of(colour::Red, colour::Cyan)});
  // The x must vanish although the text skips this cell, because the area blanks it first.
  h.ui.screen().put(4, 8, {'x', 0x07});
  qb::Window w(h.ui, t);
  const TextScreen& s = h.ui.screen();
  EXPECT_EQ(test::rowText(s, 3, 4, 12), "╔═════════╗ ");  // the last column's row 1 is left alone
  EXPECT_EQ(test::rowText(s, 4, 4, 12), "║ ab  cd  ║ ");
  EXPECT_EQ(s.at(4, 6).colour, Window);  // "ab" takes the colour under its first character
  EXPECT_EQ(s.at(4, 8).colour, colour::of(colour::Red, colour::Cyan));  // the NUL run kept the area
  EXPECT_EQ(s.at(4, 15).colour, colour::of(colour::Black, colour::Black));  // shadow
  EXPECT_EQ(s.at(8, 4).colour, 0x07);  // the last row's first cell keeps what was under it
}

TEST(Window, NestedWindowsGiveBackEveryCellColourAndTheCursor) {
  test::Harness h;
  TextScreen& s = h.ui.screen();
  for (int r = 1; r <= TextScreen::Rows; ++r)
    for (int c = 1; c <= TextScreen::Cols; ++c)
      s.put(r, c,
            {static_cast<std::uint8_t>((r * 7 + c) % 256), static_cast<Colour>((r + c) % 128)});
  h.ui.placeCursor(5, 6);
  auto before = s.save(TextScreen::Whole);
  {
    qb::Window a(h.ui, box(10, 30, 2, 2, colour::of(colour::Yellow, colour::Blue)));
    // Hidden after the first window opens, so closing the inner two must bring back a hidden
    // cursor and closing the outer one a visible one.
    h.ui.hideCursor();
    auto afterA = s.save(TextScreen::Whole);
    {
      qb::Window b(h.ui, box(8, 20, 5, 15, colour::of(colour::White, colour::Red)));
      // Covers the whole screen, and is destroyed before b, so each window puts back what it
      // found.
      qb::Window c(h.ui, box(25, 80, 1, 1, colour::of(colour::Black, colour::Cyan)));
      s.show(1, 1, "scribble");
      EXPECT_EQ(h.ui.depth(), 3u);
    }
    EXPECT_EQ(s.save(TextScreen::Whole), afterA);
    EXPECT_FALSE(s.cursor.visible);
  }
  EXPECT_EQ(s.save(TextScreen::Whole), before);
  EXPECT_EQ(s.cursor, (Cursor{5, 6, true}));
  EXPECT_EQ(h.ui.depth(), 0u);
}

TEST(Window, ScrollMovesCellsAndOpensABlankRow) {
  TextScreen s;
  for (int r = 1; r <= 3; ++r)
    s.write(r, 1, std::string(3, static_cast<char>('a' + r - 1)), static_cast<Colour>(r));
  s.scroll({1, 1, 3, 3}, 1);
  EXPECT_EQ(test::rowText(s, 1, 1, 3), "bbb");
  EXPECT_EQ(test::rowText(s, 2, 1, 3), "ccc");
  EXPECT_EQ(test::rowText(s, 3, 1, 3), "   ");
  // The opened row keeps the colour that row 3 had; only its characters are blanked.
  EXPECT_EQ(s.at(3, 1).colour, 3);
  // A negative count moves rows down, so "bbb" returns to row 2 and row 1 opens.
  s.scroll({1, 1, 3, 3}, -1);
  EXPECT_EQ(test::rowText(s, 1, 1, 3), "   ");
  EXPECT_EQ(test::rowText(s, 2, 1, 3), "bbb");
}

}  // namespace
}  // namespace qb
