// The real program killed with SIGKILL at random moments: while cards are being added, while a
// key is being rebuilt at start, and while the listing prints. Afterwards every data file opens
// and every card the program had shown as written is there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/files.h"
#include "support/files.h"
#include "support/program_pty.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::PtyProgram;
using test::VtScreen;

using test::FileState;
using test::makeBulkFile;
using test::readCards;
using test::toMainMenu;
const std::string& Ins = test::bytes::Ins;
const std::string& CtrlEnter = test::bytes::CtrlEnter;

PtyProgram::Options options(const fs::path& dir) {
  return test::programOptions(dir);
}

class KillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::programBuilt());
    std::random_device seeds;
    seed_ = seeds();
    random_.seed(seed_);
  }
  int randomMillis(int from, int to) {
    return std::uniform_int_distribution<int>(from, to)(random_);
  }

  test::TempDir dir;
  unsigned seed_ = 0;
  std::mt19937 random_;
};

// Reads the program's output while `time` passes, then kills it with SIGKILL.
void killAfter(PtyProgram& p, std::chrono::milliseconds time) {
  if (time.count() > 0) p.pump(time);
  int status = p.kill(SIGKILL);
  ASSERT_NE(status, -1) << "the program did not end after SIGKILL";
  EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || WIFEXITED(status))
      << "status " << status;
}

using test::browseShows;
using test::openBrowse;

std::string cardName(int round, int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "Kill%02dN%03d", round, i);
  return buf;
}

TEST_F(KillTest, KilledWhileAddingLosesNoCardItShowedWritten) {
  SCOPED_TRACE("seed " + std::to_string(seed_));
  std::set<std::string> shown, tried;
  int killedMidAdd = 0, cutOffLanded = 0;
  // First a few kills while the files are being created at start.
  for (int round = 0; round < 3; ++round) {
    PtyProgram p(options(dir.path()));
    killAfter(p, std::chrono::milliseconds(randomMillis(0, 40)));
    FileState st = readCards(dir.path());
    EXPECT_EQ(st.problem, "") << "after a kill during start " << round;
  }
  const int rounds = 12;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    PtyProgram p(options(dir.path()));
    bool empty = false;
    ASSERT_TRUE(openBrowse(p, empty)) << p.screen().text();
    const int adds = randomMillis(1, 6);
    for (int i = 0; i <= adds; ++i) {
      const std::string name = cardName(round, i);
      tried.insert(name);
      p.send((empty ? "" : Ins) + name + CtrlEnter);
      empty = false;
      if (i == adds) {
        // The last add is cut off at a random moment: while it is typed, written or shown.
        killAfter(p, std::chrono::milliseconds(randomMillis(0, 12)));
        ++killedMidAdd;
        break;
      }
      ASSERT_TRUE(p.waitFor([&](const VtScreen& s) { return browseShows(s, name); }, 5s))
          << name << " not shown\n"
          << p.screen().text();
      shown.insert(name);
    }
    FileState st = readCards(dir.path());
    EXPECT_EQ(st.problem, "");
    for (const std::string& name : shown)
      EXPECT_EQ(st.names.count(name), 1u) << name << " was shown written and is not there once";
    for (const std::string& name : st.names)
      EXPECT_TRUE(tried.count(name)) << "a card nobody added: " << name;
    if (st.names.count(cardName(round, adds))) ++cutOffLanded;
  }
  EXPECT_EQ(killedMidAdd, rounds);
  // How many of the cut-off adds reached the file before the kill (either is correct).
  RecordProperty("cut_off_adds_in_file", cutOffLanded);
  EXPECT_GE(shown.size(), static_cast<std::size_t>(rounds));
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

const std::string RebuildNotice = "REBUILDING KEY FILES FOR CARDS";

