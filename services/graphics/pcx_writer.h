// Encoder for ZSoft PCX pictures: an RGBA image becomes the bytes of a PCX file that
// decodePcx reads back pixel for pixel.
//
// Formats written (all version 5, RLE, each plane of each scan line encoded on its own, so no
// run crosses a plane or line end; bytes per line rounded up to an even number, the padding
// zero):
// - 8 bits in one plane with the 256-colour palette at the end of the file, when every pixel is
//   opaque and the picture has at most 256 colours together with the preset palette. The
//   header's 16-colour palette repeats the first 16 entries.
// - 8 bits in three planes (RGB) when an opaque picture has more colours than that.
// - 8 bits in four planes (RGBA) when any pixel is not fully opaque.
// So every picture round-trips exactly; only the palette format keeps the file small.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/base/image.h"
#include "services/graphics/font.h"

namespace qb {

// The largest width or height a PCX file can hold here: its corners are signed 16-bit.
inline constexpr int MaxPcxSide = 32768;

struct PcxWriteOptions {
  // Colours given the first palette indexes, in this order (e.g. the 16 EGA colours, so that
  // index i is EGA colour i), whether the picture uses them or not. The picture's other colours
  // follow in the order they first appear, row by row. At most 256 entries.
  std::vector<Rgb> palette;
};

// The PCX file of the image; nullopt, with the reason in *error when given, for an empty
// image, a side above MaxPcxSide or a preset palette of more than 256 entries.
std::optional<std::vector<std::uint8_t>> encodePcx(const Image& image,
                                                   const PcxWriteOptions& options = {},
                                                   std::string* error = nullptr);

}  // namespace qb
