// libFuzzer target for picture decoding by content (PCX, PNG, JPEG, PNM): any input must decode
// without a crash, a leak or undefined behaviour, and the result must keep the image invariants.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/picture_check.h"
#include "services/graphics/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qb::PcxResult r = qb::decodePicture(std::span<const std::uint8_t>(data, size));
  checkPicture(r);
  return 0;
}
