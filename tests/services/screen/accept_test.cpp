// The field editor: accept over small screen tables driven by scripted keys and clicks, checking
// what accept returns, the variables it stores and the cells it shows.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>

#include "services/base/mouse.h"
#include "services/base/paste.h"
#include "support/harness.h"

namespace qb {
namespace {

using test::Harness;
using test::ScriptEnded;
using Returns = std::vector<std::pair<int, KeyCode>>;

constexpr Colour Green = colour::of(colour::Black, colour::Green);

// Runs accept until the script ends, Esc reaches field 1, or `stopAt` completes.
Returns run(Window& w, Ui& ui, int stopAt = 0) {
  Returns r;
  try {
    for (;;) {
      w.accept();
      r.emplace_back(w.field(), ui.keycode());
      if ((w.field() == 1 && ui.keycode() == key::Esc) || w.field() == stopAt) break;
    }
  } catch (const ScriptEnded&) {
  }
  return r;
}

// A form like the program's: a leave point, five entries, a write point.
struct Form {
  Str<20> last;
  Str<15> first;
  Dec<9, 2> price;
  Dec<5, 0> year;
  Str<20> path;

  ScreenTable table() {
    ScreenTable t{.rows = 12, .cols = 40, .top = 2, .left = 2, .colour = Green};
    t.areas = {{1, 1, 12, 40, Green}};
    t.fields = {
        ui::placeholder(1, 39),
        ui::entry(2, 10, ui::var(last), pic::text(20), {.leftJustify = true}),
        ui::entry(3, 10, ui::var(first), pic::text(15)),
        ui::entry(4, 10, ui::var(price), pic::money),
        ui::entry(5, 10, ui::var(year), pic::year),
        ui::entry(6, 10, ui::var(path), pic::text(20), {.upper = true, .leftJustify = true}),
        ui::placeholder(7, 39)};
    return t;
  }
};

struct FormCase {
  const char* what;
  std::function<void(Form&)> setup;
  std::function<void(test::ScriptedKeys&)> keys;
  Returns returns;
  std::function<void(Form&, Window&)> check;
};

constexpr KeyCode Enter = key::Enter, Esc = key::Esc, Up = key::Up;

TEST(Accept, FormEntries) {
  const FormCase cases[] = {
      {"Esc on the second entry goes back to the first; a second Esc reaches field 1",
       nullptr,
       [](auto& k) { k.type("Smith").key(Enter).key(Esc).key(Esc); },
       {{1, 0}, {2, Enter}, {1, Esc}},
       [](Form& f, Window&) { EXPECT_EQ(f.last.clip(), "Smith"); }},
      {"Up on the first entry reaches field 1, and the next accept is back on the entry",
       nullptr,
       [](auto& k) { k.key(Up).type("Jones").key(Enter); },
       {{1, 0}, {1, Up}, {2, Enter}},
       [](Form& f, Window&) { EXPECT_EQ(f.last.clip(), "Jones"); }},
      {"Up undoes the entry's changes as it goes back",
       [](Form& f) { f.last = "Smith"; },
       [](auto& k) { k.type("X").key(Up); },
       {{1, 0}, {1, Up}},
       [](Form& f, Window&) { EXPECT_EQ(f.last.clip(), "Smith"); }},
      {"the first Esc undoes the changes, the second goes back",
       [](Form& f) { f.last = "Smith"; },
       [](auto& k) { k.type("abc").key(Esc).key(Esc); },
       {{1, 0}, {1, Esc}},
       [](Form& f, Window& w) {
         EXPECT_EQ(f.last.clip(), "Smith");
         EXPECT_EQ(test::rowText(w.ui().screen(), 3, 11, 5), "Smith");
       }},
      {"money typed into the digit places is stored as one whole number",
       nullptr,
       [](auto& k) {
         k.keys({Enter, Enter}).type("001250").key(Enter);
       },
       {{1, 0}, {2, Enter}, {3, Enter}, {4, Enter}},
       [](Form& f, Window& w) {
         EXPECT_EQ(f.price.whole(), 1250);
         EXPECT_EQ(test::rowText(w.ui().screen(), 5, 11, 8), "$0012.50");
       }},
      {"letters are refused in a number; a year is typed from the left",
       nullptr,
       [](auto& k) {
         k.keys({Enter, Enter, Enter}).type("8x5").key(Enter);
       },
       {{1, 0}, {2, Enter}, {3, Enter}, {4, Enter}, {5, Enter}},
       [](Form& f, Window& w) {
         EXPECT_EQ(f.year.whole(), 85);
         EXPECT_EQ(test::rowText(w.ui().screen(), 6, 11, 4), "  85");
         EXPECT_EQ(static_cast<HeadlessDisplay&>(w.ui().display()).beeps, 1);
       }},
      {"leading blanks go when the entry completes; typed letters become upper case",
       nullptr,
       [](auto& k) {
         k.type("  Smith").key(Enter).keys({Enter, Enter, Enter}).type(" c:\\scan").key(Enter);
       },
       {{1, 0}, {2, Enter}, {3, Enter}, {4, Enter}, {5, Enter}, {6, Enter}, {7, Enter}},
       [](Form& f, Window&) {
         EXPECT_EQ(f.last.clip(), "Smith");
         EXPECT_EQ(f.path.view(), "C:\\SCAN             ");
       }},
      {"overwrite, then insert after Ins; Del closes up; Ctrl-End blanks the rest",
       [](Form& f) { f.last = "Smith"; },
       [](auto& k) {
         k.type("X")
             .key(key::Ins)
             .type("Y")
             .key(key::Ins)
             .key(key::End)
             .key(key::Left)
             .key(key::Del)
             .key(Enter);
       },
       {{1, 0}, {2, Enter}},
       [](Form& f, Window&) { EXPECT_EQ(f.last.clip(), "XYmit"); }},
      {"Ctrl-End blanks from the cursor, Ctrl-Home everything",
       [](Form& f) { f.first = "Johnny"; },
       [](auto& k) { k.key(Enter).key(key::Right).key(key::Right).key(key::CtrlEnd).key(Enter); },
       {{1, 0}, {2, Enter}, {3, Enter}},
       [](Form& f, Window&) { EXPECT_EQ(f.first.clip(), "Jo"); }},
      {"after the last field the next accept resumes on it",
       nullptr,
       [](auto& k) {
         k.keys({Enter, Enter, Enter, Enter, Enter});
       },
       {{1, 0}, {2, Enter}, {3, Enter}, {4, Enter}, {5, Enter}, {6, Enter}, {7, Enter}},
       [](Form&, Window& w) {
         w.accept();  // field 7 takes no input: it completes again at once
         EXPECT_EQ(w.field(), 7);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    Form f;
    if (c.setup) c.setup(f);
    c.keys(h.keys);
    Window w(h.ui, f.table());
    EXPECT_EQ(run(w, h.ui, 7), c.returns);
    EXPECT_TRUE(h.keys.empty()) << h.keys.left() << " keys were not used";
    c.check(f, w);
  }
}

TEST(Accept, AnAlertedKeyReturnsFromAnyFieldAndUpdateTakesTheScreen) {
  Harness h;
  Form f;
  h.keys.key(Enter).type("Mickey").key(key::CtrlEnter);
  Window w(h.ui, f.table());
  h.ui.clearAlerts();
  h.ui.alert(key::CtrlEnter);
  EXPECT_EQ(run(w, h.ui, 7), (Returns{{1, 0}, {2, Enter}, {3, key::CtrlEnter}}));
  EXPECT_TRUE(f.first.blank());  // not stored by the key itself
  w.update();
  EXPECT_EQ(f.first.clip(), "Mickey");
}

TEST(Accept, APlaceholderPassesAtOnceWithTheLastKeyReadAnywhere) {
  Harness h;
  h.keys.key(Esc);
  h.ui.readKey();  // e.g. the key that dismissed the logo
  Form f;
  Window w(h.ui, f.table());
  w.accept();
  EXPECT_EQ(w.field(), 1);
  EXPECT_EQ(h.ui.keycode(), Esc);
  EXPECT_TRUE(h.keys.empty());
}

TEST(Accept, BackwardMovesStopAtTheNearestVisitedField) {
  Harness h;
  Form f;
  h.keys.key(Esc);
  Window w(h.ui, f.table());
  w.accept();   // field 1
  w.select(5);  // fields 2 to 4 are never visited
  w.accept();   // Esc on field 5: back past 4, 3 and 2 to field 1
  EXPECT_EQ(w.field(), 1);
  EXPECT_EQ(h.ui.keycode(), Esc);
}

// A list of six rows over a fixed page of cards, as the browse shows them.
struct ListFixture {
  int highlight = 1;
  Str<10> name;
  ScreenTable table() {
    ScreenTable t{.top = 1, .left = 1, .colour = colour::of(colour::Black, colour::Cyan)};
    t.areas = {{1, 1, 25, 80, t.colour}, {8, 4, 6, 73, colour::of(colour::White, colour::Blue)}};
    t.texts = {{24, 52, "<ESC> Exits"}};
    t.fields = {ui::list(8, 4, 6, 73, &highlight, {{5, ui::var(name), pic::text(10)}})};
    return t;
  }
  void fill(Window& w, int rows) {
    for (int r = 1; r <= rows; ++r) {
      name = std::string("card ") + static_cast<char>('0' + r);
      w.showRow(1, r);
    }
  }
};

struct ListCase {
  const char* what;
  std::vector<KeyCode> keys;
  int completesOn;  // the highlight row stored
  KeyCode key;
  int beeps = 0;
};

TEST(Accept, ListBarOverThreeFilledRowsOfSix) {
  const ListCase cases[] = {
      {"Down on row 3 runs over the blank rows and ends on row 6",
       {key::Down, key::Down, key::Down},
       6,
       key::Down},
      {"Up on the top row ends the field", {Up}, 1, Up},
      {"Enter ends it on the bar's row", {key::Down, Enter}, 2, Enter},
      {"a character ends it", {key::Tab, 's'}, 2, 's'},
      {"End goes to the last filled row", {key::End, key::PgDn}, 3, key::PgDn},
      {"Home goes to the first", {key::End, key::Home, key::Del}, 1, key::Del},
      {"Esc goes back: field 1 is the list itself, which completes", {key::Down, Esc}, 2, Esc},
      {"Shift-Tab on the top row goes back", {key::ShiftTab}, 1, key::ShiftTab},
      {"other keys beep and leave the bar", {key::F(5), key::CtrlHome, Enter}, 1, Enter, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    ListFixture l;
    for (KeyCode k : c.keys) h.keys.key(k);
    Window w(h.ui, l.table());
    l.fill(w, 3);
    w.accept();
    EXPECT_EQ(w.field(), 1);
    EXPECT_EQ(l.highlight, c.completesOn);
    EXPECT_EQ(h.ui.keycode(), c.key);
    EXPECT_EQ(h.display.beeps, c.beeps);
    EXPECT_TRUE(h.keys.empty());
  }
}

TEST(Accept, ListBarComesBackOnTheFirstFilledRowAndOnlyWhileActive) {
  Harness h;
  ListFixture l;
  const Colour Bar = colour::of(colour::Blue, colour::LightGray),
               Row = colour::of(colour::White, colour::Blue);
  h.keys.keys({key::Down, key::Down, key::Down})
      .probe([&] {
        EXPECT_EQ(h.ui.screen().at(8, 4).colour, Bar);  // waiting again: the bar is back on row 1
        EXPECT_EQ(h.ui.screen().at(13, 76).colour, Row);
      })
      .key(Enter);
  Window w(h.ui, l.table());
  l.fill(w, 3);
  w.accept();
  EXPECT_EQ(l.highlight, 6);
  for (int r = 8; r <= 13; ++r) EXPECT_EQ(h.ui.screen().at(r, 4).colour, Row) << "no bar at rest";
  w.accept();
  EXPECT_EQ(l.highlight, 1);
  EXPECT_EQ(h.ui.keycode(), Enter);
}

// The main menu's bar: a placeholder and five items.
struct MenuFixture {
  ScreenTable table() {
    ScreenTable t{.top = 1, .left = 1, .colour = colour::of(colour::Yellow, colour::Blue)};
    t.areas = {{1, 1, 25, 80, t.colour}, {5, 2, 1, 78, colour::of(colour::Red, colour::Cyan)}};
    t.texts = {{24, 37, "<F1> Help"}};
    t.fields = {ui::placeholder(18, 49), ui::menu({{5, 4, "Configuration"},
                                                   {5, 20, "Access Files"},
                                                   {5, 36, "Print Files"},
                                                   {5, 53, "Scanner"},
                                                   {5, 66, "Exit to DOS"}})};
    return t;
  }
};

struct MenuCase {
  const char* what;
  std::vector<KeyCode> keys;
  int field;
  int choice;
};

TEST(Accept, MenuBar) {
  const MenuCase cases[] = {
      {"Enter chooses the highlighted item", {Enter}, 2, 1},
      {"Right and Left move along the bar, wrapping", {key::Left, key::Left, Enter}, 2, 4},
      {"a letter moves to the item starting with it", {'p', Enter}, 2, 3},
      {"Down with no item below chooses", {key::End, key::Down}, 2, 5},
      {"Esc goes back to the placeholder", {key::Right, Esc}, 1, 0},
      {"Up with no item above goes back", {Up}, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    MenuFixture m;
    for (KeyCode k : c.keys) h.keys.key(k);
    Window w(h.ui, m.table());
    w.accept();  // the placeholder
    w.accept();
    EXPECT_EQ(w.field(), c.field);
    EXPECT_EQ(w.choice(), c.choice);
  }
}

TEST(Accept, MenuHighlightIsReverseWhileWaitingAndStaysOnItsItem) {
  Harness h;
  MenuFixture m;
  const Colour Bar = colour::of(colour::Red, colour::Cyan);
  h.keys.key(key::Right)
      .probe([&] {
        EXPECT_EQ(h.ui.screen().at(5, 20).colour, colour::reverse(Bar));
        EXPECT_EQ(h.ui.screen().at(5, 4).colour, Bar);
      })
      .key(Enter)
      .key(Enter);
  Window w(h.ui, m.table());
  w.accept();
  w.accept();
  EXPECT_EQ(w.choice(), 2);
  w.accept();  // after the last field completes, the next accept waits on it again
  EXPECT_EQ(w.choice(), 2);
}

TEST(Accept, PauseShowsItsPromptWhileWaitingAndGoesOnOrBack) {
  for (KeyCode k : {KeyCode{'x'}, Enter, Esc, Up}) {
    Harness h;
    ScreenTable t{.rows = 10, .cols = 40, .top = 5, .left = 5, .colour = Green};
    t.areas = {{1, 1, 10, 40, Green}};
    t.texts = {{8, 10, "under"}};
    t.fields = {ui::placeholder(2, 2), ui::pause(8, 10, "Enter to Exit"), ui::placeholder(8, 30)};
    h.keys.probe([&] { EXPECT_EQ(test::rowText(h.ui.screen(), 12, 14, 13), "Enter to Exit"); })
        .key(k);
    Window w(h.ui, t);
    w.accept();
    w.accept();
    bool back = k == Esc || k == Up;
    EXPECT_EQ(w.field(), back ? 1 : 2) << k;
    EXPECT_EQ(test::rowText(h.ui.screen(), 12, 14, 13), "under        ");
  }
}

TEST(Accept, TextBoxRunsOnOverItsLines) {
  Harness h;
  Str<120> notes;
  ScreenTable t{.rows = 10, .cols = 40, .top = 5, .left = 5, .colour = Green};
  t.areas = {{1, 1, 10, 40, Green}};
  t.fields = {ui::placeholder(1, 1),
              ui::textBox(3, 5, ui::var(notes), 4, 30, {.leftJustify = true})};
  std::string first(30, 'a');
  h.keys.type(first + "bb").key(Up).key(key::Down).key(Enter).type("  cc").keys({Enter, Enter});
  Window w(h.ui, t);
  w.accept();
  w.accept();
  EXPECT_EQ(w.field(), 2);
  EXPECT_EQ(notes.view().substr(0, 30), first);
  EXPECT_EQ(notes.view().substr(30, 30), "bb" + std::string(28, ' '));
  // Justified is the start of the box only: blanks inside it stay.
  EXPECT_EQ(notes.view().substr(60, 30), "  cc" + std::string(26, ' '));
}

TEST(Accept, TextBoxUpOnTheFirstLineKeepsWhatWasTyped) {
  Harness h;
  Str<120> notes;
  ScreenTable t{.rows = 10, .cols = 40, .top = 5, .left = 5, .colour = Green};
  t.areas = {{1, 1, 10, 40, Green}};
  t.fields = {ui::placeholder(1, 1), ui::textBox(3, 5, ui::var(notes), 4, 30)};
  h.keys.type("rookie").key(Up);
  Window w(h.ui, t);
  w.accept();
  w.accept();
  EXPECT_EQ(w.field(), 1);
  EXPECT_EQ(notes.clip(), "rookie");
}

TEST(Accept, F1ShowsHelpOnTheScreensTopicAndGivesTheScreenBack) {
  Harness h;
  test::TempDir dir;
  {
    std::ofstream out("TEST.HLP");
    out << "@FORMHELP The test form\nType a name.\n";
  }
  h.ui.setHelpFile("TEST.HLP");
  Form f;
  auto t = f.table();
  t.help = "FORMHELP";
  auto before = std::make_shared<std::vector<Cell>>();
  // The screen as the entry waits, before F1 and after the help window's Esc.
  h.keys.probe([&] { *before = h.ui.screen().save(TextScreen::Whole); })
      .key(key::F1)
      .probe([&] {
        std::string all;
        for (auto& line : test::screenText(h.ui.screen())) all += line;
        EXPECT_NE(all.find("The test form"), std::string::npos);
        EXPECT_NE(all.find("Type a name."), std::string::npos);
      })
      .key(Esc)
      .probe([&] { EXPECT_EQ(h.ui.screen().save(TextScreen::Whole), *before); })
      .type("Z")
      .key(Enter);
  Window w(h.ui, t);
  w.accept();
  w.accept();
  EXPECT_EQ(w.field(), 2);
  EXPECT_EQ(f.last.clip(), "Z");
}

// ---- The mouse: what a click means on each field kind and on the keys a screen names, the
// wheel, clicks outside the top window, a double click acting once, clicks waiting behind keys,
// and the key code a click leaves.

constexpr Colour Cyan = colour::of(colour::Black, colour::Cyan);

KeyCode click(int row, int col) {
  return mouse::code({mouse::Kind::Press, row, col});
}
KeyCode wheel(bool up, int row = 12, int col = 40) {
  return mouse::code({up ? mouse::Kind::WheelUp : mouse::Kind::WheelDown, row, col});
}

TEST(Mouse, EventsTravelAsCodesNoKeyHas) {
  for (mouse::Kind kind : {mouse::Kind::Press, mouse::Kind::WheelUp, mouse::Kind::WheelDown})
    for (auto [row, col] : {std::pair{1, 1}, {25, 80}, {5, 20}, {25, 1}, {1, 80}}) {
      const mouse::Event e{kind, row, col};
      EXPECT_TRUE(mouse::is(mouse::code(e)));
      EXPECT_EQ(mouse::event(mouse::code(e)), e);
    }
  for (KeyCode k : {KeyCode{'a'}, key::Esc, key::CtrlPgDn, key::Ctrl('Z'), key::Alt('Z'),
                    key::F(12), key::ShiftF(12)})
    EXPECT_FALSE(mouse::is(k)) << test::keyName(k);
  EXPECT_TRUE(mouse::wanted(nullptr));
  EXPECT_TRUE(mouse::wanted("on"));
  EXPECT_FALSE(mouse::wanted("off"));
  EXPECT_FALSE(mouse::wanted("OFF"));
}

TEST(Mouse, TheKeysAScreenNamesInItsTexts) {
  ScreenTable t;
  t.texts = {{7, 3, "<F1> Help      <ESC> Exits"},
             {17, 20, "<Enter> to Select Configuration Option"},
             {18, 22, "<DEL> Deletes Configuration Option"},
             {22, 42, "<F3> Display Scanned Card"},
             {15, 16, "Version 1.00     Released June 1990"},
             {3, 2, "<X> Nothing <F13> Nothing <F1"}};
  struct Case {
    int row, col;
    std::optional<KeyCode> key;
  };
  const Case cases[] = {
      {7, 3, key::F1},       {7, 11, key::F1},  // "<F1> Help": columns 3 to 11
      {7, 12, std::nullopt}, {7, 17, std::nullopt},  {7, 18, Esc},
      {7, 28, Esc},  // "<ESC> Exits": 18 to 28
      {7, 29, std::nullopt}, {6, 5, std::nullopt},   {17, 20, Enter},
      {17, 57, Enter},       {17, 58, std::nullopt}, {18, 22, key::Del},
      {22, 42, key::F3},     {22, 66, key::F3},      {15, 20, std::nullopt},
      {3, 3, std::nullopt},  {3, 16, std::nullopt},  {3, 28, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(keyNamedAt(t, c.row, c.col), c.key) << c.row << "," << c.col;
}

struct MouseListCase {
  const char* what;
  std::vector<KeyCode> input;
  int completesOn;  // the highlight row stored
  KeyCode key;      // the key code afterwards
};

TEST(Mouse, ListRowsAndTheWheel) {
  const Colour Bar = colour::of(colour::Blue, colour::LightGray);
  const MouseListCase cases[] = {
      {"a click moves the bar; a click on the bar's row acts as Enter",
       {click(10, 30), click(10, 30)},
       3,
       Enter},
      {"a double click on another row: the first moves, the second enters",
       {click(9, 76), click(9, 76)},
       2,
       Enter},
      {"a click on the bar's own row enters at once", {click(8, 4)}, 1, Enter},
      {"a click on a blank row, beside the rows or off the list does nothing",
       {click(11, 30), click(9, 3), click(9, 77), click(15, 30), key::Down, Enter},
       2,
       Enter},
      {"the wheel acts as Down and Up: on over the blank rows, off the top row",
       {wheel(false), wheel(false), wheel(false)},
       6,
       key::Down},
      {"wheel up on the top row ends the field as Up does", {wheel(true)}, 1, key::Up},
      {"a click on a key the screen names acts as that key", {click(9, 20), click(24, 60)}, 2, Esc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    ListFixture l;
    for (KeyCode k : c.input) h.keys.key(k);
    Window w(h.ui, l.table());
    l.fill(w, 3);
    w.accept();
    EXPECT_EQ(l.highlight, c.completesOn);
    EXPECT_EQ(h.ui.keycode(), c.key);
    EXPECT_EQ(h.display.beeps, 0);  // a click that does nothing does not beep either
    EXPECT_TRUE(h.keys.empty());
  }
  // While the field waits after a click, the bar stands on the row clicked, and the key code is
  // still that of the key before: the click was no key.
  Harness h;
  ListFixture l;
  h.keys.key('s')
      .key(click(10, 40))
      .probe([&] {
        EXPECT_EQ(h.ui.screen().at(10, 4).colour, Bar);
        EXPECT_NE(h.ui.screen().at(8, 4).colour, Bar);
        EXPECT_EQ(h.ui.keycode(), 's');
      })
      .key(Enter);
  Window w(h.ui, l.table());
  l.fill(w, 3);
  w.accept();  // 's' ends the field on row 1
  EXPECT_EQ(h.ui.keycode(), 's');
  w.accept();
  EXPECT_EQ(l.highlight, 3);
  EXPECT_EQ(h.ui.keycode(), Enter);
}

TEST(Mouse, AClickOnAMenuItemChoosesIt) {
  struct Case {
    std::vector<KeyCode> input;
    int choice;
  };
  const Case cases[] = {
      {{click(5, 36)}, 3},
      {{click(5, 46)}, 3},  // its last letter
      {{click(5, 4)}, 1},
      {{click(5, 76)}, 5},
      // Between the items, on another row, on the placeholder: nothing; then Enter on item 1.
      {{click(5, 18), click(5, 47), click(6, 40), click(18, 49), Enter}, 1},
  };
  for (const Case& c : cases) {
    Harness h;
    MenuFixture m;
    for (KeyCode k : c.input) h.keys.key(k);
    Window w(h.ui, m.table());
    w.accept();  // the placeholder
    w.accept();
    EXPECT_EQ(w.field(), 2);
    EXPECT_EQ(w.choice(), c.choice);
    EXPECT_EQ(h.ui.keycode(), Enter);
    EXPECT_TRUE(h.keys.empty());
    // The item chosen is the highlighted one when the menu comes back.
    h.keys.key(Enter);
    w.accept();
    EXPECT_EQ(w.choice(), c.choice);
  }
}

// A form: entries, the names of its keys, a pause with its prompt.
struct FormFixture {
  Str<20> last;
  Str<15> first;
  ScreenTable table() {
    ScreenTable t{.rows = 12, .cols = 40, .top = 5, .left = 10, .colour = Cyan};
    t.areas = {{1, 1, 12, 40, Cyan}};
    t.texts = {{11, 4, "<F1> Help"}, {11, 20, "<ESC> Exits"}};
    t.fields = {ui::placeholder(1, 39), ui::entry(2, 10, ui::var(last), pic::text(20)),
                ui::entry(3, 10, ui::var(first), pic::text(15)),
                ui::pause(8, 10, "Enter  to  Exit")};
    return t;
  }
};

TEST(Mouse, OnAFormOnlyTheNamedKeysAndThePromptTakeClicks) {
  Harness h;
  FormFixture f;
  h.ui.setHelpFile("NO-SUCH-HELP-FILE");
  // Window row r, column c is screen row 4 + r, column 9 + c.
  h.keys.type("Sm")
      .key(click(6, 22))  // on the first entry's text: nothing, typing goes on where it was
      .key(click(7, 22))  // on the second entry: no move there
      .type("ith")
      .key(click(15, 13))  // "<F1> Help": the help window comes up as for F1
      .probe([&] {
        bool shown = false;
        for (const std::string& row : test::screenText(h.ui.screen()))
          shown = shown || row.find("No help is available") != std::string::npos;
        EXPECT_TRUE(shown);
      })
      .key(click(15, 13))  // a click on the help window: nothing
      .key(Esc)
      .key(Enter)
      .key(click(12, 19))   // beside the prompt, which is shown only in the pause: nothing
      .key(click(15, 29))   // "<ESC> Exits" on the second entry: back to the first
      .key(click(3, 1))     // outside the window: nothing
      .key(Enter)           // the first entry again
      .key(Enter)           // the second
      .key(click(12, 19));  // the pause's prompt "Enter  to  Exit" acts as Enter
  Window w(h.ui, f.table());
  w.accept();  // the placeholder
  w.accept();
  EXPECT_EQ(w.field(), 2);
  EXPECT_EQ(f.last.clip(), "Smith");
  w.accept();  // the second entry: Enter, the clicks, Esc back to the first: still accepting
  EXPECT_EQ(w.field(), 2);
  w.accept();
  EXPECT_EQ(w.field(), 3);
  w.accept();
  EXPECT_EQ(w.field(), 4);
  EXPECT_EQ(h.ui.keycode(), Enter);
  EXPECT_EQ(h.display.beeps, 0);
  EXPECT_TRUE(h.keys.empty());
}

// A pop-up over the list: clicks outside it do nothing, not even on the key named under it.
TEST(Mouse, AClickOutsideTheTopWindowDoesNothing) {
  Harness h;
  ListFixture l;
  Window under(h.ui, l.table());
  l.fill(under, 3);
  FormFixture f;
  Window top(h.ui, f.table());
  // On the key named under the pop-up, and on a row of the list beside it.
  h.keys.key(click(24, 55)).key(click(9, 60)).key('x').key(Enter);
  top.accept();
  top.accept();
  EXPECT_EQ(top.field(), 2);
  EXPECT_EQ(f.last.clip(), "x");
  EXPECT_EQ(h.ui.keycode(), Enter);
}

// The wheel acts on a list anywhere in the list's window, and nowhere outside it.
TEST(Mouse, TheWheelOutsideAPopUpListDoesNothing) {
  Harness h;
  int highlight = 1;
  Str<10> name;
  name = "card";
  ScreenTable t{.rows = 6, .cols = 30, .top = 5, .left = 10, .colour = Cyan};
  t.fields = {ui::list(2, 2, 3, 20, &highlight, {{1, ui::var(name), pic::text(10)}})};
  Window w(h.ui, t);
  for (int r = 1; r <= 3; ++r) w.showRow(1, r);
  h.keys.key(wheel(false, 20, 40)).key(wheel(false, 5, 9)).key(wheel(false, 10, 39)).key(Enter);
  w.accept();
  EXPECT_EQ(highlight, 2);  // only the turn on the window's last cell moved the bar
  EXPECT_EQ(h.ui.keycode(), Enter);
}

// A double click acts once: after a first press that acted as a key, the second press at the
// same place is dropped, even when it falls on what the first one opened. Pressed again later, a
// click there is a click of its own.
TEST(Mouse, TheSecondPressOfADoubleClickThatActedIsDropped) {
  for (bool later : {false, true}) {
    SCOPED_TRACE(later ? "a second click later" : "a double click");
    Harness h;
    MenuFixture m;
    Window menu(h.ui, m.table());
    h.keys.key(click(5, 20));
    menu.accept();
    menu.accept();
    ASSERT_EQ(menu.choice(), 2);
    // The choice opens a list whose bar stands under the click.
    int highlight = 1;
    Str<10> name;
    name = "card";
    ScreenTable t{.top = 1, .left = 1, .colour = Cyan};
    t.fields = {ui::list(5, 4, 6, 73, &highlight, {{5, ui::var(name), pic::text(10)}})};
    Window list(h.ui, t);
    list.showRow(1, 1);
    list.showRow(1, 2);
    if (later) h.keys.pause(mouse::DoubleClick + 1);
    h.keys.key(click(5, 20));
    if (!later) h.keys.keys({key::Down, Enter});  // the bar is still to be moved
    list.accept();
    EXPECT_EQ(highlight, later ? 1 : 2);
    EXPECT_EQ(h.ui.keycode(), Enter);
    EXPECT_TRUE(h.keys.empty());
  }
  // A double click on a key the screen names: one Esc.
  Harness h;
  ListFixture l;
  Window w(h.ui, l.table());
  l.fill(w, 3);
  h.keys.key(click(24, 55)).key(click(24, 55)).key(key::Down).key(Enter);
  w.accept();
  EXPECT_EQ(h.ui.keycode(), Esc);
  w.accept();
  EXPECT_EQ(l.highlight, 2);
  EXPECT_EQ(h.ui.keycode(), Enter);
}

// keyWaiting() looks past the clicks waiting before a key; they wait, in their place, for the
// next read: a click that acts as a key is read as that key, and a click for the field editor
// (a list's row, the wheel) is taken by the next accept, as the browse's typing burst needs.
TEST(Mouse, KeyWaitingLooksPastClicks) {
  Harness h;
  ListFixture l;
  Window w(h.ui, l.table());
  l.fill(w, 3);
  h.keys.key(click(9, 20)).key(click(24, 52)).key('a');
  EXPECT_EQ(h.ui.keyWaiting(), 'a');
  EXPECT_EQ(h.ui.readKey(), Esc);  // the row click does nothing outside accept; "<ESC> Exits"
  EXPECT_EQ(h.ui.keycode(), Esc);
  EXPECT_EQ(h.ui.keyWaiting(), 'a');
  EXPECT_EQ(h.ui.readKey(), 'a');
  h.keys.key(click(9, 20)).key(wheel(false));
  EXPECT_EQ(h.ui.keyWaiting(), 0);  // nothing but clicks
  h.keys.key(Enter);
  w.accept();  // the click moves the bar to row 2, the wheel to row 3
  EXPECT_EQ(l.highlight, 3);
  // Dropped keys leave the last of them as the key code; dropped clicks leave nothing.
  h.keys.key('q').key(click(24, 52)).key(click(9, 20));
  EXPECT_EQ(h.ui.keyWaiting(), 'q');
  h.ui.discardKeys();
  EXPECT_EQ(h.ui.keycode(), 'q');
  EXPECT_EQ(h.ui.keyWaiting(), 0);
  EXPECT_TRUE(h.keys.empty());
}

// ---- Pasted text: characters for the field being edited, never keys ----

struct PasteCase {
  const char* what;
  std::function<void(Harness&)> script;
  Returns returns;
  std::function<void(Form&)> check;
  int beeps = 0;
};

TEST(Paste, EntriesTypeThePastedCharactersAndNothingElse) {
  const PasteCase cases[] = {
      {"a paste types its characters and completes nothing",
       [](Harness& h) {
         h.keys.paste("Smith Jones")
             .probe([&] {
               EXPECT_EQ(test::rowText(h.ui.screen(), 3, 11, 20), "Smith Jones         ");
               EXPECT_EQ(h.ui.screen().cursor.row, 3) << "not in LASTNAME any more";
               EXPECT_EQ(h.ui.screen().cursor.col, 22);
             })
             .key(Enter);
       },
       {{2, Enter}},
       [](Form& f) { EXPECT_EQ(f.last.clip(), "Smith Jones"); }},
      {"a paste longer than the field stops at its end, with one beep",
       [](Harness& h) { h.keys.paste(std::string(25, 'x')).key(Enter); },
       {{2, Enter}},
       [](Form& f) { EXPECT_EQ(f.last.view(), std::string(20, 'x')); },
       1},
      {"each paste that does not fit beeps once",
       [](Harness& h) { h.keys.paste(std::string(19, 'x') + "yz").paste("ab").key(Enter); },
       {{2, Enter}},
       [](Form& f) { EXPECT_EQ(f.last.view(), std::string(19, 'x') + "y"); },
       2},
      {"in a number, what is not a digit is refused, with one beep",
       [](Harness& h) {
         h.keys.keys({Enter, Enter, Enter}).paste("19x5y4").key(Enter);
       },
       {{2, Enter}, {3, Enter}, {4, Enter}, {5, Enter}},
       [](Form& f) { EXPECT_EQ(f.year.whole(), 1954); },
       1},
      {"upper case and insert mode apply as to typing",
       [](Harness& h) {
         h.keys.keys({Enter, Enter, Enter, Enter}).type("ab").keys({key::Home, key::Ins});
         h.keys.paste("c:\\").key(Enter);
       },
       {{2, Enter}, {3, Enter}, {4, Enter}, {5, Enter}, {6, Enter}},
       [](Form& f) { EXPECT_EQ(f.path.clip(), "C:\\AB"); }},
      {"a character that is alerted is typed when pasted",
       [](Harness& h) {
         h.ui.alert('q');
         h.keys.paste("q").key(Enter);
       },
       {{2, Enter}},
       [](Form& f) { EXPECT_EQ(f.last.clip(), "q"); }},
      {"a character code page 437 lacks is refused, with one beep",
       [](Harness& h) { h.keys.paste(std::string("a\0b\0", 4)).key(Enter); },
       {{2, Enter}},
       [](Form& f) { EXPECT_EQ(f.last.clip(), "ab"); },
       1},
      {"Esc undoes a paste as it undoes typing; the second goes back",
       [](Harness& h) {
         h.keys.paste("Smith").keys({Esc, Esc});
       },
       {{1, Esc}},
       [](Form& f) { EXPECT_TRUE(f.last.blank()); }},
  };
  for (const PasteCase& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    Form f;
    c.script(h);
    Window w(h.ui, f.table());
    w.accept();  // the leave point
    EXPECT_EQ(run(w, h.ui, 6), c.returns);
    c.check(f);
    EXPECT_EQ(h.display.beeps, c.beeps);
    EXPECT_TRUE(h.keys.empty()) << h.keys.describeLeft();
    EXPECT_FALSE(paste::is(h.ui.keycode()));
  }
}

TEST(Paste, ATextBoxRunsOnOverItsLinesAndStopsAtItsEnd) {
  for (std::size_t length : {70u, 130u}) {
    SCOPED_TRACE(length);
    Harness h;
    Str<120> notes;
    ScreenTable t{.rows = 10, .cols = 40, .top = 5, .left = 5, .colour = Green};
    t.areas = {{1, 1, 10, 40, Green}};
    t.fields = {ui::placeholder(1, 1), ui::textBox(3, 5, ui::var(notes), 4, 30)};
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
    h.keys.paste(text).key(key::Tab);
    Window w(h.ui, t);
    w.accept();
    w.accept();
    EXPECT_EQ(w.field(), 2);
    EXPECT_EQ(notes.clip(), text.substr(0, 120));
    EXPECT_EQ(h.display.beeps, length > 120 ? 1 : 0);
  }
}

TEST(Paste, InAListOrAMenuAPasteDoesNothing) {
  {
    Harness h;
    ListFixture l;
    h.keys.paste("ab\x82").key(key::Down).paste("s").key(Enter);
    Window w(h.ui, l.table());
    l.fill(w, 3);
    w.accept();
    EXPECT_EQ(l.highlight, 2);
    EXPECT_EQ(h.ui.keycode(), Enter);
  }
  {
    Harness h;
    MenuFixture m;
    h.keys.paste("pe").key(Enter);  // typed, 'p' would move to "Print Files"
    Window w(h.ui, m.table());
    w.accept();
    w.accept();
    EXPECT_EQ(w.choice(), 1);
    EXPECT_EQ(h.display.beeps, 0);
  }
}

// keyWaiting() looks for a key while no field is being edited: a paste it meets, before the key
// or after it, is no key, and is dropped there, never typed into the next field.
TEST(Paste, KeyWaitingDropsAPaste) {
  Harness h;
  Form f;
  h.keys.paste("abc").key('z').paste("def");
  EXPECT_EQ(h.ui.keyWaiting(), 'z');
  h.keys.key(Enter);
  Window w(h.ui, f.table());
  w.accept();
  w.accept();
  EXPECT_EQ(w.field(), 2);
  EXPECT_EQ(f.last.clip(), "z");
  h.keys.paste("ghi");
  EXPECT_EQ(h.ui.keyWaiting(), 0);
  EXPECT_TRUE(h.keys.empty());
}

}  // namespace
}  // namespace qb

namespace qb {
namespace {

TEST(Accept, F1OnAScreenWithoutATopicShowsTheTopicOfTheScreenUnderIt) {
  test::Harness h;
  test::TempDir dir;
  {
    std::ofstream out("TEST.HLP");
    out << "@UNDER The screen under it\nIts help.\n";
  }
  h.ui.setHelpFile("TEST.HLP");
  ScreenTable under{.rows = 10, .cols = 40, .top = 1, .left = 1, .colour = Green, .help = "UNDER"};
  ScreenTable over{.rows = 5, .cols = 20, .top = 3, .left = 3, .colour = Green};
  over.fields = {ui::pause(2, 2)};
  h.keys.key(key::F1)
      .probe([&] {
        std::string all;
        for (auto& line : test::screenText(h.ui.screen())) all += line;
        EXPECT_NE(all.find("The screen under it"), std::string::npos);
      })
      .key(key::Esc)
      .key(key::Enter);
  Window a(h.ui, under);
  Window b(h.ui, over);
  b.accept();
  EXPECT_EQ(b.field(), 1);
  EXPECT_TRUE(h.keys.empty());
}

}  // namespace
}  // namespace qb

namespace qb {
namespace {

// ---- Every key at a field's end ----

// A full entry of each kind, the cursor after its last place (End), and one key more.
struct EndFixture {
  Str<8> number{"12345678"};
  Dec<9, 2> price;
  Dec<5, 0> year;
  ScreenTable table() {
    price = 123456;
    year = 1985;
    ScreenTable t{.rows = 10, .cols = 40, .top = 5, .left = 5, .colour = Green};
    t.areas = {{1, 1, 10, 40, Green}};
    t.fields = {ui::placeholder(1, 1), ui::entry(3, 5, ui::var(number), pic::text(8)),
                ui::entry(4, 5, ui::var(price), pic::money),
                ui::entry(5, 5, ui::var(year), pic::year), ui::placeholder(9, 1)};
    return t;
  }
};

enum class Cur { First, Last, After };  // on the first place, on the last, after the field

struct EntryEndCase {
  const char* what;
  std::vector<KeyCode> keys;  // pressed after End
  const char* number;         // shown, then stored by Enter
  const char* price;
  const char* year;
  Cur cursor;
  int beeps = 0;
};

TEST(AcceptAtTheEnd, EveryKeyAfterTheLastPlaceOfAFullEntry) {
  const EntryEndCase cases[] = {
      {"End puts the cursor after the last character",
       {},
       "12345678",
       "$1234.56",
       "1985",
       Cur::After},
      {"a character is refused with a beep", {'9'}, "12345678", "$1234.56", "1985", Cur::After, 1},
      {"... in insert mode too",
       {key::Ins, '9', key::Ins},
       "12345678",
       "$1234.56",
       "1985",
       Cur::After,
       1},
      {"Backspace deletes the last character",
       {key::Backspace},
       "1234567 ",
       "$1234.5 ",
       "198 ",
       Cur::Last},
      {"Del has nothing to delete", {key::Del}, "12345678", "$1234.56", "1985", Cur::After, 1},
      {"Left goes onto the last character", {key::Left}, "12345678", "$1234.56", "1985", Cur::Last},
      {"Right stays", {key::Right}, "12345678", "$1234.56", "1985", Cur::After},
      {"Home goes to the start", {key::Home}, "12345678", "$1234.56", "1985", Cur::First},
      {"End stays", {key::End}, "12345678", "$1234.56", "1985", Cur::After},
      {"Ctrl-Left goes to the start of the word",
       {key::CtrlLeft},
       "12345678",
       "$1234.56",
       "1985",
       Cur::First},
      {"Ctrl-Right stays", {key::CtrlRight}, "12345678", "$1234.56", "1985", Cur::After},
      {"Ctrl-End blanks nothing", {key::CtrlEnd}, "12345678", "$1234.56", "1985", Cur::After},
      {"Ctrl-Home blanks everything", {key::CtrlHome}, "        ", "$    .  ", "    ", Cur::First},
      {"Left, then typing, replaces the last character",
       {key::Left, '9'},
       "12345679",
       "$1234.59",
       "1989",
       Cur::After},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int n : {2, 3, 4}) {
      SCOPED_TRACE(n);
      Harness h;
      EndFixture f;
      const char* want = n == 2 ? c.number : n == 3 ? c.price : c.year;
      const int width = n == 4 ? 4 : 8;
      const int first = n == 3 ? 1 : 0;  // the money's first digit place is after its "$"
      const int at = c.cursor == Cur::First ? first : c.cursor == Cur::Last ? width - 1 : width;
      h.keys.key(key::End);
      for (KeyCode k : c.keys) h.keys.key(k);
      h.keys
          .probe([&] {
            EXPECT_EQ(test::rowText(h.ui.screen(), 5 + n, 9, width), want);
            EXPECT_EQ(h.ui.screen().cursor.col, 9 + at);
            EXPECT_EQ(h.display.beeps, c.beeps);
          })
          .key(Enter);
      Window w(h.ui, f.table());
      w.select(n);
      w.accept();
      EXPECT_EQ(w.field(), n);
      EXPECT_TRUE(h.keys.empty());
      if (n == 2) {
        EXPECT_EQ(f.number.view(), want);
      } else if (n == 3) {
        EXPECT_EQ(f.price.whole(), parseNumber(pic::money, want));
      } else {
        EXPECT_EQ(f.year.whole(), parseNumber(pic::year, want));
      }
    }
  }
}

TEST(AcceptAtTheEnd, KeysThatLeaveAFullEntryFromItsEnd) {
  for (KeyCode k : {Enter, key::Down, key::Tab, Esc, Up, key::ShiftTab}) {
    Harness h;
    EndFixture f;
    h.keys.keys({key::End, k});
    Window w(h.ui, f.table());
    w.accept();  // the placeholder
    w.accept();
    const bool forward = k == Enter || k == key::Down || k == key::Tab;
    EXPECT_EQ(w.field(), forward ? 2 : 1) << k;
    EXPECT_EQ(f.number.view(), "12345678") << k;
    EXPECT_EQ(h.display.beeps, 0) << k;
  }
}

TEST(AcceptAtTheEnd, TypingIntoANumberTooWideForItsPictureStartsFromEmptyPlaces) {
  Harness h;
  EndFixture f;
  f.price = 0;
  ScreenTable t = f.table();
  f.price = 1234567;  // shown as asterisks
  f.year = 12345;
  h.keys.type("001250")
      .probe([&] { EXPECT_EQ(test::rowText(h.ui.screen(), 8, 9, 8), "$0012.50"); })
      .key(Enter)
      .key(Enter);
  Window w(h.ui, t);
  EXPECT_EQ(test::rowText(h.ui.screen(), 8, 9, 8), "********");
  w.select(3);
  w.accept();
  EXPECT_EQ(f.price.whole(), 1250);
  w.accept();  // the year, passed untouched, keeps its value
  EXPECT_EQ(f.year.whole(), 12345);
  EXPECT_TRUE(h.keys.empty());
}

// The notes box with full lines, "a" * 30, "b" * 30, "c" * 30, "d" * 30; each key pressed at the
// end of each line: after its last cell (End), or on its last cell, or at the next line's start.
enum class Place { AfterEnd, LastCell, NextLineStart };

struct BoxState {
  std::string text;
  int line, col;  // the cursor, 0-based in the box
  int beeps = 0;
  int ends = 0;  // +1 the box completed, -1 it went back
};

struct BoxEndCase {
  const char* what;
  Place place;
  std::vector<KeyCode> keys;
  std::function<BoxState(int line, std::string text)> expect;  // for a key pressed on `line`
};

constexpr int W = 30;
std::size_t at(int line, int col) {
  return static_cast<std::size_t>(line * W + col);
}

TEST(AcceptAtTheEnd, EveryKeyAtEachLineEndOfTheTextBox) {
  const BoxEndCase cases[] = {
      {"a character after a line's end goes on at the next line's start; after the last beeps",
       Place::AfterEnd,
       {'x'},
       [](int l, std::string t) -> BoxState {
         if (l == 3) return {t, 3, W, 1};
         t[at(l + 1, 0)] = 'x';
         return {t, l + 1, 1};
       }},
      {"... in insert mode it would push a character out of the full line: a beep",
       Place::AfterEnd,
       {key::Ins, 'x', key::Ins},
       [](int l, std::string t) -> BoxState {
         return {t, l == 3 ? 3 : l + 1, l == 3 ? W : 0, 1};
       }},
      {"a character on a line's last cell replaces it and goes to the next line's start",
       Place::LastCell,
       {'x'},
       [](int l, std::string t) -> BoxState {
         t[at(l, W - 1)] = 'x';
         return {t, l == 3 ? 3 : l + 1, l == 3 ? W : 0};
       }},
      {"Backspace after a line's end deletes its last character",
       Place::AfterEnd,
       {key::Backspace},
       [](int l, std::string t) -> BoxState {
         t[at(l, W - 1)] = ' ';
         return {t, l, W - 1};
       }},
      {"Backspace at the next line's start deletes the last character of the full line above",
       Place::NextLineStart,
       {key::Backspace},
       [](int l, std::string t) -> BoxState {
         t[at(l, W - 1)] = ' ';
         return {t, l, W - 1};
       }},
      {"... and a second Backspace the one before it",
       Place::NextLineStart,
       {key::Backspace, key::Backspace},
       [](int l, std::string t) -> BoxState {
         t[at(l, W - 2)] = ' ';
         t[at(l, W - 1)] = ' ';
         return {t, l, W - 2};
       }},
      {"Del after a line's end has nothing to delete",
       Place::AfterEnd,
       {key::Del},
       [](int l, std::string t) -> BoxState {
         return {t, l, W, 1};
       }},
      {"Del on a line's last cell deletes it",
       Place::LastCell,
       {key::Del},
       [](int l, std::string t) -> BoxState {
         t[at(l, W - 1)] = ' ';
         return {t, l, W - 1};
       }},
      {"Left after a line's end goes onto its last cell",
       Place::AfterEnd,
       {key::Left},
       [](int l, std::string t) -> BoxState {
         return {t, l, W - 1};
       }},
      {"Left at the next line's start goes onto the last cell above",
       Place::NextLineStart,
       {key::Left},
       [](int l, std::string t) -> BoxState {
         return {t, l, W - 1};
       }},
      {"Right after a line's end goes to the next line's start; after the last stays",
       Place::AfterEnd,
       {key::Right},
       [](int l, std::string t) -> BoxState {
         return {t, l == 3 ? 3 : l + 1, l == 3 ? W : 0};
       }},
      {"Right on a line's last cell goes past it",
       Place::LastCell,
       {key::Right},
       [](int l, std::string t) -> BoxState {
         return {t, l == 3 ? 3 : l + 1, l == 3 ? W : 0};
       }},
      {"Home goes to the line's start",
       Place::AfterEnd,
       {key::Home},
       [](int l, std::string t) -> BoxState {
         return {t, l, 0};
       }},
      {"End stays after the line's end",
       Place::AfterEnd,
       {key::End},
       [](int l, std::string t) -> BoxState {
         return {t, l, W};
       }},
      {"Ctrl-Left goes to the start of the word: the full lines run on into one",
       Place::AfterEnd,
       {key::CtrlLeft},
       [](int, std::string t) -> BoxState {
         return {t, 0, 0};
       }},
      {"Ctrl-Right goes after the box's last character",
       Place::AfterEnd,
       {key::CtrlRight},
       [](int, std::string t) -> BoxState {
         return {t, 3, W};
       }},
      {"Tab completes the box",
       Place::AfterEnd,
       {key::Tab},
       [](int l, std::string t) -> BoxState {
         return {t, l, W, 0, +1};
       }},
      {"Shift-Tab goes back",
       Place::AfterEnd,
       {key::ShiftTab},
       [](int l, std::string t) -> BoxState {
         return {t, l, W, 0, -1};
       }},
      {"Esc with nothing changed goes back",
       Place::AfterEnd,
       {Esc},
       [](int l, std::string t) -> BoxState {
         return {t, l, W, 0, -1};
       }},
      {"Esc after a change undoes it",
       Place::AfterEnd,
       {key::Backspace, Esc},
       [](int, std::string t) -> BoxState {
         return {t, 0, 0};
       }},
      {"Ctrl-End blanks the rest of the box, the following lines too",
       Place::AfterEnd,
       {key::CtrlEnd},
       [](int l, std::string t) -> BoxState {
         std::fill(t.begin() + static_cast<std::ptrdiff_t>(at(l + 1, 0)), t.end(), ' ');
         return {t, l, W};
       }},
      {"Ctrl-End on a line's last cell blanks from it",
       Place::LastCell,
       {key::CtrlEnd},
       [](int l, std::string t) -> BoxState {
         std::fill(t.begin() + static_cast<std::ptrdiff_t>(at(l, W - 1)), t.end(), ' ');
         return {t, l, W - 1};
       }},
      {"Ctrl-Home blanks the whole box",
       Place::AfterEnd,
       {key::CtrlHome},
       [](int, std::string t) -> BoxState {
         return {std::string(t.size(), ' '), 0, 0};
       }},
      {"Enter goes to the next line's start; on the last line it completes the box",
       Place::AfterEnd,
       {Enter},
       [](int l, std::string t) -> BoxState {
         return l == 3 ? BoxState{t, 3, W, 0, +1} : BoxState{t, l + 1, 0};
       }},
      {"Down goes to the line below; on the last line it completes the box",
       Place::AfterEnd,
       {key::Down},
       [](int l, std::string t) -> BoxState {
         return l == 3 ? BoxState{t, 3, W, 0, +1} : BoxState{t, l + 1, W};
       }},
      {"Up goes to the line above; on the first it goes back",
       Place::AfterEnd,
       {Up},
       [](int l, std::string t) -> BoxState {
         return l == 0 ? BoxState{t, 0, W, 0, -1} : BoxState{t, l - 1, W};
       }},
  };
  std::string full;
  for (char c : {'a', 'b', 'c', 'd'}) full += std::string(W, c);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int l = 0; l < 4; ++l) {
      if (c.place == Place::NextLineStart && l == 3) continue;  // no line after the last
      SCOPED_TRACE("line " + std::to_string(l + 1));
      Harness h;
      Str<120> notes(full);
      ScreenTable t{.rows = 10, .cols = 40, .top = 5, .left = 5, .colour = Green};
      t.areas = {{1, 1, 10, 40, Green}};
      t.fields = {ui::placeholder(1, 1), ui::textBox(3, 5, ui::var(notes), 4, W),
                  ui::placeholder(9, 1)};
      for (int i = 0; i < l; ++i) h.keys.key(key::Down);
      if (c.place == Place::NextLineStart) {
        h.keys.key(key::Down);  // line l + 1, at its start
      } else {
        h.keys.key(key::End);
        if (c.place == Place::LastCell) h.keys.key(key::Left);
      }
      for (KeyCode k : c.keys) h.keys.key(k);
      const BoxState want = c.expect(l, full);
      if (want.ends == 0) {
        h.keys
            .probe([&] {
              const Cursor& k = h.ui.screen().cursor;
              EXPECT_EQ(k.row - 7, want.line);
              EXPECT_EQ(k.col - 9, want.col);
              EXPECT_EQ(h.display.beeps, want.beeps);
            })
            .key(key::Tab);  // completes the box, storing what it shows
      }
      Window w(h.ui, t);
      w.select(2);
      w.accept();
      EXPECT_EQ(w.field(), want.ends < 0 ? 1 : 2);
      EXPECT_TRUE(h.keys.empty()) << h.keys.left() << " keys or probes were not used";
      EXPECT_EQ(std::string(notes.view()), want.text);
    }
  }
}

// ---- The cursor's shape ----

TEST(AcceptCursor, TheCursorIsABarWhileTypingInsertsAndAnUnderlineWhileItReplaces) {
  Harness h;
  Form f;
  auto shape = [&](CursorShape s, const char* where) {
    return [&h, s, where] {
      EXPECT_TRUE(h.display.cursor.visible) << where;
      EXPECT_EQ(h.display.cursor.shape, s) << where;
    };
  };
  h.keys.probe(shape(CursorShape::Underline, "a text entry in overwrite mode"))
      .key(key::Ins)
      .probe(shape(CursorShape::Bar, "after Ins"))
      .key(Enter)
      .probe(shape(CursorShape::Bar, "the next entry: insert mode stays"))
      .key(Enter)
      .probe(shape(CursorShape::Underline, "a price, always typed over"))
      .key(Enter)
      .probe(shape(CursorShape::Underline, "a year, always typed over"))
      .key(key::Ins)
      .key(Enter)
      .probe(shape(CursorShape::Underline, "Ins again: overwrite"))
      .key(Enter);
  Window w(h.ui, f.table());
  EXPECT_EQ(run(w, h.ui, 7).size(), 7u);
  EXPECT_TRUE(h.keys.empty());
  EXPECT_FALSE(h.ui.insertMode);
}

}  // namespace
}  // namespace qb
