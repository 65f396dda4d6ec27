// Bad input: card fields holding every byte value, put there by another tool, shown, stored and
// listed unchanged; the real terminal output on a pty, where no byte of card data may arrive as
// a control sequence; terminal input in bursts, cut sequences and invalid UTF-8 read exactly as
// the key decoder defines; and help files the fuzzer found (long titles) shown inside their
// window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cards/card_table.h"
#include "report/prt_report.h"
#include "services/base/cp437.h"
#include "services/screen/help.h"
#include "services/terminal/key_decoder.h"
#include "services/terminal/tty.h"
#include "shell/start_up.h"
#include "support/app_harness.h"
#include "support/pty_terminal.h"
#include "support/sql.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string everyByte() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

// ---- Every byte value in the card fields

// The string fields of the card file in the order their bytes are dealt out, with their widths.
struct StringField {
  const char* column;
  std::size_t width;
  std::function<std::string_view(const CardRecord&)> get;
};
const StringField StringFields[] = {
    {"LASTNAME", 20, [](const CardRecord& c) { return c.LASTNAME.view(); }},
    {"FIRSTNAME", 15, [](const CardRecord& c) { return c.FIRSTNAME.view(); }},
    {"COMPANY", 20, [](const CardRecord& c) { return c.COMPANY.view(); }},
    {"NUMBER", 8, [](const CardRecord& c) { return c.NUMBER.view(); }},
    {"SCANIMAGE", 12, [](const CardRecord& c) { return c.SCANIMAGE.view(); }},
    {"NOTES", 120, [](const CardRecord& c) { return c.NOTES.view(); }},
};

using test::hex;

// Each card's fields as the other tool wrote them: every byte value 0-255 dealt out over two
// cards' string fields at their full widths (the rest filled with '.'), and a third card whose
// fields are TEXT that is not UTF-8 (the bytes 128-255, as a tool that writes Latin-1 leaves
// them).
std::vector<std::vector<std::string>> toolCards() {
  const std::string all = everyByte();
  std::vector<std::vector<std::string>> cards(3);
  std::size_t at = 0;
  for (int c = 0; c < 2; ++c)
    for (const StringField& f : StringFields) {
      std::string v = all.substr(std::min(at, all.size()), f.width);
      at += f.width;
      v.resize(f.width, '.');
      cards[static_cast<std::size_t>(c)].push_back(v);
    }
  at = 128;
  for (const StringField& f : StringFields) {
    std::string v;
    for (std::size_t i = 0; i < f.width; ++i) v += static_cast<char>(128 + (at++ % 128));
    cards[2].push_back(v);
  }
  return cards;
}

class EveryByteValue : public ::testing::Test {
 protected:
  void SetUp() override {
    h.app.data.CARDS.close();
    // The other tool writes the fields of three cards straight into the file, the first two as
    // BLOBs, the third as TEXT, and leaves the key values stale.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open("CARDS.DAT", &db), SQLITE_OK);
    for (std::size_t c = 0; c < cards.size(); ++c) {
      std::string set;
      for (std::size_t i = 0; i < std::size(StringFields); ++i) {
        set += std::string(i ? ", " : "") + StringFields[i].column + " = ";
        set += c < 2 ? "X'" + hex(cards[c][i]) + "'" : "CAST(X'" + hex(cards[c][i]) + "' AS TEXT)";
      }
      const std::string insert = "INSERT INTO CARDS (RECNO, YEAR, PRICE, VALUE) VALUES (" +
                                 std::to_string(c + 1) + ", 1950, 12.5, 0); UPDATE CARDS SET " +
                                 set + ", NAME_KEY = NULL WHERE RECNO = " + std::to_string(c + 1);
      ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
          << sqlite3_errmsg(db);
    }
    sqlite3_close(db);
    // The program's start finds the key stale and rebuilds it.
    h.app.data.FIGURATE.close();
    G_OPENFILES(h.app);
    ASSERT_EQ(h.app.errors.code(), 0) << h.app.errors.text();
    ASSERT_EQ(h.app.data.CARDS.records(), 3);
  }

