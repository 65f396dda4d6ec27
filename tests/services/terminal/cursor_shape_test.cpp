// The cursor's shape on the real terminal: DECSCUSR sent where the terminal description says the
// terminal takes it, only when the shape changes, given back around a child program and at the
// end (a fatal signal too), and never sent to a terminal without cursor shapes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <regex>

#include "services/terminal/tty.h"
#include "support/pty_terminal.h"

namespace qb {
namespace {

using namespace std::chrono_literals;
using test::PtyProgram;

constexpr std::string_view Underline = "\033[3 q", Bar = "\033[5 q";
constexpr std::string_view XtermReset = "\033[2 q";  // xterm's Se

void say(std::string_view s) {
  std::fflush(stdout);
  ssize_t r = ::write(STDOUT_FILENO, s.data(), s.size());
  (void)r;
}

// Shows a cursor as an underline, hidden, again as an underline, as a bar; hands the terminal to
// a child and takes it back; then ends as `end` says.
int shapes(bool abort) {
  TerminalDisplay d;
  TextScreen s;
  s.cursor = {5, 5, true, CursorShape::Underline};
  d.present(s);
  s.cursor.visible = false;
  s.cursor.shape = CursorShape::Bar;
  s.touch();
  d.present(s);  // a hidden cursor's shape is not sent
  s.cursor = {5, 6, true, CursorShape::Underline};
  s.touch();
  d.present(s);  // nor an unchanged one
  s.cursor.shape = CursorShape::Bar;
  s.touch();
  d.present(s);
  d.suspend();
  say("<child>");
  d.resume();
  say("<back>");
  if (abort) std::abort();
  return 0;
}

PtyProgram::Options options(const std::string& term) {
  PtyProgram::Options o;
  o.env = PtyProgram::baseEnvironment(term);
  o.env.push_back("TMUX=");
  return o;
}

std::string run(const std::string& term, bool abort, int& status) {
  PtyProgram p([abort] { return shapes(abort); }, options(term));
  status = p.wait(10s);
  return p.output();
}

std::size_t count(std::string_view in, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t i = in.find(what); i != std::string_view::npos; i = in.find(what, i + 1)) ++n;
  return n;
}

class CursorShapeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fd = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0) GTEST_SKIP() << "no pseudo-terminals here";
    ::close(fd);
  }
};

TEST_F(CursorShapeTest, SentWhenItChangesAndGivenBackAroundAChildAndAtTheEnd) {
  int status = 0;
  const std::string out = run("xterm-256color", false, status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::size_t child = out.find("<child>");
  ASSERT_NE(child, std::string::npos);
  ASSERT_NE(out.find("<back>"), std::string::npos);
  const std::string before = out.substr(0, child), after = out.substr(child);
  // Underline, then bar: the hidden cursor and the unchanged shape sent nothing.
  EXPECT_EQ(count(before, Underline), 1u);
  EXPECT_EQ(count(before, Bar), 1u);
  EXPECT_LT(before.find(Underline), before.find(Bar));
  EXPECT_NE(before.find(XtermReset, before.find(Bar)), std::string::npos)
      << "the child gets the terminal's own cursor";
  const std::size_t again = after.find(Bar);
  ASSERT_NE(again, std::string::npos) << "the shape is shown again after the child";
  EXPECT_EQ(count(after, Bar), 1u);
  EXPECT_NE(after.find(XtermReset, again), std::string::npos) << "given back at the end";
}

TEST_F(CursorShapeTest, GivenBackWhenAFatalSignalEndsTheProgram) {
  int status = 0;
  const std::string out = run("xterm-256color", true, status);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
  const std::size_t back = out.find("<back>");
  ASSERT_NE(back, std::string::npos);
  EXPECT_NE(out.find(XtermReset, back), std::string::npos);
}

TEST_F(CursorShapeTest, NeverSentToATerminalWithoutCursorShapes) {
  const std::regex decscusr("\033\\[[0-9]* q");
  for (const char* term : {"linux", "vt100"}) {
    int status = 0;
    const std::string out = run(term, false, status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << term << " " << status;
    EXPECT_NE(out.find("<back>"), std::string::npos) << term;
    EXPECT_FALSE(std::regex_search(out, decscusr)) << term;
  }
}

}  // namespace
}  // namespace qb
