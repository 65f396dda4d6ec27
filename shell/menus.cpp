// MAIN_MENU, CONFIG_MENU, FILE_MENU, PRT_MENU and SCAN_MENU: one family of screens, each a
// placeholder and a menu field run by the same accept loop.
#include "shell/menus.h"

#include "cards/card_table.h"
#include "config/my_config.h"
#include "report/prt_report.h"
#include "scan/scan_it.h"
#include "services/base/format.h"
#include "shell/timer.h"

namespace qb {

namespace {

using namespace colour;
constexpr Colour MainColour = of(Yellow, Blue);
constexpr Colour Bar = of(Red, Cyan);
constexpr Colour BoxColour = of(Blue, Cyan);
constexpr Colour Shadow = of(Black, Black);
constexpr Colour PullDown = of(LightCyan, Red);

// A pull-down: rows x cols at screen row 5 and `left`, its title box over the chosen word of the
// main menu's bar, the box's second bar at `bar` falling on the bar's separator.
ScreenTable pullDown(int rows, int cols, int left, std::string help, ScreenText title, int bar,
                     std::vector<ScreenText> texts) {
  // The frame stops one column and one row short of the table, leaving that edge to the shadow.
  // For 9 rows by 31 columns, frameCols is 30 and closing is 8.
  const int frameCols = cols - 1, closing = rows - 1;
  ScreenTable t{.rows = rows,
                .cols = cols,
                .top = 5,
                .left = left,
                .colour = PullDown,
                .help = std::move(help)};
  // Row 1 is coloured only as far as `bar`, as a tab for the title; the body below it has the full
  // frame width. With 9 rows it starts at row 2 and is 7 rows high, so it ends on the closing
  // line, row 8.
  t.areas = {{1, 1, 1, bar, PullDown}, {2, 1, rows - 2, frameCols, PullDown}};
  ui::add(t.areas, ui::shadow(rows, cols, 3));
  t.texts = {{1, 1, "│"}, title, {1, bar, "│"}};
  ScreenText top = ui::hline(2, 1, frameCols, "╞═╕");
  t.texts.push_back(top);
  t.texts.push_back({2, bar, "╧"});
  ui::add(t.texts, ui::sides(3, closing - 1, 1, frameCols, "│"));
  t.texts.push_back(ui::hline(closing - 2, 1, frameCols, "╞═╡"));
  t.texts.push_back(ui::hline(closing, 1, frameCols, "╘═╛"));
  for (auto& x : texts) t.texts.push_back(std::move(x));
  return t;
}

// The family's accept loop. `menuField` is the number of the menu field; act(n) does the action
// of field n and returns true when the procedure must return.
class MenuFamily : protected Procedure {
 protected:
  using Procedure::Procedure;
  virtual ~MenuFamily() = default;

  // One round waits for a field to complete and then calls act() for a range of fields, normally
  // just the completed one. It returns on Ctrl-Esc, or as soon as act() returns true.
  void loop(Window& w, int menuField) {
    for (;;) {
      beforeAccept();
      // The alerts are set again on every round because an action may have opened another menu,
      // whose own loop clears and sets them too.
      ui.clearAlerts();
      ui.alert(key::CtrlEsc);
      ui.alert(key::CtrlEnter);
      w.accept();
      // Tested before any action, so Ctrl-Esc leaves this menu without running act().
      if (ui.keycode() == key::CtrlEsc) return;
      int end = w.field();
      if (ui.keycode() == key::CtrlEnter) {
        w.update();
        // Ctrl-Enter jumps to the menu field, and the range ends one field before it. With
        // menuField 3 act() gets 2 at the most, so the jump itself never carries out a menu
        // choice.
        end = menuField - 1;
        w.select(menuField);
      }
      for (int n = w.field(); n <= end; ++n)
        if (act(w, n)) return;
    }
  }

  // Called at the start of each round, before the wait; a menu with figures to refresh overrides
  // it.
  virtual void beforeAccept() {}
  virtual bool act(Window& w, int n) = 0;
};

// ---- MAIN_MENU ----

class MainMenu : MenuFamily {
 public:
  using MenuFamily::MenuFamily;

  void run() {
    // The screen keeps a link to `memory`, which is a member and so outlives the window.
    Window w(ui, mainMenuScreen(memory));
    ui.hideCursor();
    FIGURATE.get(1);  // no error test: without record 1 the buffer stays blank
    // Copied after the record is read and before the loop starts, because SCAN_MENU builds its
    // command from the GLO fields, not from FIG.
    GLO.PICTUREPATH = FIG.PICTUREPATH.view();
    GLO.SCANNERPATH = FIG.SCANNERPATH.view();
    GLO.SCANNERNAME = FIG.SCANNERNAME.view();
    // The function captures the App and not this object, so the copy left in app.TIMER does not
    // depend on the menu still existing.
    app.TIMER = [&a = app] { TIMER(a); };
    ui.setIdle(app.TIMER, 18);
    // Must be set before loop(), whose first step calls beforeAccept(), which uses it. It points
    // to a local of run() and is valid only until run() returns.
    win = &w;
    loop(w, 2);
  }

