// Fuzz target for the key decoder: random bytes in random pieces must decode exactly as in one
// piece, and only to key codes the program knows.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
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
  // The first bytes choose where the input is cut; the rest is the input.
  std::vector<std::size_t> pieces;
  const int count = provider.ConsumeIntegralInRange<int>(0, 16);
  for (int i = 0; i < count; ++i)
    pieces.push_back(provider.ConsumeIntegralInRange<std::size_t>(0, 64));
  const std::string bytes = provider.ConsumeRemainingBytesAsString();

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
  std::string_view rest = bytes;
  for (std::size_t n : pieces) {
    n = std::min(n, rest.size());
    cut.feed(rest.substr(0, n), got);
    rest.remove_prefix(n);
  }
  cut.feed(rest, got);
  cut.flush(got);
  check(got == expected);

  qb::KeyDecoder single;
  std::vector<qb::KeyCode> bytewise;
  for (char ch : bytes) single.feed(std::string_view(&ch, 1), bytewise);
  single.flush(bytewise);
  check(bytewise == expected);
  return 0;
}
