// libFuzzer target for picture decoding by content (PCX, PNG, JPEG, PNM): any input must decode
// without a crash, a leak or undefined behaviour, and the result must keep the image invariants.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "services/graphics/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qb::PcxResult r = qb::decodePicture(std::span<const std::uint8_t>(data, size));
  const qb::Image& im = r.image;
  // Invariant: the pixels match the size, the size stays within the bound, and an incomplete
  // result always says why.
  if (im.rgba.size() != static_cast<std::size_t>(im.width) * im.height * 4) std::abort();
  if (static_cast<std::int64_t>(im.width) * im.height > qb::MaxPcxPixels) std::abort();
  if (!r.complete && r.error.empty()) std::abort();
  if (r.complete && im.empty()) std::abort();
  return 0;
}
