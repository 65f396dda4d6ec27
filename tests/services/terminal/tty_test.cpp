// Tests of the real terminal: each case runs the display and key reader in a child process whose
// terminal is a pseudo-terminal, types into it, and reads back what it sent through a small
// terminal emulator.
#include "services/terminal/tty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "services/base/cp437.h"
#include "services/base/paste.h"
#include "services/screen/screen.h"
#include "services/screen/ui.h"
#include "services/terminal/terminal_query.h"

namespace qb {
namespace {

using namespace std::chrono_literals;

// ---- A small terminal emulator ---------------------------------------------------------------

// Enough of an xterm, and of the Linux console, to read back what curses draws: printing with
// autowrap, cursor movement, erasing with the current background, repeat, insert and delete,
// scroll regions and SGR colours. Other sequences and strings (OSC, APC, DCS) are consumed; OSC
// strings "5379;text" are the test's marks, kept with the output offset where they ended.
// What the emulated terminal shows at one moment.
struct Screen {
  struct Cell {
    char32_t ch = U' ';
    int fg = -1;  // -1: the terminal's default; 0-255 indexed; 1000 + 0xRRGGBB direct
    int bg = -1;
    bool bold = false;
    bool reverse = false;
  };
  int rows = 0, cols = 0;
  std::vector<Cell> cells;
  int cursorRow = 0, cursorCol = 0;
  bool cursorVisible = true;
  std::set<int> modes;  // the DEC private modes set (CSI ? n h) and not reset since

  const Cell& at(int r, int c) const { return cells[static_cast<std::size_t>(r * cols + c)]; }
  // Row r from column c, n cells (to the end when n < 0), as UTF-8 without trailing blanks.
  std::string text(int r, int c = 0, int n = -1) const {
    std::string s;
    if (n < 0) n = cols - c;
    for (int i = c; i < c + n && i < cols; ++i) cp437::appendUtf8(s, at(r, i).ch);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  bool shows(std::string_view s) const {
    for (int r = 0; r < rows; ++r)
      if (text(r).find(s) != std::string::npos) return true;
    return false;
  }
};

class Emulator {
 public:
  using Cell = Screen::Cell;
  struct Mark {
    std::string text;
    std::size_t offset;  // bytes of output up to the end of the mark
    Screen screen;       // the screen when the mark came
  };

  Emulator(int rows, int cols) { resize(rows, cols); }

  void resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    cells_.assign(static_cast<std::size_t>(rows * cols), Cell{});
    top_ = 0;
    bottom_ = rows - 1;
    row_ = std::min(row_, rows - 1);
    col_ = std::min(col_, cols - 1);
    wrap_ = false;
  }

  void feed(std::string_view bytes) {
    for (char c : bytes) step(static_cast<unsigned char>(c));
  }

  Screen screen() const { return Screen{rows_, cols_, cells_, row_, col_, cursorVisible_, modes_}; }
  const std::vector<Mark>& marks() const { return marks_; }

 private:
  enum class State { Ground, Esc, Csi, String, StringEsc, Charset };

  Cell& cell(int r, int c) { return cells_[static_cast<std::size_t>(r * cols_ + c)]; }
  Cell blankCell() const { return Cell{U' ', -1, bg_, false, false}; }

  void step(unsigned char b) {
    ++offset_;
    switch (state_) {
      case State::Ground:
        ground(b);
        return;
      case State::Esc:
        escape(b);
        return;
      case State::Csi:
        if (b >= 0x30 && b <= 0x3F) {
          params_ += static_cast<char>(b);
        } else if (b >= 0x40 && b <= 0x7E) {
          state_ = State::Ground;
          csi(static_cast<char>(b));
        } else if (b == 0x1B) {
          state_ = State::Esc;
        }
        return;
      case State::String:
        if (b == 0x07) {
          endString();
        } else if (b == 0x1B) {
          state_ = State::StringEsc;
        } else {
          string_ += static_cast<char>(b);
        }
        return;
      case State::StringEsc:
        if (b == '\\') {
          endString();
        } else {
          string_ += '\033';
          string_ += static_cast<char>(b);
          state_ = State::String;
        }
        return;
      case State::Charset:
        state_ = State::Ground;
        return;
    }
  }

  void endString() {
    state_ = State::Ground;
    if (osc_ && string_.rfind("5379;", 0) == 0) {
      marks_.push_back({string_.substr(5), offset_, screen()});
    }
    string_.clear();
  }

  void ground(unsigned char b) {
    if (need_ > 0) {  // inside a UTF-8 character
      if ((b & 0xC0) == 0x80) {
        code_ = (code_ << 6) | (b & 0x3F);
        if (--need_ == 0) print(code_);
        return;
      }
      need_ = 0;
      print(U'\uFFFD');
    }
    if (b >= 0xC0 && b < 0xF8) {
      need_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
      code_ = b & (0x3F >> need_);
      return;
    }
    if (b >= 0x80) {
      print(U'\uFFFD');
      return;
    }
    switch (b) {
      case 0x1B:
        state_ = State::Esc;
        return;
      case 0x07:
        return;
      case 0x08:
        wrap_ = false;
        col_ = std::max(0, col_ - 1);
        return;
      case 0x09:
        wrap_ = false;
        col_ = std::min(cols_ - 1, (col_ / 8 + 1) * 8);
        return;
      case 0x0A:
      case 0x0B:
      case 0x0C:
        wrap_ = false;
        lineFeed();
        return;
      case 0x0D:
        wrap_ = false;
        col_ = 0;
        return;
      default:
        if (b >= 0x20 && b < 0x7F) print(b);
        return;  // other controls (SI, SO) change nothing here
    }
  }

  void escape(unsigned char b) {
    state_ = State::Ground;
    switch (b) {
      case '[':
        state_ = State::Csi;
        params_.clear();
        return;
      case ']':
        state_ = State::String;
        osc_ = true;
        string_.clear();
        return;
      case 'P':
      case '_':
      case '^':
      case 'X':
        state_ = State::String;
        osc_ = false;
        string_.clear();
        return;
      case '(':
      case ')':
      case '*':
      case '+':
        state_ = State::Charset;
        return;
      case '7':
        savedRow_ = row_;
        savedCol_ = col_;
        return;
      case '8':
        row_ = savedRow_;
        col_ = savedCol_;
        wrap_ = false;
        return;
      case 'D':
        lineFeed();
        return;
      case 'E':
        col_ = 0;
        lineFeed();
        return;
      case 'M':
        if (row_ == top_)
          scroll(top_, bottom_, -1);
        else
          row_ = std::max(0, row_ - 1);
        return;
      case 'c':
        resize(rows_, cols_);
        row_ = col_ = 0;
        return;
      default:
        return;
    }
  }

  std::vector<int> numbers(std::string_view p) const {
    std::vector<int> n;
    std::string cur;
    for (char c : p) {
      if (c == ';' || c == ':') {
        n.push_back(cur.empty() ? -1 : std::atoi(cur.c_str()));
        cur.clear();
      } else if (c >= '0' && c <= '9') {
        cur += c;
      }
    }
    n.push_back(cur.empty() ? -1 : std::atoi(cur.c_str()));
    return n;
  }

  void csi(char final) {
    char marker = !params_.empty() && (params_[0] < '0' || params_[0] > ';') ? params_[0] : 0;
    std::vector<int> p = numbers(marker ? std::string_view(params_).substr(1) : params_);
    auto arg = [&](std::size_t i, int def) { return i < p.size() && p[i] > 0 ? p[i] : def; };
    if (marker == '?') {
      for (int n : p) {
        if (final != 'h' && final != 'l') continue;
        if (n == 25) cursorVisible_ = final == 'h';
        if (final == 'h') {
          modes_.insert(n);
        } else {
          modes_.erase(n);
        }
      }
      return;
    }
    if (marker) return;
    int n = arg(0, 1);
    if (final != 'b' && final != 'm') wrap_ = false;
    switch (final) {
      case '@':
        shiftRow(n);
        return;
      case 'P':
        shiftRow(-n);
        return;
      case 'A':
        row_ = std::max(0, row_ - n);
        return;
      case 'B':
        row_ = std::min(rows_ - 1, row_ + n);
        return;
      case 'C':
        col_ = std::min(cols_ - 1, col_ + n);
        return;
      case 'D':
        col_ = std::max(0, col_ - n);
        return;
      case 'E':
        row_ = std::min(rows_ - 1, row_ + n);
        col_ = 0;
        return;
      case 'F':
        row_ = std::max(0, row_ - n);
        col_ = 0;
        return;
      case 'G':
      case '`':
        col_ = std::min(cols_ - 1, n - 1);
        return;
      case 'd':
        row_ = std::min(rows_ - 1, n - 1);
        return;
      case 'H':
      case 'f':
        row_ = std::min(rows_ - 1, arg(0, 1) - 1);
        col_ = std::min(cols_ - 1, arg(1, 1) - 1);
        return;
      case 'J': {
        int mode = std::max(0, p[0]);
        int from = mode == 0 ? row_ * cols_ + col_ : 0;
        int to = mode == 1 ? row_ * cols_ + col_ + 1 : rows_ * cols_;
        for (int i = from; i < to; ++i) cells_[static_cast<std::size_t>(i)] = blankCell();
        return;
      }
      case 'K': {
        int mode = std::max(0, p[0]);
        int from = mode == 0 ? col_ : 0, to = mode == 1 ? col_ + 1 : cols_;
        for (int c = from; c < to; ++c) cell(row_, c) = blankCell();
        return;
      }
      case 'X':
        for (int c = col_; c < std::min(cols_, col_ + n); ++c) cell(row_, c) = blankCell();
        return;
      case 'b':
        for (int i = 0; i < n; ++i) print(last_);
        return;
      case 'L':
        if (row_ >= top_ && row_ <= bottom_) scroll(row_, bottom_, -n);
        return;
      case 'M':
        if (row_ >= top_ && row_ <= bottom_) scroll(row_, bottom_, n);
        return;
      case 'S':
        scroll(top_, bottom_, n);
        return;
      case 'T':
        scroll(top_, bottom_, -n);
        return;
      case 'r':
        top_ = arg(0, 1) - 1;
        bottom_ = std::min(rows_ - 1, arg(1, rows_) - 1);
        row_ = col_ = 0;
        return;
      case 'm':
        sgr(p);
        return;
      default:
        return;
    }
  }

