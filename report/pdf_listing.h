// The listing as a PDF: its byte stream read as a printer reads it (carriage returns, line feeds,
// form feeds) into pages of lines, each page drawn with cairo as soon as it is complete and sent
// to the destination, so that memory holds one page whatever the size of the listing.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/listing_format.h"
#include "services/system/printer.h"

namespace qb {

// One printed page: its lines from the top, each the code-page-437 text of its columns from
// the left (blank where nothing was printed).
using PrintedPage = std::vector<std::string>;

// Reads a printer's byte stream into pages as a line printer moves its paper: CR returns to the
// first column, LF moves to the next line, FF ejects the page, ESC and the byte after it and
// the other control codes print nothing, every other byte prints its character and moves one
// column on. A page also ends when the paper runs past the sheet's last line, as continuous
// forms move into the next sheet.
class PageReader {
 public:
  static constexpr int SheetLines = 66;   // 11 inches at 6 lines an inch
  static constexpr int MaxColumns = 255;  // what prints beyond falls off the paper

  // Takes bytes, split anywhere; calls `done` with every page they complete.
  void feed(std::string_view bytes, const std::function<void(const PrintedPage&)>& done);
  // The page begun when no more bytes come, when anything was printed on it.
  void finish(const std::function<void(const PrintedPage&)>& done);

 private:
  void eject(const std::function<void(const PrintedPage&)>& done);

  // Invariant: 0 <= line_ < SheetLines, 0 <= col_ <= MaxColumns; page_ holds no more than
  // SheetLines lines of no more than MaxColumns characters.
  PrintedPage page_;
  int line_ = 0;
  int col_ = 0;
  bool printed_ = false;  // a character has been printed on this page
  bool escape_ = false;   // an ESC was the last byte: the byte after it is its code
};

// Where the lines of a page stand on the sheet: 132 columns at the condensed pitch of 17.14
// characters an inch and 6 lines an inch, centred across the paper and half an inch from its
// top, all scaled down only when the paper is too small for them.
struct PageLayout {
  static constexpr int Columns = 132;
  static constexpr int PrintedLines = 60;  // a listing page: 59 lines and the form feed's
  double scale = 1;
  double pitch = 0;  // points from one column to the next
  double lead = 0;   // points from one line to the next
  double left = 0;   // the first column's left edge
  double top = 0;    // the first line's top
};
PageLayout layoutFor(Paper paper);

// The PDF form of the listing on `destination` (owned): the pages made from the bytes written,
// in DejaVu Sans Mono. A page's PDF is sent with one write to the destination when the page is
// complete, and the end of the document when the job is closed. A destination that fails asks as
// it always does: retry sends again; a fail keeps the bytes, which go again ahead of the next
// page (a PDF with a piece missing would be no PDF), so that the write that made the page
// succeeds with the destination's error as the last error; a stop fails every write until the
// job is closed, and what was made of the document is dropped.
//
// cairo is loaded (from `library`; another name only in tests) when the first document begins,
// not before: a program that makes no PDF never maps it. When it cannot be loaded, `prompt` is
// asked as a failing destination asks it ("the PDF form needs libcairo.so.2:" and the loader's
// reason): retry loads again, fail fails that one operation, stop stops the job.
inline constexpr const char* CairoLibrary = "libcairo.so.2";
std::unique_ptr<Printer> makePdfPrinter(std::unique_ptr<Printer> destination, Paper paper,
                                        PrinterPrompt& prompt, const char* library = CairoLibrary);

// Loads cairo for the PDF form now: nullopt when it is there, else the message ("the PDF form
// needs libcairo.so.2: " and the loader's reason), for a command that says so before it starts.
std::optional<std::string> pdfFormProblem(const char* library = CairoLibrary);

}  // namespace qb
