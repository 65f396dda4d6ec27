// The screen, keyboard, clock and help services the procedures run on: direct output, keys and
// alerted keys, the idle procedure, help, beep, the stop message, and windows opened from screen
// tables with the field editor (accept) that runs their fields.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/base/clock.h"
#include "services/base/keys.h"
#include "services/base/mouse.h"
#include "services/base/paste.h"
#include "services/screen/help.h"
#include "services/screen/screen.h"
#include "services/screen/screen_table.h"
#include "services/screen/terminal.h"

namespace qb {

class Window;
class GraphicsView;
class FieldRunner;

// Thrown to end the program (the stop message's Esc, or a signal): every window closes and every
// file is closed on the way out.
struct ProgramExit {
  int status = 0;
};

// The exit status of a program ended at the stop message (a data file that could not be opened,
// or a failure the user chose not to go on from): not 0, which is a normal end.
inline constexpr int StoppedStatus = 3;

class Ui {
 public:
  Ui(Display& display, KeySource& keys, Clock& clock);
  ~Ui();
  Ui(const Ui&) = delete;
  Ui& operator=(const Ui&) = delete;

  TextScreen& screen() { return screen_; }
  const TextScreen& screen() const { return screen_; }
  Clock& clock() { return clock_; }
  Display& display() { return display_; }

  // Keyboard. The key code of the last key read stays until the next key is read.
  //
  // The mouse comes in with the keys, in their order: a click or a turn of the wheel is offered,
  // when it is read, to the top window (Window::click), which turns it into the key it acts as or
  // does what it asks itself. A click outside the top window does nothing. A double click acts
  // once: its second press is dropped when the first one acted as a key (a click that moved a
  // list's bar acts as Enter the second time). A click that acts as a key is read as that key,
  // and the key code becomes that key; any other click leaves the key code as it was.
  //
  // A paste comes in with the keys too, and is never a key: each character goes, when it is
  // read, to the field being edited in the top window (Window::paste), which types it as a
  // character or refuses it; the first character of a paste that is refused beeps, once for
  // the paste. Where no field that takes text is being edited, a paste does nothing.
  KeyCode readKey();  // waits, running the idle procedure; F1 is a key like any other here
  // The waiting key's code without reading it, or 0. Clicks are not keys: it looks past them,
  // and they wait, in their place, for the next read. A paste is no key either, and no field is
  // being edited while the program looks for a key: a paste met here is dropped.
  KeyCode keyWaiting();
  KeyCode keycode() const { return keycode_; }
  void clearAlerts() { alerts_.clear(); }
  void alert(KeyCode k);  // up to 16 alerted keys
  bool alerted(KeyCode k) const;
  // Discards every key already waiting.
  void discardKeys();
  // Waits until a key is waiting (not read) or `hundredths` have passed; true if a key is waiting.
  bool waitForKey(std::int64_t hundredths);

  // For a job that checks the keyboard between its steps (the listing between its lines): reads
  // the keys waiting and drops them, until it reads `stop`: true then (the keys after it stay
  // waiting).
  // Clicks are read as readKey() reads them; a character code page 437 lacks is dropped with a
  // beep. Never waits. The key source is asked as KeySource::glance() asks it: what it has read
  // already is seen at once, the terminal itself only every few milliseconds.
  bool dropKeysUntil(KeyCode stop);
  // Waits until anything is waiting to be read (a key or a click), the descriptor `fd` is ready
  // for `events` or has failed, or `hundredths` have passed; what waits to be read comes first.
  KeySource::Woke waitForKeyOr(int fd, short events, std::int64_t hundredths);

  // The idle procedure runs after each `ticks` clock ticks spent waiting for a key, in any screen:
  // the time counted is the time spent waiting since it last ran, however many keys came
  // meanwhile. Once it has run, it also runs at once as the program begins to wait for a key
  // after a window has opened or closed, so that what it drew is never left stale or covered;
  // that run leaves the area drawn last as it was, so that the next window is placed as it
  // would have been without it. Registering it again keeps the count and what has run. It must
  // never wait for a key or open a window.
  void setIdle(std::function<void()> procedure, int ticks = 18);

  // Direct services, in screen coordinates.
  void setColour(Colour c) { screen_.setColour(c); }
  void cancelColour() { screen_.cancelColour(); }
  void blank(Rect r) { screen_.blank(r); }
  void colourRect(Rect r, Colour c) { screen_.colourRect(r, c); }
  void show(int row, int col, std::string_view cp437);
  void show(int row, int col, std::string_view cp437, Picture picture);
  void scroll(Rect r, int n) { screen_.scroll(r, n); }
  Colour cellColour(int row, int col) const { return screen_.cellColour(row, col); }
  void placeCursor(int row, int col);
  void hideCursor() { screen_.cursor.visible = false; }