  void sgr(const std::vector<int>& p) {
    for (std::size_t i = 0; i < p.size(); ++i) {
      int v = std::max(0, p[i]);
      if (v == 0) {
        fg_ = bg_ = -1;
        bold_ = reverse_ = false;
      } else if (v == 1) {
        bold_ = true;
      } else if (v == 22) {
        bold_ = false;
      } else if (v == 7) {
        reverse_ = true;
      } else if (v == 27) {
        reverse_ = false;
      } else if (v >= 30 && v <= 37) {
        fg_ = v - 30;
      } else if (v == 39) {
        fg_ = -1;
      } else if (v >= 40 && v <= 47) {
        bg_ = v - 40;
      } else if (v == 49) {
        bg_ = -1;
      } else if (v >= 90 && v <= 97) {
        fg_ = v - 90 + 8;
      } else if (v >= 100 && v <= 107) {
        bg_ = v - 100 + 8;
      } else if ((v == 38 || v == 48) && i + 1 < p.size()) {
        int colour = -1;
        if (p[i + 1] == 5 && i + 2 < p.size()) {
          colour = p[i + 2];
          i += 2;
        } else if (p[i + 1] == 2 && i + 4 < p.size()) {
          colour = 1000 + ((p[i + 2] & 255) << 16 | (p[i + 3] & 255) << 8 | (p[i + 4] & 255));
          i += 4;
        }
        (v == 38 ? fg_ : bg_) = colour;
      }
    }
  }

  void print(char32_t ch) {
    if (wrap_) {
      wrap_ = false;
      col_ = 0;
      lineFeed();
    }
    cell(row_, col_) = Cell{ch, fg_, bg_, bold_, reverse_};
    last_ = ch;
    if (col_ == cols_ - 1) {
      wrap_ = true;
    } else {
      ++col_;
    }
  }

  void lineFeed() {
    if (row_ == bottom_) {
      scroll(top_, bottom_, 1);
    } else if (row_ < rows_ - 1) {
      ++row_;
    }
  }

  // Rows top..bottom move up by n (down when n < 0); the opened rows are blank.
  void scroll(int top, int bottom, int n) {
    int height = bottom - top + 1;
    std::vector<Cell> old(cells_.begin() + top * cols_, cells_.begin() + (bottom + 1) * cols_);
    for (int r = 0; r < height; ++r) {
      int from = r + n;
      for (int c = 0; c < cols_; ++c) {
        cell(top + r, c) = from >= 0 && from < height
                               ? old[static_cast<std::size_t>(from * cols_ + c)]
                               : blankCell();
      }
    }
  }

  void shiftRow(int n) {  // n > 0 inserts blanks at the cursor, n < 0 deletes characters
    std::vector<Cell> row(cells_.begin() + row_ * cols_, cells_.begin() + (row_ + 1) * cols_);
    for (int c = col_; c < cols_; ++c) {
      int from = c - n;
      cell(row_, c) =
          from >= col_ && from < cols_ ? row[static_cast<std::size_t>(from)] : blankCell();
    }
  }

  int rows_ = 0, cols_ = 0;
  std::vector<Cell> cells_;
  int row_ = 0, col_ = 0, savedRow_ = 0, savedCol_ = 0;
  int top_ = 0, bottom_ = 0;
  bool wrap_ = false;
  int fg_ = -1, bg_ = -1;
  bool bold_ = false;
  bool reverse_ = false;
  bool cursorVisible_ = true;
  std::set<int> modes_;
  char32_t last_ = U' ';
  State state_ = State::Ground;
  std::string params_, string_;
  bool osc_ = false;
  int need_ = 0;
  char32_t code_ = 0;
  std::size_t offset_ = 0;
  std::vector<Mark> marks_;
};

// ---- Child processes on pseudo-terminals
// ---------------------------------------------------------

// In the child: a mark in the terminal's output. When the parent sees it, everything written
// before it has arrived too.
void mark(std::string_view text) {
  std::string s = "\033]5379;" + std::string(text) + "\a";
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t w = ::write(STDOUT_FILENO, s.data() + done, s.size() - done);
    if (w <= 0 && errno != EINTR) return;
    if (w > 0) done += static_cast<std::size_t>(w);
  }
}

// In the child: the next line the parent tells it.
class Control {
 public:
  explicit Control(int fd) : fd_(fd) {}
  std::string hear() {
    std::string line;
    char c;
    while (::read(fd_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

 private:
  int fd_;
};

std::string describe(const termios& t) {
  std::ostringstream s;
  s << std::hex << "iflag " << t.c_iflag << " oflag " << t.c_oflag << " cflag " << t.c_cflag
    << " lflag " << t.c_lflag << " cc";
  for (cc_t c : t.c_cc) s << ' ' << static_cast<int>(c);
  s << " speed " << cfgetispeed(&t) << '/' << cfgetospeed(&t);
  return s.str();
}

bool raw(const termios& t) {
  return !(t.c_lflag & (ICANON | ECHO | ISIG)) && !(t.c_iflag & ICRNL);
}

// The children's programs, by name; defined below the tests.
int runBody(const std::string& name, Control& control, const std::string& arg);

// A child process on a new pseudo-terminal of rows x cols, with the given environment
// variables, running the body `name` with `arg`. The child is this test program started again
// (a fresh process: no threads or state left by the tests before), which runs the body before
// the tests' main and ends with its result. It waits for go() first.
class PtyChild {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;  // an empty value unsets

  PtyChild(int rows, int cols, const Env& env, const std::string& name, const std::string& arg = "")
      : emulator_(rows, cols) {
    int control[2];
    if (::pipe(control) != 0) return;
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    std::fflush(nullptr);
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      ::close(control[1]);
      for (int s : {SIGTERM, SIGHUP, SIGINT, SIGWINCH, SIGTSTP}) std::signal(s, SIG_DFL);
      for (const auto& [variable, value] : env) {
        if (value.empty()) {
          ::unsetenv(variable.c_str());
        } else {
          ::setenv(variable.c_str(), value.c_str(), 1);
        }
      }
      ::setenv("QB_TTY_CHILD", name.c_str(), 1);
      ::setenv("QB_TTY_ARG", arg.c_str(), 1);
      ::setenv("QB_TTY_CONTROL", std::to_string(control[0]).c_str(), 1);
      char program[] = "qb-tty-child";
      char* argv[] = {program, nullptr};
      ::execv("/proc/self/exe", argv);
      ::_exit(127);
    }
    ::close(control[0]);
    control_ = control[1];
    if (pid_ > 0) ::tcgetattr(master_, &before_);
  }

  ~PtyChild() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (control_ >= 0) ::close(control_);
  }
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const termios& before() const { return before_; }  // the pty's modes before the child began
  termios modes() const {
    termios t{};
    ::tcgetattr(master_, &t);
    return t;
  }
  Screen screen() const { return emulator_.screen(); }
  const std::string& output() const { return output_; }

  // The terminal's answers to the program's questions: each piece is written `after` the device
  // attributes request (which ends the questions) was read, in order.
  struct Answer {
    std::chrono::milliseconds after;
    std::string bytes;
  };
  void answerWith(std::vector<Answer> pieces) { answers_ = std::move(pieces); }
  // True once every scripted piece was written.
  bool answered() const { return sent_ == answers_.size(); }

  void go() { tell("go"); }
  void tell(const std::string& line) {
    std::string s = line + "\n";
    ssize_t w = ::write(control_, s.data(), s.size());
    (void)w;
  }
  void type(std::string_view bytes) {
    ssize_t w = ::write(master_, bytes.data(), bytes.size());
    (void)w;
  }
  void resize(int rows, int cols) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ::ioctl(master_, TIOCSWINSZ, &ws);  // the kernel sends SIGWINCH to the child
    emulator_.resize(rows, cols);
  }

