// The listing command's work: the listing procedure run on a screen nobody sees, with no keys,
// writing through the chosen form to a file or standard output instead of the printer.
#include "cli/listing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/app.h"
#include "cli/transfer.h"
#include "report/prt_report.h"
#include "services/base/clock.h"
#include "services/base/durable.h"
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
  if (!openCardFile(app.data, app.errors, false)) {
    errors = app.errors;
    r.failure = ListingResult::Failure::CardFile;
    return r;
  }

  const bool toStdout = file == "-";
  const std::string part = file + ".part";
  int fd = STDOUT_FILENO;
  if (!toStdout) {
    fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      r.failure = ListingResult::Failure::Output;
      r.message = "cannot write " + file + ": " + std::strerror(errno);
      return r;
    }
  }
  StopAtOnce prompt;
  std::unique_ptr<Printer> printer =
      formatPrinter(settings, makeDescriptorPrinter(fd, toStdout ? "-" : file, prompt));
  app.outside.printer = printer.get();
  PRT_REPORT(app);  // it ends the job: the form's last bytes (the end of a PDF) are written
  app.outside.printer = nullptr;
  printer.reset();
  const bool written = prompt.reason.empty();
  int e = 0;
  r.cards = app.data.CARDS.keyRecords();
  r.pages = app.GLO.PAGE;
  // The listing reads until the key's last card; a read that failed ended it before.
  const bool whole = r.cards == 0 || app.data.CARDS.eof();
  if (!toStdout) {
    if (written && ::fsync(fd) != 0) e = errno;
    if (::close(fd) != 0 && e == 0) e = errno;
    if (written && e == 0 && whole && std::rename(part.c_str(), file.c_str()) != 0) e = errno;
    if (written && e == 0 && whole) durable::syncDirectoryOf(file);
    if (!written || e != 0 || !whole) ::unlink(part.c_str());
  }
  const std::string failed = !written ? prompt.reason : e != 0 ? std::strerror(e) : "";
  if (!failed.empty()) {
    r.failure = ListingResult::Failure::Output;
    r.message =
        "cannot write " + (toStdout ? std::string("the standard output") : file) + ": " + failed;
  } else if (!whole) {
    r.failure = ListingResult::Failure::Read;
    r.message = std::string("a card could not be read, and the listing stopped there") +
                (toStdout ? "" : "; " + file + " was not written");
  }
  return r;
}

}  // namespace qb
