// The listing's forms: their names, the paper, and the printers that stand between the listing
// and its destination (the text form's code filter here, the PDF in pdf_listing.cpp).
#include "report/listing_format.h"

#include <langinfo.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "report/pdf_listing.h"
#include "services/base/cp437.h"

namespace qb {

std::optional<ListingFormat> parseListingFormat(std::string_view name) {
  const std::string n = cp437::asciiUpper(name);
  if (n == "EPSON") return ListingFormat::Epson;
  if (n == "TEXT") return ListingFormat::Text;
  if (n == "PDF") return ListingFormat::Pdf;
  return std::nullopt;
}

const char* formatName(ListingFormat f) {
  switch (f) {
    case ListingFormat::Epson:
      return "epson";
    case ListingFormat::Text:
      return "text";
    case ListingFormat::Pdf:
      return "pdf";
  }
  return "epson";
}

std::optional<Paper> parsePaper(std::string_view name) {
  const std::string n = cp437::asciiUpper(name);
  if (n == "LETTER") return Letter;
  if (n == "A4") return A4;
  return std::nullopt;
}

Paper localePaper() {
#ifdef _NL_PAPER_WIDTH
  // LC_PAPER of the environment, asked for without changing the program's own locale.
  if (locale_t loc = newlocale(LC_PAPER_MASK, "", static_cast<locale_t>(0))) {
    // glibc hands the sizes, in millimetres, back in the pointer itself.
    const auto width = reinterpret_cast<std::intptr_t>(nl_langinfo_l(_NL_PAPER_WIDTH, loc));
    const auto height = reinterpret_cast<std::intptr_t>(nl_langinfo_l(_NL_PAPER_HEIGHT, loc));
    freelocale(loc);
    if (width > 0 && height > 0 && width < 10000 && height < 10000) {
      // The named sizes exactly; any other as the locale gives it.
      if (width == 216 && height == 279) return Letter;
      if (width == 210 && height == 297) return A4;
      constexpr double PointsPerMm = 72 / 25.4;
      return {static_cast<double>(width) * PointsPerMm, static_cast<double>(height) * PointsPerMm};
    }
  }
#endif
  return A4;
}

std::optional<std::string> settingsFromEnvironment(ListingSettings& s) {
  s.paper = localePaper();
  if (const char* f = std::getenv("QUELLBASE_PRINTER_FORMAT"); f && *f) {
    auto format = parseListingFormat(f);
    if (!format)
      return std::string("QUELLBASE_PRINTER_FORMAT: unknown format '") + f +
             "' (epson, text or pdf)";
    s.format = *format;
  }
  if (const char* p = std::getenv("QUELLBASE_PAPER"); p && *p) {
    auto paper = parsePaper(p);
    if (!paper) return std::string("QUELLBASE_PAPER: unknown paper '") + p + "' (letter or a4)";
    s.paper = *paper;
  }
  return std::nullopt;
}

// ---- The text form -----------------------------------------------------------------------------

void CodeFilter::filter(std::string_view in, std::string& out) {
  out.reserve(out.size() + in.size());
  for (char ch : in) {
    if (escHeld_) {
      escHeld_ = false;
      if (ch == '\x0f') continue;  // ESC SI: condensed print on
      out += '\x1b';
    }
    if (ch == '\x1b') {
      escHeld_ = true;
    } else if (ch != '\x12') {  // DC2: condensed print off
      out += ch;
    }
  }
}

void CodeFilter::finish(std::string& out) {
  if (escHeld_) out += '\x1b';
  escHeld_ = false;
}

namespace {

// The text form: every write passes through the code filter to the destination, which keeps
// its own rules for a failed write (the bytes of an operation that fails are that operation's).
class TextPrinter final : public Printer {
 public:
  explicit TextPrinter(std::unique_ptr<Printer> destination)
      : destination_(std::move(destination)) {}

  bool open(Errors& errors) override { return destination_->open(errors); }
  bool write(std::string_view bytes, Errors& errors) override {
    text_.clear();
    filter_.filter(bytes, text_);
    return destination_->write(text_, errors);
  }
  bool flush(Errors& errors) override { return destination_->flush(errors); }
  void close(Errors& errors) override {
    text_.clear();
    filter_.finish(text_);
    if (!text_.empty()) destination_->write(text_, errors);
    destination_->close(errors);
  }
  bool stopped() const override { return destination_->stopped(); }

 private:
  std::unique_ptr<Printer> destination_;
  CodeFilter filter_;
  std::string text_;
};

}  // namespace

std::unique_ptr<Printer> formatPrinter(const ListingSettings& settings,
                                       std::unique_ptr<Printer> destination,
                                       PrinterPrompt& prompt) {
  switch (settings.format) {
    case ListingFormat::Epson:
      return destination;
    case ListingFormat::Text:
      return std::make_unique<TextPrinter>(std::move(destination));
    case ListingFormat::Pdf:
      return makePdfPrinter(std::move(destination), settings.paper, prompt);
  }
  return destination;
}

}  // namespace qb
