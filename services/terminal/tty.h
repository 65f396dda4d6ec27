// The real terminal: the text screen shown through ncursesw, keys read from the terminal's own
// bytes, signals and resizes, the graphics display through libchafa, and the terminal handed to a
// child program.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/base/image.h"
#include "services/screen/terminal.h"
#include "services/terminal/chafa_render.h"
#include "services/terminal/key_decoder.h"
#include "services/terminal/terminal_query.h"

namespace qb {

// The terminal on standard input and output, taken over for the program's run: the alternate
// screen, raw mode without echo, the cursor hidden except where the screen's cursor shows, and
// the extended keyboard modes, the mouse reports and bracketed paste requested (every other kind
// of report off). Everything is given back as it was found (every report off) when
// the display is destroyed, when the program calls exit(), on SIGTERM, SIGHUP and SIGINT (seen
// by TerminalKeys, which ends the program with ProgramExit), and on a fatal signal.
//
// The 80x25 screen stands centred in a larger terminal. A smaller terminal shows a notice asking
// to be enlarged; the screen comes back as it stands once it is big enough.
//
// Colours: the DOS values themselves as 24-bit colour where the terminal takes it (and
// QUELLBASE_PALETTE is not "terminal"), else the terminal's sixteen colours, or eight with bold
// for the bright ones; without colour, light backgrounds in reverse video and text in its own
// background's colour blank (palette.h). Pictures as chafa_render.h chooses, from the terminal's
// answers and the environment.
//
// Only one TerminalDisplay exists at a time (the signal handlers are the process's).
class TerminalDisplay final : public Display {
 public:
  // Takes the terminal. TERM names the terminal description; an unknown one, or one that cannot
  // place the cursor, falls back to xterm-256color, xterm or vt100, with a note on standard
  // error when the terminal is given back. First the terminal is asked, once, what it shows
  // (terminal_query.h), waiting QUELLBASE_QUERY_WAIT at most; where it takes more colours than
  // its description says, curses gets a description of our own (terminal_description.h). The
  // character type comes from the environment's locale, else C.UTF-8; without UTF-8, line drawing
  // uses the terminal's alternate character set and other non-ASCII glyphs show as '?'. ncursesw
  // is loaded by the first display, and kept (curses_library.h). Throws std::runtime_error when
  // standard input or output is not a terminal, ncursesw cannot be loaded or no description can
  // be loaded.
  TerminalDisplay();
  ~TerminalDisplay() override;
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  // True when standard input and standard output are both a terminal.
  static bool isTerminal();

  void present(const TextScreen& screen) override;
  void beep() override;
  void showGraphics(const Image& display, const std::vector<Caption>& captions) override;
  void endGraphics() override;
  void suspend() override;
  void resume() override;

  // For the key reader. True while the terminal is smaller than the screen: keys are dropped.
  bool tooSmall() const { return tooSmall_; }
  // Whether the terminal sends mouse reports (QUELLBASE_MOUSE is not "off"), and where the
  // screen's first cell stands in it (0-based).
  bool mouse() const { return mouse_; }
  int rowOffset() const { return rowOff_; }
  int colOffset() const { return colOff_; }
  // Acts on what the signal handlers noted (a resize, a continue after a stop). Returns the
  // exit status an end signal asks for (128 + the signal), or 0. `woken`: the wake pipe was seen
  // readable (or may hold a byte) since the last call, so it is emptied; without it and without a
  // flag set the call costs no system call.
  int service(bool woken = true);
  // Readable whenever a signal has come: the key reader polls it beside standard input.
  int wakeFd() const;
  // Whether a signal has come that service() has yet to act on: a look without a system call.
  bool signalled() const;
  // The keys typed while the terminal was being asked, once.
  std::string takeTypeahead();
  // The key reader's bytes, with the terminal's late answers taken out: appends the keys.
  //
  // An answer may come late, and cut anywhere. While the answers are awaited (the device
  // attributes, which end them, have not come) and for at most LateAnswers after the questions'
  // wait, a start of one at the end of the bytes (ESC, ESC [, ESC P, ESC _, also what Esc and
  // Alt-[, Alt-P, Alt-_ send) is held back until the bytes after it show what it is: the rest
  // of an answer is dropped with it, anything else makes it keys. The key reader gives it up as
  // keys (releaseStart) once it has been held StartHold, or at the end of LateAnswers. Returns
  // how many of the keys appended are bytes held back before: they come first.
  std::size_t keyBytes(std::string_view input, std::string& keys);
  // When the start held back came, and when it is to be given up as keys; none while no start
  // is held back.
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> heldSince() const { return heldSince_; }
  Clock::time_point heldUntil() const;
  // The start held back, given up: appends it to the keys.
  void releaseStart(std::string& keys);
  // How long a start of an answer is held back at most, and for how long after the questions'
  // wait starts are held back at all.
  static constexpr std::chrono::milliseconds StartHold{500};
  static constexpr std::chrono::milliseconds LateAnswers{3000};