  // Reads output until the next mark with this text; nullopt after the time limit or when the
  // output ends without it.
  std::optional<Emulator::Mark> waitMark(const std::string& text,
                                         std::chrono::seconds limit = 15s) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto& marks = emulator_.marks();
      for (; seen_ < marks.size(); ++seen_) {
        if (marks[seen_].text == text) return marks[seen_++];
      }
      if (std::chrono::steady_clock::now() >= end || !pump(50)) return std::nullopt;
    }
  }
  // Reads output until the screen satisfies `test`; false after the time limit.
  bool waitScreen(const std::function<bool(const Screen&)>& test,
                  std::chrono::seconds limit = 15s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!test(emulator_.screen())) {
      if (std::chrono::steady_clock::now() >= end || !pump(50)) return false;
    }
    return true;
  }
  // Reads output until `s` appears at or after `from`; false after the time limit.
  bool waitOutput(std::string_view s, std::size_t from, std::chrono::seconds limit = 15s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (output_.find(s, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= end || !pump(50)) return false;
    }
    return true;
  }
  std::vector<std::string> marks() const {
    std::vector<std::string> r;
    for (const auto& m : emulator_.marks()) r.push_back(m.text);
    return r;
  }

  // Waits for the child to end and expects it to have ended with status 0.
  void finishClean() {
    int status = finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "wait status " << status << "; the output ends with: "
        << output_.substr(output_.size() - std::min<std::size_t>(output_.size(), 400));
  }

  // Waits for the child to end and reads the rest of its output; the wait status.
  int finish(std::chrono::seconds limit = 15s) {
    auto end = std::chrono::steady_clock::now() + limit;
    int status = -1;
    while (!exited_) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        break;
      }
      if (std::chrono::steady_clock::now() >= end) {
        ADD_FAILURE() << "the child did not end";
        return -1;
      }
      pump(20);
    }
    while (pump(200)) {
    }
    return status;
  }

 private:
  // Writes the scripted answers that are due; the milliseconds until the next one, or -1.
  int answer() {
    if (!asked_ && output_.find("\033[c") != std::string::npos)
      asked_ = std::chrono::steady_clock::now();
    if (!asked_) return -1;
    while (sent_ < answers_.size()) {
      auto due = *asked_ + answers_[sent_].after;
      auto now = std::chrono::steady_clock::now();
      if (due > now)
        return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
      type(answers_[sent_++].bytes);
    }
    return -1;
  }

  // Reads what is there, waiting up to `ms`; false once the output has ended.
  bool pump(int ms) {
    int next = answer();
    pollfd p{master_, POLLIN, 0};
    int n = ::poll(&p, 1, next >= 0 ? std::min(ms, next) : ms);
    if (n < 0) return errno == EINTR;
    if (n == 0) {
      answer();
      return true;
    }
    char buf[65536];
    ssize_t got = ::read(master_, buf, sizeof buf);
    if (got <= 0) return false;  // EIO: every descriptor of the child's side is closed
    output_.append(buf, static_cast<std::size_t>(got));
    emulator_.feed(std::string_view(buf, static_cast<std::size_t>(got)));
    answer();
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int control_ = -1;
  bool exited_ = false;
  termios before_{};
  Emulator emulator_;
  std::string output_;
  std::size_t seen_ = 0;
  std::vector<Answer> answers_;
  std::size_t sent_ = 0;
  std::optional<std::chrono::steady_clock::time_point> asked_;
};

constexpr std::string_view AltScreenOn = "\033[?1049h";
constexpr std::string_view AltScreenOff = "\033[?1049l";
constexpr std::string_view KeysOn = "\033[>1u\033[>4;2m\033[?1036s\033[?1036h";
constexpr std::string_view KeysOff = "\033[<u\033[>4m\033[?1036r";
constexpr std::string_view CursorShown = "\033[?25h";

// Of the DEC private modes set, those that make the terminal send reports by itself: mouse
// reporting in every form, focus events and bracketed paste.
std::set<int> reports(const std::set<int>& modes) {
  std::set<int> r;
  for (int m : modes)
    if (m == 9 || (m >= 1000 && m <= 1006) || m == 1015 || m == 1016 || m == 2004) r.insert(m);
  return r;
}
// The program's own: mouse presses and drags in the SGR form, and bracketed paste.
const std::set<int> OwnReports = {1000, 1002, 1006, 2004};

const PtyChild::Env Xterm = {{"TERM", "xterm-256color"},
                             {"TMUX", ""},
                             {"QUELLBASE_GRAPHICS", "symbols"},
                             {"QUELLBASE_COLOURS", "256"},
                             {"QUELLBASE_PALETTE", ""},
                             {"QUELLBASE_QUERY_WAIT", ""},
                             {"COLORTERM", ""},
                             {"LINES", ""},
                             {"COLUMNS", ""}};

PtyChild::Env with(PtyChild::Env env, const std::string& name, const std::string& value) {
  env.emplace_back(name, value);
  return env;
}

TextScreen markedScreen() {
  TextScreen s;
  s.show(1, 1, "MARKER");
  s.write(25, 75, "LAST", colour::of(colour::Yellow, colour::Blue));
  return s;
}

class TtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fd = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0) GTEST_SKIP() << "no pseudo-terminals here: " << std::strerror(errno);
    ::close(fd);
  }
};

constexpr int Direct = 1000;  // the emulator's direct colours: 1000 + 0xRRGGBB

// ---- Taking the terminal and giving it back
// ------------------------------------------------------

enum class End { Destroyed, Exit, Signal, Abort };
struct EndCase {
  const char* name;
  End how;
  int signal;
  int exitStatus;  // -1: killed by `signal`
  friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

// Shows the screen, then ends as `how` (the End's number) says.
int endBody(Control& control, const std::string& how) {
  End end = static_cast<End>(std::stoi(how));
  if (end == End::Exit) {  // the display is never destroyed: exit() gives the terminal back
    auto* d = new TerminalDisplay;
    d->present(markedScreen());
    mark("up");
    control.hear();
    std::exit(3);
  }
  TerminalDisplay d;
  TerminalKeys keys(d);
  d.present(markedScreen());
  mark("up");
  if (end == End::Signal) {
    try {
      for (;;) keys.poll(100);
    } catch (const ProgramExit& e) {
      return e.status;
    }
  }
  control.hear();
  if (end == End::Abort) std::abort();
  return 0;
}

class TtyEnd : public TtyTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(TtyEnd, EveryWayOutGivesTheTerminalBackAsItWasFound) {
  const EndCase& c = GetParam();
  PtyChild child(25, 80, Xterm, "end", std::to_string(static_cast<int>(c.how)));
  ASSERT_TRUE(child.started());
  child.go();
  auto up = child.waitMark("up");
  ASSERT_TRUE(up) << "the display did not start";
  EXPECT_TRUE(raw(child.modes())) << describe(child.modes());
  EXPECT_EQ(up->screen.text(0), "MARKER");
  EXPECT_EQ(up->screen.text(24, 74), "LAST");
  EXPECT_EQ(reports(up->screen.modes), OwnReports);
  const std::string start = child.output().substr(0, up->offset);
  std::size_t alt = start.find(AltScreenOn);
  ASSERT_NE(alt, std::string::npos);
  EXPECT_NE(start.find(KeysOn, alt), std::string::npos)
      << "the extended keys are asked for on the alternate screen";

  if (c.how == End::Signal) {
    ::kill(child.pid(), c.signal);
  } else {
    child.tell("end");
  }
  int status = child.finish();
  if (c.exitStatus >= 0) {
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.exitStatus);
  } else {
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
  }
  std::string after = child.output().substr(up->offset);
  std::size_t keysOff = after.find(KeysOff);
  ASSERT_NE(keysOff, std::string::npos) << "extended keys not undone";
  EXPECT_NE(after.find(AltScreenOff, keysOff), std::string::npos)
      << "alternate screen not left after undoing the keys";
  EXPECT_NE(after.find(CursorShown), std::string::npos) << "cursor not shown again";
  EXPECT_EQ(describe(child.modes()), describe(child.before()));
  EXPECT_EQ(reports(child.screen().modes), std::set<int>{}) << "reports left on";
}

