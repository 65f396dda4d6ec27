// The printer error prompt: the window in which the user decides what a printer destination that
// fails does next.
#pragma once

#include <string_view>

#include "services/screen/ui.h"
#include "services/system/printer.h"

namespace qb {

// A window over the screen names the destination and the failure; R (Enter) retries, F (Esc)
// fails the one operation, Ctrl-Esc stops the job, any other key beeps. The window closes before
// ask returns, leaving the screen as it was.
class PrinterErrorPrompt final : public PrinterPrompt {
 public:
  explicit PrinterErrorPrompt(Ui& ui) : ui_(ui) {}
  Choice ask(std::string_view destination, std::string_view reason,
             std::string_view detail) override;

 private:
  Ui& ui_;
};

}  // namespace qb