 private:
  void layout();     // takes the terminal's size; then redraws everything
  void redrawAll();  // clears the terminal and draws the notice, the graphics or the screen
  void drawRows();
  // The text screen's update: what changed since the terminal was last drawn, sent in one write.
  void sendChanges();
  int scrollRows();  // a block of rows moved by one, scrolled on the terminal; the row it opened
  void addCells(int row, int from, int to);
  const std::string& cursorAddress(int row, int col);  // of a cell of the screen, cached
  // How a colour is shown: its attributes and curses' pair, whether its cells show as blanks,
  // and the SGR that sets it from any state, without and with the line-drawing set.
  struct Look {
    bool made = false;
    bool blank = false;
    std::uint64_t attrs = 0;
    int pair = 0;
    std::string sgr[2];
  };
  const Look& look(Colour c);
  void takeCursesAttributes();  // curses told the attributes the update left the terminal in
  void drawNotice();
  void drawGraphics();
  void drawGraphicsCells(const CellRect& cells);
  CellRect changedCells(const Image& next, const std::vector<Caption>& nextCaptions) const;
  RenderRequest graphicsRequest() const;  // the picture's area on the terminal as it stands
  std::string captionText(const RenderRequest& request) const;
  void removeKittyImage();
  void placeCursor();
  void showCursorShape();         // the screen's cursor shape, where the terminal takes shapes
  void giveBackCursorShape();     // the terminal's own shape again
  std::string handOverColours();  // the cursor cell's colours, for a child program
  // The extended keyboard modes, the mouse reports and bracketed paste on; or off, with every
  // other report a child may have turned on.
  void extendedKeys(bool on);