INSTANTIATE_TEST_SUITE_P(Tty, TtyEnd,
                         ::testing::Values(EndCase{"Destroyed", End::Destroyed, 0, 0},
                                           EndCase{"Exit", End::Exit, 0, 3},
                                           EndCase{"Sigterm", End::Signal, SIGTERM, 128 + SIGTERM},
                                           EndCase{"Sighup", End::Signal, SIGHUP, 128 + SIGHUP},
                                           EndCase{"Sigint", End::Signal, SIGINT, 128 + SIGINT},
                                           EndCase{"Abort", End::Abort, SIGABRT, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Keys
// ------------------------------------------------------------------------------------------

// Reports every key as a mark until 'q'; the argument is the Esc pause in milliseconds.
int keysBody(Control&, const std::string& escapeMillis) {
  TerminalDisplay d;
  TerminalKeys keys(d, std::stoi(escapeMillis));
  d.present(markedScreen());
  mark("up");
  for (;;) {
    if (!keys.poll(100)) continue;
    KeyCode k = keys.take();
    mark(std::to_string(k));
    if (k == 'q') return 0;
  }
}

struct Typing {
  std::vector<std::string> pieces;  // written with a pause between them
  KeyCode key;
};

TEST_F(TtyTest, KeysSplitAcrossReadsDecodeWhole) {
  // A long Esc pause, so that the pauses between the pieces never count as one.
  PtyChild child(25, 80, Xterm, "keys", "2000");
  ASSERT_TRUE(child.started());
  child.go();
  ASSERT_TRUE(child.waitMark("up"));
  const Typing table[] = {
      {{"\033[", "A"}, key::Up},
      {{"\033", "[1;5", "D"}, key::CtrlLeft},
      {{"\xc3", "\xa9"}, 130},              // é, split inside its UTF-8 bytes
      {{"\033[13;5u"}, key::CtrlEnter},     // kitty keyboard protocol
      {{"\033[27;5;13~"}, key::CtrlEnter},  // modifyOtherKeys
      {{"\x03"}, key::Ctrl('C')},           // raw mode: no interrupt
      {{"\r"}, key::Enter},                 // no CR to LF translation
      {{"\xe2\x82\xac"}, Unmappable},       // the euro sign is not in code page 437
  };
  for (const Typing& t : table) {
    for (std::size_t i = 0; i < t.pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(50ms);
      child.type(t.pieces[i]);
    }
    EXPECT_TRUE(child.waitMark(std::to_string(t.key))) << "key " << t.key;
  }
  child.type("q");
  EXPECT_TRUE(child.waitMark("113"));
  child.finishClean();
}

TEST_F(TtyTest, LoneEscIsEscAfterThePause) {
  PtyChild child(25, 80, Xterm, "keys", "30");
  ASSERT_TRUE(child.started());
  child.go();
  ASSERT_TRUE(child.waitMark("up"));
  child.type("\033x");  // together: Alt-X
  EXPECT_TRUE(child.waitMark(std::to_string(key::Alt('X'))));
  child.type("\033");  // alone: Esc once no byte follows
  EXPECT_TRUE(child.waitMark(std::to_string(key::Esc)));
  std::this_thread::sleep_for(300ms);
  child.type("x");
  EXPECT_TRUE(child.waitMark("120"));
  child.type("q");
  EXPECT_TRUE(child.waitMark("113"));
  child.finishClean();
  std::vector<std::string> expected = {"up", std::to_string(key::Alt('X')),
                                       std::to_string(key::Esc), "120", "113"};
  EXPECT_EQ(child.marks(), expected);
}

// Inside a paste a pause longer than the Esc pause ends nothing; a paste whose end never comes
// is taken as ended after a long pause, and what is typed after it is keys again.
TEST_F(TtyTest, APasteWhoseEndIsLostEndsAfterALongPause) {
  PtyChild child(25, 80, Xterm, "keys", "30");
  ASSERT_TRUE(child.started());
  child.go();
  ASSERT_TRUE(child.waitMark("up"));
  auto pasted = [](char c) { return std::to_string(paste::code(static_cast<std::uint8_t>(c))); };
  child.type("\033[200~ab");
  EXPECT_TRUE(child.waitMark(pasted('b')));
  std::this_thread::sleep_for(500ms);
  child.type("c");
  EXPECT_TRUE(child.waitMark(pasted('c')));
  const auto typed = std::chrono::steady_clock::now();
  EXPECT_TRUE(child.waitMark(std::to_string(paste::End)));
  EXPECT_GE(std::chrono::steady_clock::now() - typed, 1500ms) << "the paste ended too soon";
  child.type("\r");
  EXPECT_TRUE(child.waitMark(std::to_string(key::Enter)));
  child.type("q");
  EXPECT_TRUE(child.waitMark("113"));
  child.finishClean();
  const std::vector<std::string> expected = {
      "up", pasted('a'), pasted('b'), pasted('c'), std::to_string(paste::End), "257", "113"};
  EXPECT_EQ(child.marks(), expected);
}

// Marks what peek() and take() give for the first two keys typed.
int peekBody(Control&, const std::string&) {
  TerminalDisplay d;
  TerminalKeys keys(d);
  d.present(markedScreen());
  mark(keys.peek() ? "key" : "none");
  mark("up");
  while (!keys.peek()) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);  // the second key has come too
  std::string seen;
  auto note = [&](std::optional<KeyCode> k) { seen += (k ? std::to_string(*k) : "none") + " "; };
  note(keys.peek());
  note(keys.peek());
  note(keys.take());
  note(keys.peek());
  note(keys.take());
  note(keys.peek());
  mark(seen);
  return 0;
}

TEST_F(TtyTest, PeekShowsTheWaitingKeyWithoutTakingIt) {
  PtyChild child(25, 80, Xterm, "peek");
  ASSERT_TRUE(child.started());
  child.go();
  ASSERT_TRUE(child.waitMark("up"));
  child.type("ab");
  EXPECT_TRUE(child.waitMark("97 97 97 98 98 none ")) << ::testing::PrintToString(child.marks());
  child.finishClean();
  EXPECT_EQ(child.marks().front(), "none");
}

// The check between the listing's lines: glance() reads the terminal at most once every
// `glanceMillis` (the argument), sees keys read already at once, and a signal at once. Marks what
// it saw of the key typed after "up"; then glances until a signal ends it.
int glanceBody(Control&, const std::string& glanceMillis) {
  TerminalDisplay d;
  TerminalKeys keys(d, 30, std::stoi(glanceMillis));
  d.present(markedScreen());
  std::string seen;
  auto note = [&](std::optional<KeyCode> k) { seen += (k ? std::to_string(*k) : "none") + " "; };
  try {
    note(keys.glance());  // reads the terminal: nothing typed yet
    mark("up");
    std::this_thread::sleep_for(300ms);  // the key has come meanwhile
    note(keys.glance());
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (!keys.glance() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    note(keys.glance());
    mark(seen);
    for (;;) keys.glance();
  } catch (const ProgramExit& e) {
    return e.status;
  }
}

struct GlanceCase {
  const char* name;
  const char* glanceMillis;
  const char* seen;  // at the first glance, the second right after the key, then at last
};

class TtyGlance : public TtyTest, public ::testing::WithParamInterface<GlanceCase> {};

TEST_P(TtyGlance, ReadsTheTerminalOnlyNowAndThenAndSignalsAtOnce) {
  const GlanceCase& c = GetParam();
  PtyChild child(25, 80, Xterm, "glance", c.glanceMillis);
  ASSERT_TRUE(child.started());
  child.go();
  ASSERT_TRUE(child.waitMark("up"));
  child.type("a");
  EXPECT_TRUE(child.waitMark(c.seen, 15s)) << ::testing::PrintToString(child.marks());
  ::kill(child.pid(), SIGTERM);  // seen at once, however long the glances' period
  const int status = child.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << "status " << status;
}

// With a period of 100 s the key is never read by a glance within the test: no glance after the
// first asks the terminal. With 1 ms the second glance reads it.
INSTANTIATE_TEST_SUITE_P(Tty, TtyGlance,
                         ::testing::Values(GlanceCase{"Every1ms", "1", "none 97 97 "},
                                           GlanceCase{"Every100s", "100000", "none none none "}),
                         [](const auto& info) { return std::string(info.param.name); });

// A busy program: each key takes it 0.1 ms, so the keys of one read of a long burst take longer
// than the Esc pause to use up. Marks how many PgDn keys came, and how many others, at 'q'.
int burstBody(Control&, const std::string&) {
  TerminalDisplay d;
  TerminalKeys keys(d, 30);
  d.present(markedScreen());
  mark("up");
  int pgdn = 0, other = 0;
  for (;;) {
    if (!keys.poll(100)) continue;
    KeyCode k = keys.take();
    if (k == 'q') break;
    ++(k == key::PgDn ? pgdn : other);
    std::this_thread::sleep_for(100us);
  }
  mark("pgdn " + std::to_string(pgdn) + " other " + std::to_string(other));
  return 0;
}

TEST_F(TtyTest, ABurstLongerThanAReadDecodesWholeWhileTheProgramIsBusy) {
  // 3,000 PgDn keys, 12,000 bytes, written at once: the terminal hands them over in reads of at
  // most 4 KiB, and a read can end inside a sequence whose rest is already waiting.
  PtyChild child(25, 80, Xterm, "burst");
  ASSERT_TRUE(child.started());
  child.go();
  ASSERT_TRUE(child.waitMark("up"));
  std::string burst;
  for (int i = 0; i < 3000; ++i) burst += "\033[6~";
  child.type(burst + "q");
  EXPECT_TRUE(child.waitMark("pgdn 3000 other 0", 30s)) << ::testing::PrintToString(child.marks());
  child.finishClean();
}

// A stop from outside: the terminal is given back, and taken again when the program continues.
// (The test's child is alone in its session, so the system does not actually stop it.)
TEST_F(TtyTest, StopAndContinueGiveTheTerminalBackAndTakeItAgain) {
  PtyChild child(25, 80, Xterm, "keys", "30");
  ASSERT_TRUE(child.started());
  child.go();
  auto up = child.waitMark("up");
  ASSERT_TRUE(up);
  ::kill(child.pid(), SIGTSTP);
  // A continue signal drops a stop still pending: send it once the stop has been acted on.
  ASSERT_TRUE(child.waitOutput(AltScreenOff, up->offset));
  ::kill(child.pid(), SIGCONT);
  child.type("b");
  auto b = child.waitMark("98");
  ASSERT_TRUE(b);
  EXPECT_TRUE(raw(child.modes()));
  std::string between = child.output().substr(up->offset, b->offset - up->offset);
  std::size_t off = between.find(KeysOff);
  ASSERT_NE(off, std::string::npos);
  std::size_t left = between.find(AltScreenOff, off);
  ASSERT_NE(left, std::string::npos);
  std::size_t back = between.find(AltScreenOn, left);
  ASSERT_NE(back, std::string::npos);
  EXPECT_NE(between.find(KeysOn, back), std::string::npos);
  EXPECT_EQ(b->screen.text(0), "MARKER");
  EXPECT_EQ(b->screen.text(24, 74), "LAST");
  child.type("q");
  child.finishClean();
}

// ---- Size
// ------------------------------------------------------------------------------------------

TEST_F(TtyTest, SmallTerminalShowsANoticeUntilEnlarged) {
  PtyChild child(24, 80, Xterm, "keys", "30");
  ASSERT_TRUE(child.started());
  child.go();
  auto up = child.waitMark("up");
  ASSERT_TRUE(up);
  EXPECT_TRUE(up->screen.shows("this one is 80x24."));
  EXPECT_TRUE(up->screen.shows("Please enlarge it."));
  EXPECT_FALSE(up->screen.shows("MARKER"));

  child.type("a");  // dropped: nothing is typed into a screen that cannot be seen
  std::this_thread::sleep_for(300ms);
  child.resize(25, 80);
  ASSERT_TRUE(child.waitScreen([](const Screen& s) { return s.text(0) == "MARKER"; }))
      << child.screen().text(0);
  child.type("b");
  auto b = child.waitMark("98");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->screen.text(24, 74), "LAST");
  EXPECT_FALSE(b->screen.shows("enlarge"));

  // A larger terminal: the screen stands in the middle, the rest blank.
  child.resize(30, 100);
  ASSERT_TRUE(child.waitScreen([](const Screen& s) { return s.text(2, 10) == "MARKER"; }));
  child.type("c");
  auto c = child.waitMark("99");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->screen.text(0), "");
  EXPECT_EQ(c->screen.text(2), std::string(10, ' ') + "MARKER");
  EXPECT_EQ(c->screen.text(26, 84), "LAST");
  EXPECT_EQ(c->screen.at(26, 84).bg, 4);  // blue
  EXPECT_EQ(c->screen.text(29), "");

  child.type("q");
  ASSERT_TRUE(child.waitMark("113"));
  child.finishClean();
  std::vector<std::string> expected = {"up", "98", "99", "113"};
  EXPECT_EQ(child.marks(), expected);
}

// ---- What the screen shows ---------------------------------------------------------------------

// Every code in every colour: code k in row k / 64 + 1, column k % 64 + 1, foreground k % 16,
// background k / 16 % 8.
TextScreen allCodes() {
  TextScreen s;
  for (int k = 0; k < 256; ++k) {
    s.put(k / 64 + 1, k % 64 + 1,
          Cell{static_cast<std::uint8_t>(k), colour::of(k % 16, k / 16 % 8)});
  }
  s.cursor = Cursor{10, 20, true};
  return s;
}

// All codes, then one cell changed and the cursor hidden.
int coloursBody(Control& control, const std::string&) {
  TerminalDisplay d;
  TextScreen s = allCodes();
  d.present(s);
  mark("all");
  control.hear();
  s.put(25, 80, Cell{'Z', colour::of(colour::White, colour::Red)});
  s.cursor.visible = false;
  d.present(s);
  mark("one");
  control.hear();
  return 0;
}

struct ColourCase {
  const char* term;
  bool sixteen;  // bright foregrounds as colours 8-15; otherwise bold
  friend void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.term; }
};

