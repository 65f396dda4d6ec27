// The real terminal under signals, each case in a child process on a pseudo-terminal: a stack
// overflow still gives the terminal back (the handler runs on an alternate stack), and a stop or
// quit sent while the display writes a frame waits for the frame to end before the terminal is
// given back, so that the reset never lands inside an escape sequence.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "services/screen/screen.h"
#include "services/terminal/tty.h"
#include "support/harness.h"
#include "support/pty_terminal.h"

namespace qb {
namespace {

using namespace std::chrono_literals;
using test::PtyProgram;

// What the display sends to give the terminal back: the extended keys undone first, the
// alternate screen left last.
constexpr std::string_view KeysOff = "\033[<u\033[>4m\033[?1036r";
constexpr std::string_view AltScreenOff = "\033[?1049l";
// The children's marks between frames: an OSC string that the terminal ignores.
constexpr std::string_view FrameMark = "\033]5379;frame\007";

PtyProgram::Options xterm() {
  PtyProgram::Options o;
  o.env = {"TERM=xterm-256color", "QUELLBASE_GRAPHICS=symbols"};
  return o;
}

void mark() {
  ssize_t w = ::write(STDOUT_FILENO, FrameMark.data(), FrameMark.size());
  (void)w;
}

volatile int gNeverTrue = 0;

// Recurses until the stack runs out; the frames are large and kept, so that nothing folds them.
[[gnu::noinline]] int recurse(int depth) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  pad[sizeof pad - 1] = pad[0];
  if (gNeverTrue) return pad[0];
  return recurse(depth + 1) + pad[sizeof pad - 1];
}

TEST(TtySignals, AStackOverflowStillGivesTheTerminalBack) {
  PtyProgram child(
      [] {
        TerminalDisplay d;
        TextScreen s;
        s.show(1, 1, "MARKER");
        d.present(s);
        mark();
        return recurse(0);
      },
      xterm());
  ASSERT_TRUE(child.waitForText("MARKER", 10s));
  const int status = child.wait(20s);
  ASSERT_NE(status, -1) << "the child did not end";
  // Killed by the fault, or ended by a sanitizer's report of it.
  EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) ||
              (WIFEXITED(status) && WEXITSTATUS(status) != 0))
      << "wait status " << status;
  const std::string& out = child.output();
  const std::size_t up = out.find(FrameMark);
  ASSERT_NE(up, std::string::npos);
  const std::size_t keys = out.find(KeysOff, up);
  ASSERT_NE(keys, std::string::npos) << "the terminal was not given back";
  EXPECT_NE(out.find(AltScreenOff, keys), std::string::npos) << "the reset was cut short";
}

// A terminal description whose rmcup is longer than any fixed buffer would be: 150 times SGR 0,
// then the way back from the alternate screen. The whole of it must reach the terminal when a
// fatal signal gives it back.
TEST(TtySignals, AResetOfAnyLengthReachesTheTerminalWhole) {
  test::TempDir dir;
  std::string rmcup;
  for (int i = 0; i < 150; ++i) rmcup += "\\E[0m";
  {
    std::ofstream ti("long.ti");
    ti << "qb-longreset|xterm with a long way back from the alternate screen,\n"
       << "\trmcup=" << rmcup << "\\E[?1049l,\n"
       << "\tuse=xterm-256color,\n";
  }
  const std::string db = (dir.path() / "terminfo").string();
  if (std::system(("tic -o '" + db + "' long.ti 2>/dev/null").c_str()) != 0)
    FAIL() << "tic (scripts/setup installs it) cannot compile a terminal description";
  PtyProgram::Options o;
  o.env = {"TERM=qb-longreset", "TERMINFO=" + db, "QUELLBASE_GRAPHICS=symbols"};
  PtyProgram child(
      [] {
        TerminalDisplay d;
        d.present(TextScreen{});
        mark();
        std::abort();
        return 0;
      },
      o);
  const int status = child.wait(20s);
  ASSERT_NE(status, -1) << "the child did not end";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "wait status " << status;
  std::string expected;
  for (int i = 0; i < 150; ++i) expected += "\033[0m";
  expected += AltScreenOff;
  const std::string& out = child.output();
  const std::size_t up = out.find(FrameMark);
  ASSERT_NE(up, std::string::npos) << "the display did not start";
  const std::size_t keys = out.find(KeysOff, up);
  ASSERT_NE(keys, std::string::npos) << "the terminal was not given back";
  EXPECT_NE(out.find(expected, keys), std::string::npos)
      << "the reset was cut short: " << out.size() - keys << " bytes after the keys were undone";
}

// Two screens that differ in every cell, glyph and colour, so that each frame rewrites the whole
// screen in many escape sequences and takes many writes.
TextScreen busyScreen(bool odd) {
  TextScreen s;
  for (int r = 1; r <= TextScreen::Rows; ++r)
    for (int c = 1; c <= TextScreen::Cols; ++c) {
      const int k = r * 7 + c * 3 + (odd ? 1 : 0);
      s.write(r, c, std::string(1, static_cast<char>('A' + k % 26)),
              colour::of(k % 16, k / 16 % 8));
    }
  return s;
}

struct HeldCase {
  const char* name;
  int signal;
};

class TtyHeldSignals : public ::testing::TestWithParam<HeldCase> {};

// The frames alternate between two screens, so every frame after the first few is the same as
// the one two before it. The bytes after the last complete frame and before the reset must be
// nothing or a whole frame: the signal came between frames, or waited until the frame ended.
TEST_P(TtyHeldSignals, WaitForTheFrameBeingWritten) {
  const HeldCase& c = GetParam();
  std::mt19937 random(12345);
  for (int attempt = 0; attempt < 12; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    PtyProgram child(
        [] {
          TerminalDisplay d;
          const TextScreen screens[2] = {busyScreen(false), busyScreen(true)};
          for (int i = 0;; i ^= 1) {
            d.present(screens[i]);
            mark();
          }
          return 0;
        },
        xterm());
    auto marks = [&] {
      std::size_t n = 0;
      for (std::size_t at = child.output().find(FrameMark); at != std::string::npos;
           at = child.output().find(FrameMark, at + 1))
        ++n;
      return n;
    };
    for (auto end = std::chrono::steady_clock::now() + 10s;
         marks() < 6 && std::chrono::steady_clock::now() < end;)
      child.pump(5ms);
    ASSERT_GE(marks(), 6u) << "the child draws no frames";
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    ::kill(child.pid(), c.signal);
    for (auto end = std::chrono::steady_clock::now() + 10s;
         child.output().find(KeysOff) == std::string::npos &&
         std::chrono::steady_clock::now() < end;)
      child.pump(5ms);

    const std::string out = child.output();
    const std::size_t reset = out.find(KeysOff);
    ASSERT_NE(reset, std::string::npos) << "the terminal was not given back";
    std::vector<std::string> frames;
    std::size_t from = 0;
    for (std::size_t at = out.find(FrameMark); at != std::string::npos && at < reset;
         at = out.find(FrameMark, from)) {
      frames.push_back(out.substr(from, at - from));
      from = at + FrameMark.size();
    }
    ASSERT_GE(frames.size(), 4u);
    const std::string tail = out.substr(from, reset - from);
    const std::string& whole = frames[frames.size() - 2];  // the frame the tail would be
    EXPECT_TRUE(tail.empty() || tail == whole)
        << "the reset came " << tail.size() << " bytes into a frame of " << whole.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Tty, TtyHeldSignals,
                         ::testing::Values(HeldCase{"Quit", SIGQUIT}, HeldCase{"Stop", SIGTSTP}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qb
