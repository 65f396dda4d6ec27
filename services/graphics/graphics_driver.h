// The graphics driver behind the video-output sink: it parses the graphics module's command
// strings byte by byte and executes them on a graphics display (a pixel buffer) that the
// terminal layer presents.
//
// Command stream. A command is ESC (0x1B) 0xFE, the operation number in decimal, then for each
// number argument a blank and the number (unsigned decimal, at most 65535), then for a text
// argument a blank, 0xFF, a blank and the text, then (when there are arguments) a blank, and
// finally ESC. Commands without arguments have no blanks ("10" ESC). Anything else is ignored
// without effect: bytes outside commands, an unknown operation, a wrong number or form of
// arguments, a number above 65535, a command of more than MaxCommandBytes bytes. The parser
// resynchronises on the next ESC 0xFE. The ESC that closes a command opens the next one when
// 0xFE follows it: in a well-formed stream another ESC always comes first, so this only
// happens when the closing ESC of a command was lost, and then its successor still runs.
//
// Coordinates are logical: the box 0,0-1350,1000 covers the whole display, origin top-left, y
// downwards. Logical x maps to pixel column x * width / 1350 and y to row y * height / 1000
// (rounded down, clipped to the display), so 675,50 is the middle of the top edge, 5% down.
//
// Colours are the 16 EGA/VGA colour indexes (0 black, 1 blue, ... 9 light blue, ... 15 white);
// a colour number above 15 is taken modulo 16.
//
// Operations (number: name arguments - effect). Drawing operations (9, 10, 17, 83) only act in
// graphics mode; in text mode they are ignored.
//   0: SETHIRES mode - enters graphics mode and clears the display to black. The display has the
//      size given in Options whatever the mode number.
//   1: SETTEXT - leaves graphics mode. The text screen is kept elsewhere and is shown again
//      unchanged; the display's pixels are kept until the next SETHIRES.
//   4: LOADCSET slot, name - loads the character set file charsetFileName(name) ("SMALL" ->
//      "SMALL.FNT") through Options.charsets and makes it the current set. The slot number is
//      ignored (there is one current set). A missing or unparsable file leaves the current set
//      as it was. Until a set has been loaded, SAYSTRING draws nothing.
//   9: BOXFILL x1, y1, x2, y2, style, colour - the box between the two corners (in any order),
//      covering pixel columns map(min x) to map(max x) - 1 (at least one column) and rows
//      likewise. style 128 and above: filled solid; below 128: a one-pixel outline only.
//  10: CLRSCREEN - clears the display to black.
//  17: SAYSTRING x, y, align, colour, band, text - draws the text with the current character set.
//      x,y is the text's top edge: its centre (align 0), its left end (align 1) or its right end
//      (align 2; other values count as 0). The glyphs are magnified by the integer factor
//      height / 160 (3 on 480 rows, at least 1), reduced while the text would be wider than the
//      display. band 0: the text lies on a band of the contrasting colour (white behind dark
//      text, black behind light text) reaching BandPadding glyph pixels beyond it on every side,
//      so that it stays readable over a picture; any other band value: only the glyphs are drawn.
//      CP437 codes without a glyph are blank cells.
//  83: PICREAD a, b, c, length, name - reads the picture (PCX, PNG, JPEG or PNM, told by its
//  content) named (the first `length` bytes of
//      the text when that is shorter than the text) through Options.pictures, decodes it, and
//      draws it centred on the display: reduced to fit (area average, aspect kept) when larger
//      than the display, otherwise magnified by the largest integer factor that fits (1 when
//      none does). a, b and c are not used. A missing file or one with nothing decodable leaves
//      the display as it was; what decodes of a damaged file is shown (the rest of its
//      rectangle as the decoder left it).
//
// version() counts visible changes: it increases when a command changes the display's pixels
// or switches the mode, and only then (LOADCSET and ignored commands leave it).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/base/image.h"
#include "services/base/palette.h"
#include "services/base/video.h"
#include "services/graphics/font.h"

namespace qb {

// Reads a named file whole; nullopt when it does not exist or cannot be read.
using FileLoader = std::function<std::optional<std::vector<std::uint8_t>>(std::string_view name)>;

class GraphicsDriver final : public VideoSink, public GraphicsView {
 public:
  struct Options {
    int width = 640;  // display size in pixels, 1 to MaxDisplaySide
    int height = 480;
    FileLoader pictures;  // PICREAD's file names as sent (DOS-style)
    FileLoader charsets;  // character set files by charsetFileName()
  };

  static constexpr int LogicalWidth = 1350;
  static constexpr int LogicalHeight = 1000;
  static constexpr int MaxDisplaySide = 8192;
  static constexpr std::size_t MaxCommandBytes = 512;  // between ESC 0xFE and the closing ESC
  static constexpr int BandPadding = 2;                // glyph pixels of band around the text

  explicit GraphicsDriver(Options o);

  void put(std::uint8_t b) override;  // accumulates and executes complete commands

  bool graphicsMode() const override { return graphics_; }  // after SETHIRES until SETTEXT
  const Image& display() const override { return display_; }
  // The texts SAYSTRING drew since the display was last cleared, in drawing order.
  const std::vector<Caption>& captions() const override { return captions_; }
  std::uint64_t version() const override { return version_; }
  bool charsetLoaded() const { return font_.has_value(); }

 private:
  // Parser states. Idle: outside any command. Escape: an ESC was seen, 0xFE would open a
  // command. Command: inside a command, its bytes collected in command_.
  enum class State { Idle, Escape, Command };

  void execute(std::string_view body);
  void setHires();
  void setText();
  void boxFill(unsigned x1, unsigned y1, unsigned x2, unsigned y2, unsigned style, unsigned colour);
  void clearScreen();
  void loadCharset(std::string_view name);
  void sayString(unsigned x, unsigned y, unsigned align, unsigned colour, unsigned band,
                 std::string_view text);
  void picRead(std::string_view name);
  // Fills [x0,x1) x [y0,y1), clipped to the display; whether any pixel lay inside.
  bool fillRect(int x0, int y0, int x1, int y1, Rgb colour);
  int mapX(unsigned x) const;
  int mapY(unsigned y) const;
  void changed() { ++version_; }

  Options options_;
  // Invariant: display_ is options_.width x options_.height (both within 1..MaxDisplaySide)
  // and every pixel is opaque.
  Image display_;
  bool graphics_ = false;
  std::uint64_t version_ = 0;
  std::optional<Font> font_;
  std::vector<Caption> captions_;
  State state_ = State::Idle;
  // Invariant: command_.size() <= MaxCommandBytes, and command_ is empty unless state_ is
  // Command.
  std::string command_;
};

}  // namespace qb