  void expectStored(const char* when) {
    SCOPED_TRACE(when);
    for (std::size_t c = 0; c < cards.size(); ++c) {
      h.app.data.CARDS.get(static_cast<std::int64_t>(c + 1));
      ASSERT_EQ(h.app.errors.code(), 0);
      for (std::size_t i = 0; i < std::size(StringFields); ++i)
        EXPECT_EQ(hex(StringFields[i].get(h.app.data.CAR)), hex(cards[c][i]))
            << "card " << c + 1 << " " << StringFields[i].column;
    }
  }

  test::AppHarness h;
  const std::vector<std::vector<std::string>> cards = toolCards();
};

TEST_F(EveryByteValue, IsReadStoredAndReadAgainUnchanged) {
  expectStored("as the other tool wrote them");
  // Rewritten by the service (as UTF-8 text now) and read again.
  for (std::int64_t n = 1; n <= 3; ++n) {
    h.app.data.CARDS.get(n);
    h.app.data.CARDS.put();
    ASSERT_EQ(h.app.errors.code(), 0);
  }
  expectStored("after the service rewrote them");
  h.app.data.CARDS.close();
  h.app.data.CARDS.open();
  ASSERT_EQ(h.app.errors.code(), 0);
  expectStored("after the file was opened again");
}

TEST_F(EveryByteValue, TheBrowseShowsEachByteAsItsCell) {
  // Key order: the card starting with byte 0, then the Latin-1 one (128), then byte 195's.
  const std::size_t order[] = {0, 2, 1};
  const int cols[] = {21, 5, 50};  // LASTNAME, FIRSTNAME, COMPANY on the list's rows
  const std::size_t widths[] = {20, 15, 20};
  bool looked = false;
  h.keys
      .probe([&] {
        looked = true;
        for (int row = 0; row < 3; ++row) {
          const auto& card = cards[order[row]];
          for (int f = 0; f < 3; ++f) {
            // Code 0 shows as a blank, and may be kept as one.
            const std::string want = card[static_cast<std::size_t>(f)];
            std::string shown;
            for (std::size_t i = 0; i < widths[f]; ++i) {
              auto ch = h.ui.screen().at(8 + row, cols[f] + static_cast<int>(i)).ch;
              shown += static_cast<char>(ch == ' ' && want[i] == '\0' ? 0 : ch);
            }
            EXPECT_EQ(hex(shown), hex(want)) << "row " << row + 1 << " field " << f;
          }
        }
      })
      .key(key::Esc);
  CARD_TABLE(h.app);
  EXPECT_TRUE(looked);
}

TEST_F(EveryByteValue, TheListingPrintsTheBytesUnchanged) {
  PRT_REPORT(h.app);
  const std::string& out = h.printer.out;
  for (std::size_t c = 0; c < cards.size(); ++c) {
    // Columns 6-25, 27-41, 43-62, 64-71 and 101-112 of the card's line hold its fields.
    const std::string line =
        cards[c][0] + " " + cards[c][1] + " " + cards[c][2] + " " + cards[c][3];
    std::size_t at = out.find(line);
    ASSERT_NE(at, std::string::npos) << "card " << c + 1 << " not printed as stored";
    EXPECT_EQ(hex(out.substr(at + 95, 12)), hex(cards[c][4])) << "card " << c + 1;
  }
}

// ---- The terminal's output on a pty

