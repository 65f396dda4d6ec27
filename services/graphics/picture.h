// Picture files of every format the graphics driver shows (PCX, PNG, JPEG and PNM), told apart by
// their first bytes and decoded with the same guarantees as the PCX decoder.
#pragma once

#include <cstdint>
#include <span>

#include "services/graphics/pcx.h"

namespace qb {

// The result of every decoder is a PcxResult: the image (full size with opaque black where the
// data failed, or empty when nothing could be decoded), whether all of it was decoded, and why
// not. No decoder reads or writes outside its buffers, and none accepts a picture of more than
// MaxPcxPixels pixels, whatever its header claims.

enum class PictureFormat { Unknown, Pcx, Png, Jpeg, Pnm };

// The format the file's first bytes name: PCX (0x0A), PNG (its 8-byte signature), JPEG
// (FF D8 FF) or PNM ("P1" to "P7").
PictureFormat pictureFormat(std::span<const std::uint8_t> file);

// Decodes the file with the decoder its first bytes choose; anything else is an error.
PcxResult decodePicture(std::span<const std::uint8_t> file);

// PNG through libpng: every colour type and bit depth, interlaced or not, transparency kept as
// alpha; 16-bit samples are scaled to 8 bits.
PcxResult decodePng(std::span<const std::uint8_t> file);

// JPEG through libjpeg(-turbo): greyscale, YCbCr/RGB and CMYK/YCCK (as Adobe writes them,
// inverted when its marker says so). Damaged data that libjpeg can still decode gives the
// picture as decoded with its warning, not complete.
PcxResult decodeJpeg(std::span<const std::uint8_t> file);

// Netpbm formats: P1 and P4 (bitmap), P2 and P5 (grey), P3 and P6 (colour) with a maxval up to
// 65535, and P7 (PAM: depth 1 to 4, i.e. grey, grey+alpha, RGB, RGB+alpha). Only the first
// picture of a file is read.
PcxResult decodePnm(std::span<const std::uint8_t> file);

}  // namespace qb