class TtyColours : public TtyTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(TtyColours, CellsShowTheirGlyphsInTheirColours) {
  PtyChild child(25, 80, with(Xterm, "TERM", GetParam().term), "colours");
  ASSERT_TRUE(child.started());
  child.go();
  auto all = child.waitMark("all");
  ASSERT_TRUE(all);
  const bool sixteen = GetParam().sixteen;
  const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const Screen& e = all->screen;
  for (int k = 0; k < 256; ++k) {
    int fg = k % 16, bg = k / 16 % 8;
    const Screen::Cell& cell = e.at(k / 64, k % 64);
    // With 64 pairs there is none for light gray on light gray: such a cell is a blank, and
    // white on light gray is bold black.
    bool noPair = !sixteen && (fg & 7) == 7 && bg == 7;
    bool blank = noPair && fg == 7;
    EXPECT_EQ(cell.ch, blank ? U' ' : cp437::glyph(static_cast<std::uint8_t>(k))) << "code " << k;
    EXPECT_EQ(cell.bg, ansi[bg]) << "code " << k;
    if (blank) continue;
    EXPECT_EQ(cell.fg, noPair ? 0 : ansi[fg & 7] + (sixteen ? fg & 8 : 0)) << "code " << k;
    if (!sixteen) {
      EXPECT_EQ(cell.bold, (fg & 8) != 0) << "code " << k;
    }
  }
  EXPECT_EQ(e.text(4), "");  // no glyph moved the cursor
  EXPECT_TRUE(e.cursorVisible);
  EXPECT_EQ(e.cursorRow, 9);
  EXPECT_EQ(e.cursorCol, 19);

  child.tell("next");
  auto one = child.waitMark("one");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->screen.at(24, 79).ch, U'Z');
  EXPECT_EQ(one->screen.at(24, 79).bg, 1);  // red
  EXPECT_FALSE(one->screen.cursorVisible);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(one->screen.text(r), e.text(r));
  std::size_t markLength = std::string_view("\033]5379;one\a").size();
  EXPECT_LT(one->offset - all->offset - markLength, 80u) << "one changed cell sends little";
  child.tell("end");
  child.finishClean();
}

INSTANTIATE_TEST_SUITE_P(Tty, TtyColours,
                         ::testing::Values(ColourCase{"xterm-256color", true},
                                           ColourCase{"linux", false}),
                         [](const auto& info) {
                           std::string n = info.param.term;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

// Whether the write() calls of this process are all its own: AddressSanitizer's runtime writes to
// a pipe of its own when it checks memory (three writes in an update, under GCC 12).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool OwnWritesOnly = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool OwnWritesOnly = false;
#else
constexpr bool OwnWritesOnly = true;
#endif
#else
constexpr bool OwnWritesOnly = true;
#endif

// The write() calls this process has made so far (syscw of /proc/self/io); -1 where unknown.
long long writeCalls() {
  std::ifstream io("/proc/self/io");
  std::string name;
  long long value = 0;
  while (io >> name >> value)
    if (name == "syscw:") return value;
  return -1;
}

// A list of six rows, then a page of it changed in pieces as PgDn changes it: a name at column 5
// and a year at column 72 of each row, the cells between them kept, and the bar on the top row.
// Marks the write() calls the update took.
int updateBody(Control& control, const std::string&) {
  TerminalDisplay d;
  TextScreen s = markedScreen();
  const Colour list = colour::of(colour::White, colour::Blue);
  for (int r = 8; r <= 13; ++r) s.write(r, 4, "   old " + std::string(25, '.') + " kept", list);
  d.present(s);
  mark("up");
  control.hear();
  for (int r = 8; r <= 13; ++r) {
    s.write(r, 5, std::string("Card") + static_cast<char>('A' + r - 8), list);
    s.write(r, 72, std::to_string(1990 + r), list);
  }
  s.write(8, 4, " ", colour::of(colour::Blue, colour::LightGray));
  // Signals held meanwhile: a handler's wake-up write (a resize coming late, say) would count.
  sigset_t all, old;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &old);
  const long long before = writeCalls();
  d.present(s);
  const long long after = writeCalls();
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  mark("writes " + std::to_string(before < 0 ? -1 : after - before));
  control.hear();
  return 0;
}

TEST_F(TtyTest, AnUpdateReachesTheTerminalInOneWrite) {
  PtyChild child(25, 80, Xterm, "update");
  ASSERT_TRUE(child.started());
  child.go();
  auto up = child.waitMark("up");
  ASSERT_TRUE(up);
  EXPECT_EQ(child.output().substr(0, up->offset).find("\033]104"), std::string::npos)
      << "taking the terminal resets its palette";
  child.tell("next");
  ASSERT_TRUE(child.waitScreen([](const Screen& e) { return e.text(12, 71, 4) == "2003"; }));
  const Screen& e = child.screen();
  for (int r = 7; r <= 12; ++r) {
    EXPECT_EQ(e.text(r, 3), std::string(" Card") + static_cast<char>('A' + r - 7) + " " +
                                std::string(25, '.') + " kept" + std::string(31, ' ') +
                                std::to_string(1991 + r))
        << "row " << r + 1;
    EXPECT_EQ(e.at(r, 71).bg, 4) << "row " << r + 1;  // blue
  }
  EXPECT_EQ(e.at(7, 3).bg, 7);  // the bar's cell, light gray
  EXPECT_EQ(e.text(0), "MARKER");
  child.tell("end");
  child.finishClean();
  std::vector<std::string> expected = {"up", "writes 1"};
  if (OwnWritesOnly) {
    EXPECT_EQ(child.marks(), expected) << "the update in one write() call";
  } else {
    EXPECT_EQ(child.marks().size(), expected.size());  // the count is the sanitizer's too
  }
}

// Shows the screen until told, then marks "closed" once the display is gone.
int closeBody(Control& control, const std::string&) {
  {
    TerminalDisplay d;
    d.present(markedScreen());
    mark("up");
    control.hear();
  }
  mark("closed");
  return 0;
}

TEST_F(TtyTest, UnusableTerminalTypesFallBackWithANote) {
  const std::pair<const char*, const char*> cases[] = {
      {"no-such-terminal-qb", "\"no-such-terminal-qb\" is unknown; xterm-256color was used"},
      {"dumb", "\"dumb\" cannot place the cursor; xterm-256color was used"},
  };
  for (const auto& [term, expected] : cases) {
    PtyChild child(25, 80, with(Xterm, "TERM", term), "close");
    ASSERT_TRUE(child.started());
    child.go();
    auto up = child.waitMark("up");
    ASSERT_TRUE(up) << term;
    EXPECT_EQ(up->screen.text(0), "MARKER") << term;
    child.tell("end");
    auto closed = child.waitMark("closed");
    ASSERT_TRUE(closed) << term;
    std::string after = child.output().substr(up->offset, closed->offset - up->offset);
    std::size_t note = after.find(expected);
    ASSERT_NE(note, std::string::npos) << term;
    EXPECT_LT(after.find(AltScreenOff), note) << "the note comes on the normal screen";
    child.finishClean();
  }
}

int beepBody(Control&, const std::string&) {
  TerminalDisplay d;
  d.present(markedScreen());
  mark("up");
  d.beep();
  mark("rung");
  return 0;
}

TEST_F(TtyTest, BeepRingsTheBell) {
  PtyChild child(25, 80, Xterm, "beep");
  ASSERT_TRUE(child.started());
  child.go();
  auto up = child.waitMark("up");
  auto rung = child.waitMark("rung");
  ASSERT_TRUE(up && rung);
  std::string between = child.output().substr(up->offset, rung->offset - up->offset);
  EXPECT_EQ(between, "\a\033]5379;rung\a");
  child.finishClean();
}

// ---- Graphics -----------------------------------------------------------------------------------

Image solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Image img(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = img.pixel(x, y);
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = 255;
    }
  }
  return img;
}

