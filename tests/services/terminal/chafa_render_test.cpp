// Tests of the terminal picture output: mode choice from the environment, and the shape of the
// symbol, kitty and sixel output that the terminal layer writes.
#include "services/terminal/chafa_render.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace qb {
namespace {

std::function<const char*(const char*)> envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(ChafaRender, ChooseGraphicsModeFromTheEnvironment) {
  using M = GraphicsMode;
  struct Case {
    std::map<std::string, std::string> env;
    M mode;
  };
  const Case cases[] = {
      {{}, M::Symbols},
      {{{"TERM", "xterm-256color"}}, M::Symbols},
      {{{"TERM", "linux"}}, M::Symbols},
      {{{"TERM", "xterm-kitty"}}, M::Kitty},
      {{{"TERM", "xterm-256color"}, {"KITTY_WINDOW_ID", "3"}}, M::Kitty},
      {{{"TERM", "xterm-256color"}, {"TERM_PROGRAM", "WezTerm"}}, M::Kitty},
      {{{"TERM", "xterm-ghostty"}}, M::Kitty},
      {{{"TERM", "foot"}}, M::Sixel},
      {{{"TERM", "foot-extra"}}, M::Sixel},
      {{{"TERM", "mlterm"}}, M::Sixel},
      // tmux passes no graphics by default, whatever terminal it runs in.
      {{{"TERM", "tmux-256color"}, {"TMUX", "/tmp/tmux-1000/default,1,0"}}, M::Symbols},
      {{{"TERM", "xterm-kitty"}, {"TMUX", "/tmp/t,1,0"}, {"KITTY_WINDOW_ID", "1"}}, M::Symbols},
      {{{"TERM", "screen-256color"}, {"KITTY_WINDOW_ID", "1"}}, M::Symbols},
      // Forcing wins over detection, in any case; an unknown value is ignored.
      {{{"TERM", "xterm"}, {"QUELLBASE_GRAPHICS", "kitty"}}, M::Kitty},
      {{{"TMUX", "x"}, {"QUELLBASE_GRAPHICS", "SIXEL"}}, M::Sixel},
      {{{"TERM", "xterm-kitty"}, {"QUELLBASE_GRAPHICS", "symbols"}}, M::Symbols},
      {{{"TERM", "xterm-kitty"}, {"QUELLBASE_GRAPHICS", "iterm"}}, M::Kitty},
  };
  for (const Case& c : cases) {
    std::string described;
    for (const auto& [k, v] : c.env) described += k + "=" + v + " ";
    EXPECT_EQ(chooseGraphicsMode(envOf(c.env)), c.mode) << described;
  }
  EXPECT_EQ(chooseGraphicsMode(nullptr), M::Symbols);
}

TEST(ChafaRender, ChooseGraphicsModeFromTheTerminalsAnswers) {
  using M = GraphicsMode;
  TerminalAnswers none{.answered = true};
  TerminalAnswers sixel{.answered = true, .sixel = true};
  TerminalAnswers kitty{.answered = true, .kitty = true};
  TerminalAnswers both{.answered = true, .sixel = true, .kitty = true};
  struct Case {
    std::map<std::string, std::string> env;
    TerminalAnswers answers;
    M mode;
  };
  const Case cases[] = {
      {{{"TERM", "xterm"}}, sixel, M::Sixel},  // Debian's xterm started as a VT340
      {{{"TERM", "xterm-256color"}}, none, M::Symbols},
      {{{"TERM", "xterm-256color"}}, kitty, M::Kitty},
      {{{"TERM", "xterm-256color"}}, both, M::Kitty},
      // The environment still names terminals known to have graphics.
      {{{"TERM", "foot"}}, none, M::Sixel},
      // tmux answers for itself: sixels when it has them, never kitty graphics.
      {{{"TERM", "tmux-256color"}, {"TMUX", "/tmp/t,1,0"}}, none, M::Symbols},
      {{{"TERM", "tmux-256color"}, {"TMUX", "/tmp/t,1,0"}}, sixel, M::Sixel},
      {{{"TERM", "tmux-256color"}, {"TMUX", "/tmp/t,1,0"}}, kitty, M::Symbols},
      // The setting wins over the answers.
      {{{"TERM", "xterm"}, {"QUELLBASE_GRAPHICS", "symbols"}}, sixel, M::Symbols},
  };
  for (const Case& c : cases) {
    std::string described;
    for (const auto& [k, v] : c.env) described += k + "=" + v + " ";
    EXPECT_EQ(chooseGraphicsMode(envOf(c.env), c.answers), c.mode) << described;
  }
}

TEST(ChafaRender, ChooseColourDepthFromTheEnvironment) {
  using D = ColourDepth;
  EXPECT_EQ(chooseColourDepth(envOf({{"TERM", "xterm"}})), D::Indexed16);
  EXPECT_EQ(chooseColourDepth(envOf({{"TERM", "xterm-256color"}})), D::Indexed256);
  EXPECT_EQ(chooseColourDepth(envOf({{"TERM", "xterm"}, {"COLORTERM", "truecolor"}})),
            D::TrueColour);
  EXPECT_EQ(chooseColourDepth(envOf({{"TERM", "xterm-256color"}, {"COLORTERM", "24bit"}})),
            D::TrueColour);
  EXPECT_EQ(chooseColourDepth(envOf({{"COLORTERM", "truecolor"}, {"QUELLBASE_COLOURS", "16"}})),
            D::Indexed16);
}

TEST(ChafaRender, ChooseColourDepthFromTheTerminalsAnswers) {
  using D = ColourDepth;
  const auto xterm = envOf({{"TERM", "xterm"}});
  // Debian's xterm: TERM=xterm, no COLORTERM, but the 24-bit round trip comes back.
  EXPECT_EQ(chooseColourDepth(xterm, {.answered = true, .directColour = true}, 8), D::TrueColour);
  EXPECT_EQ(chooseColourDepth(xterm, {.answered = true, .colours = 256}, 8), D::Indexed256);
  EXPECT_EQ(chooseColourDepth(xterm, {.answered = true}, 256), D::Indexed256);
  EXPECT_EQ(chooseColourDepth(xterm, {.answered = true}, 8), D::Indexed16);
  EXPECT_EQ(chooseColourDepth(envOf({{"TERM", "xterm"}, {"QUELLBASE_COLOURS", "256"}}),
                              {.answered = true, .directColour = true}, 8),
            D::Indexed256);
}

// A 40 x 40 picture, left half red and right half blue: with 10 x 20 cells it fills a 4 x 2
// cell area exactly, two columns of each colour.
Image twoColours() {
  Image image(40, 40);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      std::uint8_t* p = image.pixel(x, y);
      p[0] = x < 20 ? 255 : 0;
      p[2] = x < 20 ? 0 : 255;
      p[3] = 255;
    }
  }
  return image;
}

