// Keys faster than the screen can draw, on the real program: thirty cards typed ahead in one
// burst while the program is still drawing are all written, exactly as typed; characters that
// code page 437 lacks and bytes that are not UTF-8 are dropped with a beep, as defined.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/program_pty.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::PtyProgram;
using test::VtScreen;

class TypedAhead : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(test::ProgramPath)) GTEST_SKIP() << "the program is not built";
  }
  test::TempDir dir;
};

TEST_F(TypedAhead, ThirtyCardsInOneBurstAreAllWrittenAsTyped) {
  PtyProgram p(test::programOptions(dir.path()));
  bool empty = false;
  ASSERT_TRUE(test::openBrowse(p, empty)) << p.screen().text();
  ASSERT_TRUE(empty);
  std::string burst;
  std::vector<std::string> expected;
  for (int i = 0; i < 30; ++i) {
    char last[16], first[16];
    std::snprintf(last, sizeof last, "Fast%02d", i);
    std::snprintf(first, sizeof first, "First%d", i);
    // Ins in the browse (the first card's form is open already), the last name, Enter, the
    // first name, Ctrl-Enter to write.
    burst += (i ? test::bytes::Ins : "") + last + "\r" + first + test::bytes::CtrlEnter;
    expected.push_back(std::string(last) + "/" + first);
  }
  p.send(burst);  // one write; the program's output is read only as the pty needs it
  ASSERT_TRUE(p.waitFor([](const VtScreen& s) { return test::browseShows(s, "Fast29"); }, 30s))
      << p.screen().text();
  p.kill(SIGKILL);
  test::FileState st = test::readCards(dir.path());
  EXPECT_EQ(st.problem, "");
  EXPECT_EQ(st.cards, expected);
}

TEST_F(TypedAhead, CharactersWithoutACodeAreDroppedAndTheRestKept) {
  PtyProgram p(test::programOptions(dir.path()));
  bool empty = false;
  ASSERT_TRUE(test::openBrowse(p, empty)) << p.screen().text();
  // "Zo", é (code 130), a byte that is not UTF-8, € (no code), "y"; then a first name after a
  // character cut off inside its UTF-8 by the next key.
  p.send(
      "Zo\xc3\xa9\xff\xe2\x82\xacy\r\xc3"
      "Ann" +
      test::bytes::CtrlEnter);
  ASSERT_TRUE(p.waitFor([](const VtScreen& s) { return test::browseShows(s, "Zo\u00e9y"); }, 10s))
      << p.screen().text();
  p.kill(SIGKILL);
  test::FileState st = test::readCards(dir.path());
  EXPECT_EQ(st.problem, "");
  EXPECT_EQ(st.cards, std::vector<std::string>{"Zo\x82y/Ann"});
}

}  // namespace
}  // namespace qb
