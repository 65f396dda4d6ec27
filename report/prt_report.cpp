// The card listing: the fixed texts of the listing filled with the card fields, page breaks
// every 53 lines, and the keyboard check that lets Ctrl-Esc end the listing early. A failed
// print operation is abandoned and the listing goes on; a printer job the user stopped at the
// printer's prompt ends the listing as Ctrl-Esc does.
#include "report/prt_report.h"

#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/base/format.h"
#include "services/base/keys.h"
#include "services/system/printer.h"

namespace qb {

namespace {

// The texts of the listing, byte for byte. ESC SI switches the printer's condensed print on,
// DC2 switches it off again before the form feed.
constexpr std::string_view Title = "\r";
constexpr std::string_view Heading =
    "\x1b\x0f"
    "                                                        Quellbase Entry Listing"
    "\n\n\r"
    "     LAST NAME            FIRST NAME      COMPANY              NUMBER   YEAR    PRICE    "
    "VALUE   SCANNED FILE NAME"
    "\r\n\n\r";
constexpr std::string_view CardLineEnd = "\r\n\r";
constexpr std::string_view EndLine = "\r";
constexpr std::string_view FooterStart = "\n\r";
constexpr std::string_view FooterEnd = "\x12\r\n\r\f\r";

constexpr int PageLength = 53;
constexpr std::size_t CardColumns = 112;
constexpr std::size_t FooterColumns = 96;

static_assert(Heading.size() == 202);
static_assert(CardColumns + CardLineEnd.size() == 115);
static_assert(FooterStart.size() + FooterColumns + FooterEnd.size() == 104);

// Writes `text` into `line` starting at column `col` (1-based).
void place(std::string& line, int col, std::string_view text) {
  assert(col >= 1 && col - 1 + text.size() <= line.size());
  line.replace(static_cast<std::size_t>(col - 1), text.size(), text);
}

class PrtReport : Procedure {
 public:
  explicit PrtReport(App& a) : Procedure(a), printer_(*a.outside.printer) {}

  void run() {
    CARDS.clear();  // the card buffer and its memo
    printTitle();
    CARDS.set();
    readAhead();
    openListing();
    bool aborted = printer_.stopped();
    while (!done_ && !aborted) {
      printCard();
      aborted = printer_.stopped() || keyboardAborts();
      if (!aborted) readAhead();
    }
    if (!aborted) {
      printEndLine();
      if (!printer_.stopped()) keyboardAborts();  // the listing ends here either way
    }
    closeListing();
    printer_.close(app.errors);
    assert(!open_);
  }

 private:
  // The title is a listing of its own: opened, one CR, closed, with neither heading nor footer.
  void printTitle() {
    app.errors.clear();
    open_ = true;
    if (printer_.open(app.errors)) send(Title);
    open_ = false;
  }

  // A card file that cannot be read any further ends the listing as its end does.
  void readAhead() {
    if (CARDS.eof()) {
      done_ = true;
      return;
    }
    CARDS.next();
    if (app.errors.code() != err::None) done_ = true;
  }

  // Opening a listing that is already open does nothing.
  void openListing() {
    app.errors.clear();
    if (open_) return;
    open_ = true;
    lines_ = 0;
    GLO.PAGE = 0;
    if (!printer_.open(app.errors)) return;
    heading();
  }

  void closeListing() {
    app.errors.clear();
    if (!open_) return;
    footer();
    open_ = false;
  }

  void printCard() {
    std::string line(CardColumns, ' ');
    place(line, 6, formatText(pic::text(20), CAR.LASTNAME.view()));
    place(line, 27, formatText(pic::text(15), CAR.FIRSTNAME.view()));
    place(line, 43, formatText(pic::text(20), CAR.COMPANY.view()));
    place(line, 64, formatText(pic::text(8), CAR.NUMBER.view()));
    place(line, 73, formatNumber(pic::year, CAR.YEAR.whole()));
    place(line, 79, formatNumber(pic::money, CAR.PRICE.whole()));
    place(line, 88, formatNumber(pic::money, CAR.VALUE.whole()));
    place(line, 101, formatText(pic::text(12), CAR.SCANIMAGE.view()));
    line += CardLineEnd;
    printLine(line, 1);
  }

  void printEndLine() { printLine(EndLine, 0); }

  // One print operation: a page break first when the line does not fit on the page. A failed
  // write abandons the rest of the operation, so a line that failed is not counted.
  void printLine(std::string_view bytes, int advance) {
    app.errors.clear();
    if (lines_ + advance > PageLength) {
      if (!footer() || !heading()) return;
    }
    if (!send(bytes)) return;
    lines_ = static_cast<std::uint16_t>(lines_ + advance);
  }

  bool heading() {
    ++GLO.PAGE;
    if (!send(Heading)) return false;
    lines_ = 0;
    return true;
  }

  // The padding brings every footer to the same line of the sheet, full page or not.
  bool footer() {
    int padding = PageLength - lines_ > 0 ? PageLength - lines_ : 0;
    if (!send("\r" + std::string(static_cast<std::size_t>(padding), '\n'))) return false;
    std::string line(FooterColumns, ' ');
    place(line, 64, "PAGE");
    place(line, 69, formatNumber(pic::pageNumber, GLO.PAGE));
    if (!send(std::string(FooterStart) + line + std::string(FooterEnd))) return false;
    lines_ = static_cast<std::uint16_t>(lines_ + padding + 2);
    return true;
  }

  // Keys typed while the listing prints are read and dropped; Ctrl-Esc ends the listing.
  bool keyboardAborts() {
    while (ui.keyWaiting() != 0)
      if (ui.readKey() == key::CtrlEsc) return true;
    return false;
  }

  bool send(std::string_view bytes) {
    assert(open_);
    return printer_.write(bytes, app.errors);
  }

  Printer& printer_;
  // Invariant: lines_ counts the lines since the page's heading; it exceeds PageLength only
  // after a footer whose heading has not been printed yet (or failed).
  bool open_ = false;        // the listing is open: printer job started, page state valid
  std::uint16_t lines_ = 0;  // lines printed on this page (card lines and footer lines)
  bool done_ = false;        // no card is left to print
};

}  // namespace

// A key read that ends the program (ProgramExit) leaves the job to the printer's owner, whose
// destructor ends it: nothing more is printed on the way out.
void PRT_REPORT(App& app) {
  assert(app.outside.printer);
  if (!app.outside.printer) {
    app.errors.set(err::WriteFault, "PRINTER: no printer destination");
    return;
  }
  PrtReport(app).run();
}

}  // namespace qb
