// Start-up: the data files opened, created or repaired, the stop message on any other open
// error, and the screen blank before the logo.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "shell/start_up.h"
#include "support/app_harness.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

// A display that keeps what row 25 showed at every present.
class Row25Display final : public Display {
 public:
  void present(const TextScreen& s) override {
    rows.push_back(test::rowText(s, 25));
    colours.push_back(s.at(25, 1).colour);
  }
  void beep() override {}
  void showGraphics(const Image&, const std::vector<Caption>&) override {}
  void endGraphics() override {}
  void suspend() override {}
  void resume() override {}
  std::vector<std::string> rows;
  std::vector<Colour> colours;
};

struct Started {
  test::TempDir dir;
  FakeClock clock{test::Saturday5Dec2026, timeValue(10, 0, 0)};
  Row25Display display;
  test::ScriptedKeys keys{clock};
  Ui ui{display, keys, clock};
  App app{ui};
};

bool allBlank(const TextScreen& s) {
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c)
      if (s.at(r, c).ch != ' ' || s.at(r, c).colour != colour::of(colour::LightGray, colour::Black))
        return false;
  return true;
}

TEST(StartUp, BothFilesMissingAreCreatedSilently) {
  Started s;
  s.ui.setColour(colour::of(colour::LightGray, colour::Black));
  G_OPENFILES(s.app);
  EXPECT_TRUE(fs::exists("CARDS.DAT"));
  EXPECT_TRUE(fs::exists("FIGURATE.DAT"));
  EXPECT_TRUE(s.app.data.CARDS.isOpen());
  EXPECT_TRUE(s.app.data.FIGURATE.isOpen());
  EXPECT_TRUE(allBlank(s.ui.screen()));
  for (const auto& r : s.display.rows) EXPECT_EQ(r.find("REBUILDING"), std::string::npos);
}

TEST(StartUp, AKeyIndexToRebuildShowsTheNoticeOnRow25) {
  Started s;
  {
    App first(s.ui);
    first.data.CARDS.create();
    first.data.CAR.LASTNAME = "Mays";
    first.data.CARDS.add();
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("CARDS.DAT", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP INDEX \"CARDS_NAME_KEY\"", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  s.ui.setColour(colour::of(colour::LightGray, colour::Black));
  G_OPENFILES(s.app);
  ASSERT_FALSE(s.display.rows.empty());
  const std::string notice =
      std::string(25, ' ') + "REBUILDING KEY FILES FOR CARDS" + std::string(25, ' ');
  EXPECT_EQ(s.display.rows.front(), notice);  // shown while the keys are rebuilt
  EXPECT_EQ(s.display.colours.front(), colour::of(colour::Black, colour::LightGray));
  EXPECT_TRUE(allBlank(s.ui.screen()));  // and blank afterwards
  s.app.data.CARDS.set();
  s.app.data.CARDS.next();
  EXPECT_EQ(s.app.data.CAR.LASTNAME.clip(), "Mays");
  EXPECT_EQ(s.app.data.CARDS.keyRecords(), 1);
}

TEST(StartUp, ACardFileThatFailsToOpenStopsUntilTheUserQuits) {
  Started s;
  { std::ofstream("CARDS.DAT") << "these are not cards\n"; }
  int shown = 0;
  auto stopShown = [&] {
    EXPECT_EQ(test::rowText(s.ui.screen(), 11, 35, 12), "Program Stop");
    EXPECT_NE(test::rowText(s.ui.screen(), 13).find("'CARDS: NOT A QUELLBASE DATA FILE'"),
              std::string::npos);
    ++shown;
  };
  s.keys.probe(stopShown)
      .key(key::Enter)
      .probe(stopShown)
      .key(key::Enter)
      .probe(stopShown)
      .key(key::Esc);
  EXPECT_THROW(G_OPENFILES(s.app), ProgramExit);
  EXPECT_EQ(shown, 3);
  EXPECT_FALSE(fs::exists("FIGURATE.DAT"));  // the program ended before it was opened
  EXPECT_EQ(s.ui.depth(), 0u);
}

TEST(StartUp, AMissingConfigurationFileIsCreatedAndTheMenuStartsBlank) {
  Started s;
  {
    App first(s.ui);
    first.data.CARDS.create();
  }
  G_OPENFILES(s.app);
  EXPECT_TRUE(fs::exists("FIGURATE.DAT"));
  EXPECT_EQ(s.app.data.FIGURATE.records(), 0);
}

// The whole run as START_UP makes it: the files opened (here created), the logo until its two
// waits end, then the main menu as it first shows; its Ctrl-Esc ends START_UP.
TEST(StartUp, OpensTheFilesShowsTheLogoThenTheMainMenu) {
  test::TempDir dir;
  test::Harness h;
  test::RecordingVideo video;
  App app(h.ui, Outside{nullptr, nullptr, &video});
  bool logoShown = false;
  h.keys
      .probe([&] {
        // In the logo's first wait: the files are open and the logo's picture was sent.
        EXPECT_TRUE(app.data.CARDS.isOpen());
        EXPECT_TRUE(app.data.FIGURATE.isOpen());
        logoShown = video.bytes.find("QHS.PCX") != std::string::npos;
      })
      .key('a')
      .pause(1)
      .key('b')
      .probe([&] {
        EXPECT_EQ(test::compareScreen(h.ui.screen(), test::loadScreen("main_menu")), "");
        EXPECT_EQ(h.ui.depth(), 1u);
      })
      .key(key::CtrlEsc);
  START_UP(app);
  EXPECT_TRUE(logoShown);
  EXPECT_TRUE(fs::exists("CARDS.DAT"));
  EXPECT_TRUE(fs::exists("FIGURATE.DAT"));
  EXPECT_EQ(h.ui.depth(), 0u);
}

// The stop message cell for cell, over a screen it gives back as it was.
TEST(StopMessage, CellForCellAndTheScreenGivenBack) {
  test::Harness h;
  for (int r = 1; r <= 25; ++r) h.ui.show(r, 1, std::string(80, static_cast<char>('a' + r)));
  const auto before = h.ui.screen().save(TextScreen::Whole);
  test::ExpectedScreen want = test::loadScreen("stop");
  want.write(13, 33, "'CARDS: DAMAGED'");
  h.keys.probe([&] { EXPECT_EQ(test::compareScreen(h.ui.screen(), want), ""); }).key(key::Enter);
  h.ui.stop("CARDS: DAMAGED");
  EXPECT_EQ(h.ui.screen().save(TextScreen::Whole), before);
}

TEST(StopMessage, TheTextIsQuotedAndCutTo46) {
  test::Harness h;
  h.keys
      .probe([&] {
        std::string row = test::rowText(h.ui.screen(), 13, 17, 48);
        EXPECT_EQ(trim(row), "'" + std::string(44, 'x') + "'");
      })
      .key('q')
      .key(key::Enter);
  h.ui.stop(std::string(60, 'x'));
  EXPECT_EQ(h.display.beeps, 1);  // keys other than Enter, Esc and Ctrl-Esc beep
  h.keys.key(key::CtrlEsc);
  EXPECT_THROW(h.ui.stop("again"), ProgramExit);
}

}  // namespace
}  // namespace qb
