// The help file that ships with the program has a topic for every screen that names one, and the
// help window says so plainly when the file or a topic is missing.
#include <gtest/gtest.h>

#include <fstream>

#include "cards/card_table.h"
#include "cards/card_upd.h"
#include "config/my_config.h"
#include "services/base/paths.h"
#include "services/screen/help.h"
#include "shell/menus.h"
#include "support/harness.h"

namespace qb {
namespace {

TEST(HelpTopics, EveryScreensTopicIsInTheShippedHelpFile) {
  auto text = readFile(std::string(QB_SOURCE_DIR) + "/data/VARNHELP.HLP");
  ASSERT_TRUE(text);
  HelpText help = HelpText::parse(*text);
  Dec<9, 0> memory;
  CardRecord car;
  ConfigRecord fig;
  Globals glo;
  Str<20> locator;
  int row = 1;
  std::vector<std::string> topics;
  // The order of the builders here must match the order of the expected names below, because each
  // screen's topic is appended as its table is visited.
  for (const ScreenTable& t :
       {mainMenuScreen(memory), configMenuScreen(fig), fileMenuScreen(), prtMenuScreen(),
        scanMenuScreen(), cardTableScreen(car, row, locator), cardUpdScreen(car, glo),
        myConfigScreen(fig, row)}) {
    ASSERT_FALSE(t.help.empty());
    topics.push_back(t.help);
  }
  EXPECT_EQ(topics, (std::vector<std::string>{"MAINHELP", "CONFIGHE", "FILEMENH", "PRTMENUH",
                                              "SCANMENH", "CARDHELP", "UPDHELP", "FIGTABHE"}));
  for (const auto& name : topics) {
    const HelpTopic* topic = help.find(name);
    // A null topic has to end the test here, since the next checks dereference it.
    ASSERT_TRUE(topic) << name;
    EXPECT_FALSE(topic->title.empty()) << name;
    EXPECT_GE(topic->lines.size(), 3u) << name;
  }
}

// Joins the rows with a newline after each, so a search finds a phrase only if it lies whole on
// one row.
std::string screenAt(const TextScreen& s) {
  std::string all;
  for (auto& line : test::screenText(s)) all += line + "\n";
  return all;
}

TEST(HelpWindow, AMissingFileOrTopicIsSaidPlainly) {
  test::TempDir dir;
  { std::ofstream("SOME.HLP") << "@ONE The one topic\ntext\n"; }
  struct Case {
    const char* file;
    const char* topic;
    const char* says;
  };
  // NONE.HLP is never written, so the first case meets a missing file. The last asks for "one"
  // where the file has "@ONE": finding the body line "text" shows that the lookup ignores case.
  const Case cases[] = {{"NONE.HLP", "MAINHELP", "the help file NONE.HLP was not found"},
                        {"SOME.HLP", "OTHER", "The help file has no topic \"OTHER\"."},
                        {"SOME.HLP", "one", "text"}};
  for (const auto& c : cases) {
    test::Harness h;
    h.ui.setHelpFile(c.file);
    auto before = h.ui.screen().save(TextScreen::Whole);
    // The keys are queued before help() is called, as it reads them while its window is open: the
    // probe checks the text, then Esc closes the window.
    h.keys
        .probe([&] {
          EXPECT_NE(screenAt(h.ui.screen()).find(c.says), std::string::npos)
              << screenAt(h.ui.screen());
        })
        .key(key::Esc);
    h.ui.help(c.topic);
    // Closing the window must put back exactly what it covered.
    EXPECT_EQ(h.ui.screen().save(TextScreen::Whole), before);
  }
}

}  // namespace
}  // namespace qb
