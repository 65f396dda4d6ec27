// The PDF form of the listing: the page reader that turns the printer's byte stream into pages,
// and the printer that draws each page with cairo into a PDF written through to the destination.
#include "report/pdf_listing.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>

#include "report/cairo_library.h"
#include "services/base/cp437.h"

namespace qb {

// ---- The page reader ---------------------------------------------------------------------------

void PageReader::eject(const std::function<void(const PrintedPage&)>& done) {
  done(page_);
  page_.clear();
  line_ = 0;
  printed_ = false;
}

void PageReader::feed(std::string_view bytes, const std::function<void(const PrintedPage&)>& done) {
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (escape_) {  // the code after ESC (SI: condensed print) prints nothing
      escape_ = false;
      continue;
    }
    switch (b) {
      case '\r':
        col_ = 0;
        break;
      case '\n':
        if (++line_ == SheetLines) {  // past the sheet's end: on into the next sheet
          eject(done);
        }
        break;
      case '\f':
        eject(done);
        break;
      case 0x1B:
        escape_ = true;
        break;
      default:
        if (b < 0x20) break;  // DC2 and the other control codes
        if (col_ >= MaxColumns) break;
        if (page_.size() <= static_cast<std::size_t>(line_))
          page_.resize(static_cast<std::size_t>(line_) + 1);
        std::string& line = page_[static_cast<std::size_t>(line_)];
        if (line.size() <= static_cast<std::size_t>(col_))
          line.resize(static_cast<std::size_t>(col_) + 1, ' ');
        line[static_cast<std::size_t>(col_)] = ch;
        ++col_;
        printed_ = printed_ || b != ' ';
        break;
    }
    assert(line_ >= 0 && line_ < SheetLines && col_ >= 0 && col_ <= MaxColumns);
    assert(page_.size() <= static_cast<std::size_t>(SheetLines));
  }
}

void PageReader::finish(const std::function<void(const PrintedPage&)>& done) {
  if (printed_) eject(done);
  page_.clear();
  line_ = col_ = 0;
  printed_ = escape_ = false;
}

// ---- Layout ------------------------------------------------------------------------------------

PageLayout layoutFor(Paper paper) {
  constexpr double Pitch = 72.0 / 17.14, Lead = 72.0 / 6;
  constexpr double SideMargin = 18, TopMargin = 36;  // points; the least the paper keeps free
  PageLayout l;
  const double width = PageLayout::Columns * Pitch, height = PageLayout::PrintedLines * Lead;
  l.scale = std::min(
      {1.0, (paper.width - 2 * SideMargin) / width, (paper.height - 2 * TopMargin) / height});
  l.scale = std::max(l.scale, 0.1);
  l.pitch = Pitch * l.scale;
  l.lead = Lead * l.scale;
  l.left = (paper.width - width * l.scale) / 2;
  l.top = TopMargin * l.scale;
  return l;
}

// ---- The PDF printer ---------------------------------------------------------------------------

namespace {

constexpr const char* FontFamily = "DejaVu Sans Mono";

// cairo and fontconfig keep caches for the rest of the process once a font has been looked up
// (the font found, the parsed font configuration). They are given back at exit, when no document
// is open any more, so that a leak checker sees the program's own memory alone.
int gDocuments = 0;              // documents begun and not yet dropped
const Cairo* gCached = nullptr;  // the cairo whose caches are given back
void releaseFontCaches() {
  if (gDocuments != 0 || !gCached) return;
  gCached->debug_reset_static_data();
  gCached->fc_fini();
}

class PdfPrinter final : public Printer {
 public:
  PdfPrinter(std::unique_ptr<Printer> destination, Paper paper, PrinterPrompt& prompt,
             const char* library)
      : destination_(std::move(destination)),
        paper_(paper),
        layout_(layoutFor(paper)),
        prompt_(prompt),
        library_(library) {}
  ~PdfPrinter() override { drop(); }
  PdfPrinter(const PdfPrinter&) = delete;
  PdfPrinter& operator=(const PdfPrinter&) = delete;

