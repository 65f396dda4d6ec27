// The printer error prompt's window, from its screen table, and its keys; the printer's wait
// with the keyboard.
#include "report/printer_prompt.h"

#include <string>

#include "services/screen/screen_table.h"

namespace qb {

// Turns keys into decisions for a printer job. After a failure, a window loops until a key gives a
// choice; during a slow write, a second loop alternates between draining the keyboard and waiting
// on the descriptor. The two share no state beyond the Ui they are given.
PrinterPrompt::Choice PrinterErrorPrompt::ask(std::string_view destination, std::string_view reason,
                                              std::string_view detail, bool canRetry) {
  constexpr int Rows = 7, Cols = 60, Inner = Cols - 4;
  constexpr Colour c = colour::of(colour::White, colour::Red);
  // Text starts at column 3, so 56 characters end at column 58, clear of the border in column 60.
  auto cut = [](std::string s) {
    if (s.size() > static_cast<std::size_t>(Inner)) s.resize(Inner);
    return s;
  };
  ScreenTable t{.rows = Rows, .cols = Cols, .top = 9, .left = 11, .colour = c};
  t.areas = {{1, 1, Rows, Cols, c}};
  t.texts = {ui::hline(1, 1, Cols, "╔═╗"), ui::hline(Rows, 1, Cols, "╚═╝")};
  for (auto& s : ui::sides(2, Rows - 1, 1, Cols, "║")) t.texts.push_back(s);
  t.texts.push_back({1, 23, " Printer Error "});
  t.texts.push_back({2, 3, cut("Cannot print to " + std::string(destination))});
  t.texts.push_back({3, 3, cut(std::string(reason))});
  if (!detail.empty()) t.texts.push_back({4, 3, cut(std::string(detail))});
  if (canRetry)
    t.texts.push_back({6, 3, "R = Retry (Enter)     F = Fail (Esc)     Ctrl-Esc = Stop"});
  else
    t.texts.push_back({6, 3, "F = Fail (Esc)     Ctrl-Esc = Stop"});
  Window w(ui_, std::move(t));
  ui_.hideCursor();
  for (;;) {
    KeyCode k = ui_.readKey();
    // Without a retry, R and Enter fall through to the beep.
    if (canRetry && (k == 'r' || k == 'R' || k == key::Enter)) return Choice::Retry;
    if (k == 'f' || k == 'F' || k == key::Esc) return Choice::Fail;
    if (k == key::CtrlEsc) return Choice::Stop;
    ui_.beep();
  }
}

PrinterWait::Outcome PrinterKeyWait::wait(int fd, short events) {
  for (;;) {
    // Checked before each wait, so Ctrl-Esc wins even when the descriptor is already ready.
    if (ui_.dropKeysUntil(key::CtrlEsc)) return Outcome::Stop;
    // Any other wake goes round again, where a waiting key is read.
    if (ui_.waitForKeyOr(fd, events, 100) == KeySource::Woke::Ready) return Outcome::Ready;
  }
}

}  // namespace qb
