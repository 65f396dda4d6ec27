// Upper-casing is the same whatever locale the environment sets: help topics and DOS paths are
// matched under a Turkish locale (whose toupper('i') is not 'I') as under any other.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "services/base/cp437.h"
#include "services/base/paths.h"
#include "services/screen/help.h"
#include "support/harness.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

TEST(AsciiUpper, FoldsTheLettersAToZAlone) {
  EXPECT_EQ(cp437::asciiUpper("abz AZ 09 [\\]^_`{|}~"), "ABZ AZ 09 [\\]^_`{|}~");
  // Code page 437's accented letters (0x81 u-umlaut, 0x82 e-acute) and every byte above 127.
  for (int c = 128; c < 256; ++c)
    EXPECT_EQ(cp437::asciiUpper(static_cast<char>(c)), static_cast<char>(c)) << c;
}

// LC_CTYPE set to a Turkish locale built for the test into its own directory (LOCPATH), and set
// back to "C" afterwards. The single-byte ISO-8859-9 form maps toupper('i') to 0xDD and
// tolower('I') to 0xFD, so a locale-following fold would miss every name with an i in it.
class TurkishLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path dir = tmp_.path() / "locales";
    fs::create_directories(dir);
    const std::string cmd = "localedef -i tr_TR -f ISO-8859-9 '" +
                            (dir / "tr_TR.ISO-8859-9").string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0)
        << "localedef (scripts/setup installs locales) cannot build tr_TR";
    ::setenv("LOCPATH", dir.c_str(), 1);
    ASSERT_TRUE(std::setlocale(LC_CTYPE, "tr_TR.ISO-8859-9"));
    ASSERT_NE(std::toupper('i'), 'I');  // the locale really is one that breaks a toupper fold
  }
  void TearDown() override {
    std::setlocale(LC_CTYPE, "C");
    ::unsetenv("LOCPATH");
  }
  test::TempDir tmp_;
};

TEST_F(TurkishLocale, HelpTopicsMatchWithoutRegardToCase) {
  HelpText help = HelpText::parse("@cardhelp Browsing cards\nline one\n@Figtabhe\nline two\n");
  EXPECT_EQ(help.topics(), (std::vector<std::string>{"CARDHELP", "FIGTABHE"}));
  ASSERT_TRUE(help.find("CARDHELP"));
  EXPECT_EQ(help.find("CARDHELP")->lines, (std::vector<std::string>{"line one"}));
  ASSERT_TRUE(help.find("figtabhe"));
  EXPECT_EQ(help.find("figtabhe")->lines, (std::vector<std::string>{"line two"}));
}

TEST_F(TurkishLocale, DosPathsMatchFileNamesAndDriveLettersWithoutRegardToCase) {
  fs::create_directories("PICS");
  std::ofstream("PICS/INFIELD.PCX") << "x";
  EXPECT_EQ(mapDosPath("pics\\infield.pcx"), fs::path("PICS/INFIELD.PCX"));
  EXPECT_EQ(mapDosPath("Pics\\InField.Pcx"), fs::path("PICS/INFIELD.PCX"));

  ::setenv("QUELLBASE_DRIVE_I", tmp_.path().c_str(), 1);
  EXPECT_EQ(mapDosPath("i:\\pics\\infield.pcx"), tmp_.path() / "PICS/INFIELD.PCX");
  ::unsetenv("QUELLBASE_DRIVE_I");
}

}  // namespace
}  // namespace qb
