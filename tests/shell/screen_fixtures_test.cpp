// The expected-screen fixtures themselves: each one is read by some test, says what it was
// written from, and keeps the file format.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/harness.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

const fs::path Tests = fs::path(QB_SOURCE_DIR) / "tests";

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> fixtureNames() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Tests / "fixtures" / "screens"))
    if (e.path().extension() == ".screen") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The fixtures the tests load by name: loadScreen("name") in the unit tests, load("name") or
// pulldown("name") in the end-to-end suite. A fixture read only by a loop over the whole folder
// (as this test and the suite's format check do) is not used.
std::set<std::string> loadedByName() {
  const std::regex unit(R"re(loadScreen\("([a-z0-9_]+)"\))re");
  const std::regex suite(R"re(\b(?:load|pulldown)\("([a-z0-9_]+)"\))re");
  std::set<std::string> names;
  int sources = 0;
  for (const auto& e : fs::recursive_directory_iterator(Tests)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".cpp" && ext != ".py")) continue;
    if (e.path().filename() == "screen_fixtures_test.cpp") continue;  // this file names them all
    ++sources;
    const std::string text = readText(e.path());
    const std::regex& call = ext == ".cpp" ? unit : suite;
    for (std::sregex_iterator m(text.begin(), text.end(), call), end; m != end; ++m)
      names.insert((*m)[1].str());
  }
  EXPECT_GT(sources, 10) << "the test sources were not found under " << Tests;
  return names;
}

TEST(ScreenFixtures, EveryFixtureIsLoadedBySomeTest) {
  const std::vector<std::string> fixtures = fixtureNames();
  ASSERT_FALSE(fixtures.empty());
  const std::set<std::string> loaded = loadedByName();
  for (const std::string& name : fixtures)
    EXPECT_TRUE(loaded.count(name))
        << "tests/fixtures/screens/" << name << ".screen is loaded by no test: compare a screen "
        << "with it (loadScreen(\"" << name << "\") in a unit test, load(\"" << name
        << "\") in the end-to-end suite) or remove it";
  // And every name a test loads is a fixture that exists.
  for (const std::string& name : loaded)
    EXPECT_TRUE(std::binary_search(fixtures.begin(), fixtures.end(), name))
        << "a test loads the fixture \"" << name << "\", which does not exist";
}

TEST(ScreenFixtures, EachSaysWhatItWasWrittenFromAndKeepsTheFormat) {
  const std::vector<std::string> fixtures = fixtureNames();
  ASSERT_FALSE(fixtures.empty());
  for (const std::string& name : fixtures) {
    SCOPED_TRACE(name);
    const fs::path file = Tests / "fixtures" / "screens" / (name + ".screen");
    EXPECT_EQ(readText(file).rfind("# Written from ", 0), 0u)
        << "the header's first line says which layout table the screen was written from";
    EXPECT_NO_THROW(test::loadScreenFile(file));
  }
}

}  // namespace
}  // namespace qb
