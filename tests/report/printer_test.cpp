// The printer destinations: files appended, commands fed the exact bytes, a terminal device put in
// raw mode for the job, and the error prompt with retry, fail and stop for a destination that
// fails.
#include "services/system/printer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "report/printer_prompt.h"
#include "support/harness.h"

namespace qb {
namespace {

using test::Harness;
using test::rowText;
using test::TempDir;

using test::readBytes;
using test::writeBytes;

// Every byte value, control codes and the printer's escape codes included.
std::string everyByte() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

bool prompt(const Harness& h, int row, std::string_view text) {
  return rowText(h.ui.screen(), row).find(text) != std::string::npos;
}

class PrinterTest : public ::testing::Test {
 protected:
  TempDir dir;
  Harness h;
  PrinterErrorPrompt screenPrompt{h.ui};
  Errors errors;
};

TEST_F(PrinterTest, FileIsAppendedUnchangedAcrossJobs) {
  writeBytes("out.prn", "earlier\n");
  auto p = makePrinter("out.prn", screenPrompt);
  const std::string bytes = everyByte();
  for (int job = 0; job < 2; ++job) {
    ASSERT_TRUE(p->open(errors));
    EXPECT_TRUE(p->open(errors));  // the job is open already: nothing happens
    ASSERT_TRUE(p->write(bytes, errors));
    ASSERT_TRUE(p->write("\r\n\f", errors));
    p->close(errors);
    EXPECT_EQ(errors.code(), err::None);
  }
  EXPECT_EQ(readBytes("out.prn"), "earlier\n" + bytes + "\r\n\f" + bytes + "\r\n\f");
}

TEST_F(PrinterTest, NoDestinationMeansTheListingFileHere) {
  auto p = makePrinter("", screenPrompt);
  ASSERT_TRUE(p->open(errors));
  ASSERT_TRUE(p->write("\x1b\x0f", errors));
  p->close(errors);
  EXPECT_EQ(readBytes(dir.path() / DefaultPrinterFile), "\x1b\x0f");
}

TEST_F(PrinterTest, CommandReceivesExactlyTheBytesOfTheJob) {
  // More than a pipe holds, so the command must be read while the job is written.
  std::string bytes;
  for (int i = 0; i < 1200; ++i) bytes += everyByte();
  auto p = makePrinter("|cat > out.bin", screenPrompt);
  ASSERT_TRUE(p->open(errors));
  for (std::size_t at = 0; at < bytes.size(); at += 4096)
    ASSERT_TRUE(p->write(std::string_view(bytes).substr(at, 4096), errors));
  p->close(errors);  // waits for the command: the file is complete now
  EXPECT_EQ(errors.code(), err::None);
  EXPECT_EQ(readBytes("out.bin"), bytes);
}

TEST_F(PrinterTest, EachJobStartsTheCommandOnce) {
  auto p = makePrinter("|cat > /dev/null; echo run >> runs.txt", screenPrompt);
  for (int job = 0; job < 2; ++job) {
    ASSERT_TRUE(p->open(errors));
    ASSERT_TRUE(p->open(errors));
    ASSERT_TRUE(p->write("x", errors));
    p->close(errors);
  }
  EXPECT_EQ(readBytes("runs.txt"), "run\nrun\n");
}

TEST_F(PrinterTest, MissingDirectoryPromptsWithTheReason) {
  auto p = makePrinter("nodir/LISTING.PRN", screenPrompt);
  int shown = 0;
  h.keys
      .probe([&] {
        ++shown;
        EXPECT_TRUE(prompt(h, 9, "Printer Error"));
        EXPECT_TRUE(prompt(h, 10, "Cannot print to nodir/LISTING.PRN"));
        EXPECT_TRUE(prompt(h, 11, "No such file or directory"));
        EXPECT_TRUE(prompt(h, 14, "R = Retry (Enter)"));
        EXPECT_TRUE(prompt(h, 14, "F = Fail (Esc)"));
        EXPECT_TRUE(prompt(h, 14, "Ctrl-Esc = Stop"));
      })
      .key('F');
  EXPECT_FALSE(p->open(errors));
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(errors.code(), err::FileNotFound);
  EXPECT_EQ(errors.text(), "PRINTER: No such file or directory");
  EXPECT_LE(errors.text().size(), 37u);
  EXPECT_EQ(rowText(h.ui.screen(), 10), std::string(80, ' '));  // the prompt is gone
  p->close(errors);
  EXPECT_FALSE(std::filesystem::exists("nodir"));
}

TEST_F(PrinterTest, PromptKeysRetryOrFail) {
  struct Case {
    KeyCode key;
    bool retries;
  };
  const Case cases[] = {{'R', true},  {'r', true},  {key::Enter, true},
                        {'F', false}, {'f', false}, {key::Esc, false}};
  for (const Case& c : cases) {
    std::filesystem::remove_all("later");
    auto p = makePrinter("later/out.prn", screenPrompt);
    // While the prompt waits, a key that is no choice beeps; then the directory appears.
    h.keys.key('x').probe([] { std::filesystem::create_directory("later"); }).key(c.key);
    int beeps = h.display.beeps;
    EXPECT_EQ(p->open(errors), c.retries) << c.key;
    EXPECT_EQ(h.display.beeps, beeps + 1);
    if (c.retries) {
      EXPECT_TRUE(p->write("ok", errors));
      p->close(errors);
      EXPECT_EQ(readBytes("later/out.prn"), "ok") << c.key;
    } else {
      EXPECT_EQ(errors.code(), err::FileNotFound) << c.key;
      p->close(errors);
      EXPECT_FALSE(std::filesystem::exists("later/out.prn")) << c.key;
    }
    EXPECT_TRUE(h.keys.empty());
  }
}

TEST_F(PrinterTest, CommandThatEndsEarlyFailsTheWriteWithoutKillingTheProgram) {
  // The command reads nothing: the write fills the pipe and then meets its closed end.
  auto p = makePrinter("|exit 0", screenPrompt);
  h.keys
      .probe([&] {
        EXPECT_TRUE(prompt(h, 11, "Broken pipe"));
        EXPECT_TRUE(prompt(h, 12, "R runs it again for the rest"));
      })
      .key(key::Esc)
      .key(key::CtrlEsc);  // the next block meets the ended command again
  ASSERT_TRUE(p->open(errors));
  EXPECT_FALSE(p->write(std::string(1 << 20, 'x'), errors));
  EXPECT_EQ(errors.code(), err::WriteFault);
  EXPECT_EQ(errors.text(), "PRINTER: Broken pipe");
  EXPECT_TRUE(p->write("more", errors));  // held
  EXPECT_FALSE(p->flush(errors));
  EXPECT_TRUE(p->stopped());
  p->close(errors);
  EXPECT_TRUE(h.keys.empty());
}

TEST_F(PrinterTest, FailLetsOneOperationFailAndStopEndsTheJob) {
  // F: the block sent fails and the job stays; the next one tries again, asking again while
  // the fault lasts. Ctrl-Esc: the job is stopped, its operations fail without asking until it
  // is closed; the next job asks again.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  auto full = makePrinter("/dev/full", screenPrompt);
  int prompts = 0;
  auto asked = [&] { ++prompts; };
  h.keys.probe(asked).key('F').probe(asked).key(key::CtrlEsc);
  ASSERT_TRUE(full->open(errors));
  EXPECT_TRUE(full->write("a", errors));  // held until the flush
  EXPECT_EQ(prompts, 0);
  EXPECT_FALSE(full->flush(errors));
  EXPECT_EQ(errors.code(), err::DiskFull);
  EXPECT_FALSE(full->stopped());
  EXPECT_TRUE(full->write("b", errors));
  EXPECT_FALSE(full->flush(errors));
  EXPECT_EQ(prompts, 2);
  EXPECT_TRUE(full->stopped());
  EXPECT_EQ(errors.code(), err::DiskFull);
  EXPECT_FALSE(full->write("c", errors));  // stopped: no prompt, no key read
  EXPECT_FALSE(full->flush(errors));
  EXPECT_FALSE(full->open(errors));
  EXPECT_EQ(errors.code(), err::DiskFull);
  full->close(errors);
  EXPECT_FALSE(full->stopped());
  h.keys.probe(asked).key('f');
  ASSERT_TRUE(full->open(errors));
  EXPECT_TRUE(full->write("d", errors));
  full->close(errors);  // what is held goes at the end: it fails there
  EXPECT_EQ(prompts, 3);
  EXPECT_EQ(errors.code(), err::DiskFull);

  // An open let fail leaves no job: the next write opens again, and succeeds once it can.
  auto later = makePrinter("later/out.prn", screenPrompt);
  h.keys.probe(asked)
      .key(key::Esc)
      .probe([&] {
        ++prompts;
        std::filesystem::create_directory("later");
      })
      .key('R');
  EXPECT_FALSE(later->open(errors));
  EXPECT_EQ(errors.code(), err::FileNotFound);
  EXPECT_TRUE(later->write("after", errors));
  EXPECT_EQ(errors.code(), err::None);
  later->close(errors);
  EXPECT_EQ(prompts, 5);
  EXPECT_EQ(readBytes("later/out.prn"), "after");
  EXPECT_TRUE(h.keys.empty());
}

// The command reads one line, writes it down, closes its input and ends: every block after the
// first meets an ended command.
constexpr const char* OneLineCommand =
    "|read -r line; echo \"$line\" >> got.txt; exec 0<&-; echo >> closed";

// Waits until the command has closed its input (at most 10 s).
bool commandClosed(std::size_t times) {
  for (int i = 0; i < 1000; ++i) {
    if (readBytes("closed").size() >= times) return true;
    usleep(10000);
  }
  return false;
}

TEST_F(PrinterTest, RetryStartsAnEndedCommandAgainWithTheRestOfTheJobOnly) {
  auto p = makePrinter(OneLineCommand, screenPrompt);
  h.keys.key('F').key('R');
  ASSERT_TRUE(p->open(errors));
  ASSERT_TRUE(p->write("first\n", errors));
  ASSERT_TRUE(p->flush(errors));
  ASSERT_TRUE(commandClosed(1));
  // F: the block is dropped; the next one meets the ended command too, and R starts it again
  // with that block: what the first run took is not sent again.
  ASSERT_TRUE(p->write("second\n", errors));
  EXPECT_FALSE(p->flush(errors));
  EXPECT_EQ(errors.text(), "PRINTER: Broken pipe");
  ASSERT_TRUE(p->write("third\n", errors));
  EXPECT_TRUE(p->flush(errors));
  p->close(errors);  // waits for the command
  EXPECT_EQ(errors.code(), err::None) << errors.text();
  EXPECT_EQ(readBytes("got.txt"), "first\nthird\n");
  EXPECT_TRUE(h.keys.empty());
}

TEST_F(PrinterTest, CommandThatFailsAtItsEndIsShownWithoutARetry) {
  // It took the whole job: there is nothing a retry could send again.
  auto p = makePrinter("|cat > got.bin; echo no paper >&2; exit 7", screenPrompt);
  int beeps = h.display.beeps;
  h.keys
      .probe([&] {
        EXPECT_TRUE(prompt(h, 11, "command exit status 7"));
        EXPECT_TRUE(prompt(h, 12, "no paper"));
        EXPECT_TRUE(prompt(h, 14, "F = Fail (Esc)"));
        EXPECT_FALSE(prompt(h, 14, "Retry"));
      })
      .key('R')  // beeps: no choice here
      .key('f');
  ASSERT_TRUE(p->open(errors));
  ASSERT_TRUE(p->write("first ", errors));
  ASSERT_TRUE(p->write("second", errors));
  p->close(errors);
  EXPECT_EQ(errors.code(), err::WriteFault);
  EXPECT_EQ(errors.text(), "PRINTER: command exit status 7");
  EXPECT_EQ(h.display.beeps, beeps + 1);
  EXPECT_EQ(readBytes("got.bin"), "first second");  // one run, the whole job
  EXPECT_TRUE(h.keys.empty());
}

TEST_F(PrinterTest, ACommandOfBlanksIsNoDestination) {
  const std::pair<const char*, bool> settings[] = {
      {"|", true},           {"|   ", true}, {"|\t \n", true}, {"| lp", false},
      {"|lp -o raw", false}, {"", false},    {"   ", false},   {"LISTING.PRN", false},
  };
  for (const auto& [setting, refused] : settings)
    EXPECT_EQ(printerSettingProblem(setting).has_value(), refused) << "'" << setting << "'";
  EXPECT_EQ(printerSettingProblem("| "), "no command after the '|'");

  // Given one all the same, the job cannot begin: the prompt says why.
  auto p = makePrinter("|  ", screenPrompt);
  h.keys.probe([&] { EXPECT_TRUE(prompt(h, 11, "no command after the '|'")); }).key('F');
  EXPECT_FALSE(p->open(errors));
  EXPECT_EQ(errors.text(), "PRINTER: no command after the '|'");
  EXPECT_TRUE(h.keys.empty());
}

// ---- A destination that does not read

// Answers each wait of the printer with what the test says, counting them.
class TestWait final : public PrinterWait {
 public:
  std::function<Outcome(int fd, short events)> answer;
  int waits = 0;
  Outcome wait(int fd, short events) override {
    ++waits;
    return answer(fd, events);
  }
};

// Whether a process is still there (not yet reaped counts as there).
bool alive(pid_t pid) {
  return pid > 0 && ::kill(pid, 0) == 0;
}

pid_t pidFrom(const char* file) {
  for (int i = 0; i < 1000 && readBytes(file).empty(); ++i) usleep(10000);
  return static_cast<pid_t>(std::atoi(readBytes(file).c_str()));
}

TEST_F(PrinterTest, ADestinationThatDoesNotReadWaitsWhereItIsTold) {
  test::StuckFifo fifo("stuck");
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += everyByte();  // 256,000 bytes: more than a pipe holds
  TestWait wait;

  // Stopped while it waits: the job is stopped at once, without a prompt.
  wait.answer = [](int, short events) {
    EXPECT_EQ(events, POLLOUT);
    return PrinterWait::Outcome::Stop;
  };
  auto p = makePrinter(fifo.name(), screenPrompt, wait);
  ASSERT_TRUE(p->open(errors));
  EXPECT_FALSE(p->write(bytes, errors));
  EXPECT_EQ(wait.waits, 1);
  EXPECT_TRUE(p->stopped());
  EXPECT_EQ(errors.text(), "PRINTER: stopped while waiting");
  EXPECT_FALSE(p->write("x", errors));
  EXPECT_FALSE(p->flush(errors));
  EXPECT_EQ(wait.waits, 1);
  p->close(errors);
  std::string got;
  fifo.drain(got);
  EXPECT_EQ(got, bytes.substr(0, got.size()));  // what it took, and no more
  EXPECT_LT(got.size(), bytes.size());

  // The reader reads while the printer waits: every byte arrives once, in order.
  got.clear();
  wait.waits = 0;
  wait.answer = [&](int, short) {
    fifo.drain(got);
    return PrinterWait::Outcome::Ready;
  };
  ASSERT_TRUE(p->open(errors));
  EXPECT_TRUE(p->write(bytes, errors));
  EXPECT_TRUE(p->write("end", errors));
  EXPECT_TRUE(p->flush(errors));
  p->close(errors);
  EXPECT_EQ(errors.code(), err::None);
  fifo.drain(got);
  EXPECT_EQ(got, bytes + "end");
  EXPECT_GE(wait.waits, 3);
  EXPECT_TRUE(h.keys.empty());
}

TEST_F(PrinterTest, ACommandThatNeverReadsIsEndedWithItsJob) {
  TestWait wait;
  struct Case {
    const char* what;
    const char* command;
    std::function<void(Printer&)> run;  // ends with the job stopped, closed or abandoned
  };
  const std::string big(1 << 20, 'x');
  const Case cases[] = {
      {"stopped while it waits to write", "|echo $$ > pid; exec sleep 30",
       [&](Printer& p) {
         EXPECT_FALSE(p.write(big, errors));
         EXPECT_TRUE(p.stopped());
         p.close(errors);
       }},
      {"stopped while its end is awaited", "|echo $$ > pid; cat > /dev/null; exec sleep 30",
       [&](Printer& p) {
         EXPECT_TRUE(p.write("x", errors));
         p.close(errors);
         EXPECT_EQ(errors.text(), "PRINTER: stopped while waiting");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("pid");
    wait.answer = [](int, short) { return PrinterWait::Outcome::Stop; };
    auto p = makePrinter(c.command, screenPrompt, wait);
    ASSERT_TRUE(p->open(errors));
    const pid_t pid = pidFrom("pid");
    ASSERT_GT(pid, 0);
    const auto start = std::chrono::steady_clock::now();
    c.run(*p);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(alive(pid)) << "the command was left running";
  }

  // A job left open when its printer goes (the program ends from inside a wait).
  std::filesystem::remove("pid");
  struct Ended {};
  wait.answer = [](int, short) -> PrinterWait::Outcome { throw Ended{}; };
  auto p = makePrinter("|echo $$ > pid; exec sleep 30", screenPrompt, wait);
  ASSERT_TRUE(p->open(errors));
  const pid_t pid = pidFrom("pid");
  EXPECT_THROW(p->write(big, errors), Ended);
  const auto start = std::chrono::steady_clock::now();
  p.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(alive(pid)) << "the command was left running";
  EXPECT_TRUE(h.keys.empty());
}

// The program's wait: the keyboard beside the destination.
TEST_F(PrinterTest, TheKeyWaitDropsKeysAndStopsAtCtrlEsc) {
  test::StuckFifo fifo("stuck");
  PrinterKeyWait keyWait(h.ui);
  auto p = makePrinter(fifo.name(), screenPrompt, keyWait);
  h.keys.keys({'x', key::Esc, key::Enter}).pause(50).key(key::CtrlEsc).key('y');
  ASSERT_TRUE(p->open(errors));
  EXPECT_FALSE(p->write(std::string(1 << 20, 'x'), errors));
  EXPECT_TRUE(p->stopped());
  EXPECT_EQ(h.ui.readKey(), 'y');  // the key after Ctrl-Esc waits for whoever reads next
  EXPECT_EQ(h.ui.depth(), 0u);     // no prompt came
  p->close(errors);

  // The reader takes the bytes while the keyboard is quiet: the wait ends by itself.
  std::string got;
  fifo.drain(got);  // what the stopped job left in the pipe
  got.clear();
  std::atomic<bool> reading{false};
  std::thread reader([&] {
    while (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while (fifo.drain(got)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  h.keys.probe([&] { reading = true; }).pause(100000000);
  const std::string bytes(300000, 'z');
  ASSERT_TRUE(p->open(errors));
  EXPECT_TRUE(p->write(bytes, errors));
  p->close(errors);
  reader.join();
  EXPECT_EQ(errors.code(), err::None);
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(h.keys.dropUnused("the rest of the pause outlasts the wait"), 1u);
}

TEST_F(PrinterTest, TerminalDeviceIsRawForTheJobAndRestoredAfter) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slave = ptsname(master);
  int held = ::open(slave.c_str(), O_RDWR | O_NOCTTY);  // keeps the terminal and reads its mode
  ASSERT_GE(held, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(held, &before), 0);
  ASSERT_TRUE(before.c_oflag & OPOST);  // a new terminal turns LF into CR LF

  auto p = makePrinter(slave, screenPrompt);
  ASSERT_TRUE(p->open(errors));
  termios during{};
  ASSERT_EQ(tcgetattr(held, &during), 0);
  EXPECT_FALSE(during.c_oflag & OPOST);
  EXPECT_FALSE(during.c_lflag & ICANON);
  ASSERT_TRUE(p->write("A\nB\x1b\x0f", errors));
  ASSERT_TRUE(p->flush(errors));
  std::string got;
  pollfd pfd{master, POLLIN, 0};
  while (got.size() < 5 && poll(&pfd, 1, 2000) > 0) {
    char buf[64];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, "A\nB\x1b\x0f");
  p->close(errors);

  termios after{};
  ASSERT_EQ(tcgetattr(held, &after), 0);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  ::close(held);
  ::close(master);
}

}  // namespace
}  // namespace qb
