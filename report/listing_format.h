// The forms the listing can be printed in: the Epson byte stream as the listing makes it, the
// same text without the printer's codes, or a PDF of the same pages. A form is a printer that
// stands between the listing and its destination, so the listing itself is the same for all.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/system/printer.h"

namespace qb {

enum class ListingFormat {
  Epson,  // the bytes as the listing sends them, for an Epson-compatible printer
  Text,   // without the condensed-print codes (ESC SI, DC2); form feeds kept
  Pdf,    // one PDF page a listing page, in a monospaced font at the condensed pitch
};

// "epson", "text" or "pdf" (any case); nullopt for anything else.
std::optional<ListingFormat> parseListingFormat(std::string_view name);
const char* formatName(ListingFormat f);

// A sheet of paper, in PostScript points (1/72 inch).
struct Paper {
  double width = 0, height = 0;
};
inline constexpr Paper Letter{612, 792};
inline constexpr Paper A4{595.276, 841.89};

// "letter" or "a4" (any case); nullopt for anything else.
std::optional<Paper> parsePaper(std::string_view name);
// The paper of the user's locale (LC_PAPER), else A4.
Paper localePaper();

// The settings of the listing's form: the format, and the paper for the PDF.
struct ListingSettings {
  ListingFormat format = ListingFormat::Epson;
  Paper paper = A4;
};

// Reads the format and paper from the environment (QUELLBASE_PRINTER_FORMAT, QUELLBASE_PAPER,
// else the locale's paper) into `s`. Returns the message for a value that names nothing.
std::optional<std::string> settingsFromEnvironment(ListingSettings& s);

// The printer the listing writes to, sending the listing in `settings.format` to `destination`
// (owned). Every form keeps the destination's rules: a failing destination asks as the
// destination asks, a job the user stopped fails at once until it is closed. The PDF form asks
// `prompt` too, when the library that draws it cannot be loaded (makePdfPrinter).
std::unique_ptr<Printer> formatPrinter(const ListingSettings& settings,
                                       std::unique_ptr<Printer> destination, PrinterPrompt& prompt);

// The listing's bytes without the printer's codes: ESC SI and DC2 removed, all else kept. One
// write at a time; an ESC at the end of a write is held until the next one shows what follows.
class CodeFilter {
 public:
  void filter(std::string_view in, std::string& out);
  // What is held when no more bytes come (a lone ESC at the very end).
  void finish(std::string& out);

 private:
  bool escHeld_ = false;
};

}  // namespace qb