// Checks that every control byte of a row belongs to an SGR sequence (ESC [ digits/; m) and
// returns the number of character cells the row shows (UTF-8 characters outside sequences).
int checkSymbolRow(const std::string& row) {
  int cells = 0;
  for (std::size_t i = 0; i < row.size();) {
    auto c = static_cast<unsigned char>(row[i]);
    if (c == 0x1B) {
      EXPECT_EQ(row.substr(i + 1, 1), "[") << "not a CSI at " << i;
      std::size_t j = i + 2;
      while (j < row.size() && ((row[j] >= '0' && row[j] <= '9') || row[j] == ';')) ++j;
      EXPECT_LT(j, row.size());
      if (j >= row.size()) return cells;
      EXPECT_EQ(row[j], 'm') << "a sequence other than SGR at " << i;
      i = j + 1;
      continue;
    }
    EXPECT_TRUE(c >= 0x20 && c != 0x7F) << "raw control byte " << int(c) << " at " << i;
    if ((c & 0xC0) != 0x80) ++cells;  // count lead bytes only
    ++i;
  }
  return cells;
}

TEST(ChafaRender, SymbolRowsAreSelfContainedAndUseTheAskedColours) {
  struct Case {
    ColourDepth depth;
    const char* red;    // how the red half must appear
    const char* blue;   // and the blue half
    const char* never;  // a colour form this depth must not use
  };
  const Case cases[] = {
      {ColourDepth::TrueColour, "2;255;0;0m", "2;0;0;255m", nullptr},
      {ColourDepth::Indexed256, "5;196m", "5;21m", "2;"},
      // In 16 colours pure red and blue are the bright ones (91/101 and 94/104).
      {ColourDepth::Indexed16, "1m", "4m", "8;"},
  };
  for (const Case& c : cases) {
    RenderRequest r{.mode = GraphicsMode::Symbols, .colours = c.depth, .cols = 4, .rows = 2};
    Rendered out = renderImage(twoColours(), r);
    EXPECT_EQ(out.mode, GraphicsMode::Symbols);
    EXPECT_TRUE(out.blob.empty());
    ASSERT_EQ(out.rows.size(), 2u);
    for (const std::string& row : out.rows) {
      EXPECT_EQ(checkSymbolRow(row), 4) << row;
      EXPECT_EQ(row.rfind("\x1b[0m", 0), 0u) << "starts with a reset";
      EXPECT_EQ(row.substr(row.size() - 4), "\x1b[0m") << "ends with a reset";
      EXPECT_NE(row.find(c.red), std::string::npos) << row;
      EXPECT_NE(row.find(c.blue), std::string::npos) << row;
      if (c.never) {
        EXPECT_EQ(row.find(std::string("\x1b[3") + c.never), std::string::npos) << row;
        EXPECT_EQ(row.find(std::string("\x1b[4") + c.never), std::string::npos) << row;
      }
    }
  }
}