  TextScreen screen_;        // what the program presented last
  std::vector<Cell> drawn_;  // what the text area of the terminal shows; valid if drawnValid_
  bool drawnValid_ = false;
  std::string out_;                     // the update being made
  std::vector<std::string> addresses_;  // cursor addresses of the screen's cells; "" not made
  std::vector<Look> looks_;             // per colour, once made
  // Invariant: when set, the terminal shows the attributes of look(*shownColour_), with the
  // line-drawing set if shownLines_, and curses takes them to be so once an update has ended.
  std::optional<Colour> shownColour_;
  bool shownLines_ = false;  // ... with the line-drawing set
  // The attributes curses was last told the terminal shows (colour * 2 + line-drawing set), or
  // -1 when its idea may have changed since (it drew, or was asked for a colour's SGR).
  int told_ = -1;
  std::string normal_;            // no attributes and the terminal's own colours, from any state
  std::string csr_, ind_, ri_;    // the description's scrolling, without padding; csr_ to be filled
  bool lastCellScrolls_ = false;  // writing the terminal's last cell scrolls it (am without xenl)
  bool tooSmall_ = false;
  bool graphics_ = false;
  bool kittyShown_ = false;  // a kitty image is on the terminal
  // Invariant: graphicsDrawn_ only while graphics_: the terminal shows image_ and captions_ in
  // graphicsMode_ and colourDepth_, with the geometry graphicsRequest() gives.
  bool graphicsDrawn_ = false;
  bool suspended_ = false;
  bool utf8_ = true;
  bool mouse_ = true;
  int rowOff_ = 0, colOff_ = 0;
  int cellWidth_ = 10, cellHeight_ = 20;  // pixels, when the terminal tells them
  Image image_;                           // the graphics display shown while graphics_
  std::vector<Caption> captions_;         // the texts drawn on it
  TerminalAnswers answers_;               // what the terminal said of itself at start
  ReplyReader replies_;                   // reads its answers, late ones too
  bool awaiting_ = false;                 // answers were asked for and have not all come
  Clock::time_point lateUntil_{};         // while awaiting_: starts are held back until then
  // Invariant: set exactly while replies_ holds a start (holdsStart()) and awaiting_.
  std::optional<Clock::time_point> heldSince_;
  std::string typedAhead_;  // keys read while the answers were awaited
  int described_ = 0;       // colours of the terminal description
  GraphicsMode graphicsMode_ = GraphicsMode::Symbols;
  ColourDepth colourDepth_ = ColourDepth::Indexed16;
  std::string note_;  // written on standard error once the terminal is given back
  // The description's Ss and Se (DECSCUSR), both or neither: empty where the terminal has no
  // cursor shapes to set (the Linux console, a VT100), which then get no such sequence.
  std::string shapeSet_, shapeReset_;
  std::optional<CursorShape> shapeSent_;  // none: the terminal shows its own shape
};

// Keys from the terminal's bytes, through the key decoder. An Esc (or a sequence cut short)
// with no byte after it for `escapeMillis` is taken as it stands; a paste whose end has not come
// after PastePause without a byte is taken as ended (its end marker lost), so that a terminal
// cannot hold the keyboard in a paste. A start of a late answer that the display holds back
// (TerminalDisplay::keyBytes) follows the same pause rule: once it has stood the pause with no
// byte after it, it is taken as it stands when it is given up or when what comes after it shows
// it is no answer. While polling, resizes are
// handled and an end signal or a hang-up throws ProgramExit; keys typed while the terminal is
// too small are dropped.
//
// A glance (the check between the listing's lines) reads the terminal at most once every
// `glanceMillis` (on the coarse monotonic clock, which costs no system call); keys read already
// and signals are seen at once.
class TerminalKeys final : public KeySource {
 public:
  explicit TerminalKeys(TerminalDisplay& display, int escapeMillis = 30, int glanceMillis = 4);

  bool poll(std::int64_t hundredths) override;
  std::optional<KeyCode> peek() override;
  KeyCode take() override;
  std::optional<KeyCode> glance() override;
  std::optional<KeyCode> queued() override;
  Woke pollWith(int fd, short events, std::int64_t hundredths) override;

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds PastePause{2000};
  void deliver(const std::vector<KeyCode>& decoded);
  void startPause();  // after bytes were decoded: when what is pending is taken as it stands
  void read();
  // Decodes the key bytes, of which the first `fromHeld` were held back by the display (a start
  // of a late answer, see TerminalDisplay::keyBytes).
  void decode(std::string_view keys, std::size_t fromHeld);
  void noteHeld();  // takes the display's start held back (heldFrom_), anew or the same
  // poll() and pollWith(): standard input, the signals' wake pipe and `fd` (none when < 0).
  Woke wait(std::int64_t hundredths, int fd, short events);

  TerminalDisplay& display_;
  KeyDecoder decoder_;
  std::deque<KeyCode> keys_;
  std::chrono::milliseconds escape_;
  // Invariant: true whenever the wake pipe may hold a byte that service() has not drained (every
  // handler writes to it; the stop handler, when the terminal was not held, sets no flag).
  bool woken_ = true;
  Clock::time_point flushAt_{};  // when the decoder's pending bytes are taken as they stand
  // The display's start held back, as last seen, and whether it has stood the Esc pause alone
  // (no byte waiting once the pause was over): then it is a key as it stands, whatever comes.
  std::optional<Clock::time_point> heldFrom_;
  bool heldAlone_ = false;
  std::int64_t glanceMillis_;
  std::int64_t glancedAt_ = 0;  // coarse monotonic milliseconds of the last glance that read
};

}  // namespace qb
