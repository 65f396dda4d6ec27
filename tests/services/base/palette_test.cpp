// Tests of the DOS palette and of the choice of the text screen's colour forms.
#include "services/base/palette.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

// DOS numbers have blue in the lowest bit and red in the third, ANSI numbers the reverse, so 1
// becomes 4 and 6 becomes 3. The bright bit is dropped: 9 gives 4, as 1 does. Colour 6 is brown,
// with green at 85 instead of 170, and 17 comes round to 1.
TEST(Palette, DosValuesAndTheirAnsiNumbers) {
  struct Case {
    unsigned dos;
    Rgb rgb;
    int ansi;
  };
  const Case cases[] = {
      {0, {0, 0, 0}, 0},        {1, {0, 0, 170}, 4},   {6, {170, 85, 0}, 3},
      {7, {170, 170, 170}, 7},  {9, {85, 85, 255}, 4}, {14, {255, 255, 85}, 3},
      {15, {255, 255, 255}, 7}, {17, {0, 0, 170}, 4},
  };
  for (const Case& c : cases) {
    Rgb v = egaColour(c.dos);
    EXPECT_TRUE(v.r == c.rgb.r && v.g == c.rgb.g && v.b == c.rgb.b) << c.dos;
    EXPECT_EQ(ansiColour(static_cast<int>(c.dos)), c.ansi) << c.dos;
  }
}

// No setting and an unknown name both give the DOS palette; the capital in "Terminal" does not
// matter.
TEST(Palette, TheSettingNamesTheTerminalsPaletteOrTheDosOne) {
  EXPECT_EQ(choosePalette(nullptr), Palette::Dos);
  EXPECT_EQ(choosePalette("dos"), Palette::Dos);
  EXPECT_EQ(choosePalette("Terminal"), Palette::Terminal);
  EXPECT_EQ(choosePalette("vga"), Palette::Dos);
}

// A description with too few colours gives None whatever the terminal reports. Direct needs both
// the DOS palette and 24-bit colour; otherwise 256 colours, described or reported, give Sixteen,
// and a plain eight give EightBold.
TEST(Palette, TextColoursFollowTheDescriptionAndWhatTheTerminalTakes) {
  using T = TextColours;
  struct Case {
    const char* what;
    Palette palette;
    ColourFacts facts;
    T expected;
  };
  const Case cases[] = {
      {"TERM=xterm in an xterm that keeps 24-bit colour", Palette::Dos, {8, 256, true}, T::Direct},
      {"the same with the terminal's own palette", Palette::Terminal, {8, 256, true}, T::Sixteen},
      {"TERM=xterm, the terminal reports 256 colours", Palette::Dos, {8, 256, false}, T::Sixteen},
      {"TERM=xterm, no answer", Palette::Dos, {8, 0, false}, T::EightBold},
      {"the Linux console", Palette::Dos, {8, 0, false}, T::EightBold},
      {"xterm-256color, no 24-bit colour", Palette::Dos, {256, 0, false}, T::Sixteen},
      {"TERM=vt100 in a terminal with every colour", Palette::Dos, {0, 256, true}, T::None},
      {"a description with two colours", Palette::Dos, {2, 0, false}, T::None},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chooseTextColours(c.palette, c.facts), c.expected) << c.what;
}

}  // namespace
}  // namespace qb
