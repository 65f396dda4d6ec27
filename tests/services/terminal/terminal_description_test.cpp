// Tests of the program's own terminal descriptions: padding taken out of capabilities, and the
// made description's source and life (the terminal tests show curses using it).
#include "services/terminal/terminal_description.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qb {
namespace {

TEST(WithoutPadding, TakesOutPaddingAndKeepsEverythingElse) {
  struct Case {
    const char* capability;
    const char* raw;
  };
  const Case cases[] = {
      {"\033[%i%p1%d;%p2%dH$<5>", "\033[%i%p1%d;%p2%dH"},  // vt100's cup
      {"\033[m\017$<2>", "\033[m\017"},
      {"$<2*/>\033[K$<1.5>", "\033[K"},
      {"\033[H", "\033[H"},
      {"$<>", "$<>"},  // no delay in it: not padding
      {"$<5", "$<5"},
      {"a$b<5>", "a$b<5>"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(withoutPadding(c.capability), c.raw) << c.capability;
}

TEST(MadeDescription, TheSourceAddsTheColoursToItsBase) {
  const std::string s = descriptionSource("quellbase-direct", "xterm", AddedColours::Direct);
  EXPECT_EQ(s.rfind("quellbase-direct|", 0), 0u);
  EXPECT_NE(s.find("RGB, colors#0x1000000"), std::string::npos);
  EXPECT_NE(s.find("initc@"), std::string::npos) << "the terminal's palette is never changed";
  EXPECT_NE(s.find("use=xterm,"), std::string::npos);
}

TEST(MadeDescription, RefusesANameTicWouldNotTake) {
  EXPECT_FALSE(MadeDescription::make("xterm,\nuse=evil", AddedColours::Direct));
  EXPECT_FALSE(MadeDescription::make("", AddedColours::Sixteen));
}

TEST(MadeDescription, IsRemovedWithTheObject) {
  std::string dir;
  {
    auto made = MadeDescription::make("xterm", AddedColours::Sixteen);
    ASSERT_TRUE(made) << "tic (ncurses-bin) makes it";
    dir = made->directory();
    EXPECT_TRUE(std::filesystem::exists(dir));
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
}  // namespace qb
