// The listing's three forms against one another: the text form is the Epson stream without its
// codes, the PDF holds the text form's pages line for line and column for column (read back
// with poppler's pdftotext), and the keyboard abort and the printer prompt work in every form.
#include "report/listing_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "report/pdf_listing.h"
#include "report/printer_prompt.h"
#include "report/prt_report.h"
#include "services/base/cp437.h"
#include "support/app_harness.h"
#include "support/harness.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::Harness;
using test::RecordingPrinter;
using test::TempDir;

// ---- Helpers ----

std::string withoutCodes(std::string s) {
  for (std::string_view code : {std::string_view("\x1b\x0f"), std::string_view("\x12")})
    for (std::size_t at; (at = s.find(code)) != std::string::npos;) s.erase(at, code.size());
  return s;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at; (at = s.find(sep, from)) != std::string::npos; from = at + 1)
    parts.push_back(s.substr(from, at - from));
  parts.push_back(s.substr(from));
  return parts;
}

std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

// A page of the text form as printed lines: split at LF, CRs dropped (the listing writes a CR
// only before it writes a line from its first column), trailing blanks and blank lines at the end
// removed.
std::vector<std::string> printedLines(const std::string& page) {
  std::vector<std::string> lines;
  for (std::string& l : split(page, '\n')) {
    l.erase(std::remove(l.begin(), l.end(), '\r'), l.end());
    lines.push_back(rtrim(l));
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The text form's pages, each as its printed lines; the text after the last form feed holds
// nothing printed.
std::vector<std::vector<std::string>> textPages(const std::string& text) {
  std::vector<std::string> parts = split(text, '\f');
  EXPECT_TRUE(printedLines(parts.back()).empty()) << "something printed after the last page";
  parts.pop_back();
  std::vector<std::vector<std::string>> pages;
  for (const std::string& p : parts) pages.push_back(printedLines(p));
  return pages;
}

std::string output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << command;
  } else {
    ADD_FAILURE() << "cannot run " << command;
  }
  return out;
}

void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Passes every write on, and lets the test act after each card line (115 bytes) that went.
class Tap final : public Printer {
 public:
  explicit Tap(Printer& inner) : inner_(inner) {}
  bool open(Errors& e) override { return inner_.open(e); }
  bool write(std::string_view b, Errors& e) override {
    const bool ok = inner_.write(b, e);
    if (b.size() == 115 && afterCardLine) afterCardLine(++cardLines);
    return ok;
  }
  void close(Errors& e) override { inner_.close(e); }
  bool stopped() const override { return inner_.stopped(); }
  std::function<void(int)> afterCardLine;
  int cardLines = 0;

 private:
  Printer& inner_;
};

// ---- The card sets ----

struct CardSet {
  const char* what;
  std::function<void(test::AppHarness&)> add;
};

void plainCards(test::AppHarness& h, int n) {
  for (int i = n - 1; i >= 0; --i) {
    char name[21];
    std::snprintf(name, sizeof name, "PLAYER %03d", i);
    h.addCard(name, "Pat", 1950 + i, "Topps");
  }
}

// Letters and signs beyond ASCII in every text field, and the condensed-print codes themselves
// inside a name (removed from the text form with the listing's own, and printing nothing).
void oddCards(test::AppHarness& h) {
  h.addCard("M\x81ller \x12X", "Jos\x82", 1989, "\xc9\xcd\xbb \xab \xe1");
  h.addCard("\x1b\x0fZed", "\x9c\xf8\xfd", 0, "Fleer \x7f");
  CardRecord& CAR = h.app.data.CAR;
  h.app.data.CARDS.clear();
  CAR.LASTNAME = "Ryan";
  CAR.NUMBER = "\xb0\xb1\xb2\xdb";
  CAR.SCANIMAGE = "\xe0\xe1\xe2.PCX";
  CAR.PRICE = 1250;
  CAR.VALUE = 99999999;
  h.app.data.CARDS.add();
}