  bool open(Errors& errors) override {
    errors.clear();
    if (stopped()) return failStopped(errors);
    if (!begin(errors)) return false;
    const bool ok = destination_->open(errors);
    noteStop(errors);
    return ok;
  }

  bool write(std::string_view bytes, Errors& errors) override {
    errors.clear();
    if (stopped()) return failStopped(errors);
    if (!begin(errors)) return false;
    // What a page the destination did not take is sent again with the next page.
    bool paged = false;
    reader_.feed(bytes, [&](const PrintedPage& p) {
      draw(p);
      paged = true;
    });
    if (paged) deliver(errors);
    return !stopped();
  }

  // The pages are sent as they are made: nothing is held here.
  bool flush(Errors& errors) override {
    errors.clear();
    if (stopped()) return failStopped(errors);
    return destination_->flush(errors);
  }

  // Ends the document (the page begun, the fonts and the index of the PDF) and the job.
  void close(Errors& errors) override {
    if (cr_ && !stopped()) {
      reader_.finish([this](const PrintedPage& p) { draw(p); });
      cairo_->destroy(cr_);
      cr_ = nullptr;
      cairo_->surface_finish(surface_);  // the rest of the document, through collect()
      if (!made_.empty()) deliver(errors);
    }
    drop();
    formStopped_ = false;
    destination_->close(errors);
  }

  bool stopped() const override { return formStopped_ || destination_->stopped(); }

 private:
  // Starts the document of this job, if it has not begun: cairo is loaded with the first one.
  // When it cannot be, the prompt is asked as a failing destination asks: retry loads again,
  // fail lets this one operation fail, stop stops the job. False when the document is not begun.
  bool begin(Errors& errors) {
    if (cr_) return true;
    while (!cairo_) {
      std::string why;
      cairo_ = loadCairo(library_, why);
      if (cairo_) break;
      const std::string needs = std::string("the PDF form needs ") + library_ + ":";
      switch (prompt_.ask("PDF", needs, why, true)) {
        case PrinterPrompt::Choice::Retry:
          continue;
        case PrinterPrompt::Choice::Fail:
          errors.set(err::WriteFault, needs + " " + why);
          return false;
        case PrinterPrompt::Choice::Stop:
          formStopped_ = true;
          stopReason_.set(err::WriteFault, needs + " " + why);
          return failStopped(errors);
      }
    }
    static const bool registered = std::atexit(releaseFontCaches) == 0;
    (void)registered;
    gCached = cairo_;
    ++gDocuments;
    surface_ = cairo_->pdf_surface_create_for_stream(&PdfPrinter::collect, this, paper_.width,
                                                     paper_.height);
    cairo_->pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, "Quellbase Entry Listing");
    cairo_->pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "Quellbase");
    cr_ = cairo_->create(surface_);
    cairo_->select_font_face(cr_, FontFamily, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    // The size at which one character's advance is one column.
    cairo_->set_font_size(cr_, 100);
    cairo_text_extents_t m;
    cairo_->text_extents(cr_, "M", &m);
    const double size = m.x_advance > 0 ? 100 * layout_.pitch / m.x_advance : layout_.pitch;
    cairo_->set_font_size(cr_, size);
    cairo_->font_extents(cr_, &font_);
    // The glyph of every code-page-437 character, looked up once.
    cairo_scaled_font_t* font = cairo_->get_scaled_font(cr_);
    for (int code = 0; code < 256; ++code) {
      glyphs_[static_cast<std::size_t>(code)] = Glyph{};
      std::string utf8;
      cp437::appendUtf8(utf8, cp437::glyph(static_cast<std::uint8_t>(code)));
      cairo_glyph_t* g = nullptr;
      int n = 0;
      if (cairo_->scaled_font_text_to_glyphs(font, 0, 0, utf8.data(), static_cast<int>(utf8.size()),
                                             &g, &n, nullptr, nullptr,
                                             nullptr) == CAIRO_STATUS_SUCCESS &&
          n >= 1)
        glyphs_[static_cast<std::size_t>(code)] = {g[0].index, utf8};
      cairo_->glyph_free(g);
    }
    return true;
  }