 private:
  void beforeAccept() override {
    // The figure is fetched anew each round, so it is current again after a pull-down closes. The
    // 1 below is the only entry in the screen's `shown` list.
    memory = ui.freeMemory();
    win->displayShown(1);
  }

  bool act(Window& w, int n) override {
    if (n == 1) {
      // Esc does not leave the main menu: it beeps and the loop goes on. The ways out are choice 5
      // and the loop's Ctrl-Esc.
      if (ui.keycode() == key::Esc) ui.beep();
      return false;
    }
    // The numbers follow the order of the items in mainMenuScreen(); moving an item there means
    // moving its case here.
    switch (w.choice()) {
      case 1:
        CONFIG_MENU(app);
        break;
      case 2:
        FILE_MENU(app);
        break;
      case 3:
        PRT_MENU(app);
        break;
      case 4:
        SCAN_MENU(app);
        break;
      case 5:
        return true;
      default:
        break;
    }
    return false;
  }

  Dec<9, 0> memory;
  Window* win = nullptr;
};

// ---- The pull-downs ----

// A pull-down whose one item calls `choose`.
class PullDownMenu : MenuFamily {
 public:
  PullDownMenu(App& a, ScreenTable t, std::function<void()> choose)
      : MenuFamily(a), table(std::move(t)), choose(std::move(choose)) {}

  void run() {
    Window w(ui, table);
    ui.hideCursor();
    loop(w, 2);
  }

 private:
  bool act(Window& w, int n) override {
    // Here, unlike in the main menu, Esc on the placeholder closes the screen.
    if (n == 1) return ui.keycode() == key::Esc;
    if (w.choice() == 1) choose();
    // The menu stays open after its action, so the item can be chosen again.
    return false;
  }

  ScreenTable table;
  std::function<void()> choose;
};

// Has three fields where the other pull-downs have two: the placeholder, an entry that opens
// MYCONFIG as soon as it is reached, and the exit item. Hence loop() is given 3 as the menu field.
class ConfigMenu : MenuFamily {
 public:
  using MenuFamily::MenuFamily;

  void run() {
    Window w(ui, configMenuScreen(FIG));
    ui.hideCursor();
    // Each value goes on the row below its label in configMenuScreen(): labels on rows 4, 8 and
    // 12, values on 5, 9 and 13.
    w.show(5, 4, FIG.PICTUREPATH.view(), pic::text(20));
    w.show(9, 4, FIG.SCANNERPATH.view(), pic::text(20));
    w.show(13, 4, FIG.SCANNERNAME.view(), pic::text(20));
    loop(w, 3);
  }

