// For the fuzz targets of decoders that take their input in pieces: the input's first bytes choose
// where it is cut, and the decoder is fed the rest cut there, so that a target can check that the
// pieces decode as the whole does.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct CutInput {
  std::vector<std::size_t> pieces;  // the lengths of the first pieces; the rest follows them
  std::string bytes;
};

inline CutInput cutInput(FuzzedDataProvider& provider) {
  CutInput in;
  const int count = provider.ConsumeIntegralInRange<int>(0, 16);
  for (int i = 0; i < count; ++i)
    in.pieces.push_back(provider.ConsumeIntegralInRange<std::size_t>(0, 64));
  in.bytes = provider.ConsumeRemainingBytesAsString();
  return in;
}

// Calls feed(piece) for each piece in order, the rest of the bytes last.
template <class Feed>
void feedInPieces(const CutInput& in, Feed feed) {
  std::string_view rest = in.bytes;
  for (std::size_t n : in.pieces) {
    n = std::min(n, rest.size());
    feed(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  feed(rest);
}
