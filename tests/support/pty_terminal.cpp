// The pty child and the terminal emulator that follows its output.
#include "support/pty_terminal.h"

#include "services/base/cp437.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qb::test {

// ---- VtScreen

VtScreen::VtScreen(int rows, int cols)
    : rows_(rows),
      cols_(cols),
      grid_(static_cast<std::size_t>(rows * cols), U' '),
      bottom_(rows - 1) {}

// Rows and columns count from 1 here, while the cursor, the margins and the grid count from 0:
// with 80 columns, row 2, column 1 is index 80.
char32_t VtScreen::at(int row, int col) const {
  assert(row >= 1 && row <= rows_ && col >= 1 && col <= cols_);
  return grid_[static_cast<std::size_t>((row - 1) * cols_ + col - 1)];
}

namespace {

// The DEC special graphics set, for the characters a curses program draws lines with.
char32_t lineDrawing(char32_t c) {
  switch (c) {
    case 'j':
      return U'┘';
    case 'k':
      return U'┐';
    case 'l':
      return U'┌';
    case 'm':
      return U'└';
    case 'n':
      return U'┼';
    case 'q':
      return U'─';
    case 't':
      return U'├';
    case 'u':
      return U'┤';
    case 'v':
      return U'┴';
    case 'w':
      return U'┬';
    case 'x':
      return U'│';
    case 'a':
      return U'▒';
    case '`':
      return U'◆';
    case '0':
      return U'█';
    case '~':
      return U'·';
    default:
      return c;
  }
}
}  // namespace

// The blanks at the end of the row stay in. The result may have more bytes than the row has
// columns, as a line character takes three in UTF-8.
std::string VtScreen::row(int r) const {
  std::string out;
  for (int c = 1; c <= cols_; ++c) cp437::appendUtf8(out, at(r, c));
  return out;
}

std::string VtScreen::text() const {
  std::string out;
  for (int r = 1; r <= rows_; ++r) out += row(r) + "\n";
  return out;
}

// Rows are searched one at a time, so a text that runs over from one row to the next is not found.
bool VtScreen::contains(std::string_view utf8) const {
  for (int r = 1; r <= rows_; ++r)
    if (row(r).find(utf8) != std::string::npos) return true;
  return false;
}

// The parser's state lives in members, so a sequence or a UTF-8 character cut in two by a read
// goes on with the next call.
void VtScreen::feed(std::string_view bytes) {
  for (unsigned char b : bytes) {
    checkInvariant();
    switch (state_) {
      case State::Ground:
        if (utf8Left_ > 0) {
          // Six bits are added per continuation byte: E2 94 80 starts with 2, becomes 0x94, then
          // 0x2500, the horizontal line.
          if ((b & 0xC0) == 0x80) {
            utf8_ = (utf8_ << 6) | (b & 0x3F);
            if (--utf8Left_ == 0) put(utf8_);
            continue;
          }
          utf8Left_ = 0;
          put(U'\uFFFD');  // a sequence cut short; the byte is read afresh below
        }
        if (b == 0x1B) {
          state_ = State::Escape;
          seq_.clear();
        } else if (b < 0x20 || b == 0x7F) {
          control(b);
        } else if (b < 0x80) {
          put(b);
        } else if ((b & 0xE0) == 0xC0) {
          utf8_ = b & 0x1F;
          utf8Left_ = 1;
        } else if ((b & 0xF0) == 0xE0) {
          utf8_ = b & 0x0F;
          utf8Left_ = 2;
        } else if ((b & 0xF8) == 0xF0) {
          utf8_ = b & 0x07;
          utf8Left_ = 3;
        } else {
          // A continuation byte without a lead, or a byte from F8 up, cannot start a character.
          put(U'\uFFFD');
        }
        break;
      case State::Escape:
        if (b == '[') {
          state_ = State::Csi;
        } else if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') {
          state_ = State::String;
        } else if (b >= 0x20 && b <= 0x2F) {
          // The intermediate byte waits in seq_ for the final one: ESC ( 0 reaches escape() as '0'
          // with "(" in seq_.
          seq_ += static_cast<char>(b);
          state_ = State::Intermediate;
        } else {
          state_ = State::Ground;
          escape(b);
        }
        break;
      case State::Intermediate:
        if (b >= 0x20 && b <= 0x2F) {
          seq_ += static_cast<char>(b);
        } else {
          state_ = State::Ground;
          escape(b);
        }
        break;
      case State::Csi:
        // A byte from 0x40 to 0x7E ends the sequence; the parameters before it have been gathered
        // in seq_, where param() reads them.
        if (b >= 0x40 && b <= 0x7E) {
          state_ = State::Ground;
          csi(b);
        } else if (b == 0x1B) {  // a sequence abandoned for another
          state_ = State::Escape;
          seq_.clear();
        } else if (b < 0x20) {
          // A control character inside a sequence acts at once, and the sequence then goes on.
          control(b);
        } else {
          seq_ += static_cast<char>(b);
        }
        break;
      case State::String:  // OSC, DCS, APC, PM, SOS: up to BEL or ST
        if (b == 0x07) {
          state_ = State::Ground;
        } else if (b == 0x1B) {
          state_ = State::StringEscape;
        }
        break;
      case State::StringEscape:
        // ESC and a backslash together end the string. After another byte the string goes on, and
        // none of its text reaches the screen.
        state_ = b == '\\' ? State::Ground : State::String;
        break;
    }
  }
}

