// The invariant of every picture decoder's result, checked by the decoders' fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz/check.h"
#include "services/graphics/pcx.h"

// The pixels match the size, the size stays within the bound, an incomplete result always says
// why, and a complete one holds a picture.
inline void checkPicture(const qb::PcxResult& r) {
  const qb::Image& im = r.image;
  check(im.rgba.size() == static_cast<std::size_t>(im.width) * im.height * 4);
  check(static_cast<std::int64_t>(im.width) * im.height <= qb::MaxPcxPixels);
  check(r.complete || !r.error.empty());
  check(!r.complete || !im.empty());
}
