// The mouse in the screen services: what a click means on each field kind and on the keys a
// screen names, the wheel, clicks outside the top window, a double click acting once, clicks
// waiting behind keys, and the key code a click leaves.
#include "services/mouse.h"

#include <gtest/gtest.h>

#include "support/harness.h"

namespace qb {
namespace {

using test::Harness;

constexpr KeyCode Enter = key::Enter, Esc = key::Esc;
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

// Six list rows at screen rows 8-13, columns 4-76, three of them filled.
struct ListFixture {
  int highlight = 1;
  Str<10> name;
  ScreenTable table() {
    ScreenTable t{.top = 1, .left = 1, .colour = Cyan};
    t.areas = {{1, 1, 25, 80, t.colour}, {8, 4, 6, 73, colour::of(colour::White, colour::Blue)}};
    t.texts = {{24, 52, "<ESC> Exits"}};
    t.fields = {ui::list(8, 4, 6, 73, &highlight, {{5, ui::var(name), pic::text(10)}})};
    return t;
  }
  void fill(Window& w) {
    for (int r = 1; r <= 3; ++r) {
      name = std::string("card ") + static_cast<char>('0' + r);
      w.showRow(1, r);
    }
  }
};

struct ListCase {
  const char* what;
  std::vector<KeyCode> input;
  int completesOn;  // the highlight row stored
  KeyCode key;      // the key code afterwards
};

TEST(Mouse, ListRowsAndTheWheel) {
  const Colour Bar = colour::of(colour::Blue, colour::LightGray);
  const ListCase cases[] = {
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
    l.fill(w);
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
  l.fill(w);
  w.accept();  // 's' ends the field on row 1
  EXPECT_EQ(h.ui.keycode(), 's');
  w.accept();
  EXPECT_EQ(l.highlight, 3);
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
  l.fill(under);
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
  l.fill(w);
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
  l.fill(w);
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

}  // namespace
}  // namespace qb
