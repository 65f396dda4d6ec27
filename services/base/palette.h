// The sixteen DOS colours as RGB values (the EGA/VGA default palette), and the choice of how the
// text screen's colours reach a terminal: the DOS values themselves, the terminal's own sixteen or
// eight colours, or no colour at all.
#pragma once

#include "services/base/image.h"

namespace qb {

// The RGB value of a DOS colour index 0-15 (taken modulo 16): 0 black, 1 blue #0000AA, 2 green,
// 3 cyan, 4 red, 5 magenta, 6 brown #AA5500, 7 light gray #AAAAAA, 8 dark gray #555555, then the
// bright forms up to 15 white.
Rgb egaColour(unsigned index);

// The ANSI colour number (0-7, red first) of a DOS colour's low three bits (blue first).
int ansiColour(int dos);

// Whether a background shows as light (green, cyan, brown, light gray) rather than dark (black,
// blue, red, magenta). A DOS screen's bars and highlights swap a light and a dark colour, so on a
// terminal without colour light backgrounds in reverse video keep them apart.
bool lightBackground(int dosBackground);

// QUELLBASE_PALETTE: "terminal" uses the terminal's own palette for the sixteen colours (for users
// who chose theirs); "dos", the default, draws them in the DOS values where the terminal takes
// 24-bit colour.
enum class Palette { Dos, Terminal };
Palette choosePalette(const char* setting);

enum class TextColours {
  Direct,     // the DOS values as 24-bit colour (SGR 38;2 and 48;2)
  Sixteen,    // the terminal's sixteen colours: SGR 30-37 and 90-97 on 40-47
  EightBold,  // the terminal's eight, bright foregrounds in bold
  None,       // no colour: light backgrounds in reverse video, bright foregrounds in bold
};

// What is known of the terminal's colours.
struct ColourFacts {
  int described = 0;        // colours in the terminal's description; 0 or less: none
  int reported = 0;         // colours the terminal reported itself; 0: it did not say
  bool takes24Bit = false;  // it takes 24-bit colour (it said so, or the environment does)
};

// A description without colour is taken at its word, whatever the terminal says: the user chose
// it. Otherwise: Direct where the terminal takes 24-bit colour and the palette is the DOS one;
// Sixteen where the description or the terminal has sixteen colours or more, or 24-bit colour;
// else EightBold.
TextColours chooseTextColours(Palette palette, const ColourFacts& facts);

}  // namespace qb