int graphicsBody(Control&, const std::string&) {
  TerminalDisplay d;
  TextScreen s = markedScreen();
  d.present(s);
  mark("text");
  d.showGraphics(solid(64, 48, 255, 0, 0), {});
  mark("red");
  d.showGraphics(solid(64, 48, 255, 0, 0), {});  // unchanged: nothing to send
  mark("again");
  s.show(2, 1, "UNDER");  // presented while the picture is shown: seen afterwards
  d.present(s);
  d.showGraphics(solid(64, 48, 0, 0, 255), {});
  mark("blue");
  d.endGraphics();
  mark("back");
  ::setenv("QUELLBASE_GRAPHICS", "kitty", 1);
  d.showGraphics(solid(64, 48, 0, 255, 0), {});
  mark("kitty");
  d.endGraphics();
  mark("gone");
  ::setenv("QUELLBASE_GRAPHICS", "sixel", 1);
  d.showGraphics(solid(64, 48, 0, 255, 0), {});
  mark("sixel");
  d.endGraphics();
  mark("text again");
  return 0;
}

TEST_F(TtyTest, GraphicsCoverTheScreenAndGiveItBackExactly) {
  PtyChild child(25, 80, Xterm, "graphics");
  ASSERT_TRUE(child.started());
  child.go();
  auto text = child.waitMark("text");
  auto red = child.waitMark("red");
  auto again = child.waitMark("again");
  auto blue = child.waitMark("blue");
  auto back = child.waitMark("back");
  auto kitty = child.waitMark("kitty");
  auto gone = child.waitMark("gone");
  ASSERT_TRUE(text && red && again && blue && back && kitty && gone);

  EXPECT_FALSE(red->screen.shows("MARKER"));
  const int red256 = 196, blue256 = 21;
  EXPECT_EQ(red->screen.at(12, 40).bg, red256);
  EXPECT_NE(red->screen.at(12, 0).bg, red256) << "the picture keeps its shape";
  EXPECT_EQ(again->offset - red->offset, std::string_view("\033]5379;again\a").size());
  EXPECT_EQ(blue->screen.at(12, 40).bg, blue256);
  EXPECT_FALSE(blue->screen.shows("UNDER"));

  const Screen& s = back->screen;
  EXPECT_EQ(s.text(0), "MARKER");
  EXPECT_EQ(s.text(1), "UNDER");
  for (int r = 2; r < 24; ++r) EXPECT_EQ(s.text(r), "") << "row " << r;
  EXPECT_EQ(s.text(24), std::string(74, ' ') + "LAST");
  EXPECT_EQ(s.at(24, 75).bg, 4);
  EXPECT_EQ(s.at(12, 40).bg, 0);

  std::string placed = child.output().substr(back->offset, kitty->offset - back->offset);
  std::string removed = child.output().substr(kitty->offset, gone->offset - kitty->offset);
  EXPECT_NE(placed.find("\033_G"), std::string::npos);
  EXPECT_NE(removed.find(kittyDelete(0x5142)), std::string::npos);
  EXPECT_EQ(gone->screen.text(0), "MARKER");

  auto sixel = child.waitMark("sixel");
  auto textAgain = child.waitMark("text again");
  ASSERT_TRUE(sixel && textAgain);
  std::string sixels = child.output().substr(gone->offset, sixel->offset - gone->offset);
  std::size_t dcs = sixels.find("\033P");
  ASSERT_NE(dcs, std::string::npos);
  EXPECT_NE(sixels.find('q', dcs), std::string::npos);
  EXPECT_EQ(textAgain->screen.text(0), "MARKER");
  EXPECT_EQ(textAgain->screen.text(24, 74), "LAST");
  child.finishClean();
}

// A red picture shown until 'q'.
int pictureBody(Control&, const std::string&) {
  TerminalDisplay d;
  TerminalKeys keys(d);
  d.present(markedScreen());
  d.showGraphics(solid(64, 48, 255, 0, 0), {});
  mark("up");
  for (;;) {
    if (keys.poll(100) && keys.take() == 'q') return 0;
  }
}

TEST_F(TtyTest, GraphicsFollowAResize) {
  PtyChild child(25, 80, Xterm, "picture");
  ASSERT_TRUE(child.started());
  child.go();
  auto up = child.waitMark("up");
  ASSERT_TRUE(up);
  EXPECT_EQ(up->screen.at(12, 40).bg, 196);
  // 100 x 30 cells of 10 x 20 pixels: the 4:3 picture now fills the height, rows 25-29 too.
  child.resize(30, 100);
  EXPECT_TRUE(child.waitScreen([](const Screen& s) { return s.at(29, 50).bg == 196; }));
  EXPECT_NE(child.screen().at(15, 2).bg, 196);
  child.type("q");
  child.finishClean();
}

// A picture of many colours (a gradient of hues and greys), then the same with a prompt drawn on
// it as the graphics driver draws it: a white band with black text at the top, kept as a caption.
Image gradient() {
  Image img(320, 240);
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      std::uint8_t* p = img.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x * 255 / 319);
      p[1] = static_cast<std::uint8_t>(y * 255 / 239);
      p[2] = static_cast<std::uint8_t>((x + y) * 255 / 558);
      p[3] = 255;
    }
  }
  return img;
}

Caption promptOn(Image& img) {
  Caption c{
      .left = 80, .top = 12, .width = 160, .height = 12, .text = "--Press Any Key--", .band = 2};
  for (int y = c.top - c.band; y < c.top + c.height + c.band; ++y)
    for (int x = c.left - c.band; x < c.left + c.width + c.band; ++x)
      img.set(x, y, {255, 255, 255});
  return c;
}

// The gradient, then the gradient with the prompt, as the logo and the card picture are shown.
int promptBody(Control&, const std::string&) {
  TerminalDisplay d;
  d.present(markedScreen());
  Image img = gradient();
  d.showGraphics(img, {});
  mark("picture");
  Caption c = promptOn(img);
  d.showGraphics(img, {c});
  mark("prompt");
  return 0;
}

TEST_F(TtyTest, ThePromptChangesNothingOfThePictureOutsideItsBox) {
  for (const char* colours : {"16", "256", "truecolor"}) {
    PtyChild child(25, 80,
                   with(with(Xterm, "QUELLBASE_COLOURS", colours), "QUELLBASE_QUERY_WAIT", "0"),
                   "prompt");
    ASSERT_TRUE(child.started());
    child.go();
    auto picture = child.waitMark("picture");
    auto prompt = child.waitMark("prompt");
    ASSERT_TRUE(picture && prompt) << colours;
    // Where the prompt's box falls: 80 x 25 cells of 10 x 20 pixels (the pty tells no size).
    Image img = gradient();
    const Caption c = promptOn(img);
    const CaptionPlace at =
        placeCaption(img, RenderRequest{.mode = GraphicsMode::Symbols, .cols = 80, .rows = 25}, c);
    ASSERT_LT(at.top, at.bottom) << "the band spans two rows";
    const Screen& before = picture->screen;
    const Screen& after = prompt->screen;
    int differing = 0;
    for (int r = 0; r < 25; ++r) {
      for (int col = 0; col < 80; ++col) {
        const Screen::Cell& a = before.at(r, col);
        const Screen::Cell& b = after.at(r, col);
        if (r >= at.top && r <= at.bottom && col >= at.left && col <= at.right) {
          // The whole box: black on white, the text on its middle row, blanks elsewhere.
          EXPECT_EQ(b.bg, 7) << colours << " row " << r << " column " << col;
          if (r != at.row) {
            EXPECT_EQ(b.ch, U' ') << colours << " row " << r << " column " << col;
          }
        } else if (a.ch != b.ch || a.fg != b.fg || a.bg != b.bg) {
          ++differing;
        }
      }
    }
    EXPECT_EQ(differing, 0) << colours << ": cells outside the prompt's box changed";
    EXPECT_EQ(after.text(at.row, at.col, 17), "--Press Any Key--") << colours;
    child.finishClean();
  }
}

// A sixel picture and its prompt: the prompt comes as a second, small sixel image over its cells,
// not as the whole picture again (whose colours would be quantised anew).
TEST_F(TtyTest, ASixelPromptIsSentAsItsOwnBox) {
  PtyChild child(25, 80,
                 with(with(Xterm, "QUELLBASE_GRAPHICS", "sixel"), "QUELLBASE_QUERY_WAIT", "0"),
                 "prompt");
  ASSERT_TRUE(child.started());
  child.go();
  auto picture = child.waitMark("picture");
  auto prompt = child.waitMark("prompt");
  ASSERT_TRUE(picture && prompt);
  const std::string second =
      child.output().substr(picture->offset, prompt->offset - picture->offset);
  std::size_t raster = second.find("q\"1;1;");
  ASSERT_NE(raster, std::string::npos) << "a sixel image";
  int w = 0, h = 0;
  ASSERT_EQ(std::sscanf(second.c_str() + raster, "q\"1;1;%d;%d", &w, &h), 2);
  EXPECT_LT(w, 800);
  EXPECT_LE(h, 42) << "two rows of 20 pixels, in whole bands of six";
  EXPECT_EQ(second.find("\033[2J"), std::string::npos) << "the screen is not cleared";
  child.finishClean();
}

