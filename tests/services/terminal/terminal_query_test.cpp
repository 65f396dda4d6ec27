// Tests of the start-up queries' reply reader: what each terminal's replies say, the keys typed
// among them kept in order, replies cut anywhere, and the bounded wait on a pipe.
#include "services/terminal/terminal_query.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace qb {
namespace {

using namespace std::chrono_literals;

// One stream of terminal input with the answers and the keys it must give. Two tests run the same
// table, once whole and once cut at each position, so a new row is checked both ways.
struct ReplyCase {
  const char* name;
  std::string input;
  // Filled by position in the table, in the order that describe prints: {true, false, true, true,
  // 0} is answered, no sixel, kitty, direct colour, no colour count.
  TerminalAnswers answers;
  std::string keys;
};

// Compares field by field, so a field added to TerminalAnswers has to be added here and in
// describe, or a wrong value in it would pass unnoticed.
bool same(const TerminalAnswers& a, const TerminalAnswers& b) {
  return a.answered == b.answered && a.sixel == b.sixel && a.kitty == b.kitty &&
         a.directColour == b.directColour && a.colours == b.colours;
}

std::string describe(const TerminalAnswers& a) {
  return "answered " + std::to_string(a.answered) + " sixel " + std::to_string(a.sixel) +
         " kitty " + std::to_string(a.kitty) + " direct " + std::to_string(a.directColour) +
         " colours " + std::to_string(a.colours);
}

// Has to stay above Cases, whose rows copy this string while they are built: objects in one source
// file are initialised in the order they are defined.
const std::string Kitty = "\033_Gi=" + std::to_string(KittyQueryId) + ";OK\033\\";

// Sixel follows from a 4 in the device attributes: ?63;1;2;4;... has it, ?64;1;2;6;... does not.
// Direct colour follows from either an RGB capability or the colour 1,2,3 coming back unchanged.
// In the first row RGB is refused (P0) but 48:2::1:2:3 comes back, so it is true; a reply of
// 48;5;16 leaves it false.
const ReplyCase Cases[] = {
    {"xterm as a VT340, with XTGETTCAP colours and the round trip kept",
     "\033P1+r636F6C6F7273=323536\033\\\033P0+r524742\033\\\033P1$r0;48:2::1:2:3m\033\\"
     "\033[?63;1;2;4;6;9;15;16;22;28c",
     {true, true, false, true, 256},
     ""},
    {"xterm without sixels, the round trip with semicolons",
     "\033P1$r0;48;2;1;2;3m\033\\\033[?64;1;2;6;9;15;16;17;18;21;22;28c",
     {true, false, false, true, 0},
     ""},
    {"a terminal that maps 24-bit colour to its 256",
     "\033P1$r48;5;16m\033\\\033[?62;22c",
     {true, false, false, false, 0},
     ""},
    {"kitty: graphics, RGB through XTGETTCAP, BEL as string terminator",
     Kitty + "\033P1+r524742\a\033[?62;c",
     {true, false, true, true, 0},
     ""},
    {"a kitty reply for another image, or an error",
     "\033_Gi=7;OK\033\\\033_Gi=" + std::to_string(KittyQueryId) + ";ENOENT:no\033\\\033[?6c",
     {true, false, false, false, 0},
     ""},
    {"tmux: the device attributes alone", "\033[?1;2c", {true, false, false, false, 0}, ""},
    {"keys typed before, between and after the replies",
     "ab\033[Ac" + Kitty + "\r\033[?6cxy",
     {true, false, true, false, 0},
     "ab\033[Ac\rxy"},
    {"other replies with a private marker are dropped too",
     "\033[?1;2$y\033[?2004;1$yq",
     {false, false, false, false, 0},
     "q"},
    {"Alt-P, Alt-_ and Alt-[ followed by characters are keys",
     "\033Px\033_x\033[x",
     {false, false, false, false, 0},
     "\033Px\033_x\033[x"},
    {"a string broken by another sequence is keys",
     "\033P1$r0m\033[A",
     {false, false, false, false, 0},
     "\033P1$r0m\033[A"},
    {"a letter ends a reply early: no answer, and what follows is a key",
     "\033[?6;xc",
     {false, false, false, false, 0},
     "c"},
};

TEST(ReplyReader, ReadsEachTerminalsRepliesAndKeepsTheKeys) {
  for (const ReplyCase& c : Cases) {
    ReplyReader reader;
    std::string keys;
    reader.feed(c.input, keys);
    // Hands over whatever the reader still holds at the end of the input; without it an unfinished
    // start would be missing from keys.
    reader.release(keys);
    EXPECT_TRUE(same(reader.answers(), c.answers)) << c.name << ": " << describe(reader.answers());
    EXPECT_EQ(keys, c.keys) << c.name;
  }
}

TEST(ReplyReader, RepliesCutAnywhereReadAsInOnePiece) {
  for (const ReplyCase& c : Cases) {
    // Runs up to and including size(), so the first and last rounds feed an empty piece, which
    // must change nothing.
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
      ReplyReader reader;
      std::string keys;
      // Fed without settling: a cut right after Esc has to leave the Esc held, since settling
      // would give it to the keys and the rest of the reply would no longer be recognised.
      reader.feed(c.input.substr(0, cut), keys);
      reader.feed(c.input.substr(cut), keys);
      reader.release(keys);
      EXPECT_TRUE(same(reader.answers(), c.answers)) << c.name << " cut at " << cut;
      EXPECT_EQ(keys, c.keys) << c.name << " cut at " << cut;
    }
  }
}

