// The card browse, the card form and the full display: key scripts over small card files, and
// each screen cell for cell against expected screens written from its layout tables.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>

#include "cards/card_table.h"
#include "cards/card_upd.h"
#include "cards/full_form.h"
#include "services/base/format.h"
#include "support/app_harness.h"

namespace qb {
namespace {

using test::AppHarness;
using Names = std::vector<std::string>;

// The last names on the six list rows (blank rows as ""), and the row the bar is on (0: none).
Names page(const TextScreen& s) {
  // A blank screen row trims to "", the same value firstOf pads with, so a short page compares
  // equal to its expected list.
  Names r;
  for (int row = 8; row <= 13; ++row) r.push_back(trim(test::rowText(s, row, 21, 20)));
  return r;
}
int bar(const TextScreen& s) {
  // The bar is recognised by colour alone: the first list row whose cell in column 4 is blue on
  // light gray. Screen row 8 counts as 1 and row 13 as 6, so a change to the bar's colours makes
  // this return 0.
  for (int row = 8; row <= 13; ++row)
    if (s.at(row, 4).colour == colour::of(colour::Blue, colour::LightGray)) return row - 7;
  return 0;
}

// Page and bar go into one string so that a single comparison covers both and a failure prints the
// whole state. Three cards with the bar on row 1 give "CardA CardB CardC - - - bar 1"; the dash
// keeps blank rows countable.
std::string describe(const Names& n, int b) {
  std::ostringstream o;
  for (const auto& x : n) o << (x.empty() ? "-" : x) << " ";
  o << "bar " << b;
  return o.str();
}

// Cards whose last names sort in the order given.
void addNamed(AppHarness& h, const Names& names) {
  // The cards are added in list order, with no first name and one common year, so the last name is
  // what tells them apart.
  for (const auto& n : names) h.addCard(n, "", 1990);
}

// letters(3) is CardA, CardB, CardC. The suffix is a single character counted up from 'A', so n
// above 26 would run past 'Z'.
Names letters(int n) {
  Names r;
  for (int i = 0; i < n; ++i) r.push_back(std::string("Card") + static_cast<char>('A' + i));
  return r;
}

// Keys to play, then the page and bar row expected once the table has taken them.
struct Step {
  std::vector<KeyCode> keys;
  Names page;
  int bar;
};

// The steps of a case run in one session of the table, so each starts from the page and bar the
// step before it left.
struct BrowseCase {
  const char* what;
  Names cards;
  std::vector<Step> steps;
};

// The expected page that starts at index from, counted from 0. With ten cards firstOf(ten, 4, 6)
// is CardE to CardJ; with three cards firstOf(three, 0, 6) is the three names and three blanks.
// from must not exceed the size of the list, because only the end of the range is clamped.
Names firstOf(const Names& all, int from, int n) {
  Names r(all.begin() + from, all.begin() + std::min<int>(from + n, static_cast<int>(all.size())));
  while (r.size() < 6) r.push_back("");
  return r;
}

// Expected pages follow from keeping six rows filled where the file allows it. With ten cards,
// PgDn from CardA-CardF finds only four more, so the page becomes CardE-CardJ with the bar still
// on its row; a second PgDn cannot turn the page and moves the bar to row 6 instead.
TEST(CardTable, PagingAndScrolling) {
  // Fewer cards than the six rows, exactly six, and more than one page but less than two: the
  // three sizes at which paging behaves differently.
  const Names three = letters(3), six = letters(6), ten = letters(10);
  const BrowseCase cases[] = {
      {"three cards: the rows below them are blank, paging only moves the bar",
       three,
       {{{}, firstOf(three, 0, 6), 1},
        {{key::PgDn}, firstOf(three, 0, 6), 3},
        {{key::PgUp}, firstOf(three, 0, 6), 1},
        {{key::CtrlPgDn}, firstOf(three, 0, 6), 3},
        {{key::CtrlPgUp}, firstOf(three, 0, 6), 1},
        {{key::Up}, firstOf(three, 0, 6), 1},
        // Down on row 3 runs over the blank rows and ends on row 6; nothing is read, and the
        // bar comes back on row 1.
        {{key::Down, key::Down, key::Down}, firstOf(three, 0, 6), 1}}},
      {"exactly six cards: every paging key leaves the same six",
       six,
       {{{key::PgDn}, six, 6},
        {{key::PgUp}, six, 1},
        {{key::CtrlPgDn}, six, 6},
        {{key::CtrlPgUp}, six, 1},
        {{key::End, key::Down}, six, 6},
        {{key::Home, key::Up}, six, 1}}},
      {"ten cards: PgDn from the first page shows the last six",
       ten,
       {{{key::PgDn}, firstOf(ten, 4, 6), 1},
        {{key::PgDn}, firstOf(ten, 4, 6), 6},
        {{key::PgUp}, firstOf(ten, 0, 6), 6},
        {{key::CtrlPgDn}, firstOf(ten, 4, 6), 6},
        {{key::CtrlPgUp}, firstOf(ten, 0, 6), 1}}},
      {"ten cards: one-row scrolls at both ends",
       ten,
       {{{key::End, key::Down}, firstOf(ten, 1, 6), 6},
        {{key::Down, key::Down, key::Down}, firstOf(ten, 4, 6), 6},
        {{key::Down}, firstOf(ten, 4, 6), 6},  // the last card is on the bottom row already
        {{key::Home, key::Up}, firstOf(ten, 3, 6), 1},
        {{key::Up, key::Up, key::Up}, firstOf(ten, 0, 6), 1},
        {{key::Up}, firstOf(ten, 0, 6), 1}}},  // the first card is on the top row already
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new harness per case gives each its own card file, screen and key script.
    AppHarness h;
    addNamed(h, c.cards);
    for (const Step& s : c.steps) {
      // Keys and probes are queued before the table runs. A probe takes its turn in the queue, so
      // it sees the screen as the keys before it left it.
      for (KeyCode k : s.keys) h.keys.key(k);
      // The step is captured by reference, which holds because cases outlives the CARD_TABLE call
      // that runs the probe.
      h.keys.probe([&h, &s] {
        EXPECT_EQ(describe(page(h.ui.screen()), bar(h.ui.screen())), describe(s.page, s.bar));
      });
    }
    h.keys.key(key::Esc);
    CARD_TABLE(h.app);
    // An empty queue proves that the probes ran too; without this check a table that returned
    // early would pass with its expectations never tested.
    EXPECT_TRUE(h.keys.empty());
  }
}

// Twelve names, so the last page starts at index 6 with Gray. The lower-case "jones" stands
// between Hill and King, which holds only under an order that ignores case; plain character order
// would put it last.
const Names Players = {"Adams", "Baker", "Clark", "Davis", "Evans", "Fox",
                       "Gray",  "Hill",  "jones", "King",  "Smith", "Smythe"};

// The script receives the harness as well as the keys because its probes read the screen through
// it.
struct LocatorCase {
  const char* what;
  std::function<void(test::ScriptedKeys&, AppHarness&)> script;
};

TEST(CardTable, SearchName) {
  // Builds a probe for the page starting at Players[top], the bar on row b and the text in the
  // search field. The arguments are copied into the probe, as it runs long after this call has
  // returned; the harness stays a reference.
  auto at = [](AppHarness& h, int top, int b, const char* locator) {
    return [&h, top, b, locator] {
      EXPECT_EQ(describe(page(h.ui.screen()), bar(h.ui.screen())),
                describe(firstOf(Players, top, 6), b));
      // The field is compared at its full width of 20, so a letter left behind after Backspace or
      // a clear would fail the test.
      EXPECT_EQ(test::rowText(h.ui.screen(), 15, 38, 20), formatText(pic::text(20), locator));
    };
  };
  const LocatorCase cases[] = {
      {"typing slowly repositions after each letter",
       [&](auto& k, AppHarness& h) {
         // The probe between the letters is what makes the typing slow: the table handles "d"
         // before "a" arrives. Davis has index 3 and at least six cards from there on, so it heads
         // the page on row 1.
         k.type("d").probe(at(h, 3, 1, "d")).type("a").probe(at(h, 3, 1, "da"));
       }},
      {"a name among the last five shows the last page with it highlighted",
       [&](auto& k, AppHarness& h) { k.type("SM").probe(at(h, 6, 5, "SM")); }},
      {"fast typing repositions once, after its last key: S then Backspace never moves",
       [&](auto& k, AppHarness& h) { k.type("s").key(key::Backspace).probe(at(h, 0, 1, "")); }},
      {"typed slowly, the same keys move and stay",
       [&](auto& k, AppHarness& h) {
         // After "s" the last page shows with Smith, index 10, on row 5 (10 - 6 + 1). Backspace
         // then empties the field but does not search again, so page and bar stay.
         k.type("s").probe(at(h, 6, 5, "s")).key(key::Backspace).probe(at(h, 6, 5, ""));
       }},
      {"case does not matter: J finds jones",
       [&](auto& k, AppHarness& h) { k.type("J").probe(at(h, 6, 3, "J")); }},
      {"a name beyond the last card shows the last page, the last card highlighted",
       [&](auto& k, AppHarness& h) { k.type("ZZ").probe(at(h, 6, 6, "ZZ")); }},
      {"a 21st character is ignored",
       [&](auto& k, AppHarness& h) {
         // The 21st letter, U, is dropped. No name begins with the other twenty, and the first
         // name after them in order is Adams, at index 0.
         k.type("ABCDEFGHIJKLMNOPQRSTU").probe(at(h, 0, 1, "ABCDEFGHIJKLMNOPQRST"));
       }},
      {"Backspace on an empty locator does nothing",
       [&](auto& k, AppHarness& h) { k.key(key::Backspace).probe(at(h, 0, 1, "")); }},
      {"a command key clears the search name first",
       [&](auto& k, AppHarness& h) {
         // Gray is index 6 with exactly six cards left, so it lands on row 1. PgUp then clears the
         // field and still does its own work, going back to the first page.
         k.type("g").probe(at(h, 6, 1, "g")).key(key::PgUp).probe(at(h, 0, 1, ""));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppHarness h;
    addNamed(h, Players);
    c.script(h.keys, h);
    h.keys.key(key::Esc);
    CARD_TABLE(h.app);
    EXPECT_TRUE(h.keys.empty());
  }
}

// Adams is added last but sorts first, so the seven Smiths hold positions 2 to 8. End and two
// Downs scroll the page until Al is off the top; the search has to bring Al back to the first row.
TEST(CardTable, TheSearchIsByLastNameWhateverTheBufferHeld) {
  // After a one-row scroll the buffer holds the card just shown; the search must still find the
  // first card of the typed name, not one after it.
  AppHarness h;
  for (const char* first : {"Al", "Bob", "Cy", "Don", "Ed", "Fred", "Gus"})
    h.addCard("Smith", first, 1990);
  h.addCard("Adams", "Zed", 1990);
  h.keys.keys({key::End, key::Down, key::Down})
      .type("SMITH")
      .probe([&] { EXPECT_EQ(trim(test::rowText(h.ui.screen(), 8, 5, 15)), "Al"); })
      .key(key::Esc);
  CARD_TABLE(h.app);
}

// With no cards to list, the table goes straight to the form in add mode. Depth 2 is the table's
// window with the form's over it, and depth 0 afterwards shows that one Esc closed both.
TEST(CardTable, AnEmptyFileOpensTheFormAndLeavingItReturns) {
  AppHarness h;
  h.keys
      .probe([&] {
        EXPECT_EQ(h.ui.depth(), 2u);
        std::string all;
        // The screen's lines are run together so that the message is found on whichever row it
        // stands.
        for (auto& l : test::screenText(h.ui.screen())) all += l;
        EXPECT_NE(all.find("Record will be Added"), std::string::npos);
      })
      .key(key::Esc);
  CARD_TABLE(h.app);
  EXPECT_EQ(h.ui.depth(), 0u);
  EXPECT_EQ(h.app.data.CARDS.records(), 0);
}

// One continuous session: each part relies on the page, bar and cards left by the one before, so a
// key inserted in the middle shifts the expectations after it.
TEST(CardTable, AddChangeViewAndDelete) {
  AppHarness h;
  addNamed(h, letters(10));
  // The expected names are taken and captured by value, because callers pass temporaries from
  // firstOf that are gone before the probe runs.
  auto shows = [&h](int top, int b, Names expected) {
    return [&h, top, b, expected] {
      (void)top;
      EXPECT_EQ(describe(page(h.ui.screen()), bar(h.ui.screen())), describe(expected, b));
    };
  };
  Names all = letters(10);
  // Add "CardBB": it is shown on the top row, highlighted.
  h.keys.key(key::Ins).type("CardBB").key(key::CtrlEnter);
  // CardBB sorts to index 2 with nine cards from there on, enough to fill the page below it.
  Names withBB = {"CardA", "CardB", "CardBB", "CardC", "CardD", "CardE",
                  "CardF", "CardG", "CardH",  "CardI", "CardJ"};
  h.keys.probe(shows(0, 1, firstOf(withBB, 2, 6)));
  // Change the highlighted card to "CardZ": the last five, so the last page with it highlighted.
  h.keys.key(key::Enter).key(key::CtrlHome).type("CardZ").key(key::CtrlEnter);
  // The change renames CardBB, so it leaves index 2 and comes back as CardZ at index 10. The last
  // page runs from index 5 to 10, which puts it on row 6.
  Names withZ = {"CardA", "CardB", "CardC", "CardD", "CardE", "CardF",
                 "CardG", "CardH", "CardI", "CardJ", "CardZ"};
  h.keys.probe(shows(0, 6, firstOf(withZ, 5, 6)));
  // View the first card of the page with F2: it comes back on the top row, highlighted.
  h.keys.key(key::Home).key(key::PgUp).key(key::Down).key(key::F2).key(key::Enter);
  // PgUp from the last page leads to CardA-CardF and Down puts the bar on CardB, so CardB is the
  // card F2 shows and the one heading the page afterwards.
  h.keys.probe(shows(0, 1, firstOf(withZ, 1, 6)));
  // Delete the card on row 3: the top card and the bar's row stay.
  h.keys.keys({key::Down, key::Down, key::Del})
      .probe([&] {
        std::string all;
        for (auto& l : test::screenText(h.ui.screen())) all += l;
        EXPECT_NE(all.find("Press Enter to Delete"), std::string::npos);
      })
      .key(key::Enter);
  // From CardB at the top, two Downs reach CardD, the card deleted. CardE moves up into row 3,
  // under the unmoved bar.
  Names afterDelete = {"CardA", "CardB", "CardC", "CardE", "CardF",
                       "CardG", "CardH", "CardI", "CardJ", "CardZ"};
  h.keys.probe(shows(0, 3, firstOf(afterDelete, 1, 6)));
  // Esc at a delete confirmation keeps the card.
  h.keys.keys({key::Del, key::Esc}).probe(shows(0, 3, firstOf(afterDelete, 1, 6)));
  h.keys.key(key::Esc);
  CARD_TABLE(h.app);
  EXPECT_TRUE(h.keys.empty());
  // Ten cards, one added and one deleted; the change and the abandoned delete leave the count
  // alone.
  EXPECT_EQ(h.app.data.CARDS.records(), 10);
}

TEST(CardTable, DeletingTheOnlyCardLeadsToTheEmptyFilePrompt) {
  AppHarness h;
  h.addCard("Only");
  // Enter confirms the delete, after which the table finds the file empty and offers the add form,
  // as it does when started on an empty file.
  h.keys.keys({key::Del, key::Enter})
      .probe([&] {
        EXPECT_EQ(h.app.data.CARDS.records(), 0);
        EXPECT_EQ(h.ui.depth(), 2u);  // the form again, to add a first card
      })
      .key(key::Esc);
  CARD_TABLE(h.app);
  EXPECT_EQ(h.ui.depth(), 0u);
}

TEST(CardTable, DeletingNearTheEndShowsTheLastSix) {
  AppHarness h;
  addNamed(h, letters(7));
  // The page shows cards 2-7 after PgDn; deleting card 7 leaves fewer than six from the top card.
  h.keys.keys({key::PgDn, key::End, key::Del, key::Enter})
      .probe([&] {
        // With CardG gone only five cards are left from CardB on, so the page starts at CardA
        // instead. The bar keeps row 6, now on CardF.
        EXPECT_EQ(describe(page(h.ui.screen()), bar(h.ui.screen())),
                  describe(firstOf(letters(6), 0, 6), 6));
      })
      .key(key::Esc);
  CARD_TABLE(h.app);
}

// ---- The card form ----

struct FormCase {
  const char* what;
  std::int16_t request;
  std::function<void(test::ScriptedKeys&)> keys;
  // request::Done when the card was written; otherwise the request comes back as it was passed in,
  // which tells a caller that nothing was saved.
  std::int16_t requestAfter;
  // Looks at the file afterwards, so a case does not rest on the returned request alone.
  std::function<void(AppHarness&)> check;
};

TEST(CardUpd, Modes) {
  const FormCase cases[] = {
      {"Ctrl-Enter on LASTNAME adds a card with only the last name", request::Add,
       [](auto& k) { k.type("Mays").key(key::CtrlEnter); }, request::Done,
       [](AppHarness& h) {
         EXPECT_EQ(h.app.data.CARDS.records(), 1);
         // Reads the card back into the buffer, so the checks see what was stored and not what the
         // form left there.
         h.app.data.CARDS.get(1);
         EXPECT_EQ(h.app.data.CAR.LASTNAME.clip(), "Mays");
         EXPECT_TRUE(h.app.data.CAR.FIRSTNAME.blank());
         EXPECT_EQ(h.app.data.CAR.YEAR.whole(), 0);
       }},
      {"Esc on FIRSTNAME goes back to LASTNAME, a second Esc leaves without writing", request::Add,
       [](auto& k) { k.type("Mays").key(key::Enter).key(key::Esc).key(key::Esc); }, request::Add,
       [](AppHarness& h) { EXPECT_EQ(h.app.data.CARDS.records(), 0); }},
      {"every field typed, completing the notes writes the card; leading blanks go", request::Add,
       [](auto& k) {
         // The keys follow the form's field order from last name to notes, with Enter moving on.
         // Prices are typed as bare digits: "001250" reads back as the whole number 1250.
         k.type("  Mays")
             .key(key::Enter)
             .type("Willie")
             .key(key::Enter)
             .type("Bowman")
             .key(key::Enter)
             .type("261")
             .key(key::Enter)
             .type("1951")
             .key(key::Enter)
             .type("001250")
             .key(key::Enter)
             .type("150000")
             .key(key::Enter)
             .type("MAYS.PCX")
             .key(key::Enter)
             .type("Rookie card")
             .keys({key::Enter, key::Enter, key::Enter, key::Enter});
       },
       request::Done,
       [](AppHarness& h) {
         h.app.data.CARDS.get(1);
         const CardRecord& c = h.app.data.CAR;
         EXPECT_EQ(c.LASTNAME.clip(), "Mays");
         EXPECT_EQ(c.COMPANY.clip(), "Bowman");
         EXPECT_EQ(c.YEAR.whole(), 1951);
         EXPECT_EQ(c.PRICE.whole(), 1250);
         EXPECT_EQ(c.VALUE.whole(), 150000);
         EXPECT_EQ(c.SCANIMAGE.clip(), "MAYS.PCX");
         EXPECT_EQ(trim(c.NOTELINES(1)), "Rookie card");
       }},
      {"Ctrl-Esc leaves at once without writing", request::Add,
       [](auto& k) { k.type("Mays").key(key::CtrlEsc); }, request::Add,
       [](AppHarness& h) { EXPECT_EQ(h.app.data.CARDS.records(), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppHarness h;
    c.keys(h.keys);
    // An add starts from whatever the record buffer holds, so it is cleared first; the form takes
    // its mode from GLO.REQUEST.
    h.app.data.CARDS.clear();
    h.app.GLO.REQUEST = c.request;
    CARD_UPD(h.app);
    EXPECT_EQ(h.app.GLO.REQUEST, c.requestAfter);
    EXPECT_TRUE(h.keys.empty());
    c.check(h);
  }
}

// The form works on the card in the buffer, hence set and next before the call. The two refused
// keys are queued back to back and one beep is expected for the pair, not two.
TEST(CardUpd, DeleteAsksForEnterAndOtherKeysBeep) {
  for (KeyCode confirm : {key::Enter, key::CtrlEnter, key::Esc}) {
    AppHarness h;
    h.addCard("Mays");
    h.app.data.CARDS.set();
    h.app.data.CARDS.next();
    h.keys.key('x').key(key::Up).probe([&] { EXPECT_EQ(h.display.beeps, 1); }).key(confirm);
    h.app.GLO.REQUEST = request::Delete;
    CARD_UPD(h.app);
    // Enter and Ctrl-Enter both confirm. Esc keeps the card and leaves the request at Delete.
    bool deleted = confirm != key::Esc;
    EXPECT_EQ(h.app.data.CARDS.records(), deleted ? 0 : 1) << confirm;
    EXPECT_EQ(h.app.GLO.REQUEST, deleted ? request::Done : request::Delete);
  }
}

TEST(CardUpd, AFailedWriteIsReportedAndNotTakenAsDone) {
  AppHarness h;
  h.app.data.CARDS.close();  // every write now fails: the file is not open
  // The stop message waits for Enter, and after it the form returns without further keys. The
  // request must still be Add, or the caller would take the lost card for a saved one.
  h.keys.type("Mays")
      .key(key::CtrlEnter)
      .probe([&] { EXPECT_EQ(test::rowText(h.ui.screen(), 11, 35, 12), "Program Stop"); })
      .key(key::Enter);
  h.app.GLO.REQUEST = request::Add;
  CARD_UPD(h.app);
  EXPECT_EQ(h.app.GLO.REQUEST, request::Add);
}

// ---- Whole screens ----

// The expected screens, written from the screens' layout tables:
// tests/fixtures/screens/{card_table,card_form,full_form}.screen.

void addThree(AppHarness& h) {
  h.addCard("Aaron", "Hank", 1954, "Topps");
  CardRecord& c = h.app.data.CAR;
  // addCard takes only some of the fields, so the first card is read back into the buffer,
  // completed there and rewritten with put.
  h.app.data.CARDS.set();
  h.app.data.CARDS.next();
  c.NUMBER = "250";
  c.PRICE = 1250;
  c.VALUE = 150000;
  c.SCANIMAGE = "AARON.PCX";
  // The first piece is exactly 30 characters long, so the word is cut after "creas" and the text
  // from character 31 on starts with a blank.
  c.NOTES = std::string("Rookie year card, slight creas") + " on the upper left corner";
  h.app.data.CARDS.put();
  h.addCard("Banks", "Ernie", 1955, "Bowman");
  h.addCard("Clemente", "Roberto", 0, "Topps");
  h.app.data.CARDS.get(3);
  // The letter changes after character 30, so notes broken at another place would show A and B
  // mixed on one line.
  h.app.data.CAR.NOTES = std::string(30, 'A') + std::string(15, 'B');
  h.app.data.CARDS.put();
}

// compareScreen gives an empty string when the screens agree. Enter opens the form on Aaron, where
// the bar starts; after Esc two Downs take it to Clemente, whose year is 0 and whose notes run
// past 30 characters, for the full display.
TEST(CardScreens, CellForCell) {
  AppHarness h;
  addThree(h);
  h.keys
      .probe([&] {
        EXPECT_EQ(test::compareScreen(h.ui.screen(), test::loadScreen("card_table")), "");
      })
      .key(key::Enter)
      .probe(
          [&] { EXPECT_EQ(test::compareScreen(h.ui.screen(), test::loadScreen("card_form")), ""); })
      .keys({key::Esc, key::Down, key::Down, key::F2})
      .probe(
          [&] { EXPECT_EQ(test::compareScreen(h.ui.screen(), test::loadScreen("full_form")), ""); })
      .key(key::Enter)
      .key(key::Esc);
  CARD_TABLE(h.app);
  EXPECT_TRUE(h.keys.empty());
}

TEST(FullForm, KeysThatLeaveAndKeysThatBeep) {
  struct Case {
    std::vector<KeyCode> keys;
    int beeps;
    std::int16_t request;
  };
  // Enter and Ctrl-Enter set the request to 0, while Esc and Ctrl-Esc leave it alone. The 7 put
  // there beforehand makes the difference visible.
  const Case cases[] = {{{key::Enter}, 0, 0},
                        {{key::CtrlEnter}, 0, 0},
                        {{key::Esc}, 0, 7},
                        {{key::CtrlEsc}, 0, 7},
                        {{'a', key::Up, key::Enter}, 1, 0}};
  for (const auto& c : cases) {
    AppHarness h;
    for (KeyCode k : c.keys) h.keys.key(k);
    h.app.GLO.REQUEST = 7;
    FULL_FORM(h.app);
    EXPECT_TRUE(h.keys.empty());
    EXPECT_EQ(h.display.beeps, c.beeps);
    EXPECT_EQ(h.app.GLO.REQUEST, c.request);
  }
}

// Checks the layout tables as data, with no keys and no screen drawn. The variables come first
// because the tables are built over references to them and must not outlive them.
TEST(CardTables, EveryFieldAndTextLiesInsideItsWindow) {
  CardRecord car;
  Globals glo;
  Str<20> locator;
  Str<30> blank;
  int row = 1;
  for (const ScreenTable& t :
       {cardTableScreen(car, row, locator), cardUpdScreen(car, glo), fullFormScreen(car, blank)}) {
    for (const Field& f : t.fields) {
      // Positions count from 1, so the last row used is row + height - 1: a field on row 8 with
      // height 6 ends on row 13.
      EXPECT_LE(f.row + f.height - 1, t.rows);
      // A field of width 0 is still counted as taking up one column.
      EXPECT_LE(f.col + std::max(f.width, 1) - 1, t.cols);
    }
    // The length is measured after conversion to screen text, since the cells drawn are what must
    // fit and not the characters in the source.
    for (const ScreenText& x : t.texts)
      EXPECT_LE(x.col + static_cast<int>(toScreenText(x.text).size()) - 1, t.cols) << x.text;
    for (const ShownVar& v : t.shown) EXPECT_LE(v.col + v.picture.width - 1, t.cols);
  }
}

}  // namespace
}  // namespace qb