TEST(ChafaRender, PictureKeepsItsShapeCentredInTheArea) {
  // A white 40 x 10 strip in an area of 4 x 4 cells of 10 x 20 pixels (40 x 80): it lands in
  // the middle rows, and the top and bottom rows stay black.
  Image strip(40, 10);
  for (std::size_t i = 0; i < strip.rgba.size(); ++i) strip.rgba[i] = 255;
  RenderRequest r{
      .mode = GraphicsMode::Symbols, .colours = ColourDepth::TrueColour, .cols = 4, .rows = 4};
  Rendered out = renderImage(strip, r);
  ASSERT_EQ(out.rows.size(), 4u);
  auto white = [](const std::string& row) { return row.find("255;255;255") != std::string::npos; };
  EXPECT_FALSE(white(out.rows[0])) << out.rows[0];
  EXPECT_TRUE(white(out.rows[1]) || white(out.rows[2]));
  EXPECT_FALSE(white(out.rows[3])) << out.rows[3];

  // An empty picture gives a black area of the asked size.
  Rendered empty = renderImage(Image(), r);
  ASSERT_EQ(empty.rows.size(), 4u);
  for (const std::string& row : empty.rows) EXPECT_EQ(checkSymbolRow(row), 4);
}

TEST(ChafaRender, KittyAndSixelAreOneBlob) {
  RenderRequest kitty{.mode = GraphicsMode::Kitty, .cols = 4, .rows = 2, .kittyImageId = 77};
  Rendered k = renderImage(twoColours(), kitty);
  EXPECT_TRUE(k.rows.empty());
  ASSERT_GT(k.blob.size(), 20u);
  EXPECT_EQ(k.blob.rfind("\x1b_G", 0), 0u) << "the kitty APC introducer";
  const std::string head = k.blob.substr(0, k.blob.find("\x1b\\"));
  for (const char* key : {"a=T", "i=77", "q=2", "C=1", "c=4", "r=2"}) {
    EXPECT_NE(head.find(key), std::string::npos) << key << " in " << head;
  }
  EXPECT_EQ(k.blob.substr(k.blob.size() - 2), "\x1b\\");
  const std::string del = kittyDelete(77);
  EXPECT_EQ(del.rfind("\x1b_Ga=d", 0), 0u);
  EXPECT_NE(del.find("i=77"), std::string::npos);
  EXPECT_EQ(del.substr(del.size() - 2), "\x1b\\");

  Rendered s = renderImage(twoColours(), RenderRequest{.mode = GraphicsMode::Sixel});
  EXPECT_TRUE(s.rows.empty());
  EXPECT_EQ(s.blob.rfind("\x1bP", 0), 0u) << "a DCS";
  EXPECT_NE(s.blob.find('q'), std::string::npos);
  EXPECT_EQ(s.blob.substr(s.blob.size() - 2), "\x1b\\");
}

}  // namespace
}  // namespace qb