TEST(ReplyReader, SettlingGivesShortStartsToTheKeysAndKeepsAReplysStart) {
  struct Case {
    std::string first;
    std::string keys;  // after the first piece, settled
  };
  // The first two characters alone may be a typed Esc or Alt-[, so settling lets them go. One more
  // character that fits a reply, such as the ? in \033[?6 or the G in \033_G, keeps the start
  // held.
  const Case cases[] = {
      {"\033", "\033"}, {"\033[", "\033["},   {"\033P", "\033P"}, {"\033_", "\033_"},
      {"\033[?6", ""},  {"\033P1$r0;48", ""}, {"x\033_G", "x"},
  };
  for (const Case& c : cases) {
    ReplyReader reader;
    std::string keys;
    reader.feed(c.first, keys, true);
    EXPECT_EQ(keys, c.keys) << c.first.substr(1);
  }
  // A reply's start waits for its end, however late.
  ReplyReader reader;
  std::string keys;
  reader.feed("\033[?6", keys, true);
  reader.feed("2;4", keys, true);
  reader.feed("cq", keys, true);
  EXPECT_EQ(keys, "q");
  EXPECT_TRUE(reader.answers().sixel);
}

// The key reader takes a start held back that turned out to be keys as it stands when it stood
// alone long enough: the reader tells how many of the keys it gave were held back.
TEST(ReplyReader, TellsHowManyOfTheKeysWereHeldBack) {
  struct Case {
    std::string first, second;
    std::string keys;
    // Counts only characters held from the first piece: \033[ then A gives three keys, two of them
    // held. With \033P then \033[?6c\033, the new Esc breaks the string start, so its two
    // characters become keys, the reply is taken out and the last Esc is held.
    std::size_t fromHeld;
    bool stillHeld;  // a start is held after the second piece
  };
  const Case cases[] = {
      {"\033[", "A", "\033[A", 2, false},
      {"\033", "[A", "\033[A", 1, false},
      {"\033[", "?6c", "", 0, false},
      {"\033", "[", "", 0, true},
      {"\033P", "\033[?6c\033", "\033P", 2, true},
      {"x\033_", "y", "\033_y", 2, false},
      {"\033[?6", "xq", "q", 0, false},  // a reply's start ended early: no key held before
  };
  for (const Case& c : cases) {
    ReplyReader reader;
    std::string keys;
    reader.feed(c.first, keys);
    // Drops what the first piece gave at once, such as the x of x\033_, so that keys shows the
    // second feed alone.
    keys.clear();
    EXPECT_EQ(reader.feed(c.second, keys), c.fromHeld) << c.first.substr(1) << c.second;
    EXPECT_EQ(keys, c.keys) << c.first.substr(1) << c.second;
    EXPECT_EQ(reader.holdsStart(), c.stillHeld) << c.first.substr(1) << c.second;
  }
}

// A string that never ends must not be held without bound: past MaxReply the reader gives up on
// it, and every character has to come back as typed.
TEST(ReplyReader, AnOverlongReplyIsTakenAsKeys) {
  ReplyReader reader;
  std::string keys;
  std::string endless = "\033P1+r" + std::string(ReplyReader::MaxReply + 10, 'A');
  reader.feed(endless, keys);
  reader.release(keys);
  EXPECT_EQ(keys, endless);
}

