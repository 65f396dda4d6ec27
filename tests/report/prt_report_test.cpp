// The card listing, byte for byte: page headings, card lines, padding and footers built here from
// the listing's texts and column positions, against what the listing sends to the printer.
#include "report/prt_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "report/printer_prompt.h"
#include "services/system/printer.h"
#include "support/harness.h"

namespace qb {
namespace {

using test::Harness;
using test::TempDir;

// ---- The expected texts, from the listing's layout ----

// `width` blanks with each text written in from its (1-based) column.
std::string columns(std::size_t width, std::initializer_list<std::pair<int, std::string_view>> at) {
  std::string s(width, ' ');
  for (auto [col, text] : at) {
    EXPECT_LE(col - 1 + text.size(), width);
    s.replace(static_cast<std::size_t>(col - 1), text.size(), text);
  }
  return s;
}

const std::string ESC_SI = "\x1b\x0f", DC2 = "\x12";

std::string heading() {
  std::string heads = columns(114, {{6, "LAST NAME"},
                                    {27, "FIRST NAME"},
                                    {43, "COMPANY"},
                                    {64, "NUMBER"},
                                    {73, "YEAR"},
                                    {81, "PRICE"},
                                    {90, "VALUE"},
                                    {98, "SCANNED FILE NAME"}});
  std::string h =
      ESC_SI + std::string(56, ' ') + "Quellbase Entry Listing" + "\n\n\r" + heads + "\r\n\n\r";
  EXPECT_EQ(h.size(), 202u);
  return h;
}

// A card as the test adds it, with the year and amounts as the listing must show them.
struct Card {
  std::string last, first, company, number;
  std::int64_t year, price, value;
  std::string scan;
  std::string yearShown, priceShown, valueShown;
};

std::string cardLine(const Card& c) {
  std::string line = columns(112, {{6, c.last},
                                   {27, c.first},
                                   {43, c.company},
                                   {64, c.number},
                                   {73, c.yearShown},
                                   {79, c.priceShown},
                                   {88, c.valueShown},
                                   {101, c.scan}}) +
                     "\r\n\r";
  EXPECT_EQ(line.size(), 115u);
  return line;
}

std::string padding(int lf) {
  return "\r" + std::string(static_cast<std::size_t>(lf), '\n');
}

std::string footer(std::string_view pageShown) {
  std::string f = "\n\r" + columns(96, {{64, "PAGE"}, {69, pageShown}}) + DC2 + "\r\n\r\f\r";
  EXPECT_EQ(f.size(), 104u);
  return f;
}

const std::string Title = "\r", EndLine = "\r";

// Card i of a plain collection; names sort in the order of i.
Card plainCard(int i) {
  char name[21];
  std::snprintf(name, sizeof name, "PLAYER %03d", i);
  return {name,      "Pat", "Topps", std::to_string(i),        1950 + i,
          1250,      99,    "P.PCX", std::to_string(1950 + i), "$0012.50",
          "$0000.99"};
}

// ---- A printer that keeps what it receives ----

class CapturePrinter final : public Printer {
 public:
  explicit CapturePrinter(Harness& h) : h_(h) {}
  bool open(Errors& errors) override {
    EXPECT_EQ(errors.code(), err::None) << "an operation must clear the last error first";
    if (!open_) ++jobs;
    open_ = true;
    return true;
  }
  bool write(std::string_view bytes, Errors& errors) override {
    EXPECT_TRUE(open_) << "write outside a job";
    EXPECT_EQ(errors.code(), err::None) << "an operation must clear the last error first";
    ++writes;
    if (failIf && failIf(bytes)) {
      errors.set(err::WriteFault, "PRINTER: test");
      return false;
    }
    received.append(bytes);
    if (bytes.size() == 115) ++cardLines;
    if (onWrite) onWrite(h_, bytes);
    return true;
  }
  void close(Errors&) override {
    EXPECT_TRUE(open_);
    open_ = false;
    ++closes;
  }
  bool isOpen() const { return open_; }

  std::string received;
  int jobs = 0, closes = 0, writes = 0, cardLines = 0;
  std::function<bool(std::string_view)> failIf;
  std::function<void(Harness&, std::string_view)> onWrite;  // after each write that succeeded

 private:
  Harness& h_;
  bool open_ = false;
};

class PrtReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.data.CARDS.create();
    ASSERT_EQ(app.errors.code(), err::None) << app.errors.text();
  }

