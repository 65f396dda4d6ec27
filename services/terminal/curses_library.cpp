// The loading of ncursesw on first use: dlopen, and every function and variable the terminal uses
// looked up once into one table.
#include "services/terminal/curses_library.h"

#include <atomic>
#include <cassert>
#include <mutex>
#include <optional>
#include <type_traits>

#include "services/base/loaded_library.h"

// After every other header: term.h's capability macros (lines, columns, ...) take over names.
#include <term.h>

namespace qb {

// The terminfo functions' types, written out in the header, are term.h's.
static_assert(std::is_same_v<decltype(Curses::setupterm), decltype(&::setupterm)>);
static_assert(std::is_same_v<decltype(Curses::set_curterm), decltype(&::set_curterm)>);
static_assert(std::is_same_v<decltype(Curses::del_curterm), decltype(&::del_curterm)>);

namespace {

using loaded::find;
using loaded::findVariable;

bool findAll(void* h, Curses& c, std::string& e) {
  return find(h, "newterm", c.newterm, e) && find(h, "set_term", c.set_term, e) &&
         find(h, "delscreen", c.delscreen, e) && find(h, "use_env", c.use_env, e) &&
         find(h, "use_tioctl", c.use_tioctl, e) && find(h, "endwin", c.endwin, e) &&
         find(h, "refresh", c.refresh, e) && find(h, "doupdate", c.doupdate, e) &&
         find(h, "resizeterm", c.resizeterm, e) && find(h, "def_prog_mode", c.def_prog_mode, e) &&
         find(h, "reset_prog_mode", c.reset_prog_mode, e) &&
         find(h, "reset_shell_mode", c.reset_shell_mode, e) && find(h, "raw", c.raw, e) &&
         find(h, "noecho", c.noecho, e) && find(h, "nonl", c.nonl, e) &&
         find(h, "typeahead", c.typeahead, e) && find(h, "meta", c.meta, e) &&
         find(h, "intrflush", c.intrflush, e) && find(h, "beep", c.beep, e) &&
         find(h, "clear", c.clear, e) && find(h, "werase", c.werase, e) &&
         find(h, "clearok", c.clearok, e) && find(h, "leaveok", c.leaveok, e) &&
         find(h, "wmove", c.wmove, e) && find(h, "wnoutrefresh", c.wnoutrefresh, e) &&
         find(h, "mvwaddnstr", c.mvwaddnstr, e) && find(h, "mvwadd_wchnstr", c.mvwadd_wchnstr, e) &&
         find(h, "setcchar", c.setcchar, e) && find(h, "getcchar", c.getcchar, e) &&
         find(h, "bkgdset", c.bkgdset, e) && find(h, "curs_set", c.curs_set, e) &&
         find(h, "mvcur", c.mvcur, e) && find(h, "vid_puts", c.vid_puts, e) &&
         find(h, "has_colors", c.has_colors, e) && find(h, "start_color", c.start_color, e) &&
         find(h, "assume_default_colors", c.assume_default_colors, e) &&
         find(h, "init_pair", c.init_pair, e) &&
         find(h, "init_extended_pair", c.init_extended_pair, e) &&
         find(h, "COLOR_PAIR", c.COLOR_PAIR, e) && find(h, "setupterm", c.setupterm, e) &&
         find(h, "set_curterm", c.set_curterm, e) && find(h, "del_curterm", c.del_curterm, e) &&
         find(h, "tigetstr", c.tigetstr, e) && find(h, "tigetnum", c.tigetnum, e) &&
         find(h, "tigetflag", c.tigetflag, e) && find(h, "tiparm", c.tiparm, e) &&
         findVariable(h, "COLS", c.COLS, e) && findVariable(h, "LINES", c.LINES, e) &&
         findVariable(h, "COLORS", c.COLORS, e) &&
         findVariable(h, "COLOR_PAIRS", c.COLOR_PAIRS, e) &&
         findVariable(h, "acs_map", c.acs_map, e) && findVariable(h, "_nc_wacs", c.wacs, e) &&
         findVariable(h, "stdscr", c.stdscr, e) && findVariable(h, "curscr", c.curscr, e);
}

// Constant-initialised: the terminal may be taken before other files' static objects are made
// (the tests' terminal children).
constinit std::mutex gMutex;
constinit std::optional<Curses> gLoaded;
// &*gLoaded once it is filled, for curses() to read without the lock.
constinit std::atomic<const Curses*> gTable{nullptr};

}  // namespace

const Curses* loadCurses(std::string& error) {
  if (const Curses* c = gTable.load(std::memory_order_acquire)) return c;
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gLoaded) gLoaded = loaded::table(CursesLibrary, findAll, error);
  if (!gLoaded) return nullptr;
  gTable.store(&*gLoaded, std::memory_order_release);
  return &*gLoaded;
}

const Curses& curses() {
  const Curses* c = gTable.load(std::memory_order_acquire);
  assert(c && "loadCurses() first");
  return *c;
}

}  // namespace qb