// A red picture narrower than the terminal: no cell mixes the picture with the black beside it.
TEST_F(TtyTest, BlockPicturesEndOnWholeCells) {
  PtyChild child(25, 80, with(Xterm, "QUELLBASE_COLOURS", "truecolor"), "graphics");
  ASSERT_TRUE(child.started());
  child.go();
  auto red = child.waitMark("red");
  ASSERT_TRUE(red);
  const int Red = Direct + 0xFF0000, Black = Direct;
  int redCells = 0;
  for (int r = 0; r < 25; ++r) {
    for (int col = 0; col < 80; ++col) {
      const auto& cell = red->screen.at(r, col);
      const int fg = cell.reverse ? cell.bg : cell.fg, bg = cell.reverse ? cell.fg : cell.bg;
      bool plain = cell.ch == U' ' && (bg == Red || bg == Black);
      bool full = fg == bg && (bg == Red || bg == Black);
      EXPECT_TRUE(plain || full) << "row " << r << " column " << col
                                 << " mixes colours: " << static_cast<unsigned>(cell.ch) << " "
                                 << fg << " on " << bg;
      if (bg == Red) ++redCells;
    }
  }
  EXPECT_GT(redCells, 60 * 25) << "the picture fills the height";
  child.finishClean();
}

// ---- Handing the terminal to a child program -------------------------------------------------

// The child program turns on every kind of report while it has the terminal, and leaves them on.
constexpr std::string_view ChildReports =
    "\033[?9h\033[?1000h\033[?1001h\033[?1003h\033[?1004h\033[?1005h\033[?1015h\033[?1016h"
    "\033[?2004h";

int suspendBody(Control& control, const std::string&) {
  TerminalDisplay d;
  d.present(markedScreen());
  mark("up");
  d.suspend();
  mark("suspended");
  control.hear();
  writeAll(STDOUT_FILENO, ChildReports.data(), ChildReports.size());
  d.resume();
  mark("resumed");
  control.hear();
  return 0;
}

TEST_F(TtyTest, SuspendGivesANormalTerminalAndResumeRedraws) {
  PtyChild child(25, 80, Xterm, "suspend");
  ASSERT_TRUE(child.started());
  child.go();
  auto up = child.waitMark("up");
  ASSERT_TRUE(up);
  auto suspended = child.waitMark("suspended");
  ASSERT_TRUE(suspended);
  EXPECT_EQ(describe(child.modes()), describe(child.before()));
  EXPECT_EQ(reports(suspended->screen.modes), std::set<int>{}) << "the child gets reports";
  std::string handOver = child.output().substr(up->offset, suspended->offset - up->offset);
  std::size_t keysOff = handOver.find(KeysOff);
  ASSERT_NE(keysOff, std::string::npos);
  // The child writes on the screen the program showed last (the hand-off's blue screen), with
  // the cursor shown where the program put it: the alternate screen is not left.
  EXPECT_EQ(handOver.find(AltScreenOff, keysOff), std::string::npos);
  EXPECT_NE(handOver.find(CursorShown), std::string::npos);

  child.tell("resume");
  auto resumed = child.waitMark("resumed");
  ASSERT_TRUE(resumed);
  EXPECT_TRUE(raw(child.modes())) << describe(child.modes());
  std::string back = child.output().substr(suspended->offset, resumed->offset - suspended->offset);
  EXPECT_NE(back.find(KeysOn), std::string::npos);
  EXPECT_EQ(resumed->screen.text(0), "MARKER");
  EXPECT_EQ(resumed->screen.text(24, 74), "LAST");
  // Whatever the child left on is off again; the program's own reports are on.
  EXPECT_EQ(reports(resumed->screen.modes), OwnReports);
  child.tell("end");
  child.finishClean();
  EXPECT_EQ(reports(child.screen().modes), std::set<int>{}) << "reports left on at the end";
}

// ---- Asking the terminal --------------------------------------------------------------------

// Shows the marked screen, then a red picture, then the screen again.
int answersBody(Control&, const std::string&) {
  TerminalDisplay d;
  d.present(markedScreen());
  mark("up");
  d.showGraphics(solid(64, 48, 255, 0, 0), {});
  mark("picture");
  d.endGraphics();
  mark("back");
  return 0;
}

// TERM=xterm (eight colours in its description, no COLORTERM), as Debian's xterm sets it.
const PtyChild::Env PlainXterm = {{"TERM", "xterm"},
                                  {"TMUX", ""},
                                  {"QUELLBASE_GRAPHICS", ""},
                                  {"QUELLBASE_COLOURS", ""},
                                  {"QUELLBASE_PALETTE", ""},
                                  {"QUELLBASE_QUERY_WAIT", "5000"},
                                  {"COLORTERM", ""},
                                  {"LINES", ""},
                                  {"COLUMNS", ""}};

const std::string KeptColour = "\033P1$r0;48:2::1:2:3m\033\\";

struct AnswerCase {
  const char* name;
  std::vector<PtyChild::Answer> answers;
  PtyChild::Env env;
  bool sixel;          // the picture comes as sixels; otherwise as symbols
  int pictureBg;       // symbols: the background of the picture's middle cell
  int lastFg, lastBg;  // the yellow on blue of "LAST"
  bool lastBold;
  friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
};

class TtyAnswers : public TtyTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(TtyAnswers, TheTerminalsAnswersChooseThePicturesAndTheColours) {
  const AnswerCase& c = GetParam();
  PtyChild child(25, 80, c.env, "answers");
  ASSERT_TRUE(child.started());
  child.answerWith(c.answers);
  child.go();
  auto up = child.waitMark("up");
  auto picture = child.waitMark("picture");
  auto back = child.waitMark("back");
  ASSERT_TRUE(up && picture && back);
  const std::string start = child.output().substr(0, up->offset);
  EXPECT_NE(start.find(terminalQueries(true)), std::string::npos)
      << "asked on the alternate screen";
  const std::string shown = child.output().substr(up->offset, picture->offset - up->offset);
  EXPECT_EQ(shown.find("\033P0;1;0q") != std::string::npos, c.sixel) << "sixels";
  if (!c.sixel) {
    EXPECT_EQ(picture->screen.at(12, 40).bg, c.pictureBg);
  }
  const Screen::Cell& last = back->screen.at(24, 75);
  EXPECT_EQ(last.ch, U'A');
  EXPECT_EQ(last.fg, c.lastFg);
  EXPECT_EQ(last.bg, c.lastBg);
  EXPECT_EQ(last.bold, c.lastBold);
  child.finishClean();
}

const PtyChild::Env TerminalPalette = with(PlainXterm, "QUELLBASE_PALETTE", "terminal");
const PtyChild::Env ShortWait = with(PlainXterm, "QUELLBASE_QUERY_WAIT", "30");