namespace qb {
namespace {

TEST(ChafaRender, ACaptionIsPlacedOverTheCellsOfItsBox) {
  Image picture(640, 480);
  RenderRequest r{
      .mode = GraphicsMode::Symbols, .cols = 80, .rows = 25, .cellWidth = 10, .cellHeight = 20};
  // A 4:3 picture in an 80x25 area of 10x20 cells (800x500) is 666 pixels wide: 67 whole
  // columns, 6 of black on its left, from pixel 60 to 730.
  PictureBox box = pictureBox(picture, r);
  EXPECT_EQ(box.x, 60);
  EXPECT_EQ(box.width, 670);
  EXPECT_EQ(box.y, 0);
  EXPECT_EQ(box.height, 500);
  // The prompt's box near the top middle, without a band: the text centred on the picture's
  // middle column (39), on the second row.
  Caption prompt{.left = 150, .top = 24, .width = 340, .height = 27, .text = std::string(29, 'x')};
  CaptionPlace at = placeCaption(picture, r, prompt);
  EXPECT_EQ(at.row, 1);
  EXPECT_EQ(at.col, 39 - 29 / 2);
  EXPECT_EQ(at.left, (60 + 150 * 670 / 640) / 10);
  EXPECT_EQ(at.right, (60 + (490 * 670 + 639) / 640 + 9) / 10 - 1);
  EXPECT_EQ(at.top, 1);
  EXPECT_EQ(at.bottom, 2) << "the text box reaches row 2 (pixel 53 of 480 is area pixel 55)";
  // Its band of 6 pixels above reaches the first row: the box covers rows 0 to 2.
  prompt.band = 6;
  at = placeCaption(picture, r, prompt);
  EXPECT_EQ(at.top, 0);
  EXPECT_EQ(at.bottom, 2);
  EXPECT_EQ(at.row, 1);
  // A box in the picture's bottom left corner lands on column 6, and "ab" centred on it starts
  // at column 5.
  Caption corner{.left = 0, .top = 470, .width = 1, .height = 1, .text = "ab"};
  at = placeCaption(picture, r, corner);
  EXPECT_EQ(at.row, 24);
  EXPECT_EQ(at.col, 5);
  // Text wider than the area starts at its first column.
  Caption wide{.left = 0, .top = 0, .width = 640, .height = 10, .text = std::string(100, 'y')};
  EXPECT_EQ(placeCaption(picture, r, wide).col, 0);
}

TEST(ChafaRender, SomeCellsRenderAsTheWholePictureShowsThem) {
  // Symbols: the cells asked for, each row as wide as asked; outside the picture, black.
  RenderRequest r{
      .mode = GraphicsMode::Symbols, .colours = ColourDepth::TrueColour, .cols = 8, .rows = 2};
  Rendered part = renderCells(twoColours(), r, {1, 1, 1, 6});
  ASSERT_EQ(part.rows.size(), 1u);
  EXPECT_EQ(checkSymbolRow(part.rows[0]), 6);
  // The 40 x 40 picture on 8 x 2 cells of 10 x 20 stands on columns 2-5: one black cell, then
  // red, blue, black.
  EXPECT_NE(part.rows[0].find("2;255;0;0m"), std::string::npos) << part.rows[0];
  EXPECT_NE(part.rows[0].find("2;0;0;255m"), std::string::npos) << part.rows[0];
  EXPECT_LT(part.rows[0].find("\x1b[0;48;2;0;0;0m "), part.rows[0].find("2;255;0;0m"))
      << part.rows[0];
  // Sixels: one image of those cells' pixels.
  r.mode = GraphicsMode::Sixel;
  Rendered sixel = renderCells(twoColours(), r, {0, 2, 2, 2});
  EXPECT_EQ(sixel.blob.rfind("\x1bP", 0), 0u);
  EXPECT_NE(sixel.blob.find("\"1;1;20;42"), std::string::npos)
      << "2 x 2 cells of 10 x 20, in whole bands of six pixels: " << sixel.blob.substr(0, 40);
  // Cells outside the area give nothing; the whole area gives the whole picture.
  EXPECT_TRUE(renderCells(twoColours(), r, {5, 0, 2, 2}).blob.empty());
  EXPECT_EQ(renderCells(twoColours(), r, {0, 0, 2, 8}).blob, renderImage(twoColours(), r).blob);
}

}  // namespace
}  // namespace qb
