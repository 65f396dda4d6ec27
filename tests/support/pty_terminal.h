// Programs on a pseudo-terminal for tests: a child process (the real binary or a function) on a
// pty of a given size, and a small terminal emulator that follows what it draws, so that tests
// can type bytes, read the screen as text, and keep every byte the program wrote.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::test {

// Enough of an xterm to follow a curses program: printable UTF-8 with autowrap, the C0 controls,
// cursor movement, erasing, inserting and deleting characters and lines, scroll regions, repeat,
// the DEC line-drawing set, and the alternate screen. Colours, modes and strings (OSC, DCS, APC)
// are read and ignored. Rows and columns are 1-based.
class VtScreen {
 public:
  VtScreen(int rows, int cols);
  void feed(std::string_view bytes);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  char32_t at(int row, int col) const;
  std::string row(int r) const;  // UTF-8, trailing blanks kept
  std::string text() const;      // every row, each ended by '\n'
  bool contains(std::string_view utf8) const;
  // The control functions seen that this emulator does not know (for a test's diagnostics).
  const std::vector<std::string>& unknown() const { return unknown_; }

 private:
  enum class State { Ground, Escape, Intermediate, Csi, String, StringEscape };
  void put(char32_t c);
  void control(unsigned char c);
  void escape(unsigned char final);
  void csi(unsigned char final);
  void index();
  void reverseIndex();
  void scrollUp(int top, int bottom, int n);
  void scrollDown(int top, int bottom, int n);
  void clearCells(int row, int from, int to);  // 0-based, [from, to)
  int param(std::size_t i, int dflt) const;
  char32_t& cell(int r, int c) { return grid_[static_cast<std::size_t>(r * cols_ + c)]; }

  void checkInvariant() const;

  // Invariant: grid_ holds rows_ x cols_ cells; 0 <= r_ < rows_, 0 <= c_ < cols_ and
  // 0 <= top_ < bottom_ < rows_.
  int rows_, cols_;
  std::vector<char32_t> grid_;
  int r_ = 0, c_ = 0;  // 0-based cursor
  bool wrapPending_ = false;
  int top_ = 0, bottom_;  // scroll region, 0-based inclusive
  int savedR_ = 0, savedC_ = 0;
  bool g0Lines_ = false, g1Lines_ = false, shifted_ = false;
  char32_t last_ = U' ';
  State state_ = State::Ground;
  std::string seq_;  // the escape or control sequence being read
  char32_t utf8_ = 0;
  int utf8Left_ = 0;
  std::vector<std::string> unknown_;
};

// The control functions a terminal would find in `output` other than escape sequences and the
// moves CR, LF, BS, TAB and the character-set shifts SO and SI: C0 codes, DEL, C1 characters and
// bytes that are not UTF-8, each described; "" when there are none.
std::string strayControls(std::string_view output);

// Sanitizer reports of the programs that this test process starts. A program built with
// AddressSanitizer and UndefinedBehaviorSanitizer writes its reports to the terminal, where no
// test reads them; with sanitizerEnvironment() in its environment it writes them to files in a
// directory of this process instead, and stops at the first error. takeSanitizerReports() gives
// the reports written since its last call, each after its file's name ("" when there are none),
// and removes them. A program built without the sanitizers ignores both variables.
std::vector<std::string> sanitizerEnvironment();
std::string takeSanitizerReports();

// A child on a pty. The child runs `argv` with `env` in `dir`, or the function given, whose
// result becomes its exit status. Its output is read on demand into the screen and the log.
// The destructor kills a child that is still running, reaps it, and fails the test when the
// child left sanitizer reports.
class PtyProgram {
 public:
  struct Options {
    std::vector<std::string> argv;  // argv[0] is the program's path
    std::vector<std::string> env;   // "NAME=value" each; the whole environment
    std::string dir;                // working directory; empty: the current one
    int rows = 25, cols = 80;
  };
  explicit PtyProgram(const Options& options);
  PtyProgram(std::function<int()> body, const Options& options);
  ~PtyProgram();
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  pid_t pid() const { return pid_; }
  void send(std::string_view bytes);
  // Reads what the child writes until `until` holds (checked after every read) or `timeout`
  // passes; true when it held.
  bool waitFor(const std::function<bool(const VtScreen&)>& until,
               std::chrono::milliseconds timeout);
  bool waitForText(std::string_view utf8, std::chrono::milliseconds timeout);
  void pump(std::chrono::milliseconds time);  // reads for that long
  // Sends the signal; then reaps the child (reading its last output) and returns the raw wait
  // status, or -1 if it did not end within `timeout`.
  int kill(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the child to end by itself; the raw wait status, or -1 after `timeout`.
  int wait(std::chrono::milliseconds timeout);
  bool running() const { return pid_ > 0; }

  const VtScreen& screen() const { return screen_; }
  const std::string& output() const { return log_; }

  // The environment for the real program: PATH, HOME, a UTF-8 locale, the terminal type and the
  // sanitizers' options.
  static std::vector<std::string> baseEnvironment(const std::string& term = "xterm-256color");

 private:
  void start(const std::function<void()>& inChild, const Options& options);
  bool readSome(int waitMillis);  // false when the child's side is closed
  bool reap(bool block);

  int master_ = -1;
  pid_t pid_ = -1;
  int status_ = 0;
  VtScreen screen_;
  std::string log_;
};

}  // namespace qb::test