INSTANTIATE_TEST_SUITE_P(
    Tty, TtyAnswers,
    ::testing::Values(
        // xterm started as a VT340: sixels, and the DOS colours themselves.
        AnswerCase{"Vt340",
                   {{0ms, KeptColour + "\033[?63;1;2;4;6;9;15;16;22;28c"}},
                   PlainXterm,
                   true,
                   0,
                   Direct + 0xFFFF55,
                   Direct + 0x0000AA,
                   false},
        AnswerCase{"TrueColour",
                   {{0ms, KeptColour + "\033[?64;1;2;6;9;15;22c"}},
                   PlainXterm,
                   false,
                   Direct + 0xFF0000,
                   Direct + 0xFFFF55,
                   Direct + 0x0000AA,
                   false},
        // The user's palette: the sixteen forms, not bold.
        AnswerCase{"TerminalPalette",
                   {{0ms, KeptColour + "\033[?64;1;2;6;9;15;22c"}},
                   TerminalPalette,
                   false,
                   Direct + 0xFF0000,
                   11,
                   4,
                   false},
        AnswerCase{"Colours256",
                   {{0ms, "\033P1+r636F6C6F7273=323536\033\\\033[?62;22c"}},
                   PlainXterm,
                   false,
                   196,
                   11,
                   4,
                   false},
        // Nothing but the device attributes: sixteen picture colours, bright text in bold.
        AnswerCase{"AttributesOnly", {{0ms, "\033[?62;22c"}}, PlainXterm, false, 9, 3, 4, true},
        // Too late: the same, from the environment.
        AnswerCase{
            "TooLate", {{400ms, KeptColour + "\033[?63;4c"}}, ShortWait, false, 9, 3, 4, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The key-reporting child on a terminal whose answers are scripted: what it marks for keys typed
// after every answer was written.
struct AnsweredKeys {
  const char* name;
  std::vector<PtyChild::Answer> answers;
  std::string wait;                 // QUELLBASE_QUERY_WAIT
  std::chrono::milliseconds first;  // after the answers, before the first piece
  std::vector<std::string> pieces;  // typed 150 ms apart
  std::vector<KeyCode> keys;        // the keys marked, the answers' and the pieces'
};

void expectKeys(const AnsweredKeys& c) {
  PtyChild child(25, 80, with(PlainXterm, "QUELLBASE_QUERY_WAIT", c.wait), "keys", "30");
  ASSERT_TRUE(child.started());
  child.answerWith(c.answers);
  child.go();
  ASSERT_TRUE(child.waitMark("up")) << c.name;
  ASSERT_TRUE(child.waitScreen([&](const Screen&) { return child.answered(); })) << c.name;
  std::this_thread::sleep_for(c.first);
  for (std::size_t i = 0; i < c.pieces.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(150ms);
    child.type(c.pieces[i]);
  }
  if (!c.keys.empty()) {
    EXPECT_TRUE(child.waitMark(std::to_string(c.keys.back()))) << c.name;
  }
  child.type("q");
  EXPECT_TRUE(child.waitMark("113")) << c.name;
  child.finishClean();
  std::vector<std::string> expected = {"up"};
  for (KeyCode k : c.keys) expected.push_back(std::to_string(k));
  expected.push_back("113");
  EXPECT_EQ(child.marks(), expected) << c.name;
}

// The replies are never keys: answered in time among typed keys, cut in two across the Esc
// pause, or long after the wait, also cut after their first one or two bytes with a pause longer
// than the Esc pause after them.
TEST_F(TtyTest, NoAnswerIsEverReadAsAKey) {
  const std::string KittyOk = "Gi=" + std::to_string(KittyQueryId) + ";OK\033\\";
  const std::string Da = "\033[?62;4c";
  const AnsweredKeys cases[] = {
      {"typed before the answers", {{0ms, "a" + Da}}, "5000", 0ms, {}, {'a'}},
      {"cut after its Esc",
       {{0ms, "a" + KeptColour + "\033"}, {120ms, Da.substr(1)}},
       "5000",
       0ms,
       {},
       {'a'}},
      {"late", {{300ms, "a"}, {400ms, KeptColour + Da}}, "30", 0ms, {}, {'a'}},
      {"late, cut after ESC [",
       {{300ms, "a"}, {400ms, "\033["}, {520ms, Da.substr(2)}},
       "30",
       0ms,
       {},
       {'a'}},
      {"late, cut after ESC P",
       {{300ms, "a"}, {400ms, "\033P"}, {520ms, KeptColour.substr(2) + Da}},
       "30",
       0ms,
       {},
       {'a'}},
      {"late, cut after ESC _",
       {{300ms, "a"}, {400ms, "\033_"}, {520ms, KittyOk + Da}},
       "30",
       0ms,
       {},
       {'a'}},
      {"late, cut after its Esc",
       {{300ms, "a"}, {400ms, "\033"}, {520ms, Da.substr(1)}},
       "30",
       0ms,
       {},
       {'a'}},
      {"cut at the end of the wait",
       {{0ms, "a\033["}, {150ms, Da.substr(2)}},
       "30",
       0ms,
       {},
       {'a'}},
  };
  for (const AnsweredKeys& c : cases) expectKeys(c);
}

// Keys that begin as an answer begins (Esc, Alt-[, Alt-P) are keys whenever they are typed:
// after the answers, while answers are awaited (held back, then given up), once the holding is
// over; and a byte typed after such a start that stood the Esc pause alone is a key of its own.
TEST_F(TtyTest, KeysThatBeginLikeAnAnswerAreNeverLost) {
  const KeyCode Esc = key::Esc, AltP = key::Alt('P'), Up = key::Up;
  const auto Late = TerminalDisplay::LateAnswers + 300ms;
  const AnsweredKeys cases[] = {
      {"after the answers",
       {{0ms, "\033[?62;4c"}},
       "5000",
       0ms,
       {"\033[", "\033P"},
       {Esc, '[', AltP}},
      {"awaited", {}, "30", 0ms, {"\033[", "\033P"}, {Esc, '[', AltP}},
      {"awaited, a key typed at once", {}, "30", 0ms, {"\033[A", "\033P"}, {Up, AltP}},
      {"awaited, a byte after the pause",
       {},
       "30",
       0ms,
       {"\033[", "A", "\033", "[A"},
       {Esc, '[', 'A', Esc, '[', 'A'}},
      {"once the holding is over", {}, "30", Late, {"\033[", "\033P"}, {Esc, '[', AltP}},
  };
  for (const AnsweredKeys& c : cases) expectKeys(c);
}

// ---- Terminals without colour
// --------------------------------------------------------------------

// A bar (red on cyan), a menu (yellow on blue), a shadow (black on black) and a list row (white on
// blue), then a picture.
int monoBody(Control&, const std::string&) {
  TerminalDisplay d;
  TextScreen s = markedScreen();
  s.write(3, 1, "BAR", colour::of(colour::Red, colour::Cyan));
  s.write(3, 11, "MENU", colour::of(colour::Yellow, colour::Blue));
  s.write(3, 21, "SHADOW", colour::of(colour::Black, colour::Black));
  s.write(3, 31, "ROW", colour::of(colour::White, colour::Blue));
  s.write(3, 41, "HIGHLIGHT", colour::reverse(colour::of(colour::White, colour::Blue)));
  d.present(s);
  mark("up");
  d.showGraphics(solid(64, 48, 255, 0, 0), {});
  mark("picture");
  d.endGraphics();
  mark("back");
  return 0;
}

TEST_F(TtyTest, WithoutColourBarsShowInReverseVideoAndShadowsBlank) {
  for (const char* term : {"vt100", "vt220", "xterm-mono"}) {
    PtyChild child(25, 80, with(PlainXterm, "TERM", term), "mono");
    ASSERT_TRUE(child.started());
    child.answerWith({{0ms, "\033[?62;4;22c"}});
    child.go();
    auto up = child.waitMark("up");
    auto picture = child.waitMark("picture");
    auto back = child.waitMark("back");
    ASSERT_TRUE(up && picture && back) << term;
    EXPECT_EQ(child.output().find("$<"), std::string::npos) << term << ": padding sent as text";
    // Without an alternate screen to ask on, only the device attributes are asked.
    const std::string start = child.output().substr(0, up->offset);
    const bool alternate = std::string_view(term) == "xterm-mono";
    EXPECT_EQ(start.find("\033_G") != std::string::npos, alternate) << term;
    EXPECT_NE(start.find("\033[c"), std::string::npos) << term;
    const Screen& e = up->screen;
    EXPECT_EQ(e.text(2), "BAR       MENU                ROW       HIGHLIGHT") << term;
    EXPECT_TRUE(e.at(2, 0).reverse) << term << ": the bar";
    EXPECT_FALSE(e.at(2, 10).reverse) << term << ": the menu";
    EXPECT_TRUE(e.at(2, 10).bold) << term << ": yellow is bright";
    EXPECT_FALSE(e.at(2, 30).reverse) << term << ": the list row";
    EXPECT_TRUE(e.at(2, 40).reverse) << term << ": the list's highlight";
    // The picture's rows start at their rows' first column: nothing was printed before them.
    EXPECT_EQ(picture->screen.text(0), "") << term;
    EXPECT_EQ(picture->screen.text(24), "") << term;
    EXPECT_EQ(back->screen.text(0), "MARKER") << term;
    child.finishClean();
  }
}

// ---- Handing the terminal over in the screen's colours ----------------------------------------

// A blue screen with the cursor on the bottom line, handed over; the "child" writes 30 lines,
// scrolling the screen, and the screen is taken back.
int handOverBody(Control& control, const std::string&) {
  TerminalDisplay d;
  TextScreen s;
  s.write(1, 1, std::string(80, ' '), colour::of(colour::Yellow, colour::Blue));
  for (int r = 2; r <= 25; ++r)
    s.write(r, 1, std::string(80, ' '), colour::of(colour::Yellow, colour::Blue));
  s.cursor = Cursor{25, 1, true};
  d.present(s);
  mark("up");
  d.suspend();
  std::string lines;
  for (int i = 1; i <= 30; ++i) lines += "scanned line " + std::to_string(i) + "\r\n";
  ssize_t w = ::write(STDOUT_FILENO, lines.data(), lines.size());
  (void)w;
  mark("scrolled");
  control.hear();
  d.resume();
  mark("resumed");
  return 0;
}

TEST_F(TtyTest, AChildThatScrollsKeepsTheHandOversColours) {
  PtyChild child(25, 80, Xterm, "handOver");
  ASSERT_TRUE(child.started());
  child.go();
  auto scrolled = child.waitMark("scrolled");
  ASSERT_TRUE(scrolled);
  const Screen& e = scrolled->screen;
  EXPECT_EQ(e.text(23), "scanned line 30");
  for (int r : {0, 10, 22, 24}) {
    EXPECT_EQ(e.at(r, 60).bg, 4) << "row " << r << " scrolled in blue";
  }
  EXPECT_EQ(e.at(23, 0).fg, 11) << "the child writes in yellow";
  child.tell("resume");
  auto resumed = child.waitMark("resumed");
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->screen.text(23), "") << "the program's screen again";
  child.finishClean();
}

// ---- The children's side
// ---------------------------------------------------------------------------

int runBody(const std::string& name, Control& control, const std::string& arg) {
  using Body = int (*)(Control&, const std::string&);
  const std::pair<const char*, Body> bodies[] = {
      {"end", endBody},           {"keys", keysBody},       {"peek", peekBody},
      {"colours", coloursBody},   {"close", closeBody},     {"beep", beepBody},
      {"graphics", graphicsBody}, {"picture", pictureBody}, {"suspend", suspendBody},
      {"burst", burstBody},       {"answers", answersBody}, {"mono", monoBody},
      {"handOver", handOverBody}, {"prompt", promptBody},   {"glance", glanceBody},
      {"update", updateBody},
  };
  for (const auto& [n, body] : bodies)
    if (name == n) return body(control, arg);
  mark("no such body: " + name);
  return 98;
}

// Started as a pty child: runs the body and ends, before the tests' main could run.
[[maybe_unused]] const bool runningAsChild = [] {
  const char* name = std::getenv("QB_TTY_CHILD");
  if (name == nullptr) return false;
  std::string body = name;
  std::string arg = std::getenv("QB_TTY_ARG") ? std::getenv("QB_TTY_ARG") : "";
  int fd = std::getenv("QB_TTY_CONTROL") ? std::atoi(std::getenv("QB_TTY_CONTROL")) : -1;
  for (const char* v : {"QB_TTY_CHILD", "QB_TTY_ARG", "QB_TTY_CONTROL"}) ::unsetenv(v);
  Control control(fd);
  control.hear();  // go
  int status = 99;
  try {
    status = runBody(body, control, arg);
  } catch (const std::exception& e) {
    mark(std::string("exception: ") + e.what());
  }
  std::fflush(nullptr);
  ::_exit(status);
}();

}  // namespace
}  // namespace qb