  // Draws one page: each character in its own column, so the columns stand whatever the font.
  void draw(const PrintedPage& page) {
    if (stopped()) return;
    std::vector<cairo_glyph_t> glyphs;
    std::vector<cairo_text_cluster_t> clusters;
    std::string text;
    for (std::size_t l = 0; l < page.size(); ++l) {
      const std::string& line = page[l];
      glyphs.clear();
      clusters.clear();
      text.clear();
      const double y = layout_.top + static_cast<double>(l) * layout_.lead + font_.ascent;
      for (std::size_t c = 0; c < line.size(); ++c) {
        const auto code = static_cast<unsigned char>(line[c]);
        if (code == ' ' || code == 0) continue;
        const Glyph& g = glyphs_[code];
        glyphs.push_back({g.index, layout_.left + static_cast<double>(c) * layout_.pitch, y});
        text += g.utf8;
        clusters.push_back({static_cast<int>(g.utf8.size()), 1});
      }
      if (glyphs.empty()) continue;
      cairo_->show_text_glyphs(cr_, text.data(), static_cast<int>(text.size()), glyphs.data(),
                               static_cast<int>(glyphs.size()), clusters.data(),
                               static_cast<int>(clusters.size()), cairo_text_cluster_flags_t{});
    }
    cairo_->show_page(cr_);  // the page's PDF comes out through collect()
  }

  static cairo_status_t collect(void* self, const unsigned char* data, unsigned int length) {
    auto* p = static_cast<PdfPrinter*>(self);
    if (!p->stopped()) p->made_.append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  }

  // Sends what was made to the destination, through to it (a destination may hold what it is
  // written). Kept when the user lets the write fail; dropped when the job is stopped.
  void deliver(Errors& errors) {
    if ((destination_->write(made_, errors) && destination_->flush(errors)) || stopped())
      made_.clear();
    noteStop(errors);
  }

  // The reason a job stopped, given again by every operation until the job is closed.
  void noteStop(const Errors& errors) {
    if (stopped() && stopReason_.code() == err::None) stopReason_ = errors;
  }
  bool failStopped(Errors& errors) const {
    errors = stopReason_;
    if (errors.code() == err::None) errors.set(err::WriteFault, "PRINTER: stopped");
    return false;
  }

  // Drops the document without finishing it.
  void drop() {
    if (cr_) cairo_->destroy(cr_);
    cr_ = nullptr;
    if (surface_) {
      cairo_->surface_destroy(surface_);
      --gDocuments;
    }
    surface_ = nullptr;
    reader_ = PageReader();
    made_.clear();
    stopReason_.clear();
  }

  struct Glyph {
    unsigned long index = 0;
    std::string utf8;  // the character, for the text a reader of the PDF extracts
  };

  std::unique_ptr<Printer> destination_;
  Paper paper_;
  PageLayout layout_;
  PrinterPrompt& prompt_;
  const char* library_;           // the shared library of cairo
  const Cairo* cairo_ = nullptr;  // its functions, once loaded
  bool formStopped_ = false;      // the user stopped the job when cairo could not be loaded
  // Invariant: cr_ and surface_ are both set while a document is begun and not yet finished.
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  cairo_font_extents_t font_{};
  std::array<Glyph, 256> glyphs_{};
  PageReader reader_;
  std::string made_;   // PDF bytes made and not yet taken by the destination
  Errors stopReason_;  // why the job stopped, while it is stopped
};

}  // namespace

std::unique_ptr<Printer> makePdfPrinter(std::unique_ptr<Printer> destination, Paper paper,
                                        PrinterPrompt& prompt, const char* library) {
  return std::make_unique<PdfPrinter>(std::move(destination), paper, prompt, library);
}

std::optional<std::string> pdfFormProblem(const char* library) {
  std::string why;
  if (loadCairo(library, why)) return std::nullopt;
  return std::string("the PDF form needs ") + library + ": " + why;
}

}  // namespace qb
