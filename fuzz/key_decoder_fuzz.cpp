// Fuzz target for the key decoder: random bytes in random pieces must decode exactly as in one
// piece, and only to key codes the program knows, mouse events on the screen's cells, and pastes
// of characters that end before any key comes.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/pieces.h"
#include "services/base/keys.h"
#include "services/terminal/key_decoder.h"

namespace {

bool isKnownCode(qb::KeyCode k) {
  using namespace qb::key;
  if (qb::mouse::is(k)) {  // a kind there is, on a cell of the screen
    const qb::mouse::Event e = qb::mouse::event(k);
    return e.kind <= qb::mouse::Kind::WheelDown && e.row <= qb::mouse::Rows &&
           qb::mouse::code(e) == k;
  }
  if (qb::paste::isChar(k)) {  // a character of code page 437, or one it lacks
    const std::uint8_t c = qb::paste::character(k);
    return c == 0 || c >= 32;
  }
  if (k == qb::paste::End || k == qb::Unmappable || isChar(k)) return true;
  for (int n = 1; n <= 12; ++n) {
    if (k == F(n) || k == ShiftF(n)) return true;
  }
  if (k >= Ctrl('A') && k <= Ctrl('Z')) return true;
  if (k >= Alt('A') && k <= Alt('Z')) return true;
  for (qb::KeyCode s :
       {Esc,       Enter,    Backspace, Tab,      Home,      Up,      PgUp,     Left,
        Right,     End,      Down,      PgDn,     Ins,       Del,     ShiftTab, CtrlEsc,
        CtrlEnter, CtrlHome, CtrlPgUp,  CtrlLeft, CtrlRight, CtrlEnd, CtrlPgDn}) {
    if (k == s) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  // The first bytes choose where the screen stands in the terminal and where the input is cut;
  // the rest is the input.
  const int originRow = provider.ConsumeIntegralInRange<int>(0, 300);
  const int originCol = provider.ConsumeIntegralInRange<int>(0, 300);
  const CutInput input = cutInput(provider);
  const std::string& bytes = input.bytes;

  qb::KeyDecoder whole;
  whole.setOrigin(originRow, originCol);
  std::vector<qb::KeyCode> expected;
  whole.feed(bytes, expected);
  whole.flush(expected);
  check(!whole.pending());
  // A paste's characters come together and end with paste::End: no key in between, and the
  // flush ends a paste left open.
  bool inPaste = false;
  for (qb::KeyCode k : expected) {
    check(isKnownCode(k));
    if (qb::paste::isChar(k)) {
      inPaste = true;
    } else if (k == qb::paste::End) {
      inPaste = false;
    } else {
      check(!inPaste);
    }
  }
  check(!inPaste);

  qb::KeyDecoder cut;
  cut.setOrigin(originRow, originCol);
  std::vector<qb::KeyCode> got;
  feedInPieces(input, [&](std::string_view piece) { cut.feed(piece, got); });
  cut.flush(got);
  check(got == expected);

  qb::KeyDecoder single;
  single.setOrigin(originRow, originCol);
  std::vector<qb::KeyCode> bytewise;
  for (char ch : bytes) single.feed(std::string_view(&ch, 1), bytewise);
  single.flush(bytewise);
  check(bytewise == expected);
  return 0;
}