const CardSet Sets[] = {
    {"an empty file", [](test::AppHarness&) {}},
    {"53 cards: one full page", [](test::AppHarness& h) { plainCards(h, 53); }},
    {"54 cards: a second page", [](test::AppHarness& h) { plainCards(h, 54); }},
    {"odd bytes", oddCards},
};

// The listing of the harness's cards in a form, as its destination receives it.
std::string listing(test::AppHarness& h, ListingFormat format, Paper paper = A4) {
  auto recording = std::make_unique<RecordingPrinter>();
  RecordingPrinter& to = *recording;
  PrinterErrorPrompt prompt(h.ui);
  auto printer = formatPrinter({format, paper}, std::move(recording), prompt);
  h.app.outside.printer = printer.get();
  PRT_REPORT(h.app);
  EXPECT_EQ(to.closes, 1);
  std::string bytes = to.out;
  h.app.outside.printer = &h.printer;
  return bytes;
}

// ---- Text ----

TEST(ListingFormat, TextIsTheEpsonStreamWithoutItsCodes) {
  for (const CardSet& set : Sets) {
    SCOPED_TRACE(set.what);
    test::AppHarness h;
    set.add(h);
    const std::string epson = listing(h, ListingFormat::Epson);
    const std::string text = listing(h, ListingFormat::Text);
    EXPECT_NE(epson, text);  // every page has its codes
    EXPECT_EQ(text, withoutCodes(epson));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), h.app.GLO.PAGE);
  }
}

TEST(ListingFormat, CodesSplitBetweenWritesAreRemovedToo) {
  struct Case {
    std::vector<std::string> writes;
    std::string out;
  };
  const Case cases[] = {
      {{"A\x1b",
        "\x0f"
        "B"},
       "AB"},
      {{"A\x1b", "B"},
       "A\x1b"
       "B"},  // ESC with another code stays
      {{"\x1b\x1b\x0f", "\x12"}, "\x1b"},
      {{"\x1b"}, "\x1b"},  // a lone ESC at the very end
      {{"\x0f\x12\f"}, "\x0f\f"},
  };
  for (const Case& c : cases) {
    CodeFilter f;
    std::string out;
    for (const std::string& w : c.writes) f.filter(w, out);
    f.finish(out);
    EXPECT_EQ(out, c.out);
  }
}

// ---- The page reader ----

