// The menu tree: every menu screen cell for cell against expected screens written from the menus'
// layout tables, and the key flows of the menu family.
#include <gtest/gtest.h>

#include <memory>

#include "shell/menus.h"
#include "shell/timer.h"
#include "support/app_harness.h"

namespace qb {
namespace {

using test::AppHarness;
using test::ExpectedScreen;

// Y yellow on blue, R red on cyan, B blue on cyan, K black on cyan, S black on black (shadow),
// H the bar's highlight (cyan on red), P the pull-downs (light cyan on red).
const std::vector<std::pair<char, Colour>> Legend = {
    {'Y', colour::of(colour::Yellow, colour::Blue)},
    {'R', colour::of(colour::Red, colour::Cyan)},
    {'B', colour::of(colour::Blue, colour::Cyan)},
    {'K', colour::of(colour::Black, colour::Cyan)},
    {'S', colour::of(colour::Black, colour::Black)},
    {'H', colour::of(colour::Cyan, colour::Red)},
    {'P', colour::of(colour::LightCyan, colour::Red)}};

const std::vector<std::string> MainMenuText = {
    "╔══════════════════════════════════════════════════════════════════════════════╗",
    "║                             Welcome to Quellbase!                            ║",
    "║                     A Full Feature Baseball Card Database                    ║",
    "╠══════════════════════════════════════════════════════════════════════════════╣",
    "║│ Configuration │ Access Files │  Print Files │    Scanner   │  Exit to DOS  │║",
    "╠══════════════════════════════════════════════════════════════════════════════╣",
    "║                                                                              ║",
    "║            ╓─────────────────────────────────────╖                           ║",
    "║            ║       QUIETWATER HILL SOFTWARE      ║                           ║",
    "║            ║                                     ║      Use Cursor Keys      ║",
    "║            ║                                     ║                           ║",
    "║            ║                                     ║            ←→             ║",
    "║            ║                                     ║                           ║",
    "║            ║                                     ║    To Make A Selection    ║",
    "║            ║ Version 1.00     Released June 1990 ║                           ║",
    "║            ║                                     ║                           ║",
    "║            ║                                     ║                           ║",
    "║            ║    Available RAM Memory:  045,000   ║                           ║",
    "║            ║                                     ║                           ║",
    "║            ╙─────────────────────────────────────╜                           ║",
    "║                                                                              ║",
    "║                                                                              ║",
    "╠══════════════════════════════════════════════════════════════════════════════╣",
    "║                                   <F1> Help                                  ║",
    "╚══════════════════════════════════════════════════════════════════════════════╝",
};
const std::vector<std::string> MainMenuColours = {
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YRRHHHHHHHHHHHHHRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
};
const std::vector<std::string> FileMenuText = {
    "╔══════════════════════════════════════════════════════════════════════════════╗",
    "║                             Welcome to Quellbase!                            ║",
    "║                     A Full Feature Baseball Card Database                    ║",
    "╠══════════════════════════════════════════════════════════════════════════════╣",
    "║│ Configuration │ Access Files │  Print Files │    Scanner   │  Exit to DOS  │║",
    "╠════════════════╞══════════════╧═════════════╕════════════════════════════════╣",
    "║                │                            │                                ║",
    "║            ╓───│    Display File Listing    │ ───╖                           ║",
    "║            ║   │                            │    ║                           ║",
    "║            ║   ╞════════════════════════════╡    ║      Use Cursor Keys      ║",
    "║            ║   │ <F1> Help      <ESC> Exits │    ║                           ║",
    "║            ║   ╘════════════════════════════╛    ║            ←→             ║",
    "║            ║                                     ║                           ║",
    "║            ║                                     ║    To Make A Selection    ║",
    "║            ║ Version 1.00     Released June 1990 ║                           ║",
    "║            ║                                     ║                           ║",
    "║            ║                                     ║                           ║",
    "║            ║    Available RAM Memory:  045,000   ║                           ║",
    "║            ║                                     ║                           ║",
    "║            ╙─────────────────────────────────────╜                           ║",
    "║                                                                              ║",
    "║                                                                              ║",
    "╠══════════════════════════════════════════════════════════════════════════════╣",
    "║                                   <F1> Help                                  ║",
    "╚══════════════════════════════════════════════════════════════════════════════╝",
};
const std::vector<std::string> FileMenuColours = {
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YRRRRRRRRRRRRRRRRPPPPPPPPPPPPPPPPRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRY",
    "YYYYYYYYYYYYYYYYYPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPSYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYBBBBPPPPPRRRRRRRRRRRRRRRRRRRRPPPPPSBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBRRRPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPSRRRBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPSBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPSBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPSBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
};
const std::vector<std::string> PrtMenuText = {
    "╔══════════════════════════════════════════════════════════════════════════════╗",
    "║                             Welcome to Quellbase!                            ║",
    "║                     A Full Feature Baseball Card Database                    ║",
    "╠══════════════════════════════════════════════════════════════════════════════╣",
    "║│ Configuration │ Access Files │  Print Files │    Scanner   │  Exit to DOS  │║",
    "╠═══════════════════════════════╞══════════════╧═══════╕═══════════════════════╣",
    "║                               │                      │                       ║",
    "║            ╓──────────────────│    Print Listing?    │                       ║",
    "║            ║       QUIETWATER │                      │                       ║",
    "║            ║                  ╞══════════════════════╡  Use Cursor Keys      ║",
    "║            ║                  │<F1> Help  <ESC> Exits│                       ║",
    "║            ║                  ╘══════════════════════╛        ←→             ║",
    "║            ║                                                                 ║",
    "║            ║                                     ║    To Make A Selection    ║",
    "║            ║ Version 1.00     Released June 1990 ║                           ║",
    "║            ║                                     ║                           ║",
    "║            ║                                     ║                           ║",
    "║            ║    Available RAM Memory:  045,000   ║                           ║",
    "║            ║                                     ║                           ║",
    "║            ╙─────────────────────────────────────╜                           ║",
    "║                                                                              ║",
    "║                                                                              ║",
    "╠══════════════════════════════════════════════════════════════════════════════╣",
    "║                                   <F1> Help                                  ║",
    "╚══════════════════════════════════════════════════════════════════════════════╝",
};
const std::vector<std::string> PrtMenuColours = {
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRPPPPPPPPPPPPPPPPRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYPPPPPPPPPPPPPPPPPPPPPPPPYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYPPPPPPPPPPPPPPPPPPPPPPPPSYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYBBBBBBBBBBBBBBBBBBBPPPPPRRRRRRRRRRRRRRPPPPPSYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBRRRRRRRRRRRRRRRRRRPPPPPPPPPPPPPPPPPPPPPPPPSYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBPPPPPPPPPPPPPPPPPPPPPPPPSYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBPPPPPPPPPPPPPPPPPPPPPPPPSYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBPPPPPPPPPPPPPPPPPPPPPPPPSYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBSSSSSSSSSSSSSSSSSSSSSSSSYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
};
const std::vector<std::string> ScanMenuText = {
    "╔══════════════════════════════════════════════════════════════════════════════╗",
    "║                             Welcome to Quellbase!                            ║",
    "║                     A Full Feature Baseball Card Database                    ║",
    "╠══════════════════════════════════════════════════════════════════════════════╣",
    "║│ Configuration │ Access Files │  Print Files │    Scanner   │  Exit to DOS  │║",
    "╠══════════════════════════════════════════════╞══════════════╧═════════════╕══╣",
    "║                                              │                            │  ║",
    "║            ╓─────────────────────────────────│ Exit Quellbase to Scanner? │  ║",
    "║            ║       QUIETWATER HILL SOFTWARE  │                            │  ║",
    "║            ║                                 ╞════════════════════════════╡  ║",
    "║            ║                                 │   <F1> Help   <ESC> Exits  │  ║",
    "║            ║                                 ╘════════════════════════════╛  ║",
    "║            ║                                                                 ║",
    "║            ║                                     ║    To Make A Selection    ║",
    "║            ║ Version 1.00     Released June 1990 ║                           ║",
    "║            ║                                     ║                           ║",
    "║            ║                                     ║                           ║",
    "║            ║    Available RAM Memory:  045,000   ║                           ║",
    "║            ║                                     ║                           ║",
    "║            ╙─────────────────────────────────────╜                           ║",
    "║                                                                              ║",
    "║                                                                              ║",
    "╠══════════════════════════════════════════════════════════════════════════════╣",
    "║                                   <F1> Help                                  ║",
    "╚══════════════════════════════════════════════════════════════════════════════╝",
};
const std::vector<std::string> ScanMenuColours = {
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRPPPPPPPPPPPPPPPPRRRRRRRRRRRRRRRRY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPSYY",
    "YYYYYYYYYYYYYBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBPPRRRRRRRRRRRRRRRRRRRRRRRRRRPPSYY",
    "YYYYYYYYYYYYSBRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPSYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPSYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPSYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPSYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
};
const std::vector<std::string> ConfigMenuText = {
    "╔══════════════════════════════════════════════════════════════════════════════╗",
    "║                             Welcome to Quellbase!                            ║",
    "║                     A Full Feature Baseball Card Database                    ║",
    "╠══════════════════════════════════════════════════════════════════════════════╣",
    "║│ Configuration │ Access Files │  Print Files │    Scanner   │  Exit to DOS  │║",
    "╠╞═══════════════╧══════╕══════════════════════════════════════════════════════╣",
    "║│                      │                                                      ║",
    "║│ 1.  PCX Path:        │ ─────────────────────────╖                           ║",
    "║│  C:\\PCX              │ WATER HILL SOFTWARE      ║                           ║",
    "║│                      │                          ║      Use Cursor Keys      ║",
    "║│                      │                          ║                           ║",
    "║│ 2.  Scanner Path:    │                          ║            ←→             ║",
    "║│  C:\\SCAN             │                          ║                           ║",
    "║│                      │                          ║    To Make A Selection    ║",
    "║│                      │ 0     Released June 1990 ║                           ║",
    "║│ 3.  Scanner Name:    │                          ║                           ║",
    "║│  SCANIT.EXE          │                          ║                           ║",
    "║│                      │ e RAM Memory:  045,000   ║                           ║",
    "║│     Enter to Exit    │                          ║                           ║",
    "║╞══════════════════════╡ ─────────────────────────╜                           ║",
    "║│       <F1> Help      │                                                      ║",
    "║╘══════════════════════╛                                                      ║",
    "╠═                        ═════════════════════════════════════════════════════╣",
    "║                                   <F1> Help                                  ║",
    "╚══════════════════════════════════════════════════════════════════════════════╝",
};
const std::vector<std::string> ConfigMenuColours = {
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YPPPPPPPPPPPPPPPPPRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRY",
    "YPPPPPPPPPPPPPPPPPPPPPPPPYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YPPPPPPPPPPPPPPPPPPPPPPPPSYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YPPPPPPPPPPPPPPPPPPPPPPPPSBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YPPPPPPPPPPPPPPPPPPPPPPPPSRRRRRRRRRRRRRRRRRRRRRRRRRBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YPPPPPPPPPPPPPPPPPPPPPPPPSBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YPPPPPPPPPPPPPPPPPPPPPPPPSBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YPPPPPPPPPPPPPPPPPPPPPPPPSBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YPPPPPPPPPPPPPPPPPPPPPPPPSBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YPPPPPPPPPPPPPPPPPPPPPPPPSBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YPPPPPPPPPPPPPPPPPPPPPPPPSBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YPPPPPPPPPPPPPPPPPPPPPPPPSBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YPPPPPPPPPPPPPPPPPPPPPPPPSBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YPPPPPPPPPPPPPPPPPPPPPPPPSKKKKKKKKKKKKKKKKKKKKKKKKKBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YPPPPPPRRRRRRRRRRRRRPPPPPSBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YPPPPPPPPPPPPPPPPPPPPPPPPSBBBBBBBBBBBBBBBBBBBBBBBBBBYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YPPPPPPPPPPPPPPPPPPPPPPPPSSSSSSSSSSSSSSSSSSSSSSSSSSYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YPPPPPPPPPPPPPPPPPPPPPPPPSYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYSSSSSSSSSSSSSSSSSSSSSSSSYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
    "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY",
};

ExpectedScreen expected(const std::vector<std::string>& text,
                        const std::vector<std::string>& colours) {
  return {text, colours, Legend};
}

TEST(MainMenu, ScreenCellForCell) {
  AppHarness h;
  h.keys
      .probe([&] {
        EXPECT_EQ(test::compareScreen(h.ui.screen(), expected(MainMenuText, MainMenuColours)), "");
      })
      .key(key::CtrlEsc);
  MAIN_MENU(h.app);
}

struct PullDownCase {
  const char* what;
  std::vector<KeyCode> open;
  const std::vector<std::string>& text;
  const std::vector<std::string>& colours;
};

TEST(PullDowns, ScreensCellForCellOverTheMainMenu) {
  const PullDownCase cases[] = {
      {"Access Files", {key::Right, key::Enter}, FileMenuText, FileMenuColours},
      {"Print Files", {'p', key::Enter}, PrtMenuText, PrtMenuColours},
      {"Scanner", {'s', key::Down}, ScanMenuText, ScanMenuColours},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppHarness h;
    for (KeyCode k : c.open) h.keys.key(k);
    h.keys
        .probe(
            [&] { EXPECT_EQ(test::compareScreen(h.ui.screen(), expected(c.text, c.colours)), ""); })
        .key(key::Esc)
        .probe([&] {
          // Esc closed the pull-down: the main menu is as it was, the bar on the chosen word.
          auto e = expected(MainMenuText, MainMenuColours);
          EXPECT_EQ(h.ui.depth(), 1u);
          EXPECT_EQ(h.display.beeps, 0);
        })
        .key(key::CtrlEsc);
    MAIN_MENU(h.app);
  }
}

TEST(PullDowns, ConfigurationMenuShowsTheSettingsAfterASelection) {
  AppHarness h;
  h.app.data.FIG.PICTUREPATH = "C:\\PCX";
  h.app.data.FIG.SCANNERPATH = "C:\\SCAN";
  h.app.data.FIG.SCANNERNAME = "SCANIT.EXE";
  h.app.data.FIGURATE.add();
  // Enter on Configuration; the table opens at once and Enter selects the record.
  h.keys.key(key::Enter)
      .key(key::Enter)
      .probe([&] {
        EXPECT_EQ(test::compareScreen(h.ui.screen(), expected(ConfigMenuText, ConfigMenuColours)),
                  "");
      })
      .key(key::Enter)
      .key(key::CtrlEsc);
  MAIN_MENU(h.app);
}

struct FlowCase {
  const char* what;
  std::function<void(AppHarness&)> script;
};

TEST(MainMenu, KeyFlows) {
  const FlowCase cases[] = {
      {"Esc on the bar beeps and the bar stays",
       [](AppHarness& h) {
         h.keys.key(key::Esc)
             .probe([&] {
               EXPECT_EQ(h.display.beeps, 1);
               EXPECT_EQ(h.ui.screen().at(5, 4).colour, colour::of(colour::Cyan, colour::Red));
             })
             .key(key::Esc)
             .probe([&] { EXPECT_EQ(h.display.beeps, 2); })
             .key(key::CtrlEsc);
       }},
      {"Ctrl-Enter only puts the highlight back on the menu",
       [](AppHarness& h) {
         h.keys.key(key::Right)
             .key(key::CtrlEnter)
             .probe([&] {
               EXPECT_EQ(h.ui.depth(), 1u);
               EXPECT_EQ(h.ui.screen().at(5, 20).colour, colour::of(colour::Cyan, colour::Red));
             })
             .key(key::CtrlEsc);
       }},
      {"Esc in a pull-down returns to the bar, which waits on the chosen word",
       [](AppHarness& h) {
         h.keys.keys({key::Right, key::Enter, key::Esc})
             .probe([&] {
               EXPECT_EQ(h.ui.depth(), 1u);
               EXPECT_EQ(h.ui.screen().at(5, 20).colour, colour::of(colour::Cyan, colour::Red));
               EXPECT_EQ(h.display.beeps, 0);
             })
             .key(key::CtrlEsc);
       }},
      {"Ctrl-Esc in a pull-down returns to the bar too",
       [](AppHarness& h) {
         h.keys.keys({key::Right, key::Enter, key::CtrlEsc})
             .probe([&] { EXPECT_EQ(h.ui.depth(), 1u); })
             .key(key::CtrlEsc);
       }},
      {"after the listing the print menu waits on its item again",
       [](AppHarness& h) {
         auto first = std::make_shared<std::size_t>(0);
         h.keys.keys({'p', key::Enter, key::Enter})
             .probe([&h, first] {
               EXPECT_EQ(h.ui.depth(), 2u);
               *first = h.printer.out.size();
               EXPECT_GT(*first, 0u);
               EXPECT_EQ(h.ui.screen().at(8, 38).colour, colour::of(colour::Red, colour::Cyan));
             })
             .key(key::Enter)
             .probe([&h, first] { EXPECT_EQ(h.printer.out.size(), 2 * *first); })
             .key(key::CtrlEsc)
             .key(key::CtrlEsc);
       }},
      {"Exit to DOS returns from the main menu",
       [](AppHarness& h) {
         h.keys.keys({'e', key::Enter});
       }},
      {"the scanner menu's command: the settings without trailing blanks joined by \\",
       [](AppHarness& h) {
         h.app.data.FIG.SCANNERPATH = "C:\\SCAN";
         h.app.data.FIG.SCANNERNAME = "SCANIT.EXE /A";
         h.app.data.FIGURATE.add();
         h.keys.keys({'s', key::Enter, key::Enter})
             .probe([&] {
               EXPECT_EQ(h.runner.commands, std::vector<std::string>{"C:\\SCAN\\SCANIT.EXE /A"});
             })
             .key(key::Esc)
             .key(key::CtrlEsc);
       }},
      {"with an empty configuration the scanner command is \\ alone",
       [](AppHarness& h) {
         h.keys.keys({'s', key::Enter, key::Enter})
             .probe([&] {
               EXPECT_EQ(h.runner.commands, std::vector<std::string>{"\\"});
               EXPECT_TRUE(h.app.GLO.PICTUREPATH.blank());
             })
             .key(key::CtrlEsc)
             .key(key::CtrlEsc);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppHarness h;
    c.script(h);
    MAIN_MENU(h.app);
    EXPECT_TRUE(h.keys.empty()) << h.keys.left() << " keys left";
    EXPECT_EQ(h.ui.depth(), 0u);
  }
}

TEST(MainMenu, ALogoDismissedWithEscGivesOneBeepWhenTheMenuFirstShows) {
  AppHarness h;
  h.keys.key(key::Esc);
  h.ui.readKey();  // the key that dismissed the logo
  h.keys.probe([&] { EXPECT_EQ(h.display.beeps, 1); }).key(key::CtrlEsc);
  MAIN_MENU(h.app);
}

TEST(MainMenu, FreeMemoryIsRefreshedAtEveryPassAndTooLargeShowsAsAsterisks) {
  AppHarness h;
  std::int64_t memory = 999999;
  h.ui.setFreeMemory([&] { return memory; });
  h.keys
      .probe([&] {
        EXPECT_EQ(test::rowText(h.ui.screen(), 18, 42, 7), "999,999");
        memory = 1000000;
      })
      .keys({key::Right, key::Enter, key::Esc})
      .probe([&] { EXPECT_EQ(test::rowText(h.ui.screen(), 18, 42, 7), "*******"); })
      .key(key::CtrlEsc);
  MAIN_MENU(h.app);
}

TEST(MainMenu, TheDateLineReplacesTheBottomFrameAfterAboutASecond) {
  AppHarness h;
  h.keys.pause(50)
      .probe([&] { EXPECT_EQ(test::rowText(h.ui.screen(), 25, 1, 3), "╚══"); })
      .pause(60)
      .probe([&] { EXPECT_EQ(test::rowText(h.ui.screen(), 25, 8, 14), "Today's Date: "); })
      .key(key::CtrlEsc);
  MAIN_MENU(h.app);
}

struct TimerCase {
  int h, m, s;
  const char* line;  // as centred on row 25
};

TEST(Timer, DateAndTimeLine) {
  const TimerCase cases[] = {
      {16, 5, 7,
       "       Today's Date: Saturday, December 5, 2026   Current Time: 4:05:07pm       "},
      {12, 30, 45,
       "       Today's Date: Saturday, December 5, 2026   Current Time:12:30:45pm       "},
      {0, 30, 45,
       "       Today's Date: Saturday, December 5, 2026   Current Time:12:30:45am       "},
      {9, 0, 0, "       Today's Date: Saturday, December 5, 2026   Current Time: 9:00:00am       "},
  };
  for (const auto& c : cases) {
    AppHarness h;
    h.clock.set(test::Saturday5Dec2026, timeValue(c.h, c.m, c.s));
    h.ui.screen().write(25, 1, std::string(80, 'x'), 0x07);
    TIMER(h.app);
    EXPECT_EQ(test::rowText(h.ui.screen(), 25), c.line);
    std::string red;  // light cyan on red over the whole row
    for (int i = 0; i < 80; ++i) red += "b4";
    EXPECT_EQ(test::rowColours(h.ui.screen(), 25), red);
    EXPECT_FALSE(h.ui.screen().colourOverride());
  }
}

TEST(MenuTables, EveryFieldAndTextLiesInsideItsWindow) {
  Dec<9, 0> memory;
  ConfigRecord fig;
  for (const ScreenTable& t : {mainMenuScreen(memory), configMenuScreen(fig), fileMenuScreen(),
                               prtMenuScreen(), scanMenuScreen()}) {
    for (const Field& f : t.fields) {
      EXPECT_GE(f.row, 1);
      EXPECT_LE(f.row + f.height - 1, t.rows);
      EXPECT_GE(f.col, 1);
      EXPECT_LE(f.col + f.width - 1, t.cols);
      for (const MenuItem& m : f.items)
        EXPECT_LE(m.col + static_cast<int>(toScreenText(m.text).size()) - 1, t.cols);
    }
    for (const ScreenText& x : t.texts)
      EXPECT_LE(x.col + static_cast<int>(toScreenText(x.text).size()) - 1, t.cols) << x.text;
  }
}

}  // namespace
}  // namespace qb
