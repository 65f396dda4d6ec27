// CARD_TABLE: the program's central screen. Six rows of cards in the order of NAME_KEY with a
// highlight bar, a "Search Name:" locator, and the commands that add, change, delete and view.
#include "cards/card_table.h"

#include <algorithm>

#include "cards/browse.h"
#include "cards/card_upd.h"
#include "cards/full_form.h"
#include "scan/show_picture.h"

namespace qb {

namespace {

using namespace colour;
constexpr Colour Screen = of(Black, Cyan);
constexpr Colour Box = of(Yellow, Blue);
constexpr Colour Rows = of(White, Blue);
constexpr Colour Search = of(LightCyan, Blue);
constexpr Colour Commands = of(Red, Cyan);
constexpr Colour Shadow = of(Black, Black);
constexpr int LocatorRow = 15, LocatorCol = 38, LocatorWidth = 20;

class CardTable : Procedure {
 public:
  using Procedure::Procedure;

  void run() {
    savedRequest = GLO.REQUEST;
    Window w(ui, cardTableScreen(CAR, highlight, locatorText));
    ui.hideCursor();
    if (app.TIMER) ui.setIdle(app.TIMER, 18);
    Browse b(CARDS, app.errors, w, 1, highlight);
    b.highlight = 1;
    CARDS.set();
    b.pageFill();
    // The list field is entered from its entry side: the cursor waits at the locator's start.
    ui.placeCursor(LocatorRow, LocatorCol);
    for (;;) {
      b.rowsInUse = std::min<std::int64_t>(CARDS.keyRecords(), b.pageSize);
      GLO.REQUEST = savedRequest;
      b.remembered = 0;
      if (CARDS.keyRecords() == 0) {  // an empty file asks for a first card at once
        CARDS.clear();
        GLO.REQUEST = request::Add;
        CARD_UPD(app);
        if (CARDS.keyRecords() == 0) return;
        CARDS.set();
        b.pageFill();
        b.highlight = 1;
        b.rowsInUse = 1;
      }
      ui.clearAlerts();
      for (KeyCode k : {key::CtrlEsc, key::CtrlEnter, key::F2, key::F3}) ui.alert(k);
      b.checkInvariant();
      w.accept();
      const KeyCode k = ui.keycode();
      if (k == key::F2 || k == key::F3) {
        b.readHighlighted();
        k == key::F2 ? FULL_FORM(app) : SHOW_SCAN(app);
        b.refind();
        b.pageFill();
        continue;
      }
      if (k == key::CtrlEsc) return;
      if (k == key::Esc) {  // the list field left backwards
        locatorText = "";
        ui.hideCursor();
        return;
      }
      if (k == key::ShiftTab || k == key::Left) {
        // The list field left backwards from its top row: the field editor comes to it again
        // from its entry side. A new search name starts at the locator's start; the old one
        // stays on the screen until the next key changes it.
        locatorLength = 0;
        ui.placeCursor(LocatorRow, LocatorCol);
        continue;
      }
      if (!locate(w, b, k)) continue;
      command(b, k);
    }
  }

 private:
  // The locator takes the key first. Returns false when the key typed into the search name and
  // more typing is already waiting, so that a burst of typing repositions once, after its last
  // key. A command key always runs, even when typing follows it at once (a form's first letters
  // typed ahead must not cancel the Ins or Enter that opens the form).
  bool locate(Window& w, Browse& b, KeyCode k) {
    const bool typing = (k >= 32 && k <= 254) || k == key::Backspace;
    if (k >= 32 && k <= 254) {
      if (locatorLength < LocatorWidth) {  // a 21st character is ignored
        locatorText =
            sub(locatorText.view(), 1, static_cast<int>(locatorLength)) + static_cast<char>(k);
        ++locatorLength;
      }
    } else if (k == key::Backspace) {
      if (locatorLength > 0) {
        --locatorLength;
        locatorText = sub(locatorText.view(), 1, static_cast<int>(locatorLength));
      }
    } else {
      locatorLength = 0;
      locatorText = "";
    }
    w.displayShown(1);
    ui.placeCursor(LocatorRow, LocatorCol + static_cast<int>(locatorLength));
    // The search is by the typed last name alone: the first card whose last name is not lower
    // than the text. (Keeping whatever first name and year the buffer held would land on
    // different cards for the same text and pass over cards of that name.)
    CAR.LASTNAME = locatorText.clip();
    CAR.FIRSTNAME = "";
    CAR.YEAR = 0;
    const KeyCode next = typing ? ui.keyWaiting() : 0;  // a command key need not look ahead
    if ((next >= 32 && next <= 254) || next == key::Backspace) return false;
    if (locatorLength > 0) b.locate();
    return true;
  }