TEST_F(KillTest, KilledWhileRebuildingTheKeyLosesNoCard) {
  SCOPED_TRACE("seed " + std::to_string(seed_));
  const int cards = 40000;
  ASSERT_NO_FATAL_FAILURE(test::makeBulkFile(dir.path(), cards, true));
  const std::string base = readAll(dir.path() / "CARDS.DAT");
  ASSERT_FALSE(fs::exists(dir.path() / "CARDS.DAT-wal"));

  // How long the rebuild shows its notice, measured once.
  auto started = std::chrono::steady_clock::now();
  std::chrono::milliseconds rebuild{};
  {
    PtyProgram p(options(dir.path()));
    ASSERT_TRUE(p.waitForText(RebuildNotice, 10s)) << p.screen().text();
    started = std::chrono::steady_clock::now();
    ASSERT_TRUE(p.waitFor([](const VtScreen& s) { return !s.contains(RebuildNotice); }, 60s));
    rebuild = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    ASSERT_TRUE(toMainMenu(p));
    killAfter(p, 0ms);
  }
  RecordProperty("rebuild_ms", static_cast<int>(rebuild.count()));
  RecordProperty("seed", static_cast<int>(seed_ & 0x7FFFFFFF));
  // At least six kills, and more (up to 20) until two of them cut a rebuild short: how long the
  // rebuild takes varies with the machine's load.
  int cutShort = 0, round = 0;
  for (; round < 6 || (cutShort < 2 && round < 20); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const char* f : {"CARDS.DAT-wal", "CARDS.DAT-journal"}) fs::remove(dir.path() / f);
    writeAll(dir.path() / "CARDS.DAT", base);
    {
      PtyProgram p(options(dir.path()));
      ASSERT_TRUE(p.waitForText(RebuildNotice, 10s)) << p.screen().text();
      killAfter(p, std::chrono::milliseconds(randomMillis(0, static_cast<int>(rebuild.count()))));
    }
    // The next start finds the key still to be rebuilt, or rebuilt; either way all cards.
    {
      Errors errors;
      const fs::path old = fs::current_path();
      fs::current_path(dir.path());
      {
        DataFiles d(errors);
        d.CARDS.open();
        if (errors.code() == err::KeyMustBeRebuilt) ++cutShort;
        EXPECT_TRUE(errors.code() == 0 || errors.code() == err::KeyMustBeRebuilt) << errors.text();
      }
      fs::current_path(old);
    }
    FileState st = readCards(dir.path());
    EXPECT_EQ(st.problem, "");
    EXPECT_EQ(st.names.size(), static_cast<std::size_t>(cards));
  }
  EXPECT_GE(cutShort, 2) << "the rebuild took " << rebuild.count() << " ms";
  RecordProperty("kills", round);
  RecordProperty("kills_during_the_rebuild", cutShort);
  // And the program itself repairs what the kills left.
  writeAll(dir.path() / "CARDS.DAT", base);
  PtyProgram p(options(dir.path()));
  EXPECT_TRUE(toMainMenu(p));
}

TEST_F(KillTest, KilledWhileListingLosesNoCard) {
  SCOPED_TRACE("seed " + std::to_string(seed_));
  const int cards = 20000;
  ASSERT_NO_FATAL_FAILURE(test::makeBulkFile(dir.path(), cards, false));
  const fs::path listing = dir.path() / "LISTING.PRN";
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(listing);
    PtyProgram p(options(dir.path()));
    ASSERT_TRUE(toMainMenu(p));
    p.send("p\r\r");  // "Print Files", "Print Listing?"
    ASSERT_TRUE(p.waitFor(
        [&](const VtScreen&) { return fs::exists(listing) && fs::file_size(listing) > 0; }, 10s));
    killAfter(p, std::chrono::milliseconds(randomMillis(0, 150)));
    FileState st = readCards(dir.path());
    EXPECT_EQ(st.problem, "");
    EXPECT_EQ(st.names.size(), static_cast<std::size_t>(cards));
  }
}

}  // namespace
}  // namespace qb