// put() and the scrolling index the grid without clamping and rely on these bounds. The scroll
// region spans at least two rows.
void VtScreen::checkInvariant() const {
  assert(grid_.size() == static_cast<std::size_t>(rows_ * cols_));
  assert(r_ >= 0 && r_ < rows_ && c_ >= 0 && c_ < cols_);
  assert(top_ >= 0 && top_ < bottom_ && bottom_ < rows_);
}

void VtScreen::put(char32_t ch) {
  // Codes outside 0x5F-0x7E pass unchanged, so digits, capitals and line characters already sent
  // as UTF-8 survive while the line set is on.
  if ((shifted_ ? g1Lines_ : g0Lines_) && ch >= 0x5F && ch <= 0x7E) ch = lineDrawing(ch);
  // A character in the last column leaves the cursor there, and the wrap waits for the next
  // character. So 80 characters followed by \r\n move down one row, not two, and filling the
  // bottom row does not scroll it.
  if (wrapPending_) {
    c_ = 0;
    index();
    wrapPending_ = false;
  }
  cell(r_, c_) = ch;
  // Kept as drawn, for the repeat sequence (CSI b). A character already turned into a line is
  // outside the range translated above, so repeating it does not change it again.
  last_ = ch;
  if (c_ == cols_ - 1)
    wrapPending_ = true;
  else
    ++c_;
}

void VtScreen::control(unsigned char c) {
  switch (c) {
    case '\b':
      if (c_ > 0) --c_;
      wrapPending_ = false;
      break;
    case '\t':
      // Tab stops lie at multiples of 8: from column 3 to 8, from 8 to 16, and no further than the
      // last column.
      c_ = std::min(cols_ - 1, (c_ / 8 + 1) * 8);
      break;
    case '\n':
    case '\v':
    case '\f':
      // The column stays as it is; going back to the first one is the work of \r.
      index();
      break;
    case '\r':
      c_ = 0;
      wrapPending_ = false;
      break;
    case 0x0E:
      shifted_ = true;
      break;
    case 0x0F:
      shifted_ = false;
      break;
    default:  // BEL and the rest: nothing on the screen
      break;
  }
}

// The region scrolls when the cursor is on its bottom row. Below the region the cursor moves down
// to the last row of the screen and nothing scrolls.
void VtScreen::index() {
  if (r_ == bottom_)
    scrollUp(top_, bottom_, 1);
  else if (r_ < rows_ - 1)
    ++r_;
}

void VtScreen::reverseIndex() {
  if (r_ == top_)
    scrollDown(top_, bottom_, 1);
  else if (r_ > 0)
    --r_;
}

void VtScreen::scrollUp(int top, int bottom, int n) {
  n = std::min(n, bottom - top + 1);
  // Going from the top down, a row is copied upwards before it is itself overwritten; scrollDown
  // goes the other way for the same reason. With n as large as the region, the region is blanked.
  for (int r = top; r <= bottom; ++r)
    for (int c = 0; c < cols_; ++c) cell(r, c) = r + n <= bottom ? cell(r + n, c) : U' ';
}

