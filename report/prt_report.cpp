// The card listing: the fixed texts of the listing filled with the card fields, page breaks
// every 53 lines, and the keyboard check that lets Ctrl-Esc end the listing early. A failed
// print operation is abandoned and the listing goes on; a printer job the user stopped at the
// printer's prompt ends the listing as Ctrl-Esc does.
#include "report/prt_report.h"

#include <array>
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

// Where column `col` (1-based) of a line of `width` columns is, for a field of `field` columns.
char* at(std::string& line, int col, int field) {
  assert(col >= 1 && static_cast<std::size_t>(col - 1 + field) <= line.size());
  (void)field;
  return line.data() + (col - 1);
}

// A CR and as many LF as a page's padding can need.
constexpr auto Padding = [] {
  std::array<char, 1 + PageLength> bytes{};
  bytes[0] = '\r';
  for (std::size_t i = 1; i < bytes.size(); ++i) bytes[i] = '\n';
  return bytes;
}();

class PrtReport : Procedure {
 public:
  explicit PrtReport(App& a)
      : Procedure(a),
        printer_(*a.outside.printer),
        line_(std::string(CardColumns, ' ') + std::string(CardLineEnd)) {}

  void run() {
    CARDS.clear();  // the card buffer and its memo
    printTitle();
    // Each card is read ahead of its line: the first before the listing opens, each next one
    // after the keyboard check. A card file that cannot be read any further ends the listing as
    // its end does.
    bool aborted = false;
    auto openOnce = [&] {
      if (open_) return;
      openListing();
      aborted = printer_.stopped();
    };
    CARDS.forEachByKey([&] {
      openOnce();
      if (!aborted) {
        printCard();
        aborted = printer_.stopped() || keyboardAborts();
      }
      return !aborted;
    });
    openOnce();  // no card was read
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

  // The fields are written over the last card's in the one line kept for them: every field
  // fills its columns, and the columns between them stay blank.
  void printCard() {
    std::string& l = line_;
    formatTextTo(pic::text(20), CAR.LASTNAME.view(), at(l, 6, 20));
    formatTextTo(pic::text(15), CAR.FIRSTNAME.view(), at(l, 27, 15));
    formatTextTo(pic::text(20), CAR.COMPANY.view(), at(l, 43, 20));
    formatTextTo(pic::text(8), CAR.NUMBER.view(), at(l, 64, 8));
    formatNumberTo(pic::year, CAR.YEAR.whole(), at(l, 73, pic::year.width));
    formatNumberTo(pic::money, CAR.PRICE.whole(), at(l, 79, pic::money.width));
    formatNumberTo(pic::money, CAR.VALUE.whole(), at(l, 88, pic::money.width));
    formatTextTo(pic::text(12), CAR.SCANIMAGE.view(), at(l, 101, 12));
    printLine(l, 1);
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

  // The padding brings every footer to the same line of the sheet, full page or not. The page is
  // complete then, and is sent on to the printer (a printer that holds what it is written sends
  // it now): the page it did not take is its own failure, which leaves the footer counted.
  bool footer() {
    int padding = PageLength - lines_ > 0 ? PageLength - lines_ : 0;
    assert(padding <= PageLength);
    if (!send(std::string_view(Padding.data(), 1 + static_cast<std::size_t>(padding))))
      return false;
    std::string line(FooterColumns, ' ');
    place(line, 64, "PAGE");
    place(line, 69, formatNumber(pic::pageNumber, GLO.PAGE));
    if (!send(std::string(FooterStart) + line + std::string(FooterEnd))) return false;
    lines_ = static_cast<std::uint16_t>(lines_ + padding + 2);
    printer_.flush(app.errors);
    return true;
  }

  // Keys typed while the listing prints are read and dropped; Ctrl-Esc ends the listing. The
  // keyboard is asked as cheaply as a check between lines may be (Ui::dropKeysUntil).
  bool keyboardAborts() { return ui.dropKeysUntil(key::CtrlEsc); }

  bool send(std::string_view bytes) {
    assert(open_);
    return printer_.write(bytes, app.errors);
  }

  Printer& printer_;
  std::string line_;  // the card line, CardColumns blank-padded columns and CardLineEnd
  // Invariant: lines_ counts the lines since the page's heading; it exceeds PageLength only
  // after a footer whose heading has not been printed yet (or failed).
  bool open_ = false;        // the listing is open: printer job started, page state valid
  std::uint16_t lines_ = 0;  // lines printed on this page (card lines and footer lines)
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