TEST(TerminalOutput, NoByteOfDataReachesTheTerminalAsAControl) {
  test::PtyProgram::Options o;
  o.env = test::PtyProgram::baseEnvironment();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  test::PtyProgram p(
      [&] {
        ::close(ready[0]);
        TerminalDisplay display;
        TextScreen screen;
        // Every byte value, 32 to a row on rows 3-10, in white on blue.
        for (int b = 0; b < 256; ++b) {
          screen.setColour(colour::of(colour::White, colour::Blue));
          screen.show(3 + b / 32, 5 + b % 32, std::string(1, static_cast<char>(b)));
        }
        display.present(screen);
        char c = 1;
        if (::write(ready[1], &c, 1) != 1) return 3;
        // Held until the parent has read the screen.
        pollfd in{STDIN_FILENO, POLLIN, 0};
        ::poll(&in, 1, 10000);
        return 0;
      },
      o);
  ::close(ready[1]);
  pollfd r{ready[0], POLLIN, 0};
  ASSERT_EQ(::poll(&r, 1, 10000), 1) << p.output();
  ::close(ready[0]);
  p.pump(300ms);
  const std::string out = p.output();
  // The check itself: the display's own sequences pass, a control of data would not.
  EXPECT_EQ(test::strayControls("\x1b[1;1H\x1b[0m\xe2\x98\xba\r\n\b\t"), "");
  for (const char* stray : {"\x07", "\x1a", "\x7f", "\xc2\x9b", "\x9b", "\xe2\x98"})
    EXPECT_NE(test::strayControls(stray), "") << stray;
  EXPECT_EQ(test::strayControls(out), "");
  for (int b = 0; b < 256; ++b) {
    char32_t want = cp437::glyph(static_cast<std::uint8_t>(b));
    if (b == 0) want = U' ';
    EXPECT_EQ(static_cast<std::uint32_t>(p.screen().at(3 + b / 32, 5 + b % 32)),
              static_cast<std::uint32_t>(want))
        << "byte " << b;
  }
  EXPECT_TRUE(p.screen().unknown().empty()) << p.screen().unknown().front();
  p.send("q");
  EXPECT_EQ(p.wait(5s), 0);
}

// ---- Keys from the terminal on a pty

// Bytes as typed, with how long the typist pauses after them.
struct Typed {
  std::string bytes;
  std::chrono::milliseconds pause;
};

// The keys the decoder defines for the pieces: fed as they come, flushed where a pause is longer
// than the escape time.
std::vector<KeyCode> defined(const std::vector<Typed>& pieces, std::chrono::milliseconds escape) {
  KeyDecoder d;
  std::vector<KeyCode> out;
  for (const Typed& t : pieces) {
    d.feed(t.bytes, out);
    if (t.pause > escape) d.flush(out);
  }
  d.flush(out);
  return out;
}

constexpr std::chrono::milliseconds EscapeTime = 300ms;

