// Tests of the command runner: the interpreter it starts and with which arguments, the DOS path
// of a command mapped for the system shell, interpreters that cannot be started, and the signal
// handling around the child.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "services/screen/terminal.h"
#include "services/system/child.h"
#include "services/terminal/tty.h"
#include "support/harness.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

using test::ScopedEnv;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path script(const fs::path& p, const std::string& body, bool executable = true) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n" << body;
  ::chmod(p.c_str(), executable ? 0755 : 0644);
  return p;
}

// Records $0 and each argument, one a line, into the file `args` beside it.
const char* const Recorder =
    "{ printf '%s\\n' \"$0\"; printf '%s\\n' \"$@\"; } > \"$(dirname \"$0\")/args\"\n";

class ChildTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  HeadlessDisplay display;
  SystemCommandRunner runner;
};

TEST_F(ChildTest, ComspecRunsWithSlashCAndTheCommandAsItStands) {
  fs::path comspec = script(dir.path() / "shell" / "command.com", Recorder);
  ScopedEnv env("COMSPEC", comspec.string());
  // The interpreter is started directly: no shell parses the command on the way.
  const std::string command = "C:\\MY SCANS\\SCANIT.EXE /A $(touch INJ) `touch INJ`";
  EXPECT_TRUE(runner.run({command, 22}, display));
  EXPECT_EQ(slurp(comspec.parent_path() / "args"), comspec.string() + "\n/C\n" + command + "\n");
  EXPECT_FALSE(fs::exists("INJ"));
  EXPECT_EQ(display.suspends, 1);
  EXPECT_EQ(display.resumes, 1);
}

TEST_F(ChildTest, ComspecWithoutASlashIsFoundOnPath) {
  fs::path comspec = script(dir.path() / "bin" / "qbshell", Recorder);
  ScopedEnv path("PATH", "/nonexistent:" + comspec.parent_path().string() + ":/usr/bin:/bin");
  ScopedEnv env("COMSPEC", "qbshell");
  auto inv = SystemCommandRunner::invocation(CommandLine::firstWord("\\"));
  ASSERT_TRUE(inv);
  EXPECT_EQ(inv->program, comspec.string());
  EXPECT_EQ(inv->argv, (std::vector<std::string>{"qbshell", "/C", "\\"}));
  EXPECT_TRUE(runner.run(CommandLine::firstWord("\\"), display));
  // $0 is the file the system started, whatever argv[0] said.
  EXPECT_EQ(slurp(comspec.parent_path() / "args"), comspec.string() + "\n/C\n\\\n");
}

TEST_F(ChildTest, WithoutComspecTheShellRunsTheMappedProgram) {
  ScopedEnv env("COMSPEC", std::nullopt);
  // A drive directory whose name needs quoting, a program's directory with a blank and shell
  // code in its name, and names in another case than the command's.
  fs::path drive = dir.path() / "it's a drive";
  fs::path program = script(drive / "My Scans $(touch INJ)" / "ScanIt.exe", Recorder);
  ScopedEnv driveC("QUELLBASE_DRIVE_C", drive.string());
  const CommandLine command{"C:\\MY SCANS $(touch INJ)\\SCANIT.EXE one  'two three'", 35};
  auto inv = SystemCommandRunner::invocation(command);
  ASSERT_TRUE(inv);
  EXPECT_EQ(inv->program, "/bin/sh");
  ASSERT_EQ(inv->argv.size(), 3u);
  EXPECT_EQ(inv->argv[1], "-c");
  std::string quoted = program.string();
  quoted.replace(quoted.find('\''), 1, "'\\''");
  EXPECT_EQ(inv->argv[2], "'" + quoted + "' one  'two three'");

  EXPECT_TRUE(runner.run(command, display));
  // The rest of the line is the shell's to parse.
  EXPECT_EQ(slurp(program.parent_path() / "args"), program.string() + "\none\ntwo three\n");
  EXPECT_FALSE(fs::exists("INJ"));
  EXPECT_EQ(display.suspends, 1);
  EXPECT_EQ(display.resumes, 1);
}

TEST_F(ChildTest, WithoutComspecBareNamesAreLookedForHereThenOnPath) {
  ScopedEnv env("COMSPEC", std::nullopt);
  script(dir.path() / "scanit", Recorder);
  auto here = SystemCommandRunner::invocation(CommandLine::firstWord("SCANIT x"));
  ASSERT_TRUE(here);
  EXPECT_EQ(here->argv[2], "'./scanit' x");
  EXPECT_TRUE(runner.run(CommandLine::firstWord("SCANIT x"), display));
  EXPECT_EQ(slurp(dir.path() / "args"), "./scanit\nx\n");

  EXPECT_TRUE(runner.run(CommandLine::firstWord("echo made > made.txt"), display));
  EXPECT_EQ(slurp(dir.path() / "made.txt"), "made\n");
}

