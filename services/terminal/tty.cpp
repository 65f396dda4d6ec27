// The real terminal's output side: the text screen through ncursesw, the size notice, the graphics
// display through libchafa, handing the terminal to a child, and the signal handlers.
#include "services/terminal/tty.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "services/base/cp437.h"
#include "services/base/mouse.h"
#include "services/base/palette.h"
#include "services/base/stop.h"
#include "services/terminal/curses_library.h"
#include "services/terminal/terminal_description.h"
#include "services/terminal/terminal_query.h"

namespace qb {

namespace {

// ---- State shared with the signal handlers --------------------------------------------------

// Invariant: gActive is 1 exactly while a TerminalDisplay holds the terminal in program mode;
// then *gReset (of any length) gives it back and gSaved is the terminal mode it was found in.
// gReset is changed only while gActive is 0, and never freed, so that a handler may read it.
// *gShapeReset (the terminal's own cursor shape) follows it once gShapeSent is 1: from the first
// cursor shape the program sends.
volatile std::sig_atomic_t gActive = 0;
volatile std::sig_atomic_t gShapeSent = 0;
volatile std::sig_atomic_t gResize = 0;
volatile std::sig_atomic_t gEnd = 0;
volatile std::sig_atomic_t gContinued = 0;
int gWake[2] = {-1, -1};
std::string* gReset = nullptr;
std::string* gShapeReset = nullptr;
termios gSaved{};
struct sigaction gOld[NSIG];
void (*gMine[NSIG])(int) = {};  // the handler installed, while installed

TerminalDisplay* gDisplay = nullptr;
SCREEN* gScreen = nullptr;

constexpr std::string_view KeysOn = "\033[>1u\033[>4;2m\033[?1036s\033[?1036h";
constexpr std::string_view KeysOff = "\033[<u\033[>4m\033[?1036r";
// Mouse reports: presses and releases (1000), with motion while a button is held (1002), in the
// SGR form (1006), which has no limit on the coordinates and tells releases apart.
constexpr std::string_view MouseOn = "\033[?1000h\033[?1002h\033[?1006h";
// Bracketed paste (2004): pasted text comes between markers, so that it is never taken as keys.
constexpr std::string_view PasteOn = "\033[?2004h";
// Off: bracketed paste, focus reports (1004), and every mode of mouse reporting, ours (MouseOn)
// and the others (X10 9, highlight 1001, any motion 1003, the UTF-8, urxvt and pixel forms 1005,
// 1015, 1016). A child program may leave any of them on; they are off after it and at the end,
// so that neither the program nor the shell after it gets reports it did not ask for. (A mode
// a terminal does not know it ignores.)
constexpr std::string_view ReportsOff =
    "\033[?2004l\033[?1004l\033[?1016l\033[?1015l\033[?1005l\033[?1003l\033[?1001l\033[?9l"
    "\033[?1006l\033[?1002l\033[?1000l";
constexpr std::uint32_t KittyImageId = 0x5142;

const int EndSignals[] = {SIGTERM, SIGHUP, SIGINT};
const int FatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGQUIT, SIGSYS};
// The signals whose handlers write to the terminal and that come from outside: held back while
// the display writes (OutputGuard). The faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS) cannot
// be: the kernel forces them through, and a crash inside a write still gives the terminal back.
// (abort() unblocks SIGABRT itself.)
const int HeldSignals[] = {SIGTSTP, SIGQUIT, SIGABRT};

// The alternate stack the fatal handlers run on, so that a stack overflow still gives the
// terminal back.
constexpr std::size_t AltStackSize = 64 * 1024;

void writeOut(std::string_view s) {
  writeAll(STDOUT_FILENO, s.data(), s.size());
}

void wake() {
  if (gWake[1] < 0) return;
  char c = 1;
  ssize_t r = ::write(gWake[1], &c, 1);
  (void)r;  // a full pipe is awake already
}

// Gives the terminal back from a signal handler or at exit. Async-signal-safe.
void restoreNow() {
  if (!gActive || !gReset) return;
  writeAll(STDOUT_FILENO, gReset->data(), gReset->size());
  if (gShapeSent && gShapeReset) writeAll(STDOUT_FILENO, gShapeReset->data(), gShapeReset->size());
  ::tcsetattr(STDOUT_FILENO, TCSADRAIN, &gSaved);
}

// While it lives the held signals wait: no handler writes into the middle of the display's
// output (an escape sequence cut in two would swallow the reset). They come when it ends.
class OutputGuard {
 public:
  OutputGuard() {
    sigset_t held;
    sigemptyset(&held);
    for (int s : HeldSignals) sigaddset(&held, s);
    ::sigprocmask(SIG_BLOCK, &held, &old_);
  }
  ~OutputGuard() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  OutputGuard(const OutputGuard&) = delete;
  OutputGuard& operator=(const OutputGuard&) = delete;

 private:
  sigset_t old_;
};

extern "C" void onEnd(int sig) {
  int e = errno;
  gEnd = sig;
  wake();
  errno = e;
}

extern "C" void onResize(int) {
  int e = errno;
  gResize = 1;
  wake();
  errno = e;
}

// Gives the terminal back, then lets the signal take its course with the disposition it had
// before (the default, or a sanitizer's report): it is delivered again when the handler returns.
extern "C" void onFatal(int sig) {
  int e = errno;
  restoreNow();
  gActive = 0;
  ::sigaction(sig, &gOld[sig], nullptr);
  ::raise(sig);
  errno = e;
}

// A stop from outside (the keyboard sends none in raw mode): the terminal is given back while
// stopped and taken again, by service(), once the program continues.
extern "C" void onStop(int) {
  int e = errno;
  bool active = gActive;
  restoreNow();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  struct sigaction mine {};
  ::sigaction(SIGTSTP, &dfl, &mine);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(SIGTSTP);  // stopped here until SIGCONT
  ::sigaction(SIGTSTP, &mine, nullptr);
  if (active) gContinued = 1;
  wake();
  errno = e;
}

extern "C" void restoreAtExit() {
  restoreNow();
  gActive = 0;  // given back for good
}

void install(int sig, void (*handler)(int), int flags) {
  struct sigaction old {};
  ::sigaction(sig, nullptr, &old);
  if (old.sa_handler == SIG_IGN) return;  // ignored when we started (nohup, background): keep it
  struct sigaction act {};
  act.sa_handler = handler;
  sigemptyset(&act.sa_mask);
  act.sa_flags = SA_RESTART | flags;
  gOld[sig] = old;
  ::sigaction(sig, &act, nullptr);
  gMine[sig] = handler;
}

// Gives the thread an alternate signal stack unless it has one (a sanitizer's, say); it stays
// for the rest of the process.
void installAltStack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  alignas(16) static char memory[AltStackSize];
  stack_t ss{};
  ss.ss_sp = memory;
  ss.ss_size = sizeof memory;
  ::sigaltstack(&ss, nullptr);
}