void VtScreen::scrollDown(int top, int bottom, int n) {
  n = std::min(n, bottom - top + 1);
  for (int r = bottom; r >= top; --r)
    for (int c = 0; c < cols_; ++c) cell(r, c) = r - n >= top ? cell(r - n, c) : U' ';
}

// Clears from `from` up to but not including `to`. The range is cut to the row, so a caller may
// pass a count that runs past the edge.
void VtScreen::clearCells(int row, int from, int to) {
  for (int c = std::max(0, from); c < std::min(cols_, to); ++c) cell(row, c) = U' ';
}

// Parameters count from 0: in "12;40", param(0) is 12, param(1) is 40 and param(2) is the default.
int VtScreen::param(std::size_t i, int dflt) const {
  std::size_t start = 0;
  for (std::size_t k = 0; k < i; ++k) {
    start = seq_.find(';', start);
    if (start == std::string::npos) return dflt;
    ++start;
  }
  // A colon ends the number too, so sub-parameters after it are left out.
  std::size_t end = seq_.find_first_of(";:", start);
  std::string p = seq_.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (p.empty() || !std::isdigit(static_cast<unsigned char>(p[0]))) return dflt;
  int v = std::atoi(p.c_str());
  // Zero stands for the default, so CSI 0 A moves up one row as CSI A does.
  return v == 0 ? dflt : v;
}

void VtScreen::escape(unsigned char final) {
  if (!seq_.empty()) {  // ESC with intermediates: character sets and the like
    // '0' selects the line drawing set for G0 or G1, and another final byte goes back to plain
    // characters. put() chooses between the two by shifted_.
    if (seq_ == "(") g0Lines_ = final == '0';
    if (seq_ == ")") g1Lines_ = final == '0';
    seq_.clear();
    return;
  }
  switch (final) {
    case '7':
      savedR_ = r_;
      savedC_ = c_;
      break;
    case '8':
      r_ = savedR_;
      c_ = savedC_;
      wrapPending_ = false;
      break;
    case 'D':
      index();
      break;
    case 'E':
      c_ = 0;
      index();
      break;
    case 'M':
      reverseIndex();
      break;
    case 'c':
      std::fill(grid_.begin(), grid_.end(), U' ');
      r_ = c_ = top_ = 0;
      bottom_ = rows_ - 1;
      break;
    case '=':
    case '>':
    case '\\':
      break;
    default:
      // Kept by name, so that a sequence this emulator does not draw leaves a trace.
      unknown_.push_back(std::string("ESC ") + static_cast<char>(final));
  }
}