  // Sends what changed to the terminal: the text screen, or the graphics display while it is in
  // graphics mode.
  void present();
  // The graphics display to show in graphics mode (the graphics driver's); none by default.
  void setGraphics(const GraphicsView* graphics) { graphics_ = graphics; }
  void beep();  // 150 Hz for 0.16 s on the PC: the terminal bell here

  // Help: the file, the topic set for screens without one, and the viewer.
  void setHelpFile(std::string name);  // read and parsed at the next help()
  // The help already parsed, shown by the viewer from now on instead of a file's; the help file,
  // once read, is given to the viewer the same way. For a caller that holds the help's text
  // itself (the fuzz target, which parses each input for its own checks).
  void setHelpText(HelpText text);
  void setHelpTopic(std::string topic) { helpTopic_ = std::move(topic); }
  const std::string& helpTopic() const { return helpTopic_; }
  // Shows the topic in a window until Esc. The window pops up by the area drawn last, which it
  // leaves as it was.
  void help(std::string_view topic);

  // The stop message: Esc or Ctrl-Esc end the program with StoppedStatus, Enter returns.
  void stop(std::string_view text);
  [[noreturn]] void endProgram(int status = 0);

  // Memory available to the program, in bytes.
  std::int64_t freeMemory();
  void setFreeMemory(std::function<std::int64_t()> f) { freeMemory_ = std::move(f); }

  // The window stack: the top window is the one accept works on.
  Window* top() const { return windows_.empty() ? nullptr : windows_.back(); }
  std::size_t depth() const { return windows_.size(); }

  // Insert mode of the entry fields, kept across fields as the keyboard's Ins state was; the
  // record forms open in overwrite mode. The cursor shows it: a bar while inserting.
  bool insertMode = false;

 private:
  friend class Window;
  void push(Window* w) {
    windows_.push_back(w);
    ++windowChanges_;
  }
  void pop(Window* w);
  // Runs the idle procedure; `keepDrawn`: the area drawn last stays what it was.
  void runIdle(bool keepDrawn);
  // What the source has sent, taken from it ahead of its reading (to look past clicks), with
  // the time it was taken.
  struct Input {
    KeyCode code;
    std::int64_t at;  // clock_.elapsed()
  };
  // The key a mouse event acts as, or nullopt.
  std::optional<KeyCode> click(const Input& in);
  // A pasted character, or a paste's end, handed to the top window.
  void pasted(KeyCode k);
  // The first key waiting, past any clicks, without reading it. What the source has waiting is
  // taken ahead (held_), asking it with peek(), or as KeySource::glance() does; once a key is
  // held, only what it has read already (KeySource::queued()), which costs no system call, unless
  // `Ask::All` wants every key typed so far.
  enum class Ask { Peek, Glance, All };
  std::optional<KeyCode> peekKey(Ask ask = Ask::Peek);
  // Reads the first input held: the key it is, or nullopt when it is dropped (a character code
  // page 437 lacks, with a beep; a click that acts as no key). Precondition: held_ is not empty.
  std::optional<KeyCode> takeHeld();

  Display& display_;
  KeySource& keys_;
  Clock& clock_;
  TextScreen screen_;
  std::uint64_t presented_ = ~std::uint64_t{0};
  const GraphicsView* graphics_ = nullptr;
  std::uint64_t graphicsShown_ = 0;
  bool inGraphics_ = false;
  KeyCode keycode_ = 0;
  std::deque<Input> held_;  // taken from the source and not read yet, in order
  struct Press {
    int row, col;
    std::int64_t at;
    bool acted = false;  // it acted as a key
  };
  std::optional<Press> lastPress_;
  bool pasteRefused_ = false;  // a character of the paste being read was refused (and beeped)
  std::vector<KeyCode> alerts_;
  std::function<void()> idle_;
  std::int64_t idlePeriod_ = 0;  // hundredths
  // Invariant: 0 <= idleWaited_ < idlePeriod_ between two reads of a key; idleSeen_ <=
  // windowChanges_.
  std::int64_t idleWaited_ = 0;      // hundredths spent waiting for keys since the idle ran
  std::uint64_t windowChanges_ = 0;  // windows opened and closed so far
  std::uint64_t idleSeen_ = 0;       // windowChanges_ when the idle procedure last ran
  bool idleRan_ = false;             // it has run since it was first registered
  std::function<std::int64_t()> freeMemory_;
  std::string helpFile_;
  std::string helpTopic_;
  std::unique_ptr<HelpText> helpText_;  // loaded at the first F1, or given by setHelpText
  bool missingHelpFile_ = false;        // helpText_ is empty: the help file was not found
  std::vector<Window*> windows_;
};

// An open screen: created from a screen table over what is on the screen, which it gives back
// exactly (text, colour and cursor) when it is destroyed. Windows close in the reverse order of
// opening, as the procedures that own them return.
class Window {
 public:
  Window(Ui& ui, ScreenTable table);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  Ui& ui() { return ui_; }
  const ScreenTable& table() const { return table_; }
  Rect rect() const { return rect_; }  // where the window stands on the screen