TEST_F(ChildTest, AnInterpreterThatCannotStartRunsNothingAndLeavesTheDisplay) {
  fs::path plain = dir.path() / "plain.sh";
  script(plain, "exit 0\n", /*executable=*/false);
  fs::create_directories(dir.path() / "adir");
  ScopedEnv path("PATH", dir.path().string());
  const std::string cases[] = {
      "/nonexistent/command.com",      // no such file
      (dir.path() / "adir").string(),  // a directory
      plain.string(),                  // not executable
      "no-such-interpreter-qb",        // not on PATH
      "",                              // set but empty
  };
  for (const std::string& comspec : cases) {
    ScopedEnv env("COMSPEC", comspec);
    EXPECT_FALSE(SystemCommandRunner::invocation(CommandLine::firstWord("X"))) << comspec;
    EXPECT_FALSE(runner.run(CommandLine::firstWord("X"), display)) << comspec;
  }
  EXPECT_EQ(display.suspends, 0);
  EXPECT_EQ(display.resumes, 0);
}

TEST_F(ChildTest, AFailingOrCrashingChildIsNoError) {
  const char* bodies[] = {"exit 7\n", "kill -SEGV $$\n", "exec /nonexistent/program\n"};
  int n = 0;
  for (const char* body : bodies) {
    fs::path comspec = script(dir.path() / ("c" + std::to_string(n++)), body);
    ScopedEnv env("COMSPEC", comspec.string());
    EXPECT_TRUE(runner.run(CommandLine::firstWord("X"), display)) << body;
  }
  EXPECT_EQ(display.suspends, 3);
  EXPECT_EQ(display.resumes, 3);
}

volatile std::sig_atomic_t interrupts = 0;
extern "C" void countInterrupt(int) {
  interrupts = interrupts + 1;
}

TEST_F(ChildTest, KeyboardSignalsGoToTheChildNotUs) {
  // The child sends SIGINT and SIGQUIT to its parent, as a terminal's Ctrl-C would reach both,
  // and leaves a mark once both were sent.
  fs::path comspec =
      script(dir.path() / "kill.sh",
             "kill -INT $PPID && kill -QUIT $PPID && : > \"$(dirname \"$0\")/sent\"\n");
  ScopedEnv env("COMSPEC", comspec.string());
  struct sigaction mine {
  }, oldInt{}, oldQuit{}, now{};
  mine.sa_handler = countInterrupt;
  sigemptyset(&mine.sa_mask);
  ::sigaction(SIGINT, &mine, &oldInt);
  ::sigaction(SIGQUIT, &mine, &oldQuit);
  interrupts = 0;
  bool ran = runner.run(CommandLine::firstWord("X"), display);
  ::sigaction(SIGINT, nullptr, &now);
  bool restored = now.sa_handler == countInterrupt;
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGQUIT, &oldQuit, nullptr);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(fs::exists(dir.path() / "sent")) << "the child did not send the signals";
  EXPECT_EQ(interrupts, 0) << "the signals reached the waiting parent";
  EXPECT_TRUE(restored) << "the parent's SIGINT handler was not put back";
}

TEST_F(ChildTest, TheChildStartsWithDefaultSignalsAndNoneBlocked) {
  fs::path comspec =
      script(dir.path() / "status.sh",
             "exec grep -E '^Sig(Blk|Ign)' /proc/self/status > \"$(dirname \"$0\")/sig\"\n");
  if (!fs::exists("/proc/self/status")) GTEST_SKIP() << "no /proc here";
  ScopedEnv env("COMSPEC", comspec.string());
  struct sigaction ignore {
  }, oldTerm{}, oldHup{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGTERM, &ignore, &oldTerm);
  ::sigaction(SIGHUP, &ignore, &oldHup);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::sigprocmask(SIG_BLOCK, &block, &oldMask);
  bool ran = runner.run(CommandLine::firstWord("X"), display);
  ::sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGTERM, &oldTerm, nullptr);
  ::sigaction(SIGHUP, &oldHup, nullptr);
  EXPECT_TRUE(ran);
  EXPECT_EQ(slurp(dir.path() / "sig"), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

}  // namespace
}  // namespace qb