void VtScreen::csi(unsigned char final) {
  const char lead = seq_.empty() ? '\0' : seq_[0];
  const bool isPrivate = lead == '?' || lead == '>' || lead == '<' || lead == '=';
  const bool hasIntermediate = !seq_.empty() && seq_.back() >= 0x20 && seq_.back() <= 0x2F;
  if (isPrivate) {
    std::string body = seq_.substr(1);
    if (lead == '?' && (final == 'h' || final == 'l') &&
        (body == "1049" || body == "47" || body == "1047")) {
      std::fill(grid_.begin(), grid_.end(), U' ');  // the other screen, cleared
    }
    seq_.clear();
    return;  // modes, keyboard protocols and queries: nothing on the screen
  }
  // Without this, a sequence with an intermediate byte would be taken for the plain command with
  // the same final byte.
  if (hasIntermediate) {
    seq_.clear();
    return;  // e.g. the cursor's shape
  }
  // Most commands take a count of 1 when none is given. J and K read the parameter again with
  // default 0, since 0 is a mode of its own there.
  const int n = param(0, 1);
  wrapPending_ = false;
  switch (final) {
    case '@': {
      // Cells are copied from the right end inwards so that none is overwritten before it is read.
      // With the cursor at column 10 and n = 2, column 79 takes 77, and columns 10 and 11 become
      // blank.
      for (int c = cols_ - 1; c >= c_; --c) cell(r_, c) = c - n >= c_ ? cell(r_, c - n) : U' ';
      break;
    }
    case 'A':
      // The top margin stops a cursor that starts at or below it; one already above the region may
      // go up to the first row.
      r_ = std::max(r_ < top_ ? 0 : top_, r_ - n);
      break;
    case 'B':
      r_ = std::min(r_ > bottom_ ? rows_ - 1 : bottom_, r_ + n);
      break;
    case 'C':
      c_ = std::min(cols_ - 1, c_ + n);
      break;
    case 'D':
      c_ = std::max(0, c_ - n);
      break;
    case 'E':
      r_ = std::min(rows_ - 1, r_ + n);
      c_ = 0;
      break;
    case 'F':
      r_ = std::max(0, r_ - n);
      c_ = 0;
      break;
    case 'G':
    case '`':
      c_ = std::clamp(n - 1, 0, cols_ - 1);
      break;
    case 'H':
    case 'f':
      // The sequence counts from 1: CSI 5;10 H gives r_ 4 and c_ 9, and CSI H alone goes to the
      // top left corner. Positions off the screen are pulled to its edge.
      r_ = std::clamp(param(0, 1) - 1, 0, rows_ - 1);
      c_ = std::clamp(param(1, 1) - 1, 0, cols_ - 1);
      break;
    case 'I':
      for (int i = 0; i < n; ++i) c_ = std::min(cols_ - 1, (c_ / 8 + 1) * 8);
      break;
    case 'J': {
      int mode = param(0, 0);
      if (mode == 0) {
        clearCells(r_, c_, cols_);
        for (int r = r_ + 1; r < rows_; ++r) clearCells(r, 0, cols_);
      } else if (mode == 1) {
        for (int r = 0; r < r_; ++r) clearCells(r, 0, cols_);
        // The cursor's own cell is cleared too, hence the + 1.
        clearCells(r_, 0, c_ + 1);
      } else {
        std::fill(grid_.begin(), grid_.end(), U' ');
      }
      break;
    }
    case 'K': {
      int mode = param(0, 0);
      if (mode == 0)
        clearCells(r_, c_, cols_);
      else if (mode == 1)
        clearCells(r_, 0, c_ + 1);
      else
        clearCells(r_, 0, cols_);
      break;
    }
    case 'L':
      // Rows from the cursor to the bottom margin move and those above stay. Outside the region
      // the command does nothing.
      if (r_ >= top_ && r_ <= bottom_) scrollDown(r_, bottom_, n);
      break;
    case 'M':
      if (r_ >= top_ && r_ <= bottom_) scrollUp(r_, bottom_, n);
      break;
    case 'P':
      for (int c = c_; c < cols_; ++c) cell(r_, c) = c + n < cols_ ? cell(r_, c + n) : U' ';
      break;
    case 'S':
      scrollUp(top_, bottom_, n);
      break;
    case 'T':
      scrollDown(top_, bottom_, n);
      break;
    case 'X':
      clearCells(r_, c_, c_ + n);
      break;
    case 'Z':
      // Back to the tab stop before the cursor: from column 9 to 8, but from 8 to 0.
      for (int i = 0; i < n; ++i) c_ = c_ == 0 ? 0 : ((c_ - 1) / 8) * 8;
      break;
    case 'a':
      c_ = std::min(cols_ - 1, c_ + n);
      break;
    case 'b':
      for (int i = 0; i < n; ++i) put(last_);
      break;
    case 'd':
      r_ = std::clamp(n - 1, 0, rows_ - 1);
      break;
    case 'e':
      r_ = std::min(rows_ - 1, r_ + n);
      break;
    case 'r': {
      int t = param(0, 1) - 1, b = param(1, rows_) - 1;
      // A region of fewer than two rows or reaching below the screen is refused and the old
      // margins stay, as checkInvariant() requires. The cursor goes to the top left corner either
      // way.
      if (t < b && b < rows_) {
        top_ = t;
        bottom_ = b;
      }
      r_ = c_ = 0;
      break;
    }
    case 's':
      savedR_ = r_;
      savedC_ = c_;
      break;
    case 'u':
      r_ = savedR_;
      c_ = savedC_;
      break;
    case 'm':
    case 'h':
    case 'l':
    case 'n':
    case 'c':
    case 't':
    case 'g':
    case 'q':
      break;  // colours, modes, reports, window operations, tab stops: nothing to draw
    default:
      unknown_.push_back("CSI " + seq_ + static_cast<char>(final));
  }
  seq_.clear();
}

