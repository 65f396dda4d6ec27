// libFuzzer target for the PCX decoder: any input must decode without a crash, a leak or
// undefined behaviour, and the result must keep the image's size invariant.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/picture_check.h"
#include "services/graphics/pcx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qb::PcxResult r = qb::decodePcx(std::span<const std::uint8_t>(data, size));
  checkPicture(r);
  return 0;
}
