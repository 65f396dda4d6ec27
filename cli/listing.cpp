// The listing command's work: the listing procedure run on a screen nobody sees, with no keys,
// writing through the chosen form to a file or standard output instead of the printer.
#include "cli/listing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/app.h"
#include "cli/transfer.h"
#include "report/pdf_listing.h"
#include "report/prt_report.h"
#include "services/base/clock.h"
#include "services/base/durable.h"
#include "services/base/format.h"
#include "services/screen/terminal.h"
#include "services/system/printer.h"

namespace qb {

namespace {

// No key is ever waiting: the listing's keyboard check finds none.
class NoKeys final : public KeySource {
 public:
  bool poll(std::int64_t) override { return false; }
  std::optional<KeyCode> peek() override { return std::nullopt; }
  KeyCode take() override { return 0; }
};

// Nobody can be asked about a failed write here: the first failure stops the job, which ends
// the listing, and its reason is kept for the message.
class StopAtOnce final : public PrinterPrompt {
 public:
  Choice ask(std::string_view, std::string_view reason, std::string_view, bool) override {
    if (this->reason.empty()) this->reason = reason;
    return Choice::Stop;
  }
  std::string reason;  // why the first failure failed, in the system's words
};

}  // namespace

ListingResult writeListing(const ListingSettings& settings, const std::string& file,
                           Errors& errors) {
  ListingResult r;
  HeadlessDisplay display;
  NoKeys keys;
  SystemClock clock;
  Ui ui(display, keys, clock);
  App app(ui);
  if (!openCardFile(app.data, app.errors, false, true)) {
    errors = app.errors;
    r.failure = ListingResult::Failure::CardFile;
    return r;
  }

  // A PDF needs cairo, loaded only now: said before any file is made.
  if (settings.format == ListingFormat::Pdf) {
    if (auto problem = pdfFormProblem()) {
      r.failure = ListingResult::Failure::Output;
      r.message = *problem;
      return r;
    }
  }

  const bool toStdout = file == "-";
  // The file is written as the commands write what they make (a temporary file of its own put in
  // place once complete; a FIFO, a device or standard output directly; a directory refused).
  durable::OutputFile out;
  if (int e = out.open(file)) {
    r.failure = ListingResult::Failure::Output;
    r.message = e == EISDIR ? visible(file) + " is a directory; name a file to write the listing to"
                            : "cannot write " + visible(file) + ": " + std::strerror(e);
    return r;
  }
  StopAtOnce prompt;
  std::unique_ptr<Printer> printer =
      formatPrinter(settings, makeDescriptorPrinter(out.descriptor(), file, prompt), prompt);
  app.outside.printer = printer.get();
  PRT_REPORT(app);  // it ends the job: the form's last bytes (the end of a PDF) are written
  app.outside.printer = nullptr;
  printer.reset();
  const bool written = prompt.reason.empty();
  r.cards = app.data.CARDS.keyRecords();
  r.pages = app.GLO.PAGE;
  // The listing reads until the key's last card; a read that failed ended it before. A listing
  // not written whole leaves an older file as it was (the destructor removes the temporary one).
  const bool whole = r.cards == 0 || app.data.CARDS.eof();
  const int e = written && whole ? out.commit() : 0;
  const std::string failed = !written ? prompt.reason : e != 0 ? std::strerror(e) : "";
  if (!failed.empty()) {
    r.failure = ListingResult::Failure::Output;
    r.message = "cannot write " + (toStdout ? std::string("the standard output") : visible(file)) +
                ": " + failed;
  } else if (!whole) {
    r.failure = ListingResult::Failure::Read;
    r.message = std::string("a card could not be read, and the listing stopped there") +
                (toStdout ? "" : "; " + visible(file) + " was not written");
  }
  return r;
}

}  // namespace qb