  void add(const Card& c) {
    CardRecord& CAR = app.data.CAR;
    app.data.CARDS.clear();
    CAR.LASTNAME = c.last;
    CAR.FIRSTNAME = c.first;
    CAR.COMPANY = c.company;
    CAR.NUMBER = c.number;
    CAR.YEAR = c.year;
    CAR.PRICE = c.price;
    CAR.VALUE = c.value;
    CAR.SCANIMAGE = c.scan;
    CAR.NOTES = "a note";
    app.data.CARDS.add();
    ASSERT_EQ(app.errors.code(), err::None) << app.errors.text();
  }

  // Adds cards 0..n-1 of the plain collection, last first, so that only the key puts them in
  // order; returns their card lines in that order.
  std::vector<std::string> addPlain(int n) {
    for (int i = n - 1; i >= 0; --i) add(plainCard(i));
    std::vector<std::string> lines;
    for (int i = 0; i < n; ++i) lines.push_back(cardLine(plainCard(i)));
    return lines;
  }

  static std::string join(const std::vector<std::string>& lines, int from, int to) {
    std::string s;
    for (int i = from; i < to; ++i) s += lines[static_cast<std::size_t>(i)];
    return s;
  }

  void print() {
    PRT_REPORT(app);
    EXPECT_FALSE(printer.isOpen());
    EXPECT_EQ(printer.jobs, printer.closes);
  }

  TempDir dir;
  Harness h;
  CapturePrinter printer{h};
  PrinterErrorPrompt screenPrompt{h.ui};
  App app{h.ui, Outside{.printer = &printer}};
};

TEST_F(PrtReportTest, EmptyFilePrintsOnePageWithItsFooter) {
  app.data.CAR.LASTNAME = "LEFT OVER";
  print();
  EXPECT_EQ(printer.received, Title + heading() + EndLine + padding(53) + footer("  1"));
  EXPECT_EQ(printer.jobs, 1);
  EXPECT_TRUE(app.data.CAR.LASTNAME.blank());  // the buffer was cleared and nothing was read
  EXPECT_TRUE(app.data.CAR.NOTES.blank());
  EXPECT_EQ(app.GLO.PAGE, 1);
  // The page number stands in column 71 of the footer line, and the stream ends with the eject.
  const std::string& r = printer.received;
  EXPECT_EQ(r.substr(r.size() - 104 + 2 + 70, 1), "1");
  EXPECT_EQ(r.substr(r.size() - 5), "\r\n\r\f\r");
}

TEST_F(PrtReportTest, PagesBreakAfter53Lines) {
  struct Case {
    int cards;
    std::function<std::string(const std::vector<std::string>&)> expected;
  };
  const Case cases[] = {
      {1, [](auto& l) { return Title + heading() + l[0] + EndLine + padding(52) + footer("  1"); }},
      // A full page: no padding LF and no second page.
      {53,
       [](auto& l) {
         return Title + heading() + join(l, 0, 53) + EndLine + padding(0) + footer("  1");
       }},
      {54,
       [](auto& l) {
         return Title + heading() + join(l, 0, 53) + padding(0) + footer("  1") + heading() +
                l[53] + EndLine + padding(52) + footer("  2");
       }},
  };
  int have = 0;
  std::vector<std::string> lines;
  for (const Case& c : cases) {
    // Each case adds to the same file: rebuild the lines of all cards so far.
    for (int i = have; i < c.cards; ++i) add(plainCard(i));
    have = c.cards;
    lines.clear();
    for (int i = 0; i < c.cards; ++i) lines.push_back(cardLine(plainCard(i)));
    printer.received.clear();
    print();
    EXPECT_EQ(printer.received, c.expected(lines)) << c.cards << " cards";
    EXPECT_EQ(app.GLO.PAGE, c.cards > 53 ? 2 : 1);
    // The buffer holds the last card read.
    EXPECT_EQ(app.data.CAR.LASTNAME, plainCard(c.cards - 1).last) << c.cards << " cards";
  }
}

