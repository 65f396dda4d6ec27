// The start-up questions to the terminal and its answers: the queries sent once (device
// attributes, kitty graphics, XTGETTCAP, a DECRQSS round trip), the pure reader that tells the
// replies from the keys typed meanwhile, and the bounded wait for them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace qb {

// What the terminal said of itself. All false (and 0) when it said nothing.
struct TerminalAnswers {
  bool answered = false;      // the primary device attributes came (they end every batch)
  bool sixel = false;         // attribute 4 among the device attributes
  bool kitty = false;         // the kitty graphics query was answered OK
  bool directColour = false;  // a 24-bit colour survived the DECRQSS round trip, or XTGETTCAP
                              // reported RGB or Tc
  int colours = 0;            // the number of colours XTGETTCAP reported ("colors"); 0: none
};

// The id the kitty graphics query is sent under; its reply names it.
inline constexpr std::uint32_t KittyQueryId = 0x5143;

// The queries, sent in one write and ended by the primary device attributes request (CSI c), which
// every terminal of the VT100 family answers, after the replies to the others. `strings`: also
// the queries that are strings (APC, DCS) and the round trip, which a terminal that does not
// parse strings would print: the kitty graphics query (a 1x1 image queried, never stored),
// XTGETTCAP for RGB, Tc and colors, and SGR 48;2;1;2;3 read back with DECRQSS and reset with SGR 0.
std::string terminalQueries(bool strings);

// Splits what the terminal sends into its replies, read into answers(), and everything else: the
// keys typed meanwhile, in order. Pure: no I/O, no clock. Bytes may arrive split anywhere.
//
// A reply is: CSI ? ... final (the device attributes when the final is 'c'); DCS digits then '$'
// or '+' then 'r', up to ST (ESC \ or BEL); APC G up to ST. Anything else is a key, even when it
// looks like the start of a reply but turns out not to be one.
//
// Invariant: held_ is empty or a prefix of a possible reply, beginning with ESC; at most MaxReply
// bytes (a longer "reply" is taken as keys).
class ReplyReader {
 public:
  static constexpr std::size_t MaxReply = 1024;

  // Reads the bytes; appends those that are not part of a reply to `keys`. A possible reply cut
  // off at the end stays held for the next call, except that the starts ESC, ESC [, ESC P and
  // ESC _ (Esc, Alt-[, Alt-P, Alt-_ as typed) go to `keys` when `settle` is set: once no answer
  // is expected any more, a key must not wait for bytes that may never come. Returns how many of
  // the bytes held before the call went to `keys`: they are the first bytes appended.
  std::size_t feed(std::string_view bytes, std::string& keys, bool settle = false);
  // The held bytes, when they cannot be a reply's start any more (the wait is over): to `keys`.
  void release(std::string& keys);
  // How many bytes are held, and whether they are one of the short starts above, which a key
  // typed alone sends too.
  std::size_t held() const { return held_.size(); }
  bool holdsStart() const { return !held_.empty() && held_.size() <= 2; }

  const TerminalAnswers& answers() const { return answers_; }
  // True once the device attributes came: nothing more is to be expected.
  bool done() const { return answers_.answered; }

 private:
  enum class Verdict { Reply, Partial, Ambiguous, NotReply };
  Verdict classify(std::string_view s, std::size_t& length) const;
  void take(std::string_view reply);
  void checkInvariant() const;

  std::string held_;
  TerminalAnswers answers_;
};

// Writes all n bytes to fd, retrying after interruptions and waiting while it is full; stops
// when the terminal is gone. Async-signal-safe: the display's signal handlers write with it too.
void writeAll(int fd, const char* p, std::size_t n);

// Writes `queries` to `out` and reads the replies from `in` into `reader` until the device
// attributes came or `bound` has passed; the other bytes read (keys typed meanwhile) are appended
// to `keys`, except a possible reply's start cut off at the end, which stays held in `reader`
// while the device attributes have not come (the caller decides how long it waits for the rest).
// Returns at once, without writing, for an empty `queries`. Precondition: `in` is in
// non-canonical mode without echo.
void askTerminal(int in, int out, std::string_view queries, std::chrono::milliseconds bound,
                 ReplyReader& reader, std::string& keys);

// The bound on the wait for the answers: QUELLBASE_QUERY_WAIT in milliseconds (0 to 10000; 0 asks
// the terminal nothing), otherwise DefaultQueryWait.
inline constexpr std::chrono::milliseconds DefaultQueryWait{50};
std::chrono::milliseconds queryWait(const char* setting);

}  // namespace qb
