// Presents a picture on the terminal through libchafa: kitty graphics, sixels, or coloured
// block symbols, chosen from the terminal's answers and the environment; and the command that
// removes a kitty image.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "services/base/image.h"
#include "services/terminal/terminal_query.h"

namespace qb {

enum class GraphicsMode { Kitty, Sixel, Symbols };
enum class ColourDepth { TrueColour, Indexed256, Indexed16 };

// The terminal's way of showing pictures. QUELLBASE_GRAPHICS=kitty|sixel|symbols (any case)
// forces a mode. Otherwise the terminal's answers decide where they say it has graphics, then
// the environment:
// - inside tmux or GNU screen (TMUX set, TERM screen* or tmux*) symbols, unless the multiplexer
//   itself answered that it has sixels (tmux built with them passes them through);
// - kitty graphics where the terminal answered the kitty graphics query; sixels where its device
//   attributes include 4 (xterm started as a VT340 and the other terminals that draw them);
// - kitty graphics for kitty (KITTY_WINDOW_ID, TERM xterm-kitty), WezTerm (TERM_PROGRAM
//   WezTerm, TERM wezterm) and Ghostty (TERM_PROGRAM ghostty, TERM xterm-ghostty,
//   GHOSTTY_RESOURCES_DIR); sixels for foot (TERM foot*) and mlterm (TERM mlterm, MLTERM set),
//   for when they were not asked or did not answer in time;
// - symbols everywhere else.
GraphicsMode chooseGraphicsMode(const std::function<const char*(const char*)>& getenv,
                                const TerminalAnswers& answers = {});

// The colours that symbols may use. QUELLBASE_COLOURS=truecolor|256|16 forces it. Otherwise
// TrueColour where the terminal answered that it keeps a 24-bit colour, or COLORTERM is
// truecolor or 24bit; Indexed256 where TERM contains "256color", or the terminal's description
// (`described`) or its own answer has 256 colours or more; otherwise Indexed16.
ColourDepth chooseColourDepth(const std::function<const char*(const char*)>& getenv,
                              const TerminalAnswers& answers = {}, int described = 0);

struct RenderRequest {
  GraphicsMode mode = GraphicsMode::Symbols;
  ColourDepth colours = ColourDepth::TrueColour;  // Symbols only
  int cols = 80;  // the terminal area in character cells, 1 to MaxRenderCells
  int rows = 25;
  int cellWidth = 10;   // a cell's size in pixels (from TIOCGWINSZ when the terminal tells it),
  int cellHeight = 20;  // used to keep the picture's shape; 1 to 256
  std::uint32_t kittyImageId = 1;  // Kitty only: the id the image is sent under, 1 and above
};

inline constexpr int MaxRenderCells = 1000;

// What the terminal layer writes with the cursor at the area's top-left cell. The picture is
// fitted into the area keeping its shape (cells taken as cellWidth x cellHeight pixels),
// centred (see pictureBox), the rest of the area black; the output always covers the whole area.
//   Symbols: `rows` holds one string per terminal row (request.rows of them), each covering
//     exactly request.cols cells, starting and ending with an SGR reset, with no newline or
//     other control byte than the ESC of SGR sequences; the caller positions each row.
//   Kitty: `blob` is one transmit-and-place command (APC "ESC _ G ... ESC \", image id
//     kittyImageId, quiet so the terminal sends no reply, the cursor not moved) covering the
//     area; remove it later with kittyDelete(kittyImageId).
//   Sixel: `blob` is one DCS sixel image covering the area; the cursor ends where the terminal
//     puts it after a sixel image, so the caller positions it again. Text later written over
//     the cells replaces the image.
// An empty image renders as a black area.
struct Rendered {
  GraphicsMode mode = GraphicsMode::Symbols;
  std::vector<std::string> rows;
  std::string blob;
};
Rendered renderImage(const Image& image, const RenderRequest& request);

// A rectangle of the area's cells, 0-based.
struct CellRect {
  int row = 0, col = 0, rows = 0, cols = 0;
  bool empty() const { return rows <= 0 || cols <= 0; }
  friend bool operator==(const CellRect&, const CellRect&) = default;
};
// The smallest rectangle holding both (an empty one holds nothing).
CellRect unite(const CellRect& a, const CellRect& b);

// Where the picture lies in the area, in the area's pixels (cols x cellWidth by rows x
// cellHeight): as large as fits with its shape kept, centred. For symbols its edges fall on
// whole cells (its size rounded to cells), so that no cell mixes the picture with the black
// beside it.
struct PictureBox {
  long long x = 0, y = 0, width = 1, height = 1;
};
PictureBox pictureBox(const Image& image, const RenderRequest& request);

// The cells that show the picture's pixels [left, left + width) x [top, top + height), clipped to
// the area; empty for an empty rectangle or image.
CellRect cellsOf(const Image& image, const RenderRequest& request, int left, int top, int width,
                 int height);

// Only the cells `cells` of the area (inside it), drawn from what renderImage would show there:
// a picture changed in one place is sent again only there, and the colours elsewhere stay as
// they were (a symbol picture in 16 or 256 colours, and a sixel picture's palette, are chosen
// over all of what is rendered). Symbols: `rows` holds cells.rows strings of cells.cols cells,
// as renderImage's; the caller writes each at its row from cells.col. Sixel: `blob` is one
// sixel image of those cells, for the cursor at their top-left cell. Kitty pictures are not
// quantised: the whole picture, as renderImage.
Rendered renderCells(const Image& image, const RenderRequest& request, const CellRect& cells);

// Where a text drawn on the picture falls on the rendered area, for showing it as text over
// symbols: its box (with its band) covers rows top to bottom and columns left to right
// (0-based, inside the area); its characters are written on `row`, that of the box's middle,
// from `col`, centred on the box (a text wider than the area starts at column 0).
struct CaptionPlace {
  int row = 0, col = 0;
  int top = 0, bottom = 0;
  int left = 0, right = 0;
};
CaptionPlace placeCaption(const Image& image, const RenderRequest& request, const Caption& c);

// The kitty command that deletes the image with that id and frees its data, leaving nothing of
// it on the terminal.
std::string kittyDelete(std::uint32_t imageId);

}  // namespace qb
