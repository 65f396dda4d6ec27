// The real program on a terminal printing to a destination that takes the job and never reads
// it: a FIFO whose reader is stuck, a command that never reads its input. Ctrl-Esc still ends
// the listing, and SIGTERM, SIGHUP and SIGINT still end the program, which ends the command too.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/program_pty.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::PtyProgram;

// The listing of this many cards is several times what a pipe holds.
constexpr int Cards = 3000;
const std::string CtrlEsc = "\x1d";  // Ctrl-], which every terminal sends

enum class Destination { StuckFifo, CommandThatNeverReads };
struct Case {
  const char* what;
  Destination destination;
  int signal;  // 0: Ctrl-Esc ends the listing, and two more the program
};

class StuckPrinter : public ::testing::TestWithParam<Case> {};

// How the program ended, given its raw wait status.
testing::AssertionResult endedWith(int status, int exitStatus) {
  if (status == -1) return testing::AssertionFailure() << "the program did not end";
  if (!WIFEXITED(status)) return testing::AssertionFailure() << "raw wait status " << status;
  if (WEXITSTATUS(status) != exitStatus)
    return testing::AssertionFailure() << "exit status " << WEXITSTATUS(status);
  return testing::AssertionSuccess();
}

// Whether process `pid` is gone within `within` (an orphan is reaped by init).
bool gone(pid_t pid, std::chrono::milliseconds within) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (::kill(pid, 0) == 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST_P(StuckPrinter, TheKeyboardAndTheSignalsStillEndIt) {
  const Case& c = GetParam();
  ASSERT_TRUE(test::programBuilt());
  test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(test::makeBulkFile(dir.path(), Cards, false));
  const fs::path fifoPath = dir.path() / "stuck";
  const fs::path pidFile = dir.path() / "command.pid";
  test::StuckFifo fifo(fifoPath.string());  // its reader reads only when the test says
  PtyProgram::Options o = test::programOptions(dir.path());
  o.argv.push_back("--printer");
  o.argv.push_back(c.destination == Destination::StuckFifo
                       ? fifoPath.string()
                       : "|echo $$ > command.pid; exec sleep 300");
  PtyProgram p(o);
  ASSERT_TRUE(test::toMainMenu(p)) << p.screen().text();
  p.send("p\r\r");  // "Print Files", "Print Listing?"

  // The destination has taken what it holds and takes no more.
  pid_t command = -1;
  if (c.destination == Destination::StuckFifo) {
    std::string got;
    for (int i = 0; i < 1000 && got.empty(); ++i) {
      p.pump(10ms);
      fifo.drain(got);
    }
    ASSERT_FALSE(got.empty()) << "the listing did not begin";
    EXPECT_EQ(got.substr(0, 3), "\r\x1b\x0f");  // the title, and the first heading begun
  } else {
    for (int i = 0; i < 1000 && command <= 0; ++i) {
      p.pump(10ms);
      command = static_cast<pid_t>(std::atoi(test::readBytes(pidFile.string()).c_str()));
    }
    ASSERT_GT(command, 0) << "the command did not start";
  }
  p.pump(500ms);   // the pipe is full long before this
  p.send("xq\r");  // keys meanwhile are dropped, as between the listing's lines

  if (c.signal == 0) {
    // Ctrl-Esc ends the listing; the print menu is back, and Ctrl-Esc there and in the main
    // menu ends the program.
    p.send(CtrlEsc);
    p.pump(300ms);
    p.send(CtrlEsc + CtrlEsc);
    EXPECT_TRUE(endedWith(p.wait(10s), 0)) << p.screen().text();
  } else {
    EXPECT_TRUE(endedWith(p.kill(c.signal), 128 + c.signal)) << p.screen().text();
  }
  if (command > 0) {
    EXPECT_TRUE(gone(command, 5s)) << "the command was left running";
  }
}

const Case Cases[] = {
    {"fifo_ctrl_esc", Destination::StuckFifo, 0},
    {"fifo_sigterm", Destination::StuckFifo, SIGTERM},
    {"fifo_sighup", Destination::StuckFifo, SIGHUP},
    {"command_ctrl_esc", Destination::CommandThatNeverReads, 0},
    {"command_sigterm", Destination::CommandThatNeverReads, SIGTERM},
    {"command_sigint", Destination::CommandThatNeverReads, SIGINT},
};
INSTANTIATE_TEST_SUITE_P(Destinations, StuckPrinter, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace qb