TEST_F(PrtReportTest, FieldsStandInTheirColumnsInKeyOrder) {
  // Names that differ only in case sort as one name, then by first name (case ignored) and year.
  const Card cards[] = {
      {"smith", "john", "Fleer", "12", 1990, 1250, 1000000, "SMITH.PCX", "1990", "$0012.50",
       "********"},
      {"SMITH", "Adam", "Donruss", "7", 0, 0, 0, "", "   0", "$0000.00", "$0000.00"},
      {"Smith", "JOHN", "Topps", "99", 12345, 999999, 9999999, "", "****", "$9999.99", "********"},
      {"Smithe", "Al", "Score", "1", 7, 5, 100, "A.PCX", "   7", "$0000.05", "$0001.00"},
      // Every field at its full width, up to the columns next to it.
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO", "ZYXWVUTSRQPONMLKJIHG", "12345678", 99999, 999999,
       999999, "ABCDEFGH.PCX", "****", "$9999.99", "$9999.99"},
  };
  for (const Card& c : cards) add(c);
  print();
  // Key order: ABCDEF..., SMITH Adam, smith john 1990, Smith JOHN 12345, Smithe.
  std::string expected = Title + heading() + cardLine(cards[4]) + cardLine(cards[1]) +
                         cardLine(cards[0]) + cardLine(cards[2]) + cardLine(cards[3]) + EndLine +
                         padding(48) + footer("  1");
  EXPECT_EQ(printer.received, expected);
  EXPECT_EQ(app.data.CAR.LASTNAME, "Smithe");
}

TEST_F(PrtReportTest, CtrlEscEndsTheListingAndOtherKeysAreDropped) {
  auto lines = addPlain(12);
  int typed = 0;
  printer.onWrite = [&](Harness& hh, std::string_view bytes) {
    if (bytes.size() != 115) return;  // only after card lines
    if (printer.cardLines == 3) hh.keys.keys({key::Esc, 'x', key::Enter}), ++typed;
    if (printer.cardLines == 10) hh.keys.key(key::CtrlEsc), ++typed;
  };
  print();
  EXPECT_EQ(typed, 2);
  // Page 1 is padded from its 10 lines, gets its footer and is ejected; no end line.
  EXPECT_EQ(printer.received, Title + heading() + join(lines, 0, 10) + padding(43) + footer("  1"));
  EXPECT_TRUE(h.keys.empty());
  EXPECT_EQ(app.data.CAR.LASTNAME, plainCard(9).last);

  // A new listing starts from the title and page 1 again.
  printer.onWrite = nullptr;
  printer.received.clear();
  print();
  EXPECT_EQ(printer.received,
            Title + heading() + join(lines, 0, 12) + EndLine + padding(41) + footer("  1"));
  EXPECT_EQ(app.GLO.PAGE, 1);
  EXPECT_EQ(printer.jobs, 2);
}

TEST_F(PrtReportTest, CtrlEscAfterTheEndLineStillClosesOnce) {
  auto lines = addPlain(2);
  int typed = 0;
  printer.onWrite = [&](Harness& hh, std::string_view) {
    if (printer.received.size() == 1 + 202 + 2 * 115 + 1) hh.keys.key(key::CtrlEsc), ++typed;
  };
  print();
  EXPECT_EQ(typed, 1) << "the end line was not written on its own";
  EXPECT_TRUE(h.keys.empty());
  EXPECT_EQ(printer.received,
            Title + heading() + join(lines, 0, 2) + EndLine + padding(51) + footer("  1"));
}

TEST_F(PrtReportTest, FailedWritesAbandonTheirOperationAndTheListingGoesOn) {
  struct Case {
    const char* what;
    int cards;
    // Whether a write fails, given its bytes and a count the case keeps (0 at the start).
    std::function<bool(std::string_view, int&)> fail;
    std::function<std::string(const std::vector<std::string>&)> expected;
  };
  const Case cases[] = {
      // A failed title leaves the rest of the listing as it is.
      {"title", 1, [](std::string_view b, int& n) { return b == "\r" && n++ == 0; },
       [](auto& l) { return heading() + l[0] + EndLine + padding(52) + footer("  1"); }},
      // The end line after a failed last card is an operation of its own: it still follows.
      {"last card line", 2,
       [](std::string_view b, int&) { return b.find("PLAYER 001") != std::string_view::npos; },
       [](auto& l) { return Title + heading() + l[0] + EndLine + padding(52) + footer("  1"); }},
      // A card line that failed is not counted: 53 of 54 cards fill page 1 exactly.
      {"fifth card line", 54,
       [](std::string_view b, int&) { return b.find("PLAYER 004") != std::string_view::npos; },
       [](auto& l) {
         return Title + heading() + join(l, 0, 4) + join(l, 5, 54) + EndLine + padding(0) +
                footer("  1");
       }},
      // After a failed footer neither the heading nor that card follow; the next card breaks the
      // page again (its padding is the lone CR of a full page).
      {"first footer", 55,
       [](std::string_view b, int& n) {
         return b.find("PAGE") != std::string_view::npos && n++ == 0;
       },
       [](auto& l) {
         return Title + heading() + join(l, 0, 53) + padding(0) + padding(0) + footer("  1") +
                heading() + l[54] + EndLine + padding(52) + footer("  2");
       }},
  };
  int have = 0;
  for (const Case& c : cases) {
    for (int i = have; i < c.cards; ++i) add(plainCard(i));
    have = c.cards;
    std::vector<std::string> lines;
    for (int i = 0; i < have; ++i) lines.push_back(cardLine(plainCard(i)));
    printer.received.clear();
    int state = 0;
    printer.failIf = [&](std::string_view b) { return c.fail(b, state); };
    print();
    EXPECT_EQ(printer.received, c.expected(lines)) << c.what;
  }
}

