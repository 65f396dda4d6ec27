// Decoder for ZSoft PCX pictures, written for untrusted files: it never reads or writes outside
// its buffers and never allocates more than a fixed bound, whatever the header claims.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "services/base/image.h"

namespace qb {

struct PcxResult {
  Image image;            // what could be decoded (empty when nothing could)
  bool complete = false;  // the whole raster was decoded
  std::string error;      // why not, when not complete
};

// The largest picture the decoder accepts, in pixels (width times height).
inline constexpr std::int64_t MaxPcxPixels = 64LL * 1024 * 1024;

PcxResult decodePcx(std::span<const std::uint8_t> file);

}  // namespace qb