// Works on raw output, without the emulator, and returns an empty string when nothing is found.
// Positions are byte offsets into `out`.
std::string strayControls(std::string_view out) {
  std::string found;
  for (std::size_t i = 0; i < out.size();) {
    const unsigned char b = static_cast<unsigned char>(out[i]);
    char32_t c = b;
    std::size_t length = 1;
    if (b >= 0x80) {
      // The length a lead byte announces, and the continuation bytes that must follow it.
      length = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
      bool valid = length > 0 && i + length <= out.size();
      c = length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
      for (std::size_t k = 1; valid && k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(out[i + k]);
        valid = (next & 0xC0) == 0x80;
        c = (c << 6) | (next & 0x3F);
      }
      if (!valid) {
        found += "byte " + std::to_string(b) + " at " + std::to_string(i) + " not UTF-8; ";
        // Going on by one byte lets the scan pick up again at the next sound character.
        ++i;
        continue;
      }
    }
    const bool move =
        c == 0x1B || c == '\r' || c == '\n' || c == '\b' || c == '\t' || c == 0x0E || c == 0x0F;
    // The range 0x80-0x9F holds the C1 controls. They arrive as valid UTF-8: C2 9B decodes to
    // 0x9B, which a terminal may take for the start of a control sequence.
    if ((c < 0x20 && !move) || c == 0x7F || (c >= 0x80 && c < 0xA0))
      found += "U+" + std::to_string(static_cast<unsigned>(c)) + " at " + std::to_string(i) + "; ";
    i += length;
  }
  return found;
}

// ---- Sanitizer reports

namespace {

// The directory of this process's reports, made at the first use and removed at exit (the name
// is never destroyed: the exit handler needs it).
const std::string& reportDirectory() {
  static const std::string* const dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    auto* name = new std::string(std::string(tmp && *tmp ? tmp : "/tmp") + "/qb-sanitizer-XXXXXX");
    if (!::mkdtemp(name->data()))
      throw std::runtime_error("mkdtemp " + *name + ": " + std::strerror(errno));
    // Open to every user, as /tmp is: a program a test starts as an unprivileged user (for file
    // permissions) writes its reports here too, and the test reads them as that user.
    ::chmod(name->c_str(), 01777);
    // rmdir removes an empty directory alone, so the reports left in it are taken out first.
    std::atexit([] {
      takeSanitizerReports();
      ::rmdir(reportDirectory().c_str());
    });
    return name;
  }();
  return *dir;
}

}  // namespace

std::vector<std::string> sanitizerEnvironment() {
  // The sanitizer runtime adds the program's name and process id to this path, so processes
  // running side by side write separate files.
  const std::string log = "log_path=" + reportDirectory() + "/report:log_exe_name=1";
  return {"ASAN_OPTIONS=" + log + ":detect_leaks=1:halt_on_error=1:abort_on_error=0",
          "UBSAN_OPTIONS=" + log + ":print_stacktrace=1:halt_on_error=1", "LSAN_OPTIONS=" + log};
}

// Reading a report also deletes it, so it is charged to the program that has just run and not to
// the next one.
std::string takeSanitizerReports() {
  std::string reports;
  const std::string& dir = reportDirectory();
  DIR* d = ::opendir(dir.c_str());
  // The failure comes back as text, so a caller that expects an empty string does not mistake it
  // for a run without reports.
  if (!d) return "cannot read the sanitizer reports in " + dir + ": " + std::strerror(errno);
  std::vector<std::string> files;
  while (const dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
  ::closedir(d);
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) {
    std::ifstream in(f, std::ios::binary);
    reports += "---- " + f + "\n" + std::string(std::istreambuf_iterator<char>(in), {});
    std::remove(f.c_str());
  }
  return reports;
}

// ---- PtyProgram

