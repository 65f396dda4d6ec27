// The printer's side facing the user: the error prompt, the window in which the user decides what
// a printer destination that fails does next, and the wait for a destination that is slow to
// take the bytes, which the keyboard and the signals can end.
#pragma once

#include <string_view>

#include "services/screen/ui.h"
#include "services/system/printer.h"

namespace qb {

// A window over the screen names the destination and the failure; R (Enter) retries (where a
// retry can be made), F (Esc) fails the one operation, Ctrl-Esc stops the job, any other key
// beeps. The window closes before ask returns, leaving the screen as it was.
class PrinterErrorPrompt final : public PrinterPrompt {
 public:
  explicit PrinterErrorPrompt(Ui& ui) : ui_(ui) {}
  Choice ask(std::string_view destination, std::string_view reason, std::string_view detail,
             bool canRetry) override;

 private:
  Ui& ui_;
};

// Waits for a destination with the keyboard and the signals watched beside it: keys typed
// meanwhile are read and dropped, as the listing drops them between its lines, and Ctrl-Esc stops
// the job; a signal that ends the program ends it from here as from any wait for a key.
class PrinterKeyWait final : public PrinterWait {
 public:
  explicit PrinterKeyWait(Ui& ui) : ui_(ui) {}
  Outcome wait(int fd, short events) override;

 private:
  Ui& ui_;
};

}  // namespace qb