void installHandlers() {
  installAltStack();
  for (int s : EndSignals) install(s, onEnd, 0);
  for (int s : FatalSignals) install(s, onFatal, SA_ONSTACK);
  install(SIGWINCH, onResize, 0);
  install(SIGTSTP, onStop, 0);
  // A long file operation stops early once an end signal has come (the file service asks).
  setStopProbe([] { return gEnd != 0; });
  static bool atExit = [] { return std::atexit(restoreAtExit) == 0; }();
  (void)atExit;
}

// Puts back the handlers found, where ours is still the one installed (a handler someone set
// meanwhile stays).
void uninstallHandlers() {
  setStopProbe(nullptr);
  for (int s = 1; s < NSIG; ++s) {
    if (!gMine[s]) continue;
    struct sigaction current {};
    ::sigaction(s, nullptr, &current);
    if (current.sa_handler == gMine[s]) ::sigaction(s, &gOld[s], nullptr);
    gMine[s] = nullptr;
  }
}

void closeWake() {
  for (int& fd : gWake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// ---- Locale, glyphs and colours -------------------------------------------------------------

bool utf8Codeset() {
  const char* cs = nl_langinfo(CODESET);
  return cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

// The environment's character type, else C.UTF-8; true when the result is UTF-8.
bool chooseLocale() {
  std::setlocale(LC_CTYPE, "");
  if (utf8Codeset()) return true;
  if (std::setlocale(LC_CTYPE, "C.UTF-8") && utf8Codeset()) return true;
  return false;
}

struct Glyph {
  wchar_t wc = L' ';
  attr_t attrs = A_NORMAL;  // A_ALTCHARSET for line-drawing characters without UTF-8
  // The bytes that show it: UTF-8, or one byte of the locale's set. A plain array: the table is
  // used before other files' static objects are made (the tests' terminal children run then).
  char text[4] = {' '};
  std::uint8_t length = 1;
  bool lines = false;  // `text` is in the terminal's line-drawing set
  std::string_view bytes() const { return {text, length}; }
};
Glyph gGlyphs[256];

// Without UTF-8: the line-drawing character standing for a glyph, or null.
// Precondition: curses has made a screen (it fills the line-drawing characters then).
const cchar_t* lineDrawing(char32_t g) {
  // curses.h's WACS_* names are &_nc_wacs[a letter]: this local name, curses' own table of them
  // in the loaded library, is the one they read here.
  const cchar_t* const _nc_wacs = *curses().wacs;
  if (g >= 0x2550 && g <= 0x256C) {  // the double and mixed lines as their single forms
    static const char32_t single[] = {
        0x2500, 0x2502, 0x250C, 0x250C, 0x250C, 0x2510, 0x2510, 0x2510, 0x2514, 0x2514,
        0x2514, 0x2518, 0x2518, 0x2518, 0x251C, 0x251C, 0x251C, 0x2524, 0x2524, 0x2524,
        0x252C, 0x252C, 0x252C, 0x2534, 0x2534, 0x2534, 0x253C, 0x253C, 0x253C};
    g = single[g - 0x2550];
  }
  switch (g) {
    case 0x2500:
      return WACS_HLINE;
    case 0x2502:
      return WACS_VLINE;
    case 0x250C:
      return WACS_ULCORNER;
    case 0x2510:
      return WACS_URCORNER;
    case 0x2514:
      return WACS_LLCORNER;
    case 0x2518:
      return WACS_LRCORNER;
    case 0x251C:
      return WACS_LTEE;
    case 0x2524:
      return WACS_RTEE;
    case 0x252C:
      return WACS_TTEE;
    case 0x2534:
      return WACS_BTEE;
    case 0x253C:
      return WACS_PLUS;
    case 0x2591:
      return WACS_BOARD;
    case 0x2592:
    case 0x2593:
      return WACS_CKBOARD;
    case 0x2588:
    case 0x2584:
    case 0x258C:
    case 0x2590:
    case 0x2580:
    case 0x25A0:
      return WACS_BLOCK;
    case 0x00B0:
      return WACS_DEGREE;
    case 0x00B1:
      return WACS_PLMINUS;
    case 0x2219:
    case 0x00B7:
    case 0x2022:
      return WACS_BULLET;
    case 0x2264:
      return WACS_LEQUAL;
    case 0x2265:
      return WACS_GEQUAL;
    case 0x03C0:
      return WACS_PI;
    case 0x00A3:
      return WACS_STERLING;
    case 0x2191:
    case 0x25B2:
      return WACS_UARROW;
    case 0x2193:
    case 0x25BC:
      return WACS_DARROW;
    case 0x2192:
    case 0x25BA:
      return WACS_RARROW;
    case 0x2190:
    case 0x25C4:
      return WACS_LARROW;
    case 0x2666:
      return WACS_DIAMOND;
    default:
      return nullptr;
  }
}

void buildGlyphs(bool utf8) {
  for (int code = 0; code < 256; ++code) {
    char32_t g = cp437::glyph(static_cast<std::uint8_t>(code));
    Glyph& out = gGlyphs[code];
    out = Glyph{};
    if (g >= 0x20 && g < 0x7F) {
      out.wc = static_cast<wchar_t>(g);
    } else if (utf8) {
      // A glyph the locale gives no single column would shift the row: shown as '?'.
      out.wc = ::wcwidth(static_cast<wchar_t>(g)) == 1 ? static_cast<wchar_t>(g) : L'?';
    } else if (const cchar_t* line = lineDrawing(g)) {
      wchar_t wch[CCHARW_MAX + 1] = {};
      attr_t attrs = 0;
      short pair = 0;
      curses().getcchar(line, wch, &attrs, &pair, nullptr);
      out.wc = wch[0] ? wch[0] : L'?';
      out.attrs = attrs & A_ALTCHARSET;
    } else {
      out.wc = L'?';
    }
    std::string bytes;
    if (utf8) {
      cp437::appendUtf8(bytes, static_cast<char32_t>(out.wc));
    } else if (out.attrs & A_ALTCHARSET) {
      // The terminal's own code for the line-drawing character, or the ASCII stand-in curses
      // uses where the terminal has none.
      const chtype mapped = curses().acs_map[static_cast<unsigned char>(out.wc)];
      bytes = std::string(1, static_cast<char>(mapped & A_CHARTEXT));
      out.lines = (mapped & A_ALTCHARSET) != 0;
    } else {
      bytes = std::string(1, static_cast<char>(out.wc));  // ASCII or '?'
    }
    assert(!bytes.empty() && bytes.size() <= sizeof out.text);
    out.length = static_cast<std::uint8_t>(std::min(bytes.size(), sizeof out.text));
    std::copy_n(bytes.data(), out.length, out.text);
  }
}

// The description's string capability as it stands (padding included: for curses' routines).
std::string capability(const char* name) {
  char* s = curses().tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
  return s;
}

// The capability for the program's own raw writes: without padding, which only curses' output
// routines act on (a raw "$<5>" would be shown as text).
std::string rawCapability(const char* name) {
  return withoutPadding(capability(name));
}

// The description's number, 0 when it has none.
int number(const char* name) {
  return std::max(0, curses().tigetnum(name));
}

std::string cursorTo(int row, int col) {
  char* cup = curses().tigetstr("cup");
  if (cup != nullptr && cup != reinterpret_cast<char*>(-1)) {
    if (char* s = curses().tiparm(cup, row, col)) return withoutPadding(s);
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "\033[%d;%dH", row + 1, col + 1);
  return buf;
}

// How colours reach the terminal (TextColours): the DOS values as 24-bit colour, 16 foregrounds
// on 8 backgrounds, 8 foregrounds with bold for the bright ones (the Linux console), or none
// (attributes only).
TextColours gColourMode = TextColours::None;
// The attribute that shows a light background on a terminal without colour.
attr_t gLight = A_REVERSE;

int pairIndex(int fg, int bg) {
  return gColourMode == TextColours::EightBold ? 1 + (fg & 7) + 8 * bg : 1 + fg + 16 * bg;
}

int rgbOf(int dos) {
  Rgb c = egaColour(static_cast<unsigned>(dos));
  return c.r << 16 | c.g << 8 | c.b;
}

// Sets up the colour pairs for the mode asked for, or the best one the description allows.
void setupColours(TextColours wanted) {
  const Curses& nc = curses();
  gColourMode = TextColours::None;
  gLight = capability("rev").empty() ? A_STANDOUT : A_REVERSE;
  if (wanted == TextColours::None || !nc.has_colors() || nc.start_color() != OK) return;
  if (wanted == TextColours::Direct && *nc.COLORS >= 0x1000000 && *nc.COLOR_PAIRS >= 129) {
    gColourMode = TextColours::Direct;
  } else if (wanted != TextColours::EightBold && *nc.COLORS >= 16 && *nc.COLOR_PAIRS >= 129) {
    gColourMode = TextColours::Sixteen;
  } else if (*nc.COLORS >= 8 && *nc.COLOR_PAIRS >= 64) {
    gColourMode = TextColours::EightBold;
  } else {
    return;
  }
  // Pair 0 (what curses resets to) in the DOS screen's own light gray on black.
  if (gColourMode == TextColours::Direct)
    nc.assume_default_colors(rgbOf(colour::LightGray), rgbOf(colour::Black));
  int fgs = gColourMode == TextColours::EightBold ? 8 : 16;
  for (int bg = 0; bg < 8; ++bg) {
    for (int fg = 0; fg < fgs; ++fg) {
      int p = pairIndex(fg, bg);
      if (p >= *nc.COLOR_PAIRS) continue;
      if (gColourMode == TextColours::Direct) {
        nc.init_extended_pair(p, rgbOf(fg), rgbOf(bg));
      } else {
        nc.init_pair(static_cast<short>(p), static_cast<short>(ansiColour(fg) + (fg & 8)),
                     static_cast<short>(ansiColour(bg)));
      }
    }
  }
  nc.bkgdset(nc.COLOR_PAIR(pairIndex(colour::LightGray, colour::Black)));
}

// The pair and attributes that show a cell's colour. `blank` is set when the cell must show as
// a blank: light gray on light gray on a terminal with 64 pairs, which lacks that pair, and on a
// terminal without colour every cell whose text has its background's colour (the shadows).
short pairOf(Colour c, attr_t& attrs, bool& blank) {
  int fg = colour::fg(c), bg = colour::bg(c);
  attrs = A_NORMAL;
  blank = false;
  switch (gColourMode) {
    case TextColours::Direct:
    case TextColours::Sixteen:
      return static_cast<short>(pairIndex(fg, bg));
    case TextColours::EightBold: {
      if (fg & 8) attrs |= A_BOLD;
      int p = pairIndex(fg, bg);
      if (p >= *curses().COLOR_PAIRS) {
        blank = fg == bg;  // invisible text; white on light gray becomes bold black on it
        p = pairIndex(colour::Black, bg);
      }
      return static_cast<short>(p);
    }
    case TextColours::None:
      blank = fg == bg;
      if (lightBackground(bg)) attrs |= gLight;
      if (fg & 8) attrs |= A_BOLD;
      return 0;
  }
  return 0;
}

std::vector<std::string> wrapWords(const std::string& text, int width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find(' ', i);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(i, end - i);
    i = end + 1;
    while (static_cast<int>(word.size()) > width) {  // a word wider than the terminal
      if (!line.empty()) lines.push_back(std::exchange(line, {}));
      lines.push_back(word.substr(0, static_cast<std::size_t>(width)));
      word.erase(0, static_cast<std::size_t>(width));
    }
    if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > width) {
      lines.push_back(std::exchange(line, {}));
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Output routines for curses' attribute changes: into *gCapture, or nowhere.
std::string* gCapture = nullptr;
int capture(int c) {
  if (gCapture) *gCapture += static_cast<char>(c);
  return c;
}
int discard(int c) {
  return c;
}

// The display's own updates leave the cursor where curses does not take it to be. Before curses
// draws again, the cursor is moved from "not known" to the top left corner: curses addresses the
// corner directly and takes the cursor to be there. (mvcur writes through standard output's
// buffer, sent at once here, before curses' own output.)
void cursesCursorKnown() {
  curses().mvcur(-1, -1, 0, 0);
  std::fflush(stdout);
}

const char* environment(const char* name) {
  return std::getenv(name);
}

// Asks the terminal the start-up questions, in a raw mode of their own, and reads the answers
// until the bound. Where the description has an alternate screen the questions are asked on it,
// so that whatever a terminal prints of a question it does not know goes with it; elsewhere only
// the device attributes are asked, which every terminal of the VT100 family knows. The terminal
// mode is the one found again afterwards.
void askTheTerminal(std::chrono::milliseconds wait, ReplyReader& reader, std::string& typed) {
  if (wait.count() == 0) return;
  const std::string enter = rawCapability("smcup"), leave = rawCapability("rmcup");
  const bool strings = !enter.empty() && !leave.empty();
  termios asking = gSaved;
  asking.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  asking.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  asking.c_cc[VMIN] = 0;
  asking.c_cc[VTIME] = 0;
  if (::tcsetattr(STDOUT_FILENO, TCSANOW, &asking) != 0) return;
  askTerminal(STDIN_FILENO, STDOUT_FILENO, (strings ? enter : "") + terminalQueries(strings), wait,
              reader, typed);
  if (strings) writeOut(leave);
  ::tcsetattr(STDOUT_FILENO, TCSANOW, &gSaved);
}

// A curses screen for the description `name`, compiled into `directory` (empty: the system's
// descriptions). Its size comes from the terminal itself, never from LINES and COLUMNS, also
// after a resize.
SCREEN* newtermIn(const std::string& directory, const std::string& name) {
  const Curses& nc = curses();
  const char* old = std::getenv("TERMINFO");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  if (!directory.empty()) ::setenv("TERMINFO", directory.c_str(), 1);
  nc.use_env(FALSE);
  nc.use_tioctl(TRUE);
  SCREEN* screen = nc.newterm(name.c_str(), stdout, stdin);
  if (saved) {
    ::setenv("TERMINFO", saved->c_str(), 1);
  } else {
    ::unsetenv("TERMINFO");
  }
  return screen;
}

}  // namespace

// ---- TerminalDisplay --------------------------------------------------------------------------

bool TerminalDisplay::isTerminal() {
  return ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
}

TerminalDisplay::TerminalDisplay()
    : drawn_(static_cast<std::size_t>(TextScreen::Rows * TextScreen::Cols)) {
  assert(gDisplay == nullptr && "one terminal display at a time");
  if (!isTerminal()) throw std::runtime_error("standard input and output are not a terminal");
  // ncursesw is loaded here, by the first display, and kept.
  std::string why;
  if (!loadCurses(why)) throw std::runtime_error("the terminal library cannot be loaded: " + why);
  const Curses& nc = curses();
  utf8_ = chooseLocale();
  if (::tcgetattr(STDOUT_FILENO, &gSaved) != 0) {
    throw std::runtime_error("cannot read the terminal's mode");
  }
  if (::pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create a pipe");
  gResize = 0;
  gEnd = 0;
  gContinued = 0;
  installHandlers();

  // The description: TERM's, or a fallback when TERM names none or one that cannot place the
  // cursor. Only read here (setupterm writes nothing); the screen is made once it is decided.
  const char* term = std::getenv("TERM");
  std::vector<std::string> names;
  if (term && *term) names.emplace_back(term);
  for (const char* fallback : {"xterm-256color", "xterm", "vt100"}) names.emplace_back(fallback);
  std::string used;
  // Whether TERM named no description; else the one it named cannot place the cursor.
  bool unknown = names.size() == 3;
  for (const std::string& name : names) {
    if (!loadDescription(name)) {
      if (&name == &names.front()) unknown = true;
      continue;
    }
    if (!capability("cup").empty()) {
      used = name;
      break;
    }
    unloadDescription();  // a terminal such as "dumb": nothing could be shown on it
  }
  if (used.empty()) {
    uninstallHandlers();
    closeWake();
    throw std::runtime_error("no terminal description can be loaded");
  }
  if (!term || used != term) {
    note_ = std::string("quellbase: the terminal type \"") + (term ? term : "") + "\" " +
            (unknown ? "is unknown" : "cannot place the cursor") + "; " + used +
            " was used instead.";
  }

  // The questions, once: what the terminal shows decides the pictures' form and the colours,
  // and where the description lacks colours the terminal takes, a description of our own.
  const auto wait = queryWait(std::getenv("QUELLBASE_QUERY_WAIT"));
  askTheTerminal(wait, replies_, typedAhead_);
  answers_ = replies_.answers();
  awaiting_ = wait.count() > 0 && !replies_.done();
  lateUntil_ = Clock::now() + LateAnswers;
  if (awaiting_ && replies_.holdsStart()) heldSince_ = Clock::now();  // cut at the wait's end
  described_ = number("colors");
  const ColourDepth depth = chooseColourDepth(environment, answers_, described_);
  const TextColours colours =
      chooseTextColours(choosePalette(std::getenv("QUELLBASE_PALETTE")),
                        {described_, answers_.colours, depth == ColourDepth::TrueColour});
  std::optional<AddedColours> added;
  if (colours == TextColours::Direct) {
    added = AddedColours::Direct;
  } else if (colours == TextColours::Sixteen && (described_ < 16 || number("pairs") < 129)) {
    added = AddedColours::Sixteen;
  }
  unloadDescription();
  const std::optional<MadeDescription> made =
      added ? MadeDescription::make(used, *added) : std::nullopt;
  gScreen = made ? newtermIn(made->directory(), made->name()) : nullptr;
  if (!gScreen) gScreen = newtermIn({}, used);
  if (!gScreen) {
    uninstallHandlers();
    closeWake();
    throw std::runtime_error("no terminal description can be loaded");
  }
  nc.set_term(gScreen);

  OutputGuard guard;
  nc.raw();
  nc.noecho();
  nc.nonl();
  nc.meta(*nc.stdscr, TRUE);
  nc.intrflush(*nc.stdscr, FALSE);
  nc.typeahead(-1);  // keys are read here, never by the screen update
  nc.leaveok(*nc.stdscr, TRUE);
  nc.curs_set(0);
  // Curses sends its output after every cursor movement until its screen has once been left and
  // taken again (it takes a screen never left for a low-level terminfo program's): an update of
  // the card table would reach the terminal in a dozen writes. Left at once and taken again,
  // before anything is drawn, it keeps each update and sends it in one write at its end. Before
  // the colours are started, so that taking the screen again does not reset the terminal's
  // palette (orig_colors).
  nc.endwin();
  nc.refresh();
  setupColours(colours);
  buildGlyphs(utf8_);
  looks_.resize(256);
  // Every colour of an update starts from no attributes and the terminal's own colours; the
  // line-drawing set is left too, where it is used.
  normal_ = rawCapability("sgr0") + (utf8_ ? std::string() : rawCapability("rmacs"));
  csr_ = capability("csr");
  ind_ = rawCapability("ind");
  ri_ = rawCapability("ri");
  if (csr_.empty() || ind_.empty() || ri_.empty()) csr_.clear();
  lastCellScrolls_ = nc.tigetflag("am") > 0 && nc.tigetflag("xenl") <= 0;

  shapeSet_ = capability("Ss");
  shapeReset_ = rawCapability("Se");
  if (shapeSet_.empty() || shapeReset_.empty()) shapeSet_.clear(), shapeReset_.clear();
  if (!gReset) gReset = new std::string;
  if (!gShapeReset) gShapeReset = new std::string;
  mouse_ = mouse::wanted(std::getenv("QUELLBASE_MOUSE"));
  *gReset = std::string(KeysOff) + std::string(ReportsOff) + rawCapability("sgr0") +
            rawCapability("cnorm") + rawCapability("rmcup");
  *gShapeReset = shapeReset_;
  gShapeSent = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);  // the bytes stored before gActive is set
  gActive = 1;

  nc.refresh();  // the alternate screen, cleared; the output is sent, so raw writes follow in order
  extendedKeys(true);
  gDisplay = this;
  layout();
}

TerminalDisplay::~TerminalDisplay() {
  const Curses& nc = curses();
  OutputGuard guard;
  if (!suspended_) {
    removeKittyImage();
    extendedKeys(false);
    giveBackCursorShape();
    // Without an alternate screen (the Linux console) the program's screen would stay on the
    // terminal: clear it first.
    if (capability("rmcup").empty()) {
      cursesCursorKnown();
      nc.clear();
      nc.refresh();
    }
    nc.endwin();
  }
  ::tcsetattr(STDOUT_FILENO, TCSADRAIN, &gSaved);
  gActive = 0;
  nc.delscreen(gScreen);
  gScreen = nullptr;
  uninstallHandlers();
  closeWake();
  gDisplay = nullptr;
  if (!note_.empty()) std::fprintf(stderr, "%s\n", note_.c_str());
}

int TerminalDisplay::wakeFd() const {
  return gWake[0];
}

bool TerminalDisplay::signalled() const {
  return gEnd || gResize || gContinued;
}

std::string TerminalDisplay::takeTypeahead() {
  return std::exchange(typedAhead_, {});
}

std::size_t TerminalDisplay::keyBytes(std::string_view input, std::string& keys) {
  if (!awaiting_) {
    keys.append(input);
    return 0;
  }
  const Clock::time_point now = Clock::now();
  const std::size_t before = replies_.held();
  // Late answers are dropped, not typed; once LateAnswers are over, a start goes on at once.
  const std::size_t fromHeld = replies_.feed(input, keys, now >= lateUntil_);
  if (replies_.done()) {
    awaiting_ = false;
    replies_.release(keys);  // typed after the last answer
  }
  // The start held before is held still when everything held now follows it.
  const bool same = before > 0 && replies_.held() == before + input.size();
  if (!awaiting_ || !replies_.holdsStart()) {
    heldSince_.reset();
  } else if (!same || !heldSince_) {
    heldSince_ = now;
  }
  assert(heldSince_.has_value() == (awaiting_ && replies_.holdsStart()));
  return fromHeld;
}

TerminalDisplay::Clock::time_point TerminalDisplay::heldUntil() const {
  assert(heldSince_);
  return std::min(*heldSince_ + StartHold, lateUntil_);
}

void TerminalDisplay::releaseStart(std::string& keys) {
  replies_.release(keys);
  heldSince_.reset();
}

int TerminalDisplay::service(bool woken) {
  assert(gActive == (suspended_ ? 0 : 1));
  if (!woken && !gEnd && !gResize && !gContinued) return 0;  // the common pass of the key reader
  OutputGuard guard;
  char drain[64];
  while (::read(gWake[0], drain, sizeof drain) > 0) {
  }
  if (gContinued) {
    gContinued = 0;
    if (!suspended_) {
      // The stop handler gave the terminal back (its cursor shape too); leave curses properly,
      // then come back.
      shapeSent_.reset();
      curses().endwin();
      curses().refresh();
      extendedKeys(true);
      layout();
    }
  }
  if (gResize) {
    gResize = 0;
    if (!suspended_) layout();
  }
  return gEnd ? 128 + gEnd : 0;
}

void TerminalDisplay::layout() {
  const Curses& nc = curses();
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    if (ws.ws_row != *nc.LINES || ws.ws_col != *nc.COLS) nc.resizeterm(ws.ws_row, ws.ws_col);
    if (ws.ws_xpixel > 0 && ws.ws_ypixel > 0) {
      cellWidth_ = std::clamp(ws.ws_xpixel / ws.ws_col, 1, 256);
      cellHeight_ = std::clamp(ws.ws_ypixel / ws.ws_row, 1, 256);
    }
  }
  tooSmall_ = *nc.LINES < TextScreen::Rows || *nc.COLS < TextScreen::Cols;
  rowOff_ = tooSmall_ ? 0 : (*nc.LINES - TextScreen::Rows) / 2;
  colOff_ = tooSmall_ ? 0 : (*nc.COLS - TextScreen::Cols) / 2;
  addresses_.clear();
  redrawAll();
}

void TerminalDisplay::redrawAll() {
  const Curses& nc = curses();
  told_ = -1;  // curses draws: its idea of the attributes is its own again
  removeKittyImage();
  graphicsDrawn_ = false;
  shownColour_.reset();  // curses draws: the attributes are its own again
  cursesCursorKnown();
  nc.werase(*nc.stdscr);
  nc.clearok(*nc.curscr, TRUE);
  drawnValid_ = false;
  if (graphics_ || tooSmall_) {
    // A terminal too small shows the notice, over a picture as over the text screen.
    if (tooSmall_) drawNotice();
    nc.leaveok(*nc.stdscr, TRUE);
    nc.curs_set(0);
    nc.wnoutrefresh(*nc.stdscr);
    nc.doupdate();
    if (graphics_ && !tooSmall_) drawGraphics();
    return;
  }
  drawRows();
  placeCursor();
  nc.wnoutrefresh(*nc.stdscr);
  nc.doupdate();
  showCursorShape();
}

// ---- The text screen's updates
//
// Curses draws the screen whole (redrawAll); after that each update goes out from here: the
// cells that differ from what the terminal shows (drawn_), in runs, each run after a cursor
// address, with the colours' SGR where they change, all in one buffer written at once. Curses'
// own update would send the same few bytes, but works out the cheapest cursor movement for each
// run, which costs more than the rest of a key. Curses is kept right about the terminal: it is
// told the attributes each update leaves (takeCursesAttributes), and everything it draws later
// is a whole screen (redrawAll, with clearok), which does not depend on where it takes the
// cursor to be.

const std::string& TerminalDisplay::cursorAddress(int row, int col) {
  assert(row >= 0 && row < TextScreen::Rows && col >= 0 && col < TextScreen::Cols);
  if (addresses_.empty())
    addresses_.resize(static_cast<std::size_t>(TextScreen::Rows * TextScreen::Cols));
  std::string& a = addresses_[static_cast<std::size_t>(row * TextScreen::Cols + col)];
  if (a.empty()) a = cursorTo(rowOff_ + row, colOff_ + col);
  return a;
}

const TerminalDisplay::Look& TerminalDisplay::look(Colour c) {
  const Curses& nc = curses();
  Look& l = looks_[c];
  if (l.made) return l;
  attr_t attrs = A_NORMAL;
  bool blank = false;
  const short pair = pairOf(c, attrs, blank);
  l.attrs = attrs;
  l.pair = pair;
  l.blank = blank;
  // What curses sends to go to the colour from no attributes and another pair: all of it, the
  // attributes, foreground and background. (Not from pair 0: going to pair 0 curses would send
  // the terminal's own colours into its own output, past the capture.)
  const short other = gColourMode == TextColours::None ? 0 : static_cast<short>(pair == 1 ? 2 : 1);
  told_ = -1;  // curses' idea of the attributes changes here
  for (int lines = 0; lines < 2; ++lines) {
    std::string sgr = normal_;
    nc.vid_puts(A_NORMAL, other, nullptr, discard);
    gCapture = &sgr;
    nc.vid_puts(attrs | (lines ? A_ALTCHARSET : A_NORMAL), pair, nullptr, capture);
    gCapture = nullptr;
    l.sgr[lines] = std::move(sgr);
  }
  l.made = true;
  return l;
}

void TerminalDisplay::takeCursesAttributes() {
  if (!shownColour_) return;
  const int shown = *shownColour_ * 2 + (shownLines_ ? 1 : 0);
  if (told_ == shown) return;  // curses takes them to be so already
  const Look& l = look(*shownColour_);
  told_ = shown;
  curses().vid_puts(static_cast<attr_t>(l.attrs) | (shownLines_ ? A_ALTCHARSET : A_NORMAL),
                    static_cast<short>(l.pair), nullptr, discard);
}

// Cells [from, to) of a row, from the cursor address of the first.
void TerminalDisplay::addCells(int row, int from, int to) {
  Cell* shown = &drawn_[static_cast<std::size_t>(row * TextScreen::Cols)];
  const Cell* next = &screen_.at(row + 1, 1);  // the row's cells are contiguous
  out_ += cursorAddress(row, from);
  // Where writing the terminal's bottom right cell would scroll it, that cell is left out.
  if (lastCellScrolls_ && to == TextScreen::Cols && rowOff_ + row == *curses().LINES - 1 &&
      colOff_ + TextScreen::Cols == *curses().COLS) {
    shown[TextScreen::Cols - 1] = next[TextScreen::Cols - 1];
    --to;
  }
  for (int c = from; c < to; ++c) {
    const Cell& cell = next[c];
    shown[c] = cell;
    const Look& l = look(cell.colour);
    const Glyph& g = gGlyphs[cell.ch];
    const bool lines = !l.blank && g.lines;
    if (shownColour_ != cell.colour || shownLines_ != lines) {
      // From colours without attributes to colours without attributes the reset is not needed.
      const bool plain = l.attrs == A_NORMAL && !lines && shownColour_ && !shownLines_ &&
                         look(*shownColour_).attrs == A_NORMAL;
      out_.append(l.sgr[lines ? 1 : 0], plain ? normal_.size() : 0);
      shownColour_ = cell.colour;
      shownLines_ = lines;
    }
    if (l.blank) {
      out_ += ' ';
    } else {
      out_ += g.bytes();
    }
  }
}

namespace {
// Whether two rows of the screen hold the same cells: compared as bytes, which a cell is made of
// alone (two bytes, no padding), the cheapest way to pass over the rows an update left alone.
static_assert(std::has_unique_object_representations_v<Cell>);
bool sameRow(const Cell* a, const Cell* b) {
  return std::memcmp(a, b, sizeof(Cell) * TextScreen::Cols) == 0;
}
}  // namespace

// When a block of at least three rows shows what the terminal shows one row lower (or higher),
// the block is scrolled on the terminal inside a scrolling region, as curses would: the rows
// need not be sent again. Returns the row the scroll opened (its cells are not known: the
// update draws it whole), or -1.
int TerminalDisplay::scrollRows() {
  const Curses& nc = curses();
  if (csr_.empty()) return -1;
  auto shownRow = [&](int r) { return &drawn_[static_cast<std::size_t>(r * TextScreen::Cols)]; };
  auto nextRow = [&](int r) { return &screen_.at(r + 1, 1); };
  auto same = [](const Cell* a, const Cell* b) { return sameRow(a, b); };
  for (int by : {1, -1}) {
    // The longest block of rows r that now show what row r + by shows on the terminal.
    int best = 0, bestFrom = 0;
    for (int r = 0; r < TextScreen::Rows;) {
      int n = 0;
      while (r + n < TextScreen::Rows && r + n + by >= 0 && r + n + by < TextScreen::Rows &&
             !same(nextRow(r + n), shownRow(r + n)) && same(nextRow(r + n), shownRow(r + n + by)))
        ++n;
      if (n > best) best = n, bestFrom = r;
      r += n > 0 ? n : 1;
    }
    if (best < 3) continue;
    // The region on the terminal: rows top to bottom, of which one row scrolls out.
    const int top = by > 0 ? bestFrom : bestFrom - 1;
    const int bottom = by > 0 ? bestFrom + best : bestFrom + best - 1;
    const char* region = nc.tiparm(csr_.c_str(), rowOff_ + top, rowOff_ + bottom);
    if (!region) return -1;
    out_ += withoutPadding(region);
    // The row the scroll opens takes the current background (back-colour erase) across the
    // whole terminal: the margins' colour, as curses clears them.
    const Colour margin = colour::of(colour::LightGray, colour::Black);
    if (shownColour_ != margin || shownLines_) {
      out_ += look(margin).sgr[0];
      shownColour_ = margin;
      shownLines_ = false;
    }
    out_ += cursorTo(rowOff_ + (by > 0 ? bottom : top), colOff_);
    out_ += by > 0 ? ind_ : ri_;
    const char* whole = nc.tiparm(csr_.c_str(), 0, *nc.LINES - 1);
    if (whole) out_ += withoutPadding(whole);
    if (by > 0) {
      for (int r = top; r < bottom; ++r)
        std::copy_n(shownRow(r + 1), TextScreen::Cols, shownRow(r));
    } else {
      for (int r = bottom; r > top; --r)
        std::copy_n(shownRow(r - 1), TextScreen::Cols, shownRow(r));
    }
    return by > 0 ? bottom : top;
  }
  return -1;
}

void TerminalDisplay::sendChanges() {
  assert(drawnValid_);
  out_.clear();
  const int opened = scrollRows();
  // Runs of changed cells; a gap of a few unchanged cells is sent again rather than jumped over
  // with a cursor address, which would be longer.
  constexpr int Gap = 4;
  for (int r = 0; r < TextScreen::Rows; ++r) {
    const Cell* shown = &drawn_[static_cast<std::size_t>(r * TextScreen::Cols)];
    const Cell* next = &screen_.at(r + 1, 1);
    if (r == opened) {
      addCells(r, 0, TextScreen::Cols);
      continue;
    }
    if (sameRow(shown, next)) continue;
    int c = 0;
    while (c < TextScreen::Cols) {
      if (shown[c] == next[c]) {
        ++c;
        continue;
      }
      const int from = c;
      int end = c + 1;  // one past the last changed cell of the run
      for (int k = end; k < TextScreen::Cols && k < end + Gap + 1; ++k)
        if (!(shown[k] == next[k])) end = k + 1;
      addCells(r, from, end);
      c = end;
    }
  }
  const Cursor& k = screen_.cursor;
  const bool show = k.visible && k.row >= 1 && k.row <= TextScreen::Rows && k.col >= 1 &&
                    k.col <= TextScreen::Cols;
  if (show) out_ += cursorAddress(k.row - 1, k.col - 1);
  if (!out_.empty()) writeOut(out_);
  takeCursesAttributes();
  curses().curs_set(show ? 1 : 0);  // curses sends nothing when the cursor already is so
}

// Hands curses every cell of the screen, for a whole redraw.
void TerminalDisplay::drawRows() {
  const Curses& nc = curses();
  cchar_t line[TextScreen::Cols];
  for (int r = 0; r < TextScreen::Rows; ++r) {
    Cell* shown = &drawn_[static_cast<std::size_t>(r * TextScreen::Cols)];
    const Cell* next = &screen_.at(r + 1, 1);  // the row's cells are contiguous
    for (int c = 0; c < TextScreen::Cols; ++c) {
      const Cell& cell = next[c];
      shown[c] = cell;
      const Glyph& g = gGlyphs[cell.ch];
      attr_t attrs = 0;
      bool blank = false;
      short pair = pairOf(cell.colour, attrs, blank);
      wchar_t text[2] = {blank ? L' ' : g.wc, L'\0'};
      nc.setcchar(&line[c], text, attrs | (blank ? A_NORMAL : g.attrs), pair, nullptr);
    }
    nc.mvwadd_wchnstr(*nc.stdscr, rowOff_ + r, colOff_, line, TextScreen::Cols);
  }
  drawnValid_ = true;
}

void TerminalDisplay::placeCursor() {
  const Curses& nc = curses();
  const Cursor& k = screen_.cursor;
  bool show = k.visible && k.row >= 1 && k.row <= TextScreen::Rows && k.col >= 1 &&
              k.col <= TextScreen::Cols;
  nc.leaveok(*nc.stdscr, show ? FALSE : TRUE);
  if (show) nc.wmove(*nc.stdscr, rowOff_ + k.row - 1, colOff_ + k.col - 1);
  nc.curs_set(show ? 1 : 0);  // curses sends nothing when the cursor already is so
}

// DECSCUSR through the description's Ss: 3 a blinking underline while typing replaces (the PC's
// cursor), 5 a blinking bar while it inserts. Sent after curses' output, only when it changes.
void TerminalDisplay::showCursorShape() {
  const Cursor& k = screen_.cursor;
  if (shapeSet_.empty() || !k.visible || shapeSent_ == k.shape) return;
  const char* s = curses().tiparm(shapeSet_.c_str(), k.shape == CursorShape::Bar ? 5 : 3);
  if (s == nullptr) return;
  gShapeSent = 1;  // a signal or exit() give the terminal's own shape back too
  writeOut(withoutPadding(s));
  shapeSent_ = k.shape;
}

// The SGR that sets the colours of the cell under the cursor (the hand-off's yellow on blue), for
// the child program: what it writes, and the lines it scrolls in where the terminal erases in the
// current background (back-colour erase), keep them. Curses is told the terminal is back in its
// normal attributes, which resume() makes true.
std::string TerminalDisplay::handOverColours() {
  const Curses& nc = curses();
  const Cursor& k = screen_.cursor;
  if (graphics_ || k.row < 1 || k.row > TextScreen::Rows || k.col < 1 || k.col > TextScreen::Cols)
    return {};
  attr_t attrs = A_NORMAL;
  bool blank = false;
  short pair = pairOf(screen_.at(k.row, k.col).colour, attrs, blank);
  std::string sgr;
  told_ = -1;
  gCapture = &sgr;
  nc.vid_puts(attrs, pair, nullptr, capture);
  gCapture = nullptr;
  nc.vid_puts(A_NORMAL, 0, nullptr, discard);
  return sgr;
}

void TerminalDisplay::giveBackCursorShape() {
  if (!shapeSent_) return;
  writeOut(shapeReset_);
  shapeSent_.reset();
}

void TerminalDisplay::drawNotice() {
  const Curses& nc = curses();
  std::string text = "Quellbase needs a terminal of at least 80 columns by 25 rows; this one is " +
                     std::to_string(*nc.COLS) + "x" + std::to_string(*nc.LINES) +
                     ". Please enlarge it.";
  std::vector<std::string> lines = wrapWords(text, std::max(*nc.COLS, 1));
  int top = std::max(0, (*nc.LINES - static_cast<int>(lines.size())) / 2);
  for (std::size_t i = 0; i < lines.size() && top + static_cast<int>(i) < *nc.LINES; ++i) {
    int left = std::max(0, (*nc.COLS - static_cast<int>(lines[i].size())) / 2);
    nc.mvwaddnstr(*nc.stdscr, top + static_cast<int>(i), left, lines[i].c_str(), *nc.COLS - left);
  }
}

RenderRequest TerminalDisplay::graphicsRequest() const {
  const Curses& nc = curses();
  RenderRequest request;
  request.mode = graphicsMode_;
  request.colours = colourDepth_;
  request.cols = std::clamp(*nc.COLS, 1, MaxRenderCells);
  // A sixel image reaching the last row would scroll the screen as the cursor moves below it.
  request.rows =
      std::clamp(graphicsMode_ == GraphicsMode::Sixel && *nc.LINES > 1 ? *nc.LINES - 1 : *nc.LINES,
                 1, MaxRenderCells);
  request.cellWidth = cellWidth_;
  request.cellHeight = cellHeight_;
  request.kittyImageId = KittyImageId;
  return request;
}

// Block symbols are too coarse for the texts drawn on the picture (the prompt): they are written
// over it as text, black on white like the band they are drawn on, covering the band's whole box.
std::string TerminalDisplay::captionText(const RenderRequest& request) const {
  std::string bytes;
  for (const Caption& c : captions_) {
    CaptionPlace at = placeCaption(image_, request, c);
    for (int row = at.top; row <= at.bottom; ++row) {
      bytes += cursorTo(row, at.left) + "\033[0;30;47m";
      for (int col = at.left; col <= at.right; ++col) {
        int i = col - at.col;
        if (row == at.row && i >= 0 && i < static_cast<int>(c.text.size()))
          cp437::appendUtf8(
              bytes, cp437::glyph(static_cast<std::uint8_t>(c.text[static_cast<std::size_t>(i)])));
        else
          bytes += ' ';
      }
      bytes += "\033[0m";
    }
  }
  return bytes;
}

// Precondition: the terminal has just been cleared and all curses output sent.
void TerminalDisplay::drawGraphics() {
  const RenderRequest request = graphicsRequest();
  Rendered out = renderImage(image_, request);
  std::string bytes;
  if (out.mode == GraphicsMode::Symbols) {
    for (std::size_t r = 0; r < out.rows.size(); ++r) {
      bytes += cursorTo(static_cast<int>(r), 0);
      bytes += out.rows[r];
    }
    bytes += captionText(request);
  } else {
    bytes = cursorTo(0, 0) + out.blob;
  }
  writeOut(bytes);
  kittyShown_ = out.mode == GraphicsMode::Kitty;
  graphicsDrawn_ = true;
}

// Precondition: the picture on the terminal is drawn from a display of the same size, in the same
// mode (not kitty graphics), and differs from image_ only in `cells`.
void TerminalDisplay::drawGraphicsCells(const CellRect& cells) {
  assert(graphicsDrawn_ && graphicsMode_ != GraphicsMode::Kitty);
  const RenderRequest request = graphicsRequest();
  Rendered out = renderCells(image_, request, cells);
  std::string bytes;
  if (out.mode == GraphicsMode::Symbols) {
    for (std::size_t r = 0; r < out.rows.size(); ++r) {
      bytes += cursorTo(cells.row + static_cast<int>(r), cells.col);
      bytes += out.rows[r];
    }
    bytes += captionText(request);
  } else if (!out.blob.empty()) {
    bytes = cursorTo(cells.row, cells.col) + out.blob;
  }
  writeOut(bytes);
}

// The cells that show what differs between the picture shown and `next` of the same size: its
// changed pixels, and the texts drawn on either.
CellRect TerminalDisplay::changedCells(const Image& next,
                                       const std::vector<Caption>& nextCaptions) const {
  assert(next.width == image_.width && next.height == image_.height);
  const RenderRequest request = graphicsRequest();
  int x0 = next.width, y0 = next.height, x1 = -1, y1 = -1;
  const std::size_t rowBytes = static_cast<std::size_t>(next.width) * 4;
  for (int y = 0; y < next.height; ++y) {
    const std::uint8_t* a = image_.pixel(0, y);
    const std::uint8_t* b = next.pixel(0, y);
    if (std::memcmp(a, b, rowBytes) == 0) continue;
    y0 = std::min(y0, y);
    y1 = y;
    for (int x = 0; x < next.width; ++x) {
      if (std::memcmp(a + x * 4, b + x * 4, 4) == 0) continue;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
    }
  }
  CellRect changed = cellsOf(next, request, x0, y0, x1 - x0 + 1, y1 - y0 + 1);
  for (const auto* list : {&captions_, &nextCaptions}) {
    for (const Caption& c : *list) {
      CaptionPlace at = placeCaption(next, request, c);
      changed = unite(changed, {at.top, at.left, at.bottom - at.top + 1, at.right - at.left + 1});
    }
  }
  return changed;
}

void TerminalDisplay::removeKittyImage() {
  if (!kittyShown_) return;
  writeOut(kittyDelete(KittyImageId));
  kittyShown_ = false;
}

void TerminalDisplay::extendedKeys(bool on) {
  if (!on) {
    writeOut(KeysOff);
    writeOut(ReportsOff);
    return;
  }
  writeOut(ReportsOff);  // whatever a child or an earlier program left on, before ours
  writeOut(KeysOn);
  if (mouse_) writeOut(MouseOn);
  writeOut(PasteOn);
}

void TerminalDisplay::present(const TextScreen& screen) {
  assert(gActive == (suspended_ ? 0 : 1));
  screen_ = screen;
  if (suspended_ || graphics_ || tooSmall_) return;
  OutputGuard guard;
  if (!drawnValid_) {
    redrawAll();
    return;
  }
  sendChanges();
  showCursorShape();
}

void TerminalDisplay::beep() {
  OutputGuard guard;
  if (!suspended_) curses().beep();
}

void TerminalDisplay::showGraphics(const Image& display, const std::vector<Caption>& captions) {
  const bool sameSize =
      graphics_ && display.width == image_.width && display.height == image_.height;
  if (sameSize && display.rgba == image_.rgba && captions == captions_) {
    return;  // already on the terminal
  }
  const GraphicsMode mode = chooseGraphicsMode(environment, answers_);
  const ColourDepth depth = chooseColourDepth(environment, answers_, described_);
  // A change within the picture shown (the prompt drawn on it) is sent again only where it
  // falls: quantised anew, the whole picture would change its colours.
  const bool partial = sameSize && graphicsDrawn_ && !suspended_ && !tooSmall_ &&
                       mode == graphicsMode_ && depth == colourDepth_ &&
                       mode != GraphicsMode::Kitty;
  const CellRect changed = partial ? changedCells(display, captions) : CellRect{};
  image_ = display;
  captions_ = captions;
  graphics_ = true;
  graphicsMode_ = mode;
  colourDepth_ = depth;
  OutputGuard guard;
  if (suspended_) return;
  if (partial) {
    if (!changed.empty()) drawGraphicsCells(changed);
    return;
  }
  redrawAll();
}

void TerminalDisplay::endGraphics() {
  if (!graphics_) return;
  graphics_ = false;
  OutputGuard guard;
  if (!suspended_) redrawAll();
}

void TerminalDisplay::suspend() {
  const Curses& nc = curses();
  if (suspended_) return;
  told_ = -1;
  OutputGuard guard;
  removeKittyImage();
  extendedKeys(false);
  giveBackCursorShape();  // the child gets the terminal's own cursor; resume shows ours again
  // The child gets the terminal's own modes (cooked input, echo) but stays on the screen the
  // program showed last, with the cursor where the program put it: the scanner hand-off's blank
  // blue screen with the cursor on the bottom line, where the child starts writing.
  // Curses' idea of where the cursor is may be out of date (the updates are sent here): the
  // cursor is addressed directly.
  const Cursor& k = screen_.cursor;
  if (!graphics_ && !tooSmall_ && k.visible && k.row >= 1 && k.row <= TextScreen::Rows &&
      k.col >= 1 && k.col <= TextScreen::Cols)
    writeOut(cursorTo(rowOff_ + k.row - 1, colOff_ + k.col - 1));
  nc.curs_set(1);
  const std::string colours = handOverColours();
  nc.def_prog_mode();
  nc.reset_shell_mode();
  writeOut(colours);  // after curses' last output
  std::fflush(stdout);
  gActive = 0;
  suspended_ = true;
}

void TerminalDisplay::resume() {
  const Curses& nc = curses();
  if (!suspended_) return;
  told_ = -1;
  OutputGuard guard;
  suspended_ = false;
  nc.reset_prog_mode();
  // A full-screen child may have left the alternate screen as it ended: enter it again, in the
  // attributes curses takes the terminal to have (see handOverColours).
  writeOut(rawCapability("smcup") + rawCapability("sgr0"));
  nc.refresh();  // back on the alternate screen in program mode
  gActive = 1;
  extendedKeys(true);
  layout();  // the size may have changed while the child ran
}

}  // namespace qb