// ---- Through the real destinations ----

using test::readBytes;

TEST_F(PrtReportTest, ListingsAreAppendedToTheDestinationFile) {
  auto lines = addPlain(1);
  auto file = makePrinter("listing.out", screenPrompt);
  app.outside.printer = file.get();
  PRT_REPORT(app);
  PRT_REPORT(app);
  std::string one = Title + heading() + lines[0] + EndLine + padding(52) + footer("  1");
  EXPECT_EQ(readBytes("listing.out"), one + one);
  EXPECT_EQ(app.errors.code(), err::None);
}

struct PromptCase {
  const char* what;
  const char* destination;
  // The answer at each prompt, in turn; a probe before it may act (the printer comes back).
  std::vector<std::pair<KeyCode, std::function<void()>>> answers;
  int code;  // the listing's last error
  std::function<void(const std::vector<std::string>& lines)> check;
};

// The printer sends the listing a page at a time. F at the printer's prompt drops the page it
// could not send and the listing goes on with the next, which asks again while the fault lasts;
// Ctrl-Esc there ends the listing.
TEST_F(PrtReportTest, ThePrinterPromptFailsOnePageOrStopsTheListing) {
  auto lines = addPlain(60);  // two pages
  const bool full = std::filesystem::exists("/dev/full");
  const PromptCase cases[] = {
      {"F at the title, and the printer is there for the page heading",
       "later/LISTING.PRN",
       {{'F', [] {}}, {'R', [] { std::filesystem::create_directory("later"); }}},
       err::None,
       [](const std::vector<std::string>& l) {
         EXPECT_EQ(readBytes("later/LISTING.PRN"), heading() + join(l, 0, 53) + padding(0) +
                                                       footer("  1") + heading() + join(l, 53, 60) +
                                                       EndLine + padding(46) + footer("  2"));
       }},
      {"F at every page: each is tried and asks once, and every card is read",
       full ? "/dev/full" : nullptr,
       {{'F', [] {}}, {key::Esc, [] {}}},
       err::DiskFull,
       [this](const std::vector<std::string>&) {
         EXPECT_EQ(app.data.CAR.LASTNAME, plainCard(59).last);
       }},
      {"Ctrl-Esc at the first page's prompt ends the listing",
       full ? "/dev/full" : nullptr,
       {{key::CtrlEsc, [] {}}},
       err::DiskFull,
       [this](const std::vector<std::string>&) {
         // The prompt came as the 54th card's line broke the page: no card was read after it.
         EXPECT_EQ(app.data.CAR.LASTNAME, plainCard(53).last);
       }},
  };
  for (const PromptCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.destination) continue;  // no /dev/full here
    auto destination = makePrinter(c.destination, screenPrompt);
    app.outside.printer = destination.get();
    std::size_t asked = 0;
    for (const auto& [answer, act] : c.answers) {
      h.keys
          .probe([&, act] {
            ++asked;
            EXPECT_NE(test::rowText(h.ui.screen(), 10)
                          .find(std::string("Cannot print to ") + c.destination),
                      std::string::npos);
            act();
          })
          .key(answer);
    }
    try {
      PRT_REPORT(app);
    } catch (const test::ScriptEnded&) {
      ADD_FAILURE() << "the prompt came more often than the case answers";
    }
    EXPECT_EQ(asked, c.answers.size());
    EXPECT_TRUE(h.keys.empty()) << h.keys.left() << " keys and probes left";
    EXPECT_EQ(h.ui.depth(), 0u);
    EXPECT_EQ(app.errors.code(), c.code) << app.errors.text();
    if (c.check) c.check(lines);
  }
}

}  // namespace
}  // namespace qb