// The device attributes go last because askTerminal stops waiting at their reply; the answer to a
// query sent after them could come too late.
TEST(TerminalQueries, EndWithTheDeviceAttributesAndAskForStringsOnlyWhenAllowed) {
  const std::string all = terminalQueries(true);
  const std::string plain = terminalQueries(false);
  EXPECT_EQ(plain, "\033[c");
  // Guards the substr below, where size() - 3 would wrap round on a shorter string.
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all.substr(all.size() - 3), "\033[c");
  EXPECT_NE(all.find("\033_Gi=" + std::to_string(KittyQueryId) + ",s=1,v=1,a=q"),
            std::string::npos);
  EXPECT_NE(all.find("\033P+q524742\033\\"), std::string::npos);  // RGB
  // Sets a background colour, asks for the current attributes back, then resets them; without the
  // final \033[0m the colour would stay on for later output.
  EXPECT_NE(all.find("\033[48;2;1;2;3m\033P$qm\033\\\033[0m"), std::string::npos);
}

// A value out of range or with trailing text gives the default and is not clamped or cut: 10001
// does not become 10000, nor 5x 5.
TEST(QueryWait, TakesTheSettingWithinItsRange) {
  EXPECT_EQ(queryWait(nullptr), DefaultQueryWait);
  EXPECT_EQ(queryWait(""), DefaultQueryWait);
  EXPECT_EQ(queryWait("0"), 0ms);
  EXPECT_EQ(queryWait("250"), 250ms);
  EXPECT_EQ(queryWait("10001"), DefaultQueryWait);
  EXPECT_EQ(queryWait("-1"), DefaultQueryWait);
  EXPECT_EQ(queryWait("5x"), DefaultQueryWait);
}

// The terminal's side of a pipe pair: what it is sent and what it answers.
struct Pipes {
  // In both pairs index 0 is the read end and index 1 the write end, as pipe() fills them.
  int toTerminal[2] = {-1, -1};
  int fromTerminal[2] = {-1, -1};
  // EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be used
  // in a constructor.
  Pipes() {
    EXPECT_EQ(::pipe(toTerminal), 0);
    EXPECT_EQ(::pipe(fromTerminal), 0);
  }
  // The object owns all four descriptors, so don't copy it: the copy would close the same ones
  // again.
  ~Pipes() {
    for (int fd : {toTerminal[0], toTerminal[1], fromTerminal[0], fromTerminal[1]}) ::close(fd);
  }
  // May be called before the question is asked, as the pipe keeps the bytes until they are read.
  void answer(std::string_view s) {
    ASSERT_EQ(::write(fromTerminal[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  // Takes what was written so far, up to 4096 bytes. The read end is made non-blocking first: the
  // write end is still open here, so reading an empty pipe would otherwise wait forever.
  std::string sent() {
    ::fcntl(toTerminal[0], F_SETFL, O_NONBLOCK);
    char buf[4096];
    ssize_t n = ::read(toTerminal[0], buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
  }
};

TEST(AskTerminal, StopsAtTheDeviceAttributes) {
  Pipes p;
  p.answer("k\033[?62;4cz");
  ReplyReader reader;
  std::string keys;
  auto start = std::chrono::steady_clock::now();
  // The 10s bound is well above the 5s checked below, so a wait that ran to its end would fail the
  // test.
  askTerminal(p.fromTerminal[0], p.toTerminal[1], "\033[c", 10s, reader, keys);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the answer ends the wait";
  EXPECT_TRUE(reader.done());
  EXPECT_TRUE(reader.answers().sixel);
  EXPECT_EQ(keys, "kz");
  EXPECT_EQ(p.sent(), "\033[c");
}

TEST(AskTerminal, GivesUpAfterTheBoundAndKeepsAReplysStartHeld) {
  Pipes p;
  p.answer("\033\033[?6");  // a lone Esc typed, then the start of a late reply
  ReplyReader reader;
  std::string keys;
  auto start = std::chrono::steady_clock::now();
  askTerminal(p.fromTerminal[0], p.toTerminal[1], "\033[c", 30ms, reader, keys);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_FALSE(reader.done());
  EXPECT_EQ(keys, "\033");
  // Completes \033[?62c across the end of the wait: the reader must be kept and fed on afterwards,
  // and the late reply adds nothing to keys.
  reader.feed("2c", keys, true);
  EXPECT_EQ(keys, "\033");
  EXPECT_TRUE(reader.done());
}

TEST(AskTerminal, AsksNothingWithoutQueries) {
  Pipes p;
  ReplyReader reader;
  std::string keys;
  // Nobody answers on this pipe, so with no queries the reader stays not done and nothing is
  // written.
  askTerminal(p.fromTerminal[0], p.toTerminal[1], "", 10s, reader, keys);
  EXPECT_EQ(p.sent(), "");
  EXPECT_FALSE(reader.done());
}

}  // namespace
}  // namespace qb