TEST(ListingFormat, ThePageReaderMovesThePaperAsAPrinterDoes) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<PrintedPage> pages;  // the pages made, finish() included
  };
  const Case cases[] = {
      {"CR returns, LF and FF keep the column", "ab\ncd\r\nx\fy", {{"ab", "  cd", "x"}, {" y"}}},
      {"overprinting", "abc\rX", {{"Xbc"}}},
      {"ESC takes the byte after it; DC2 and the other codes print nothing",
       "\x1b\x0f"
       "a\x12\x01"
       "b\x1b",
       {{"ab"}}},
      {"a form feed ejects even a blank page; after the last one nothing is left",
       "\f\r\f\r",
       {{}, {}}},
      {"what was printed after the last form feed is a page", "a\f\rb", {{"a"}, {"b"}}},
      {"blanks alone are no page at the end", "a\f   ", {{"a"}}},
      {"past the sheet's 66th line into the next sheet",
       "a\r" + std::string(66, '\n') + "b",
       {{"a"}, {"b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Whole, and one byte at a time: the same pages.
    for (bool bytewise : {false, true}) {
      PageReader r;
      std::vector<PrintedPage> got;
      auto done = [&](const PrintedPage& p) { got.push_back(p); };
      if (bytewise) {
        for (char ch : c.bytes) r.feed(std::string_view(&ch, 1), done);
      } else {
        r.feed(c.bytes, done);
      }
      r.finish(done);
      EXPECT_EQ(got, c.pages) << (bytewise ? "byte by byte" : "whole");
    }
  }
}

TEST(ListingFormat, ThePageReaderReadsTheListingAsTheTextFormShowsIt) {
  for (const CardSet& set : Sets) {
    SCOPED_TRACE(set.what);
    test::AppHarness h;
    set.add(h);
    const std::string epson = listing(h, ListingFormat::Epson);
    PageReader r;
    std::vector<std::vector<std::string>> pages;
    auto done = [&](const PrintedPage& p) {
      std::vector<std::string> lines;
      for (const std::string& l : p) lines.push_back(rtrim(l));
      while (!lines.empty() && lines.back().empty()) lines.pop_back();
      pages.push_back(lines);
    };
    r.feed(epson, done);
    r.finish(done);
    EXPECT_EQ(pages, textPages(withoutCodes(epson)));
  }
}

// ---- PDF ----

TEST(ListingFormat, The132ColumnsFitLetterAndA4AtTheCondensedPitch) {
  for (Paper p : {Letter, A4}) {
    PageLayout l = layoutFor(p);
    EXPECT_EQ(l.scale, 1);
    EXPECT_NEAR(l.pitch, 72 / 17.14, 1e-9);
    EXPECT_EQ(l.lead, 12);
    EXPECT_GE(l.left, 18);
    EXPECT_LE(l.left + PageLayout::Columns * l.pitch, p.width - 18);
    EXPECT_LE(l.top + PageLayout::PrintedLines * l.lead, p.height - 36);
  }
  // A smaller sheet (A5) gets everything smaller, still inside the paper.
  PageLayout small = layoutFor({419.53, 595.28});
  EXPECT_LT(small.scale, 1);
  EXPECT_LE(small.left + PageLayout::Columns * small.pitch, 419.53 - 18 + 1e-9);
}

// The pages of a PDF as pdftotext reads them, each as printed lines: with -layout and the
// listing's pitch the columns stand where they were printed; the sheet's left margin comes out
// as blanks, which are taken off so that the column heads (column 6) start where they start in
// the text form.
std::vector<std::vector<std::string>> pdfTextPages(const fs::path& pdf, Paper paper) {
  const PageLayout l = layoutFor(paper);
  char pitch[32];
  std::snprintf(pitch, sizeof pitch, "%.6f", l.pitch);
  const std::string text =
      output("pdftotext -layout -fixed " + std::string(pitch) + " " + pdf.string() + " -");
  std::vector<std::string> parts = split(text, '\f');
  parts.pop_back();  // after the last page's form feed
  std::vector<std::vector<std::string>> pages;
  for (const std::string& part : parts) {
    std::vector<std::string> lines;
    for (std::string& line : split(part, '\n'))
      if (!rtrim(line).empty()) lines.push_back(rtrim(line));
    std::size_t margin = std::string::npos;
    for (const std::string& line : lines)
      if (line.find("LAST NAME") != std::string::npos) margin = line.find("LAST NAME") - 5;
    EXPECT_NE(margin, std::string::npos) << "a page without its column heads";
    for (std::string& line : lines) {
      EXPECT_GE(line.find_first_not_of(' '), margin) << "printed in the margin: " << line;
      line.erase(0, std::min(margin, line.find_first_not_of(' ')));
    }
    pages.push_back(lines);
  }
  return pages;
}

// The same pages from the position of every word (pdftotext -bbox): the line from its top, the
// column from its left edge, so that blank lines count too.
std::vector<std::vector<std::string>> pdfWordPages(const fs::path& pdf, Paper paper) {
  const PageLayout l = layoutFor(paper);
  const std::string html = output("pdftotext -bbox " + pdf.string() + " -");
  std::vector<std::vector<std::vector<std::string>>> pages;  // pages of lines of cells
  static const std::regex word(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)"[^>]*>([^<]*)</word>)re");
  for (const std::string& page : split(html, '\n')) {
    if (page.find("<page ") != std::string::npos) pages.emplace_back();
    std::smatch m;
    if (!std::regex_search(page, m, word)) continue;
    const int col = static_cast<int>(std::lround((std::stod(m[1]) - l.left) / l.pitch));
    const int line = static_cast<int>(std::lround((std::stod(m[2]) - l.top) / l.lead));
    EXPECT_NEAR(std::stod(m[1]), l.left + col * l.pitch, 0.01) << "off its column";
    auto& lines = pages.back();
    if (lines.size() <= static_cast<std::size_t>(line)) lines.resize(line + 1);
    std::string text = m[3];
    for (auto [entity, ch] : {std::pair{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}})
      for (std::size_t at; (at = text.find(entity)) != std::string::npos;)
        text.replace(at, std::string_view(entity).size(), ch);
    // Each character in its cell: the words of a line may come in any order.
    std::vector<std::string>& cells = lines[static_cast<std::size_t>(line)];
    for (std::size_t i = 0, c = static_cast<std::size_t>(col); i < text.size(); ++c) {
      const std::size_t n = cp437::decodeUtf8(std::string_view(text).substr(i))->length;
      if (cells.size() <= c) cells.resize(c + 1, " ");
      cells[c] = text.substr(i, n);
      i += n;
    }
  }
  std::vector<std::vector<std::string>> joined;
  for (const auto& page : pages) {
    joined.emplace_back();
    for (const auto& cells : page) {
      std::string l;
      for (const std::string& c : cells) l += c;
      joined.back().push_back(l);
    }
  }
  return joined;
}

std::vector<std::vector<std::string>> inUtf8(std::vector<std::vector<std::string>> pages,
                                             bool dropBlank) {
  for (auto& page : pages) {
    std::vector<std::string> lines;
    for (const std::string& l : page)
      if (!dropBlank || !l.empty()) lines.push_back(cp437::toUtf8(l));
    page = lines;
  }
  return pages;
}

TEST(ListingFormat, ThePdfHoldsTheTextFormPageForPage) {
  ASSERT_TRUE(test::toolInstalled("pdftotext"));
  for (const CardSet& set : Sets) {
    for (Paper paper : {A4, Letter}) {
      SCOPED_TRACE(std::string(set.what) + (paper.width == A4.width ? ", A4" : ", Letter"));
      test::AppHarness h;
      set.add(h);
      const auto text = textPages(listing(h, ListingFormat::Text));
      writeFile("listing.pdf", listing(h, ListingFormat::Pdf, paper));
      ASSERT_EQ(static_cast<int>(text.size()), h.app.GLO.PAGE);
      EXPECT_EQ(pdfTextPages("listing.pdf", paper), inUtf8(text, true));
      EXPECT_EQ(pdfWordPages("listing.pdf", paper), inUtf8(text, false));
      char size[64];
      std::snprintf(size, sizeof size, "Page size:       %g x %g pts", paper.width, paper.height);
      const std::string info = output("pdfinfo listing.pdf");
      EXPECT_NE(info.find("Pages:           " + std::to_string(text.size()) + "\n"),
                std::string::npos)
          << info;
      EXPECT_NE(info.find(size), std::string::npos) << info;
    }
  }
}

// ---- The destination's failures, and the keyboard ----

// A destination whose writes fail while `failing` says so; `stop` makes a failure stop the job.
class FlakyPrinter final : public Printer {
 public:
  bool open(Errors& e) override {
    e.clear();
    return true;
  }
  bool write(std::string_view b, Errors& e) override {
    e.clear();
    ++writes;
    if (stopped_ || (failing && failing(writes))) {
      stopped_ = stopped_ || stop;
      e.set(err::DiskFull, "PRINTER: test");
      return false;
    }
    out += b;
    return true;
  }
  void close(Errors& e) override {
    e.clear();
    ++closes;
  }
  bool stopped() const override { return stopped_; }
  std::function<bool(int)> failing;
  bool stop = false;
  std::string out;
  int writes = 0, closes = 0;

 private:
  bool stopped_ = false;
};

TEST(ListingFormat, APdfPageTheDestinationDidNotTakeGoesAgainWithTheNext) {
  test::AppHarness h;
  plainCards(h, 120);  // three pages
  const auto text = textPages(listing(h, ListingFormat::Text));
  auto flaky = std::make_unique<FlakyPrinter>();
  FlakyPrinter& to = *flaky;
  // The first page's write fails: it goes again with the second page's.
  to.failing = [](int n) { return n == 1; };
  PrinterErrorPrompt prompt(h.ui);
  auto pdf = makePdfPrinter(std::move(flaky), A4, prompt);
  h.app.outside.printer = pdf.get();
  PRT_REPORT(h.app);
  EXPECT_EQ(to.writes, 4);  // page 1 failed; pages 1 and 2; page 3; the document's end
  EXPECT_EQ(to.closes, 1);
  writeFile("listing.pdf", to.out);
  EXPECT_EQ(pdfTextPages("listing.pdf", A4), inUtf8(text, true));
}

TEST(ListingFormat, AStoppedPdfJobEndsTheListingAtThatPage) {
  test::AppHarness h;
  plainCards(h, 120);
  auto flaky = std::make_unique<FlakyPrinter>();
  FlakyPrinter& to = *flaky;
  to.failing = [](int n) { return n == 2; };
  to.stop = true;
  PrinterErrorPrompt prompt(h.ui);
  auto pdf = makePdfPrinter(std::move(flaky), A4, prompt);
  h.app.outside.printer = pdf.get();
  PRT_REPORT(h.app);
  // Page 2 is made when the 107th card breaks the page: the listing ends there.
  EXPECT_EQ(h.app.data.CAR.LASTNAME, "PLAYER 106");
  EXPECT_EQ(to.writes, 2);
  EXPECT_EQ(to.closes, 1);
}

// cairo is loaded when the first PDF begins. A library that cannot be loaded, or that lacks
// cairo's functions, is a failure of the PDF form, asked about as a failing destination is: F
// fails the title's opening, R loads again (and fails again), Ctrl-Esc stops the job, which ends
// the listing before the destination is ever opened.
TEST(ListingFormat, APdfFormWithoutCairoAsksAndStops) {
  struct Case {
    const char* library;
    const char* reason;  // what the loader says, in part
  } cases[] = {
      {"libqb-nocairo.so.2", "libqb-nocairo.so.2: cannot open shared object file"},
      {"libc.so.6", "undefined symbol"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    test::AppHarness h;
    plainCards(h, 60);
    auto recording = std::make_unique<RecordingPrinter>();
    RecordingPrinter& to = *recording;
    PrinterErrorPrompt prompt(h.ui);
    auto pdf = makePdfPrinter(std::move(recording), A4, prompt, c.library);
    h.app.outside.printer = pdf.get();
    int asked = 0;
    auto prompted = [&] {
      ++asked;
      EXPECT_NE(test::rowText(h.ui.screen(), 10).find("Cannot print to PDF"), std::string::npos);
      EXPECT_NE(test::rowText(h.ui.screen(), 11)
                    .find(std::string("the PDF form needs ") + c.library + ":"),
                std::string::npos)
          << test::rowText(h.ui.screen(), 11);
      EXPECT_NE(test::rowText(h.ui.screen(), 12).find(c.reason), std::string::npos)
          << test::rowText(h.ui.screen(), 12);
    };
    h.keys.probe(prompted).key('F').probe(prompted).key('R').probe(prompted).key(key::CtrlEsc);
    PRT_REPORT(h.app);
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(h.keys.empty());
    EXPECT_EQ(h.app.data.CAR.LASTNAME, "PLAYER 000");  // read ahead, never printed
    EXPECT_EQ(to.opens, 0);
    EXPECT_EQ(to.out, "");
    EXPECT_EQ(to.closes, 1);
    EXPECT_FALSE(pdf->stopped());  // closed: the next job tries again
    // R loads again within the one operation; F lets it fail with the loader's reason.
    h.keys.probe(prompted).key('R').probe(prompted).key('F');
    Errors e;
    EXPECT_FALSE(pdf->open(e));
    EXPECT_EQ(asked, 5);
    EXPECT_TRUE(h.keys.empty());
    EXPECT_NE(e.text().find(std::string("the PDF form needs ") + c.library + ": "),
              std::string::npos)
        << e.text();
    EXPECT_NE(e.text().find(c.reason), std::string::npos) << e.text();
    pdf->close(e);
    EXPECT_EQ(to.opens, 0);
  }
}

// What a command says before it begins a PDF it could not make.
TEST(ListingFormat, APdfFormWithoutCairoIsSaidBeforehand) {
  EXPECT_EQ(pdfFormProblem(), std::nullopt);  // the real cairo is there
  EXPECT_EQ(pdfFormProblem("libqb-nocairo.so.2"),
            "the PDF form needs libqb-nocairo.so.2: libqb-nocairo.so.2: cannot open shared "
            "object file: No such file or directory");
}

// Ctrl-Esc after the tenth card line ends the listing in every form at the same place.
TEST(ListingFormat, CtrlEscEndsTheListingInEveryForm) {
  test::AppHarness h;
  plainCards(h, 30);
  std::string shown[3];
  for (ListingFormat f : {ListingFormat::Epson, ListingFormat::Text, ListingFormat::Pdf}) {
    SCOPED_TRACE(formatName(f));
    auto recording = std::make_unique<RecordingPrinter>();
    RecordingPrinter& to = *recording;
    PrinterErrorPrompt prompt(h.ui);
    auto printer = formatPrinter({f, A4}, std::move(recording), prompt);
    Tap tap(*printer);
    tap.afterCardLine = [&](int n) {
      if (n == 10) h.keys.key(key::CtrlEsc);
    };
    h.app.outside.printer = &tap;
    PRT_REPORT(h.app);
    EXPECT_EQ(tap.cardLines, 10);
    EXPECT_EQ(h.app.data.CAR.LASTNAME, "PLAYER 009");
    shown[static_cast<int>(f)] = to.out;
  }
  EXPECT_EQ(shown[1], withoutCodes(shown[0]));
  writeFile("listing.pdf", shown[2]);
  EXPECT_EQ(pdfTextPages("listing.pdf", A4), inUtf8(textPages(shown[1]), true));
  EXPECT_EQ(textPages(shown[1]).size(), 1u);
}

// The printer's prompt in every form: the destination is missing at first; F lets the opening
// fail, R after it has come gets the whole listing; Ctrl-Esc at the prompt ends the listing.
TEST(ListingFormat, ThePrinterPromptWorksInEveryForm) {
  for (ListingFormat f : {ListingFormat::Epson, ListingFormat::Text, ListingFormat::Pdf}) {
    SCOPED_TRACE(formatName(f));
    test::AppHarness h;
    plainCards(h, 60);
    const std::string expected = listing(h, f);
    for (KeyCode last : {KeyCode{'R'}, key::CtrlEsc}) {
      fs::remove_all("later");
      PrinterErrorPrompt prompt(h.ui);
      auto printer = formatPrinter({f, A4}, makePrinter("later/LISTING.PRN", prompt), prompt);
      h.app.outside.printer = printer.get();
      int asked = 0;
      auto prompted = [&] {
        ++asked;
        EXPECT_NE(test::rowText(h.ui.screen(), 10).find("Cannot print to later/LISTING.PRN"),
                  std::string::npos);
      };
      h.keys.probe(prompted).key('F');
      h.keys
          .probe([&] {
            prompted();
            if (last == 'R') fs::create_directory("later");
          })
          .key(last);
      PRT_REPORT(h.app);
      printer.reset();
      EXPECT_EQ(asked, 2);
      EXPECT_TRUE(h.keys.empty());
      if (last == key::CtrlEsc) {
        EXPECT_FALSE(fs::exists("later/LISTING.PRN"));
        continue;
      }
      std::ifstream in("later/LISTING.PRN", std::ios::binary);
      const std::string got(std::istreambuf_iterator<char>(in), {});
      if (f == ListingFormat::Pdf) {
        // The same document, made later: only its creation time may differ.
        static const std::regex date(R"(/CreationDate \(D:[0-9+'Z-]*\))");
        EXPECT_EQ(std::regex_replace(got, date, ""), std::regex_replace(expected, date, ""));
      } else {
        // The title's CR went with the opening that failed; the rest is all there.
        EXPECT_EQ(got, expected.substr(1));
      }
    }
  }
}

}  // namespace
}  // namespace qb