 private:
  bool act(Window& w, int n) override {
    switch (n) {
      case 1:
        return ui.keycode() == key::Esc;
      case 2: {
        FIGURATE.getKey();  // no error test: the table opens all the same
        // GLO.REQUEST carries the order to MYCONFIG and its answer back, so the caller's value is
        // saved around the call.
        const std::int16_t kept = GLO.REQUEST;
        GLO.REQUEST = request::Select;
        MYCONFIG(app);
        if (GLO.REQUEST != request::Done) {
          w.select(1);  // nothing selected: the placeholder is next, where an Esc leaves too
        } else {
          w.show(5, 4, FIG.PICTUREPATH.view(), pic::text(20));
          w.display(2);
        }
        // Put back only after the test above has read MYCONFIG's answer, and on both of its paths.
        GLO.REQUEST = kept;
        return false;
      }
      default:
        return w.choice() == 1;  // "Enter to Exit"
    }
  }
};

}  // namespace

// `memory` is bound by reference and must live as long as the table is in use.
ScreenTable mainMenuScreen(Dec<9, 0>& memory) {
  ScreenTable t{.top = 1, .left = 1, .colour = MainColour, .help = "MAINHELP"};
  // Each area is row, column, height, width. The box at 8, 14 of 13 by 39 covers rows 8 to 20 and
  // columns 14 to 52, the same corners as its frame below. Its shadow falls to the left, in column
  // 13, and beneath, in row 21.
  t.areas = {{1, 1, 25, 80, MainColour},
             {5, 2, 1, 78, Bar},
             {8, 14, 13, 39, BoxColour},
             {9, 15, 1, 37, Bar},
             {18, 15, 1, 37, of(Black, Cyan)},
             {21, 14, 1, 38, Shadow},
             {9, 13, 13, 1, Shadow}};
  t.texts.push_back(ui::hline(1, 1, 80, "╔═╗"));
  // The lines and the sides share out the 25 rows: lines on 1, 4, 6, 23 and 25, sides on all the
  // others.
  for (int row : {4, 6, 23}) t.texts.push_back(ui::hline(row, 1, 80, "╠═╣"));
  t.texts.push_back(ui::hline(25, 1, 80, "╚═╝"));
  ui::add(t.texts, ui::sides({2, 3, 5, 24}, 1, 80, "║"));
  ui::add(t.texts, ui::sides(7, 22, 1, 80, "║"));
  // The pull-downs are placed by these columns. The configuration one starts at 2 with its bar at
  // 17, so the bar falls on 2 + 17 - 1 = 18; the next starts at 18 with 16 and ends on 33. Moving
  // a separator means changing `left` and `bar` there too.
  for (int col : {2, 18, 33, 48, 63, 79}) t.texts.push_back({5, col, "│"});
  t.texts.push_back({12, 65, "←→"});
  t.texts.push_back(ui::hline(8, 14, 39, "╓─╖"));
  ui::add(t.texts, ui::sides(9, 19, 14, 52, "║"));
  t.texts.push_back(ui::hline(20, 14, 39, "╙─╜"));
  t.texts.insert(t.texts.end(), {{2, 31, "Welcome to Quellbase!"},
                                 {3, 23, "A Full Feature Baseball Card Database"},
                                 {9, 22, "QUIETWATER HILL SOFTWARE"},
                                 {10, 59, "Use Cursor Keys"},
                                 {14, 57, "To Make A Selection"},
                                 {15, 16, "Version 1.00     Released June 1990"},
                                 {18, 19, "Available RAM Memory:"},
                                 {24, 37, "<F1> Help"}});
  t.shown = {{18, 42, ui::var(memory), pic::memory}};
  t.fields = {ui::placeholder(18, 49), ui::menu({{5, 4, "Configuration"},
                                                 {5, 20, "Access Files"},
                                                 {5, 36, "Print Files"},
                                                 {5, 53, "Scanner"},
                                                 {5, 66, "Exit to DOS"}})};
  return t;
}

// The entry is bound to the caller's record, so FIG must outlive the table.
ScreenTable configMenuScreen(ConfigRecord& FIG) {
  ScreenTable t = pullDown(19, 25, 2, "CONFIGHE", {1, 3, "Configuration"}, 17,
                           {{4, 3, "1.  PCX Path:"},
                            {8, 3, "2.  Scanner Path:"},
                            {12, 3, "3.  Scanner Name:"},
                            {17, 9, "<F1> Help"}});
  // Field 2 is an entry without a picture: it is never edited and completes when reached.
  t.fields = {ui::placeholder(13, 24), ui::entry(5, 4, ui::var(FIG.PICTUREPATH), pic::none),
              ui::menu({{15, 7, "Enter to Exit"}})};
  return t;
}

ScreenTable fileMenuScreen() {
  ScreenTable t = pullDown(9, 31, 18, "FILEMENH", {1, 3, "Access Files"}, 16,
                           {{7, 3, "<F1> Help      <ESC> Exits"}});
  t.fields = {ui::placeholder(4, 5), ui::menu({{4, 6, "Display File Listing"}})};
  return t;
}

ScreenTable prtMenuScreen() {
  ScreenTable t = pullDown(9, 25, 33, "PRTMENUH", {1, 4, "Print Files"}, 16,
                           {{7, 2, "<F1> Help  <ESC> Exits"}});
  t.fields = {ui::placeholder(4, 5), ui::menu({{4, 6, "Print Listing?"}})};
  return t;
}

ScreenTable scanMenuScreen() {
  ScreenTable t =
      pullDown(9, 31, 48, "SCANMENH", {1, 6, "Scanner"}, 16, {{7, 5, "<F1> Help   <ESC> Exits"}});
  t.fields = {ui::placeholder(4, 2), ui::menu({{4, 3, "Exit Quellbase to Scanner?"}})};
  return t;
}

void MAIN_MENU(App& app) {
  MainMenu(app).run();
}
void CONFIG_MENU(App& app) {
  ConfigMenu(app).run();
}
void FILE_MENU(App& app) {
  PullDownMenu(app, fileMenuScreen(), [&app] { CARD_TABLE(app); }).run();
}
void PRT_MENU(App& app) {
  PullDownMenu(app, prtMenuScreen(), [&app] { PRT_REPORT(app); }).run();
}
// The command is put together only when the item is chosen, from the GLO values of that moment.
void SCAN_MENU(App& app) {
  PullDownMenu(app, scanMenuScreen(), [&app] {
    // The command: the scanner's directory and name without trailing blanks, joined by "\".
    SCAN_IT(app, scannerCommand(app.GLO.SCANNERPATH.clip(), app.GLO.SCANNERNAME.clip()));
  }).run();
}

}  // namespace qb
