// Fuzz target for the terminal reply reader: random bytes in random pieces must read exactly as in
// one piece, and the keys it passes on are the input without some of its escape sequences, in
// order.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/pieces.h"
#include "services/terminal/terminal_query.h"

namespace {

bool sameAnswers(const qb::TerminalAnswers& a, const qb::TerminalAnswers& b) {
  return a.answered == b.answered && a.sixel == b.sixel && a.kitty == b.kitty &&
         a.directColour == b.directColour && a.colours == b.colours;
}

// Whether `keys` can be had from `input` by leaving bytes out (a subsequence).
bool subsequence(std::string_view keys, std::string_view input) {
  std::size_t i = 0;
  for (char c : input)
    if (i < keys.size() && keys[i] == c) ++i;
  return i == keys.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const CutInput input = cutInput(provider);
  const std::string& bytes = input.bytes;

  qb::ReplyReader whole;
  std::string expected;
  whole.feed(bytes, expected);
  whole.release(expected);
  check(subsequence(expected, bytes));

  qb::ReplyReader cut;
  std::string got;
  feedInPieces(input, [&](std::string_view piece) { cut.feed(piece, got); });
  cut.release(got);
  check(got == expected && sameAnswers(cut.answers(), whole.answers()));
  return 0;
}