  void command(Browse& b, KeyCode k) {
    switch (k) {
      case key::Ins:
        CARDS.clear();
        GLO.REQUEST = request::Add;
        CARD_UPD(app);
        if (GLO.REQUEST == request::Done) b.showWritten();
        break;
      case key::Enter:
      case key::CtrlEnter:
        b.readHighlighted();
        GLO.REQUEST = request::Change;
        CARD_UPD(app);
        if (GLO.REQUEST == request::Done) {
          b.showWritten();
        } else {
          b.backToLastRow();
        }
        break;
      case key::Del:
        b.readHighlighted();
        GLO.REQUEST = request::Delete;
        CARD_UPD(app);
        if (GLO.REQUEST == request::Done) {
          CARDS.skip(-b.highlight);  // from the deleted card's place: the same top card
          b.pageFill();
        } else {
          b.backToLastRow();
        }
        break;
      case key::Down:
        b.down();
        break;
      case key::PgDn:
        b.pageDown();
        break;
      case key::CtrlPgDn:
        b.lastPage();
        break;
      case key::Up:
        b.up();
        break;
      case key::PgUp:
        b.pageUp();
        break;
      case key::CtrlPgUp:
        b.firstPage();
        break;
      default:
        break;
    }
  }

  int highlight = 1;
  std::int16_t savedRequest = 0;
  Str<20> locatorText;
  std::int64_t locatorLength = 0;
};

}  // namespace

ScreenTable cardTableScreen(CardRecord& CAR, int& highlight, Str<20>& locator) {
  ScreenTable t{.top = 1, .left = 1, .colour = Screen, .help = "CARDHELP"};
  t.areas = {{1, 1, 25, 80, Screen},  {5, 3, 10, 75, Box},     {8, 4, 6, 73, Rows},
             {15, 17, 2, 47, Box},    {15, 18, 1, 45, Search}, {6, 78, 9, 1, Shadow},
             {15, 4, 1, 13, Shadow},  {15, 65, 1, 14, Shadow}, {15, 64, 2, 1, Shadow},
             {17, 18, 1, 47, Shadow}, {19, 2, 4, 78, Commands}};
  t.texts = {ui::hline(1, 1, 80, "╔═╗"), ui::hline(4, 1, 80, "╠═╣"), ui::hline(23, 1, 80, "╠═╣"),
             ui::hline(25, 1, 80, "╚═╝")};
  ui::add(t.texts, ui::sides(2, 3, 1, 80, "║"));
  ui::add(t.texts, ui::sides(5, 22, 1, 80, "║"));
  ui::add(t.texts, ui::sides({24}, 1, 80, "║"));
  t.texts.push_back({2, 30, "Quellbase File Display"});
  t.texts.push_back(ui::hline(5, 3, 75, "╓─╖"));
  t.texts.push_back(ui::hline(7, 3, 75, "╟─╢"));
  ui::add(t.texts, ui::sides({6, 8, 9, 10, 11, 12, 13}, 3, 77, "║"));
  ScreenText bottom = ui::hline(14, 3, 75, "╙─╜");
  t.texts.push_back(bottom);
  t.texts.push_back({14, 17, "╥"});
  t.texts.push_back({14, 63, "╥"});
  t.texts.push_back({15, 17, "║"});
  t.texts.push_back({15, 63, "║"});
  t.texts.push_back(ui::hline(16, 17, 47, "╙─╜"));
  t.texts.insert(t.texts.end(), {{6, 8, "First Name"},
                                 {6, 26, "Last Name"},
                                 {6, 54, "Card Company"},
                                 {6, 72, "Year"},
                                 {15, 24, "Search Name:"},
                                 {20, 13, "<Ins> Adds"},
                                 {20, 33, "<Enter> Edits"},
                                 {20, 56, "<Del> Deletes"},
                                 {22, 15, "<F2> Full Display"},
                                 {22, 42, "<F3> Display Scanned Card"},
                                 {24, 19, "<F1> Help"},
                                 {24, 52, "<ESC> Exits"}});
  t.shown = {{LocatorRow, LocatorCol, ui::var(locator), pic::text(LocatorWidth)}};
  t.fields = {ui::list(8, 4, 6, 73, &highlight,
                       {{5, ui::var(CAR.FIRSTNAME), pic::text(15)},
                        {21, ui::var(CAR.LASTNAME), pic::text(20)},
                        {50, ui::var(CAR.COMPANY), pic::text(20)},
                        {72, ui::var(CAR.YEAR), pic::year}})};
  return t;
}

void CARD_TABLE(App& app) {
  CardTable(app).run();
}

}  // namespace qb
