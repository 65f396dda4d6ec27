// Fuzz target for the key decoder: random bytes in random pieces must decode exactly as in one
// piece, and only to key codes the program knows.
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
  if (k == qb::Unmappable || isChar(k)) return true;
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
  const CutInput input = cutInput(provider);
  const std::string& bytes = input.bytes;

  qb::KeyDecoder whole;
  std::vector<qb::KeyCode> expected;
  whole.feed(bytes, expected);
  whole.flush(expected);
  check(!whole.pending());
  for (qb::KeyCode k : expected) {
    check(isKnownCode(k));
  }

  qb::KeyDecoder cut;
  std::vector<qb::KeyCode> got;
  feedInPieces(input, [&](std::string_view piece) { cut.feed(piece, got); });
  cut.flush(got);
  check(got == expected);

  qb::KeyDecoder single;
  std::vector<qb::KeyCode> bytewise;
  for (char ch : bytes) single.feed(std::string_view(&ch, 1), bytewise);
  single.flush(bytewise);
  check(bytewise == expected);
  return 0;
}
