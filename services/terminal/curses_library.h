// ncursesw (with libtinfo, its own dependency) loaded when the terminal is first taken rather than
// at the program's start, so that the commands that never show a screen do not pay for mapping it.
#pragma once

// Functions rather than macros, so that names such as move() and clear() stay free; curses' own
// macros that would reach into the library (stdscr's, WACS_*, ...) are not used: every function
// and variable of it is read through the table below.
#define NCURSES_NOMACROS 1
#include <curses.h>

#include <string>

// term.h's terminal, for the three terminfo functions below: term.h itself defines the
// capabilities' names (lines, columns, ...) as macros, which would take over names in every file
// that includes this one. curses_library.cpp checks these types against term.h's declarations.
struct term;

namespace qb {

// The functions and variables of ncursesw and libtinfo that the terminal calls and reads, looked
// up in the loaded library; the functions' types are those of curses.h. A variable is its
// address in the library (where curses itself reads and writes it).
// Invariant: once loaded, every member is set and stays valid for the rest of the process.
struct Curses {
  // The screen.
  decltype(&::newterm) newterm = nullptr;
  decltype(&::set_term) set_term = nullptr;
  decltype(&::delscreen) delscreen = nullptr;
  decltype(&::use_env) use_env = nullptr;
  decltype(&::use_tioctl) use_tioctl = nullptr;
  decltype(&::endwin) endwin = nullptr;
  decltype(&::refresh) refresh = nullptr;
  decltype(&::doupdate) doupdate = nullptr;
  decltype(&::resizeterm) resizeterm = nullptr;
  decltype(&::def_prog_mode) def_prog_mode = nullptr;
  decltype(&::reset_prog_mode) reset_prog_mode = nullptr;
  decltype(&::reset_shell_mode) reset_shell_mode = nullptr;
  decltype(&::raw) raw = nullptr;
  decltype(&::noecho) noecho = nullptr;
  decltype(&::nonl) nonl = nullptr;
  decltype(&::typeahead) typeahead = nullptr;
  decltype(&::meta) meta = nullptr;
  decltype(&::intrflush) intrflush = nullptr;
  decltype(&::beep) beep = nullptr;
  // Drawing and the cursor.
  decltype(&::clear) clear = nullptr;
  decltype(&::werase) werase = nullptr;
  decltype(&::clearok) clearok = nullptr;
  decltype(&::leaveok) leaveok = nullptr;
  decltype(&::wmove) wmove = nullptr;
  decltype(&::wnoutrefresh) wnoutrefresh = nullptr;
  decltype(&::mvwaddnstr) mvwaddnstr = nullptr;
  decltype(&::mvwadd_wchnstr) mvwadd_wchnstr = nullptr;
  decltype(&::setcchar) setcchar = nullptr;
  decltype(&::getcchar) getcchar = nullptr;
  decltype(&::bkgdset) bkgdset = nullptr;
  decltype(&::curs_set) curs_set = nullptr;
  decltype(&::mvcur) mvcur = nullptr;
  decltype(&::vid_puts) vid_puts = nullptr;
  // Colours.
  decltype(&::has_colors) has_colors = nullptr;
  decltype(&::start_color) start_color = nullptr;
  decltype(&::assume_default_colors) assume_default_colors = nullptr;
  decltype(&::init_pair) init_pair = nullptr;
  decltype(&::init_extended_pair) init_extended_pair = nullptr;
  decltype(&::COLOR_PAIR) COLOR_PAIR = nullptr;
  // The terminal description (libtinfo).
  int (*setupterm)(const char*, int, int*) = nullptr;
  ::term* (*set_curterm)(::term*) = nullptr;
  int (*del_curterm)(::term*) = nullptr;
  decltype(&::tigetstr) tigetstr = nullptr;
  decltype(&::tigetnum) tigetnum = nullptr;
  decltype(&::tigetflag) tigetflag = nullptr;
  decltype(&::tiparm) tiparm = nullptr;
  // The variables: the terminal's size and colours, the line-drawing characters (acs_map for
  // the terminal's own codes, _nc_wacs as WACS_* names them), and the screen's windows.
  decltype(&::COLS) COLS = nullptr;
  decltype(&::LINES) LINES = nullptr;
  decltype(&::COLORS) COLORS = nullptr;
  decltype(&::COLOR_PAIRS) COLOR_PAIRS = nullptr;
  chtype* acs_map = nullptr;
  decltype(&::_nc_wacs) wacs = nullptr;
  decltype(&::stdscr) stdscr = nullptr;
  decltype(&::curscr) curscr = nullptr;
};

// The name ncursesw is loaded by: that of its Debian package, libncursesw6 (which brings
// libtinfo.so.6, where the terminfo functions and most variables are, as its own dependency: the
// lookups in ncursesw find them there).
inline constexpr const char* CursesLibrary = "libncursesw.so.6";

// The functions of ncursesw, loaded on the first call that finds them all and kept, never
// unloaded, for the rest of the process. When the library cannot be loaded or lacks one of them:
// nullptr, with the loader's reason in `error`, and the next call tries again.
const Curses* loadCurses(std::string& error);

// The table loadCurses() loaded. Precondition: a call of loadCurses() has succeeded.
const Curses& curses();

}  // namespace qb