  // The field editor. accept edits from the selected field (else the one after the field that
  // completed last, else the first) and returns when a field completes forward or an alerted key
  // is pressed. See accept.cpp for its states.
  void accept();
  int field() const { return current_; }  // the field just completed, or the one the key came in
  void select(int n);                     // the field the next accept starts from
  int choice() const { return choice_; }  // the menu item chosen, 1-based; 0 none
  // Whether the last accept read a key in this window. When it did not (it passed a field that
  // takes no input at once), the key code is a key read before, in another screen.
  bool keyRead() const { return keyRead_; }
  // What a mouse event on the window means: a click on a key the window's texts name acts as
  // that key (keyNamedAt); otherwise the field being edited decides (a list's row, a menu's
  // item, a pause's prompt), and nothing is done anywhere else. Precondition: the event's cell
  // is in the window.
  std::optional<KeyCode> click(const mouse::Event& e);
  // A pasted character (code page 437; 0 for one the code page lacks) for the field being
  // edited, typed as a character, never acting as a key. False when the field refuses it (full,
  // or not a character it takes); true when it typed it, or takes no text and does nothing.
  bool paste(std::uint8_t c);
  int fields() const { return static_cast<int>(table_.fields.size()); }

  void display();            // every field and shown variable from its variable
  void display(int n);       // field n
  void displayShown(int n);  // shown variable n
  // Every field's screen contents into its variable; a field that shows what its variable
  // shows keeps the variable as it is.
  void update();
  void update(int n);
  // Shows list field n's row fields, from their variables, in list row `row` (1-based).
  void showRow(int n, int row);

  // Field positions, in window coordinates.
  int fieldRow(int n) const { return f(n).row; }
  int fieldCol(int n) const { return f(n).col; }
  int fieldHeight(int n) const { return f(n).height; }
  int fieldWidth(int n) const { return f(n).width; }

  // Direct services in window coordinates.
  void show(int row, int col, std::string_view cp437);
  void show(int row, int col, std::string_view cp437, Picture picture);
  void blank(int row, int col, int rows, int cols);
  void scroll(int row, int col, int rows, int cols, int n);
  Colour cellColour(int row, int col) const;
  void placeCursor(int row, int col);
  int screenRow(int row) const { return rect_.row + row - 1; }
  int screenCol(int col) const { return rect_.col + col - 1; }

  // Where a window of rows x cols without a position goes, by the area drawn last.
  static Rect place(int rows, int cols, DrawnArea last);

 private:
  friend class FieldRunner;

 public:
  struct FieldState {
    Colour colour = 0;     // the field's normal colour, resolved when the window is drawn
    bool visited = false;  // the user has been in the field since the window opened
    int menuItem = 0;      // Menu: the highlighted item, 0-based
  };

 private:
  const Field& f(int n) const;
  void draw();
  Colour fieldColour(int n) const;
  std::string fieldText(int n, int line) const;  // what field n shows on one of its lines
  std::string shownText(int n) const;        // what an entry or text box shows from its variable
  void store(int n, std::string_view text);  // typed text into field n's variable
  void complete(int n);
  std::string helpTopicFor(int n) const;

  Ui& ui_;
  ScreenTable table_;
  Rect rect_;
  std::vector<Cell> under_;
  Cursor cursorUnder_;
  std::vector<FieldState> state_;
  // Invariant: 0 <= selected_ <= fields(); 0 <= current_ <= fields(); resume_ in [1, fields()]
  // once a field has completed.
  int selected_ = 0;  // 0: none selected
  int current_ = 0;   // 0: no field completed yet
  int resume_ = 1;
  int choice_ = 0;
  bool keyRead_ = false;
  FieldRunner* running_ = nullptr;  // the field accept is reading keys for, while it does
};

}  // namespace qb