TEST(TerminalInput, BurstsCutSequencesAndInvalidUtf8AreReadAsDefined) {
  std::string burst;
  for (int i = 0; i < 20000; ++i) burst += static_cast<char>(' ' + i % 95);
  const std::vector<Typed> pieces = {
      {burst, 0ms},  // a paste of 20000 characters in one write
      {"\xff\xfe\xc3"
       "a\xed\xa0\x80"
       "b",
       0ms},                          // invalid UTF-8: stray, cut short, a surrogate
      {"\xc3\xa9\xe2\x82\xac", 0ms},  // é (130) and € (no CP437 code)
      {"\x1b[", 10ms},                // Ins, cut after its introducer
      {"2~", 0ms},
      {"\x1bO", 10ms},  // F1 (SS3), cut
      {"P", 0ms},
      {"\xc3", 10ms},  // é cut inside its UTF-8
      {"\xa9", 0ms},
      {"\x1b[1;5", 10ms},  // Ctrl-Right, cut among its parameters
      {"C", 0ms},
      {"\x1b", 1500ms},                     // a lone Esc: Esc after the escape time
      {"\x1b[200~pasted\r\x1b[201~", 0ms},  // a bracketed paste: its characters, as pasted
      {"\x1b[21~", 0ms},                    // F10 ends the reading
  };
  // The child writes the codes it read to a file (more than a pipe holds).
  test::TempDir dir;
  const std::string codesFile = (dir.path() / "codes").string();
  test::PtyProgram::Options o;
  o.env = test::PtyProgram::baseEnvironment();
  test::PtyProgram p(
      [&] {
        TerminalDisplay display;
        // A long escape time keeps the cuts above well inside it on a busy machine.
        TerminalKeys keys(display, static_cast<int>(EscapeTime.count()));
        std::string codes;
        while (keys.poll(500)) {
          KeyCode k = keys.take();
          codes += std::to_string(k) + " ";
          if (k == key::F(10)) break;
        }
        std::ofstream(codesFile) << codes;
        return 0;
      },
      o);
  p.pump(300ms);  // the display is set up
  for (const Typed& t : pieces) {
    p.send(t.bytes);
    if (t.pause.count()) p.pump(t.pause);
  }
  EXPECT_EQ(p.wait(20s), 0);
  std::ifstream in(codesFile);
  const std::string got((std::istreambuf_iterator<char>(in)), {});
  std::string want;
  for (KeyCode k : defined(pieces, EscapeTime)) want += std::to_string(k) + " ";
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "the keys differ from the decoder's; the last ones read: "
                           << got.substr(got.size() > 200 ? got.size() - 200 : 0);
  // The paste arrived whole, as its characters.
  EXPECT_NE(got.find("32 33 34 35 "), std::string::npos);
}

// ---- Help files found by the fuzzer

// The help viewer over a screen of known contents: inside its window while it shows, and the
// screen as it was afterwards.
std::string viewHelp(const std::string& file, const std::string& topic) {
  test::Harness h;
  h.ui.setHelpFile(file);
  for (int r = 1; r <= 25; ++r) h.ui.show(r, 1, std::string(80, static_cast<char>('A' + r)));
  const TextScreen before = h.ui.screen();
  std::string problem;
  h.keys
      .probe([&] {
        // Placed by row 25, drawn last: rows 4-24. The frame's top right corner is in column
        // 75, and nothing beyond it is touched.
        if (h.ui.screen().at(4, 75).ch != *cp437::code(U'╗')) problem += "corner overwritten; ";
        for (int c = 77; c <= 80; ++c)
          if (!(h.ui.screen().at(4, c) == before.at(4, c))) problem += "drawn outside; ";
      })
      .keys({key::Down, key::PgDn, key::Esc});
  h.ui.help(topic);
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c)
      if (!(h.ui.screen().at(r, c) == before.at(r, c))) {
        problem += "not given back at " + std::to_string(r) + "," + std::to_string(c) + "; ";
        return problem;
      }
  return problem;
}

TEST(HelpFiles, LongTitlesStayInsideTheWindow) {
  test::TempDir dir;
  std::vector<std::pair<std::string, std::string>> files;  // file, its text
  for (const auto& e : fs::directory_iterator(QB_SOURCE_DIR "/tests/fixtures/fuzz/help")) {
    std::ifstream in(e.path(), std::ios::binary);
    files.emplace_back(e.path().string(), std::string(std::istreambuf_iterator<char>(in), {}));
  }
  ASSERT_GE(files.size(), 2u);
  for (int width : {61, 62, 69, 200}) {
    std::string name = "T" + std::to_string(width) + ".HLP";
    std::ofstream(name) << "@TOPIC " << std::string(static_cast<std::size_t>(width), 'x')
                        << "\nline\n";
    files.emplace_back(name, "");
  }
  for (const auto& [file, text] : files) {
    SCOPED_TRACE(file);
    std::ifstream in(file, std::ios::binary);
    HelpText parsed = HelpText::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_FALSE(parsed.topics().empty());
    for (const std::string& topic : parsed.topics()) EXPECT_EQ(viewHelp(file, topic), "");
  }
}

}  // namespace
}  // namespace qb
