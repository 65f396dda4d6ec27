// The printer destinations: files appended, commands fed the exact bytes, a terminal device put in
// raw mode for the job, and the error prompt with retry, fail and stop for a destination that
// fails.
#include "services/system/printer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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
  h.keys.probe([&] { EXPECT_TRUE(prompt(h, 11, "Broken pipe")); })
      .key(key::Esc)
      .key(key::CtrlEsc);  // the next write meets the ended command again
  ASSERT_TRUE(p->open(errors));
  EXPECT_FALSE(p->write(std::string(1 << 20, 'x'), errors));
  EXPECT_EQ(errors.code(), err::WriteFault);
  EXPECT_EQ(errors.text(), "PRINTER: Broken pipe");
  EXPECT_FALSE(p->write("more", errors));
  p->close(errors);
  EXPECT_TRUE(h.keys.empty());
}

TEST_F(PrinterTest, FailLetsOneOperationFailAndStopEndsTheJob) {
  // F: the one operation fails and the job stays; the next one tries again, asking again while
  // the fault lasts. Ctrl-Esc: the job is stopped, its operations fail without asking until it
  // is closed; the next job asks again.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  auto full = makePrinter("/dev/full", screenPrompt);
  int prompts = 0;
  auto asked = [&] { ++prompts; };
  h.keys.probe(asked).key('F').probe(asked).key(key::CtrlEsc);
  ASSERT_TRUE(full->open(errors));
  EXPECT_FALSE(full->write("a", errors));
  EXPECT_EQ(errors.code(), err::DiskFull);
  EXPECT_FALSE(full->stopped());
  EXPECT_FALSE(full->write("b", errors));
  EXPECT_EQ(prompts, 2);
  EXPECT_TRUE(full->stopped());
  EXPECT_EQ(errors.code(), err::DiskFull);
  EXPECT_FALSE(full->write("c", errors));  // stopped: no prompt, no key read
  EXPECT_FALSE(full->open(errors));
  EXPECT_EQ(errors.code(), err::DiskFull);
  full->close(errors);
  EXPECT_FALSE(full->stopped());
  h.keys.probe(asked).key('f');
  ASSERT_TRUE(full->open(errors));
  EXPECT_FALSE(full->write("d", errors));
  EXPECT_EQ(prompts, 3);
  full->close(errors);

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

TEST_F(PrinterTest, CommandThatFailsPromptsAtCloseAndRetryRunsItAgainWithTheWholeJob) {
  // The first run takes the bytes but fails; after "ok" appears the retry succeeds.
  auto p = makePrinter("|cat > got.bin; echo no paper >&2; test -f ok", screenPrompt);
  h.keys
      .probe([&] {
        EXPECT_TRUE(prompt(h, 11, "command exit status 1"));
        EXPECT_TRUE(prompt(h, 12, "no paper"));
        writeBytes("ok", "");
      })
      .key('R');
  ASSERT_TRUE(p->open(errors));
  ASSERT_TRUE(p->write("first ", errors));
  ASSERT_TRUE(p->write("second", errors));
  p->close(errors);
  EXPECT_EQ(errors.code(), err::None);
  EXPECT_EQ(readBytes("got.bin"), "first second");
  EXPECT_TRUE(h.keys.empty());
}

TEST_F(PrinterTest, CommandThatFailsAndIsNotRetriedSetsTheError) {
  auto p = makePrinter("|cat > /dev/null; exit 7", screenPrompt);
  h.keys.key('f');
  ASSERT_TRUE(p->open(errors));
  ASSERT_TRUE(p->write("x", errors));
  p->close(errors);
  EXPECT_EQ(errors.code(), err::WriteFault);
  EXPECT_EQ(errors.text(), "PRINTER: command exit status 7");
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
