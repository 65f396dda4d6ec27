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
  std::vector<std::size_t> pieces;
  const int count = provider.ConsumeIntegralInRange<int>(0, 16);
  for (int i = 0; i < count; ++i)
    pieces.push_back(provider.ConsumeIntegralInRange<std::size_t>(0, 64));
  const std::string bytes = provider.ConsumeRemainingBytesAsString();

  qb::ReplyReader whole;
  std::string expected;
  whole.feed(bytes, expected);
  whole.release(expected);
  check(subsequence(expected, bytes));

  qb::ReplyReader cut;
  std::string got;
  std::string_view rest = bytes;
  for (std::size_t n : pieces) {
    n = std::min(n, rest.size());
    cut.feed(rest.substr(0, n), got);
    rest.remove_prefix(n);
  }
  cut.feed(rest, got);
  cut.release(got);
  check(got == expected && sameAnswers(cut.answers(), whole.answers()));
  return 0;
}