PtyProgram::PtyProgram(const Options& options) : screen_(options.rows, options.cols) {
  // Everything the child needs is made before the fork.
  std::vector<char*> argv, envp;
  // The pointers lead into the strings of `options`, which outlive the fork. Allocating memory in
  // the child instead could hang on a lock that another thread held when the process forked.
  for (const std::string& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : options.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // execve returns only when it fails; the child then ends with status 127, while 126 from start()
  // means the directory could not be entered.
  start(
      [&] {
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
      },
      options);
}

PtyProgram::PtyProgram(std::function<int()> body, const Options& options)
    : screen_(options.rows, options.cols) {
  start(
      [&] {
        // These are added to the inherited environment, whereas the other constructor replaces it.
        // putenv keeps the pointer, so the strings must last as long as body() runs.
        for (const std::string& e : options.env) ::putenv(const_cast<char*>(e.c_str()));
        // The child leaves through _exit, which skips the exit handlers; otherwise it would remove
        // the report directory that the parent still uses.
        int status = body();
        ::_exit(status);
      },
      options);
}

void PtyProgram::start(const std::function<void()>& inChild, const Options& options) {
  // The size is set as the terminal is made, so the program finds it right at its first look.
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(options.rows);
  ws.ws_col = static_cast<unsigned short>(options.cols);
  pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
  if (pid_ == 0) {
    if (!options.dir.empty() && ::chdir(options.dir.c_str()) != 0) ::_exit(126);
    inChild();
    ::_exit(127);
  }
  // Reads and writes must not block: readSome() reads until nothing is left, and send() has to
  // notice a full terminal.
  int flags = ::fcntl(master_, F_GETFL);
  ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
}

PtyProgram::~PtyProgram() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    // Waiting without a limit is possible because SIGKILL cannot be caught. It also ensures that
    // the reports below are complete.
    reap(true);
  }
  if (master_ >= 0) ::close(master_);
  const std::string reports = takeSanitizerReports();
  if (!reports.empty()) ADD_FAILURE() << "the program left sanitizer reports:\n" << reports;
}

void PtyProgram::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // A child blocked on writing its own output would not get round to reading, and both sides
      // would wait for each other.
      if (errno == EAGAIN) {  // the child does not read: keep its output flowing meanwhile
        readSome(5);
        continue;
      }
      return;  // the child's side is gone
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// False means that the child's side is closed. True covers a wait in which nothing came, so it
// does not tell whether there was output.
bool PtyProgram::readSome(int waitMillis) {
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, waitMillis) <= 0) return true;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      log_.append(buf, static_cast<std::size_t>(n));
      screen_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;  // EIO: no process holds the child's side any more
  }
}

bool PtyProgram::waitFor(const std::function<bool(const VtScreen&)>& until,
                         std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Looked at before the clock and before reading, so a condition that already holds succeeds
    // even with a timeout of zero.
    if (until(screen_)) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!readSome(static_cast<int>(std::min<long>(left.count(), 20)))) {
      if (until(screen_)) return true;
      // The terminal can close shortly before the child can be reaped, so the loop goes on, with a
      // short sleep, until the exit status is in or time runs out.
      if (!running() || reap(false)) return until(screen_);
      ::usleep(2000);
    }
  }
}

bool PtyProgram::waitForText(std::string_view utf8, std::chrono::milliseconds timeout) {
  return waitFor([utf8](const VtScreen& s) { return s.contains(utf8); }, timeout);
}

void PtyProgram::pump(std::chrono::milliseconds time) {
  waitFor([](const VtScreen&) { return false; }, time);
}

bool PtyProgram::reap(bool block) {
  if (pid_ <= 0) return true;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r == pid_) {
    status_ = status;
    // Forgetting the process id keeps a later kill from hitting another process that was given the
    // same number.
    pid_ = -1;
    return true;
  }
  return false;
}

int PtyProgram::kill(int signal, std::chrono::milliseconds timeout) {
  if (pid_ > 0) ::kill(pid_, signal);
  return wait(timeout);
}

int PtyProgram::wait(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0) {
    // Output is read during the wait, since a child blocked on a full terminal could not exit.
    readSome(10);
    if (reap(false)) break;
    // pid_ stays set after a timeout, so the destructor still ends the child.
    if (std::chrono::steady_clock::now() > end) return -1;
  }
  while (readSome(0)) {  // what is left in the pty
    pollfd p{master_, POLLIN, 0};
    // Another process may still hold the terminal open, and then readSome() keeps returning true;
    // an empty poll ends the loop.
    if (::poll(&p, 1, 0) <= 0) break;
  }
  // This is the status as waitpid gave it, to be taken apart with WIFEXITED and the like. It is
  // kept from an earlier reap, so waiting again gives the same answer.
  return status_;
}

std::vector<std::string> PtyProgram::baseEnvironment(const std::string& term) {
  std::vector<std::string> env = {"TERM=" + term, "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  // A variable that is not set here is left out, not passed on empty.
  for (const char* keep : {"PATH", "HOME", "TMPDIR"})
    if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  for (std::string& e : sanitizerEnvironment()) env.push_back(std::move(e));
  return env;
}

}  // namespace qb::test
