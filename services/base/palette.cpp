// The DOS palette and the choice of the text screen's colour forms.
#include "services/base/palette.h"

#include <array>
#include <string_view>

#include "services/base/cp437.h"

namespace qb {

namespace {

// Maps DOS colour indexes to RGB values and ANSI numbers, and decides from the palette setting and
// the terminal's abilities how text colours are sent.
constexpr std::array<Rgb, 16> Ega{{
    {0, 0, 0},
    {0, 0, 170},
    {0, 170, 0},
    {0, 170, 170},
    {170, 0, 0},
    {170, 0, 170},
    {170, 85, 0},
    {170, 170, 170},
    {85, 85, 85},
    {85, 85, 255},
    {85, 255, 85},
    {85, 255, 255},
    {255, 85, 85},
    {255, 85, 255},
    {255, 255, 85},
    {255, 255, 255},
}};

}  // namespace

Rgb egaColour(unsigned index) {
  return Ega[index % 16];
}

int ansiColour(int dos) {
  // Swaps the blue and red bits and leaves green: 1 becomes 4, 3 becomes 6.
  static constexpr int Ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return Ansi[dos & 7];
}

bool lightBackground(int dosBackground) {
  static constexpr bool Light[8] = {false, false, true, true, false, false, true, true};
  return Light[dosBackground & 7];
}

Palette choosePalette(const char* setting) {
  if (setting && cp437::asciiEqualNoCase(setting, "terminal")) return Palette::Terminal;
  return Palette::Dos;
}

TextColours chooseTextColours(Palette palette, const ColourFacts& facts) {
  // Must come first, so that a description without colour wins even when takes24Bit is set.
  if (facts.described < 8) return TextColours::None;
  if (facts.takes24Bit && palette == Palette::Dos) return TextColours::Direct;
  // Here takes24Bit can only be true with the Terminal palette, since the Dos palette has already
  // returned Direct.
  if (facts.described >= 16 || facts.reported >= 16 || facts.takes24Bit)
    return TextColours::Sixteen;
  return TextColours::EightBold;
}

}  // namespace qb
