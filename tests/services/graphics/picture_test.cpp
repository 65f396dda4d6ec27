// Tests of picture decoding by content: PNG, JPEG and PNM files written here (libpng, libjpeg and
// by hand) decode to their source pixels, damaged files of each format give what decoded and an
// error, PICREAD shows every format whatever the file's name, and SANE's test scanner's pictures
// decode alike in all three formats.

#include "services/graphics/picture.h"

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "services/graphics/graphics_driver.h"
#include "services/graphics/pcx_writer.h"
#include "services/graphics/png_writer.h"
#include "support/files.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Runs the decoder's general entry, which is told nothing of the expected format, so the tests
// that decode through here also test the choice made from the first bytes.
PcxResult decode(const Bytes& b) {
  return decodePicture(std::span<const std::uint8_t>(b.data(), b.size()));
}

// Copies by the string's length, so zero bytes that binary samples put in the middle of a file are
// kept.
Bytes bytesOf(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// The first pixel where two images differ, as text ("" when they are equal).
std::string firstDifference(const Image& got, const Image& want) {
  // The sizes must be compared first: the loops below use want's coordinates on both pictures and
  // would read outside a smaller got.
  if (got.width != want.width || got.height != want.height)
    return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", want " +
           std::to_string(want.width) + "x" + std::to_string(want.height);
  // Rows are searched from the top, so the text names the topmost difference. In a file that
  // decoded partly, this shows the row where the pictures part.
  for (int y = 0; y < want.height; ++y)
    for (int x = 0; x < want.width; ++x)
      for (int c = 0; c < 4; ++c)
        if (got.pixel(x, y)[c] != want.pixel(x, y)[c])
          return "pixel " + std::to_string(x) + "," + std::to_string(y) + " channel " +
                 std::to_string(c) + ": " + std::to_string(got.pixel(x, y)[c]) + ", want " +
                 std::to_string(want.pixel(x, y)[c]);
  // Callers compare the result with "", so a failing check prints the pixel, the channel and both
  // values by itself.
  return "";
}

// The largest difference of a colour channel between two images of one size (alpha ignored).
int maxColourDifference(const Image& a, const Image& b) {
  // Both pictures must have the same size, since a's byte count also bounds the reads from b;
  // callers assert this beforehand.
  int most = 0;
  // The bytes run R, G, B, A, so index 3, 7, 11 and so on are alpha. The difference is taken in
  // int: 3 and 250 give -247 and so 247, where 8-bit arithmetic would wrap.
  for (std::size_t i = 0; i < a.rgba.size(); ++i)
    if (i % 4 != 3) most = std::max(most, std::abs(int{a.rgba[i]} - int{b.rgba[i]}));
  return most;
}

// Averages over colour bytes, three out of every four, so one pixel that is 30 off in red alone
// gives 30 / 3 = 10. The pictures must have one size. Two empty pictures give 0 / 0, not a number,
// which fails a "less than" check.
double meanColourDifference(const Image& a, const Image& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.rgba.size(); ++i)
    if (i % 4 != 3) sum += std::abs(int{a.rgba[i]} - int{b.rgba[i]});
  return sum / (static_cast<double>(a.rgba.size()) * 3 / 4);
}

// Alpha must be 255 as well: a row of zero bytes is transparent black and does not pass as the
// opaque black that the decoder leaves in rows it could not fill.
bool rowIsOpaqueBlack(const Image& im, int y) {
  for (int x = 0; x < im.width; ++x) {
    const std::uint8_t* p = im.pixel(x, y);
    if (p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != 255) return false;
  }
  return true;
}

// Rows lie one after another from the top, so the first rows are a prefix of the bytes: 10 rows of
// 40 pixels are 40 * 4 * 10 = 1600 bytes. Both pictures need at least that many rows. The width
// check comes first because the prefix is measured with a's width.
bool rowsEqual(const Image& a, const Image& b, int rows) {
  const std::size_t n = static_cast<std::size_t>(a.width) * 4 * rows;
  return a.width == b.width && std::equal(a.rgba.begin(), a.rgba.begin() + n, b.rgba.begin());
}

// ---- source pictures -------------------------------------------------------------------------

// A picture with every channel varying from pixel to pixel (and alpha, when asked).
Image colourSource(int w, int h, bool alpha) {
  // The casts wrap modulo 256, so red goes 222, 3 from x = 6 to x = 7 in row 0. With alpha asked
  // for, row 0 and column 0 have alpha 3: a decoder that multiplied colour by alpha would lose
  // their colours and fail the exact comparison.
  Image im(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      im.set(x, y,
             {static_cast<std::uint8_t>(x * 37 + y * 11),
              static_cast<std::uint8_t>((x * 5) ^ (y * 13)), static_cast<std::uint8_t>(x + y * 97)},
             alpha ? static_cast<std::uint8_t>(x * y * 7 + 3) : 255);
  return im;
}

// A grey picture of `levels` evenly spaced shades (2 to 256).
Image greySource(int w, int h, int levels, bool alpha) {
  Image im(w, h);
  // For 2, 4, 16 and 256 levels the step is exactly 255, 85, 17 and 1, so the shades reach 255 and
  // are the very values a 1, 2, 4 or 8-bit grey sample expands to. A count of 1 would divide by
  // zero.
  const int step = 255 / (levels - 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto v = static_cast<std::uint8_t>(((x * 3 + y * 7) % levels) * step);
      // Alpha falls by 9 per column and stays in range up to a width of 29, where the last column
      // has 255 - 28 * 9 = 3.
      im.set(x, y, {v, v, v}, alpha ? static_cast<std::uint8_t>(255 - x * 9) : 255);
    }
  return im;
}

// A picture of `n` distinct colours (with alphas when asked), for palette files.
Image paletteSource(int w, int h, int n, bool alpha) {
  Image im(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Three neighbouring pixels share an index, and each row starts five further on. A small
      // picture need not reach every index: at 31 x 13 the largest is 10 + 60 = 70, even when n is
      // 200.
      const int i = (x / 3 + y * 5) % n;
      // Red alone keeps the colours apart: 61 is odd, so i * 61 modulo 256 differs for each i
      // below 256. With alpha asked for, index 0 is fully transparent and index 3 has alpha 120.
      im.set(x, y,
             {static_cast<std::uint8_t>(i * 61), static_cast<std::uint8_t>(255 - i * 17),
              static_cast<std::uint8_t>(i * i * 13)},
             alpha ? static_cast<std::uint8_t>(i * 40) : 255);
    }
  return im;
}

// A smooth picture (JPEG keeps such pictures close to their source).
Image smoothSource(int w, int h) {
  // Width and height must be at least 2, because the ramps divide by w - 1 and h - 1. Red grows to
  // the right, green downwards, and blue falls along the diagonal from 255 to 0, so a mirrored
  // picture or a swapped channel shows up as large differences.
  Image im(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      im.set(x, y,
             {static_cast<std::uint8_t>(x * 255 / (w - 1)),
              static_cast<std::uint8_t>(y * 255 / (h - 1)),
              static_cast<std::uint8_t>(255 - (x + y) * 255 / (w + h - 2))});
  return im;
}

// ---- PNG files written with libpng -----------------------------------------------------------

struct PngForm {
  // One of libpng's PNG_COLOR_TYPE_ values. Together with the depth it must be a pair PNG allows,
  // such as a palette with at most 8 bits; otherwise libpng reports an error and no file is made.
  int colourType;
  // Bits per sample, or per palette index, so a palette file of depth 2 has room for four colours.
  int depth;
  bool interlace;
};

// libpng calls this repeatedly as output becomes ready, so the bytes are appended. The pointer it
// gets back is the vector that writePngRows gave to png_set_write_fn.
void pngAppend(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// An error handler must not return to libpng, so it jumps to the setjmp in writePngRows. The
// failure is recorded in a statement of its own, whose temporaries are gone before the jump skips
// any destructors.
void pngFail(png_structp png, png_const_charp message) {
  ADD_FAILURE() << "libpng (writing): " << message;
  png_longjmp(png, 1);
}

// The libpng calls; the frame holds only plain pointers, so a longjmp skips nothing.
bool writePngRows(Bytes* out, const PngForm& s, int w, int h, png_colorp palette, int colours,
                  png_bytep trans, int transCount, png_bytep* rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, nullptr);
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 the first time and non-zero when pngFail jumps here. Both structures are then
  // released and the caller gets false; out may already hold the start of a file, which the caller
  // must drop.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, pngAppend, nullptr);
  // The header comes before the palette and the palette before the transparency, because libpng
  // checks each against what was set earlier: the depth limits the palette, and the palette limits
  // the number of alphas.
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), s.depth,
               s.colourType, s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (colours > 0) png_set_PLTE(png, info, palette, colours);
  // The alphas belong to palette entries by position. The last argument would name a single
  // transparent colour for files without a palette, so it is null here.
  if (transCount > 0) png_set_tRNS(png, info, trans, transCount, nullptr);
  png_write_info(png, info);
  // This call takes whole rows and makes the seven passes of an interlaced file itself, so rows
  // must point to every full row of the picture, interlaced or not.
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Packs samples of `depth` bits (1 to 16) into a row, big-endian, the first in the top bits.
class BitPacker {
 public:
  // Holds a reference, so the row must outlive the packer. A new packer is made for each row,
  // which makes each row begin on a fresh byte as PNG requires.
  BitPacker(Bytes& row, int depth) : row_(row), depth_(depth) {}
  // The value must fit in the depth: for depths below 8 nothing is masked, and extra high bits
  // would run into samples already packed.
  void put(unsigned v) {
    if (depth_ == 16) {
      row_.push_back(static_cast<std::uint8_t>(v >> 8));
      row_.push_back(static_cast<std::uint8_t>(v));
      return;
    }
    if (depth_ == 8) {
      row_.push_back(static_cast<std::uint8_t>(v));
      return;
    }
    // Depths 1, 2 and 4 divide 8, so no sample straddles two bytes. At depth 4, 0xA is shifted by
    // 4 and gives 0xA0; then bit_ is 4, 0x5 is shifted by 0, the byte becomes 0xA5 and bit_
    // returns to 0, which starts a new byte next time.
    if (bit_ == 0) row_.push_back(0);
    row_.back() |= static_cast<std::uint8_t>(v << (8 - depth_ - bit_));
    bit_ = (bit_ + depth_) % 8;
  }

 private:
  Bytes& row_;
  int depth_;
  // Bits already used in the row's last byte, counted from the top; 0 means that the next sample
  // needs a new byte.
  int bit_ = 0;
};

// The PNG file of a picture that the colour type and depth can hold exactly.
Bytes encodePng(const Image& src, const PngForm& s) {
  // Largest sample value at this depth, for example 15 for 4 bits. A grey of 51 becomes 51 * 15 /
  // 255 = 3, which expands back to 3 * 17 = 51. At 16 bits, 200 becomes 200 * 257 = 0xC8C8, whose
  // high byte is the 200 again.
  const unsigned top = (1u << s.depth) - 1;
  // An 8-bit value in `depth` bits: scaled for grey, replicated for 16 bits.
  auto sample = [&](std::uint8_t v) { return s.depth == 16 ? v * 257u : v * top / 255u; };
  std::vector<png_color> palette;
  std::vector<png_byte> trans;
  // Finds the palette position of a colour seen before. Alpha is part of the key because PNG
  // attaches alpha to the palette entry: one colour with two alphas needs two entries.
  std::map<std::uint32_t, unsigned> index;
  std::vector<Bytes> rows(static_cast<std::size_t>(src.height));
  for (int y = 0; y < src.height; ++y) {
    BitPacker out(rows[y], s.depth);
    for (int x = 0; x < src.width; ++x) {
      const std::uint8_t* p = src.pixel(x, y);
      switch (s.colourType) {
        case PNG_COLOR_TYPE_PALETTE: {
          const std::uint32_t key = p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
          // The position offered is the palette's present size, which is right for a new colour;
          // for a known one emplace changes nothing and gives the earlier position. Palette and
          // trans grow together, so one index serves both. The picture may have at most 2 to the
          // power of depth distinct entries.
          auto [it, added] = index.emplace(key, static_cast<unsigned>(palette.size()));
          if (added) {
            palette.push_back({p[0], p[1], p[2]});
            trans.push_back(p[3]);
          }
          out.put(it->second);
          break;
        }
        case PNG_COLOR_TYPE_GRAY_ALPHA:
          out.put(sample(p[0]));
          out.put(sample(p[3]));
          break;
        case PNG_COLOR_TYPE_GRAY:
          out.put(sample(p[0]));
          break;
        default:
          for (int c = 0; c < (s.colourType == PNG_COLOR_TYPE_RGB ? 3 : 4); ++c)
            out.put(sample(p[c]));
      }
    }
  }
  // Without a palette, trans is empty and this is false. An opaque palette is likewise written
  // without the transparency chunk, so both kinds of palette file get decoded.
  const bool anyTransparent =
      std::any_of(trans.begin(), trans.end(), [](png_byte a) { return a != 255; });
  // The pointers are taken after all rows are packed, because appending to a row can move its
  // bytes and leave an earlier pointer dangling.
  std::vector<png_bytep> pointers;
  for (Bytes& r : rows) pointers.push_back(r.data());
  Bytes file;
  if (!writePngRows(&file, s, src.width, src.height, palette.data(),
                    static_cast<int>(palette.size()), trans.data(),
                    anyTransparent ? static_cast<int>(trans.size()) : 0, pointers.data()))
    return {};
  return file;
}

// PNG's checksum, one bit at a time. The term 0 - (c & 1) is all ones when the low bit is set and
// zero otherwise, so the polynomial is applied exactly when a one is shifted out. No input gives
// 0.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// Overwrites four bytes, most significant first, as PNG stores its numbers: 0x01020304 becomes 1,
// 2, 3, 4. The bytes must already exist; the vector does not grow.
void putBig32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Where the PNG chunk of the given type starts (its length field), or npos.
std::size_t findChunk(const Bytes& png, const char* type) {
  // Chunks begin after the 8-byte signature. The loop condition keeps both the length and the type
  // inside the file before they are read.
  std::size_t at = 8;
  while (at + 8 <= png.size()) {
    const std::uint32_t len = png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    if (std::memcmp(&png[at + 4], type, 4) == 0) return at;
    // Besides its data a chunk has 4 bytes each of length, type and CRC. IHDR sits at 8 with 13
    // data bytes, so the next chunk is at 8 + 12 + 13 = 33. With several chunks of one type, the
    // first is found.
    at += 12 + len;
  }
  return std::string::npos;
}

// Rewrites the CRC of the chunk at `at` after its data was changed.
void fixCrc(Bytes& png, std::size_t at) {
  const std::uint32_t len = png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
  // The CRC covers type and data but not the length, hence the start at 4 and the 4 + len bytes.
  // It is stored right after the data: for IHDR at 8 that is 8 + 8 + 13 = 29.
  putBig32(png, at + 8 + len, crc32(&png[at + 4], 4 + len));
}

// ---- JPEG files written and read back with libjpeg -------------------------------------------

struct JpegForm {
  J_COLOR_SPACE in;  // JCS_RGB, JCS_GRAYSCALE or JCS_CMYK
  int quality;
  bool subsample;  // 2x2 chroma subsampling (the library's default), else 4:4:4
  bool progressive;
};

// The manager must stay the first member: libjpeg knows just a pointer to it, and jpegTestFail
// casts that pointer back to the whole structure to reach the jump buffer.
struct JpegTestErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg expects its error_exit never to return, so this jumps to the setjmp of whichever
// function, writeJpegRows or readJpegRows, set up the manager. The message is formatted into a
// plain array, so the jump passes over nothing that needs destroying.
void jpegTestFail(j_common_ptr c) {
  char text[JMSG_LENGTH_MAX];
  (*c->err->format_message)(c, text);
  ADD_FAILURE() << "libjpeg (test side): " << text;
  std::longjmp(reinterpret_cast<JpegTestErrors*>(c->err)->jump, 1);
}

// Compresses samples of `components` per pixel; the frame holds only plain values.
bool writeJpegRows(const JpegForm& s, const std::uint8_t* samples, int w, int h, int components,
                   unsigned char** out, unsigned long* size) {
  jpeg_compress_struct c{};
  JpegTestErrors e{};
  // jpeg_std_error fills in the whole manager, so the own error_exit has to be set after it or it
  // would be overwritten.
  c.err = jpeg_std_error(&e.mgr);
  e.mgr.error_exit = jpegTestFail;
  // Set before jpeg_create_compress, since creation itself can raise an error. The structure was
  // zeroed above, which lets jpeg_destroy_compress handle one that was not fully created.
  if (setjmp(e.jump)) {
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  // Both output pointers belong to the caller. As the buffer starts out null, libjpeg allocates
  // it, and address and size are final once jpeg_finish_compress has run.
  jpeg_mem_dest(&c, out, size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = components;
  c.in_color_space = s.in;
  // The defaults depend on the input colour space, so that is set first. They also reset quality,
  // sampling and scan order, so the adjustments below must follow this call and precede
  // jpeg_start_compress.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, s.quality, TRUE);
  if (!s.subsample)
    for (int i = 0; i < c.num_components; ++i)
      c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  if (s.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  // jpeg_write_scanlines advances next_scanline, which both ends the loop and selects the next
  // row. The cast drops const because the interface wants a writable pointer, though the encoder
  // just reads the samples.
  while (c.next_scanline < c.image_height) {
    JSAMPROW row =
        const_cast<JSAMPROW>(samples + static_cast<std::size_t>(c.next_scanline) * w * components);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

// The JPEG file of the picture: its RGB, its red channel as grey, or CMYK as Adobe writes it
// (inverted: the stored C, M, Y are the picture's R, G, B and K is 255, no black ink).
Bytes encodeJpeg(const Image& src, const JpegForm& s) {
  const int components = s.in == JCS_GRAYSCALE ? 1 : s.in == JCS_CMYK ? 4 : 3;
  Bytes samples;
  for (std::size_t i = 0; i < src.rgba.size(); i += 4) {
    // Grey takes the red channel alone, RGB and CMYK take three. For CMYK a fourth sample of 255
    // follows, so a red pixel is stored as 255, 0, 0, 255.
    for (int c = 0; c < std::min(components, 3); ++c) samples.push_back(src.rgba[i + c]);
    if (components == 4) samples.push_back(255);
  }
  // libjpeg allocates this buffer with malloc, hence std::free below rather than delete. The bytes
  // are copied into the vector first, and an empty vector tells the caller that compression
  // failed.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok =
      writeJpegRows(s, samples.data(), src.width, src.height, components, &buffer, &size);
  Bytes file;
  if (ok) file.assign(buffer, buffer + size);
  std::free(buffer);
  return file;
}

// libjpeg's own decode of a file to RGB, as a plain application would read it.
bool readJpegRows(const Bytes& file, Bytes* rgb, int* w, int* h) {
  jpeg_decompress_struct d{};
  JpegTestErrors e{};
  d.err = jpeg_std_error(&e.mgr);
  e.mgr.error_exit = jpegTestFail;
  if (setjmp(e.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  // libjpeg reads straight from the caller's bytes, so the file must stay alive and unchanged
  // until decompression ends.
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  // Reading the header chooses a default output space, so the request for RGB has to stand between
  // jpeg_read_header and jpeg_start_decompress. Grey files then also give three equal bytes per
  // pixel.
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  *w = static_cast<int>(d.output_width);
  *h = static_cast<int>(d.output_height);
  // The output size is settled by jpeg_start_decompress. The vector gets its full size now, so the
  // row pointers taken in the loop stay valid.
  rgb->resize(static_cast<std::size_t>(*w) * *h * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = rgb->data() + static_cast<std::size_t>(d.output_scanline) * *w * 3;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

Image referenceJpegDecode(const Bytes& file) {
  Bytes rgb;
  int w = 0, h = 0;
  // A failure gives an empty picture, which the callers notice either by an explicit check or by a
  // size that differs from the decoder's.
  if (!readJpegRows(file, &rgb, &w, &h)) return {};
  Image im(w, h);
  for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
    // Spreads three bytes per pixel to four and adds opaque alpha, so that firstDifference can
    // compare all four channels with the decoder's picture.
    std::copy_n(&rgb[3 * i], 3, &im.rgba[4 * i]);
    im.rgba[4 * i + 3] = 255;
  }
  return im;
}

// Where the JPEG frame header (SOF0 or SOF2) starts, or npos.
std::size_t findFrameHeader(const Bytes& jpeg) {
  // Starts behind the two-byte start marker and looks for the byte pair itself rather than
  // stepping from segment to segment. The bound leaves room for the fields the damage test
  // changes: precision at +4, height at +5 and width at +7, each side two bytes with the high one
  // first.
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) return i;
  return std::string::npos;
}

// ---- PNM files written by hand ---------------------------------------------------------------

// The raster of a picture as netpbm samples: depth 1 (the red channel), 3 or 4; maxval up to
// 65535, each 8-bit value scaled to it (exactly representable when maxval is 255 or 65535).
std::vector<unsigned> pnmSamples(const Image& src, int depth, unsigned maxval) {
  std::vector<unsigned> s;
  for (std::size_t i = 0; i < src.rgba.size(); i += 4)
    for (int c = 0; c < depth; ++c) {
      // Depth 2 means grey and alpha, so its second sample comes from channel 3 instead of green.
      // Other depths use the channels in order.
      const int channel = depth == 2 && c == 1 ? 3 : c;
      // The division drops the fraction: 200 becomes 784 at maxval 1000 and 51400 at 65535.
      // scaledThroughMaxval repeats this formula, so the two must change together.
      s.push_back(src.rgba[i + channel] * maxval / 255);
    }
  return s;
}

std::string binarySamples(const std::vector<unsigned>& s, unsigned maxval) {
  std::string out;
  for (unsigned v : s) {
    // The maxval, not the sample, decides the width: at maxval 300 even a 5 takes two bytes. The
    // high byte goes first, so 784 is written as 0x03 0x10.
    if (maxval > 255) out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xFF);
  }
  return out;
}

// Line breaks may fall anywhere between samples. The tests pass counts such as 7 or 17 for
// pictures 23 pixels wide, so a decoder that took a line for a row would fail.
std::string asciiSamples(const std::vector<unsigned>& s, int perLine) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i)
    out += std::to_string(s[i]) + ((i + 1) % perLine == 0 ? "\n" : " ");
  return out;
}

// A bitmap's rows: in P1 as digits (1 is black), without or with spaces; in P4 as bits.
std::string bitmapRaster(const Image& src, bool binary, bool spaced) {
  std::string out;
  for (int y = 0; y < src.height; ++y) {
    std::uint8_t byte = 0;
    for (int x = 0; x < src.width; ++x) {
      // Red 0 counts as black and anything else as white, so the source should hold pure black and
      // white, as greySource gives with two levels.
      const bool black = src.pixel(x, y)[0] == 0;
      if (!binary) {
        out += black ? '1' : '0';
        if (spaced) out += ' ';
      } else {
        byte |= static_cast<std::uint8_t>(black << (7 - x % 8));
        // A byte is written when its eighth pixel is in or the row ends, then cleared for the
        // next. A row of 21 pixels takes three bytes: the last holds five pixels in its top bits
        // and three zero bits of padding.
        if (x % 8 == 7 || x == src.width - 1) {
          out += static_cast<char>(byte);
          byte = 0;
        }
      }
    }
    if (!binary) out += '\n';
  }
  return out;
}

std::string size(const Image& im) {
  return std::to_string(im.width) + " " + std::to_string(im.height);
}

// The source scaled as the decoder must scale a maxval: round(v * 255 / maxval).
Image scaledThroughMaxval(const Image& src, unsigned maxval) {
  Image im = src;
  for (std::size_t i = 0; i < im.rgba.size(); ++i) {
    if (i % 4 == 3) continue;
    // The first step loses what pnmSamples loses, the second rounds as the decoder must. At maxval
    // 15, 200 becomes 11 and then 11 * 255 / 15 = 187, so 187 is the expected value, not 200.
    // Alpha is left as it was.
    const unsigned v = src.rgba[i] * maxval / 255;
    im.rgba[i] = static_cast<std::uint8_t>(
        std::lround(static_cast<double>(v) * 255.0 / static_cast<double>(maxval)));
  }
  return im;
}

// ---- format choice ---------------------------------------------------------------------------

TEST(PictureFormat, ChosenByFirstBytes) {
  struct Case {
    const char* what;
    Bytes bytes;
    PictureFormat want;
  };
  // Near misses stand beside the accepted beginnings: seven of the eight PNG signature bytes, a
  // signature whose CR was changed, a JPEG start not followed by 0xFF, and the digits just outside
  // P1 to P7. The empty file checks that nothing is read from a span without bytes.
  const Case cases[] = {
      {"PCX", {0x0A, 5, 1, 8}, PictureFormat::Pcx},
      {"PNG signature", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, PictureFormat::Png},
      {"PNG signature cut short", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A}, PictureFormat::Unknown},
      {"PNG signature with LF for CRLF",
       {0x89, 'P', 'N', 'G', '\n', '\n', 0x1A, '\n'},
       PictureFormat::Unknown},
      {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0}, PictureFormat::Jpeg},
      {"JPEG start without a marker", {0xFF, 0xD8, 0x00}, PictureFormat::Unknown},
      {"P1", bytesOf("P1\n"), PictureFormat::Pnm},
      {"P6", bytesOf("P6 1 1 255\n"), PictureFormat::Pnm},
      {"P7", bytesOf("P7\n"), PictureFormat::Pnm},
      {"P0", bytesOf("P0\n"), PictureFormat::Unknown},
      {"P8", bytesOf("P8\n"), PictureFormat::Unknown},
      {"text", bytesOf("hello"), PictureFormat::Unknown},
      {"empty", {}, PictureFormat::Unknown},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pictureFormat(std::span<const std::uint8_t>(c.bytes.data(), c.bytes.size())), c.want)
        << c.what;
}

TEST(PictureFormat, PcxStillDecodesThroughDecodePicture) {
  // Five opaque colours fit a PCX palette, so the format loses nothing and the pixels can be
  // compared exactly.
  const Image src = paletteSource(21, 9, 5, false);
  auto pcx = encodePcx(src);
  ASSERT_TRUE(pcx);
  const PcxResult r = decode(*pcx);
  EXPECT_TRUE(r.complete) << r.error;
  EXPECT_EQ(firstDifference(r.image, src), "");
}

// ---- exact round trips: PNG and PNM ----------------------------------------------------------

TEST(PictureDecode, PngOfEveryColourTypeGivesTheSourcePixels) {
  struct Case {
    const char* what;
    Image source;
    PngForm form;
  };
  // Each source must fit its form without loss, because the comparison is exact: 16 shades for
  // 4-bit grey, at most 4 colours for a 2-bit palette. A 13-pixel row at 1 bit leaves three unused
  // bits in its second byte. An interlaced single pixel lies in the first pass and leaves the
  // other six empty.
  const Case cases[] = {
      {"RGB 8", colourSource(37, 23, false), {PNG_COLOR_TYPE_RGB, 8, false}},
      {"RGBA 8", colourSource(37, 23, true), {PNG_COLOR_TYPE_RGBA, 8, false}},
      {"RGB 16", colourSource(19, 11, false), {PNG_COLOR_TYPE_RGB, 16, false}},
      {"RGBA 16", colourSource(19, 11, true), {PNG_COLOR_TYPE_RGBA, 16, false}},
      {"grey 8", greySource(33, 17, 256, false), {PNG_COLOR_TYPE_GRAY, 8, false}},
      {"grey 16", greySource(33, 17, 256, false), {PNG_COLOR_TYPE_GRAY, 16, false}},
      {"grey 4", greySource(33, 17, 16, false), {PNG_COLOR_TYPE_GRAY, 4, false}},
      {"grey 2", greySource(33, 17, 4, false), {PNG_COLOR_TYPE_GRAY, 2, false}},
      {"grey 1, width not a multiple of 8",
       greySource(13, 5, 2, false),
       {PNG_COLOR_TYPE_GRAY, 1, false}},
      {"grey and alpha 8", greySource(29, 7, 256, true), {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false}},
      {"palette 8 with transparency",
       paletteSource(31, 13, 200, true),
       {PNG_COLOR_TYPE_PALETTE, 8, false}},
      {"palette 4", paletteSource(31, 13, 16, false), {PNG_COLOR_TYPE_PALETTE, 4, false}},
      {"palette 2 with transparency",
       paletteSource(31, 13, 4, true),
       {PNG_COLOR_TYPE_PALETTE, 2, false}},
      {"palette 1", paletteSource(11, 6, 2, false), {PNG_COLOR_TYPE_PALETTE, 1, false}},
      {"interlaced RGB 8", colourSource(37, 23, false), {PNG_COLOR_TYPE_RGB, 8, true}},
      {"interlaced palette 4", paletteSource(9, 10, 16, false), {PNG_COLOR_TYPE_PALETTE, 4, true}},
      {"interlaced, one pixel", colourSource(1, 1, true), {PNG_COLOR_TYPE_RGBA, 8, true}},
  };
  for (const Case& c : cases) {
    const Bytes file = encodePng(c.source, c.form);
    // An empty file means that the encoder in this test failed, so the test stops. The checks on
    // the decoded picture use EXPECT, so one bad form does not hide the others.
    ASSERT_FALSE(file.empty()) << c.what;
    const PcxResult r = decode(file);
    EXPECT_TRUE(r.complete) << c.what << ": " << r.error;
    EXPECT_EQ(firstDifference(r.image, c.source), "") << c.what;
  }
}

TEST(PictureDecode, PnmOfEveryKindGivesTheSourcePixels) {
  const Image colour = colourSource(23, 13, false);
  const Image withAlpha = colourSource(23, 13, true);
  const Image grey = greySource(23, 13, 256, false);
  const Image greyAlpha = greySource(23, 13, 256, true);
  const Image bits = greySource(21, 9, 2, false);
  auto c3 = [&](unsigned maxval) { return pnmSamples(colour, 3, maxval); };
  auto g1 = [&](unsigned maxval) { return pnmSamples(grey, 1, maxval); };
  struct Case {
    const char* what;
    std::string file;
    // Equals the source where maxval is 255 or 65535; for other maxvals it is the source after the
    // same scaling loss, from scaledThroughMaxval.
    Image want;
  };
  // The P7 headers spell out 23 and 13 by hand, so they must follow the size of the sources above.
  // One of them reverses the order of its lines and omits TUPLTYPE. The last case has a second
  // picture behind the first, which must neither change the result nor make it incomplete.
  const Case cases[] = {
      {"P6", "P6\n" + size(colour) + "\n255\n" + binarySamples(c3(255), 255), colour},
      {"P6 with comments and odd white space",
       "P6 # SANE data follows\n#another\r\n" + std::to_string(colour.width) + "\t" +
           std::to_string(colour.height) + " #c\n255\n" + binarySamples(c3(255), 255),
       colour},
      {"P6 maxval 65535", "P6\n" + size(colour) + "\n65535\n" + binarySamples(c3(65535), 65535),
       colour},
      {"P6 maxval 1000", "P6\n" + size(colour) + "\n1000\n" + binarySamples(c3(1000), 1000),
       scaledThroughMaxval(colour, 1000)},
      {"P3", "P3\n" + size(colour) + "\n255\n" + asciiSamples(c3(255), 7), colour},
      {"P3 maxval 15", "P3 " + size(colour) + " 15\n" + asciiSamples(c3(15), 12),
       scaledThroughMaxval(colour, 15)},
      {"P5", "P5\n" + size(grey) + "\n255\n" + binarySamples(g1(255), 255), grey},
      {"P5 maxval 65535", "P5\n" + size(grey) + "\n65535\n" + binarySamples(g1(65535), 65535),
       grey},
      {"P5 maxval 300", "P5\n" + size(grey) + "\n300\n" + binarySamples(g1(300), 300),
       scaledThroughMaxval(grey, 300)},
      {"P2", "P2\n" + size(grey) + "\n255\n" + asciiSamples(g1(255), 17), grey},
      {"P4, width not a multiple of 8",
       "P4\n" + size(bits) + "\n" + bitmapRaster(bits, true, false), bits},
      {"P1 digits run together", "P1\n" + size(bits) + "\n" + bitmapRaster(bits, false, false),
       bits},
      {"P1 digits spaced", "P1 " + size(bits) + "\n" + bitmapRaster(bits, false, true), bits},
      {"P7 RGB_ALPHA",
       "P7\nWIDTH 23\nHEIGHT 13\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
           binarySamples(pnmSamples(withAlpha, 4, 255), 255),
       withAlpha},
      {"P7 GRAYSCALE_ALPHA 16-bit with a comment",
       "P7\n# made here\nWIDTH 23\nHEIGHT 13\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE "
       "GRAYSCALE_ALPHA\nENDHDR\n" +
           binarySamples(pnmSamples(greyAlpha, 2, 65535), 65535),
       greyAlpha},
      {"P7 RGB",
       "P7\nHEIGHT 13\nWIDTH 23\nMAXVAL 255\nDEPTH 3\nENDHDR\n" + binarySamples(c3(255), 255),
       colour},
      {"only the first of two pictures",
       "P5\n" + size(grey) + "\n255\n" + binarySamples(g1(255), 255) + "P5\n1 1\n255\n\x01", grey},
  };
  for (const Case& c : cases) {
    const PcxResult r = decode(bytesOf(c.file));
    EXPECT_TRUE(r.complete) << c.what << ": " << r.error;
    EXPECT_EQ(firstDifference(r.image, c.want), "") << c.what;
  }
}

// ---- JPEG ------------------------------------------------------------------------------------

// JPEG is lossy, so the source cannot come back exactly. Two checks instead: the pixels must be
// exactly libjpeg's own RGB decode (so nothing is lost or shifted between the library and the
// image), and within a tolerance of the source (so it is this picture, the right way up, its
// channels in order). The tolerance is what the quality and subsampling lose on a smooth picture;
// a swapped channel or a flipped row order would be off by far more.
TEST(PictureDecode, JpegIsLibjpegsOwnDecodeAndCloseToTheSource) {
  const Image smooth = smoothSource(48, 40);
  // encodeJpeg stores just the red channel for grey, so the expected picture repeats red in green
  // and blue.
  Image greySmooth = smooth;
  for (std::size_t i = 0; i < greySmooth.rgba.size(); i += 4)
    greySmooth.rgba[i + 1] = greySmooth.rgba[i + 2] = greySmooth.rgba[i];
  struct Case {
    const char* what;
    const Image& source;
    JpegForm form;
    // Largest difference allowed in any single colour value, not an average.
    int tolerance;
  };
  const Case cases[] = {
      {"RGB 4:4:4 quality 100", smooth, {JCS_RGB, 100, false, false}, 4},
      {"RGB 4:2:0 quality 90", smooth, {JCS_RGB, 90, true, false}, 12},
      {"RGB progressive", smooth, {JCS_RGB, 95, true, true}, 12},
      {"greyscale", greySmooth, {JCS_GRAYSCALE, 100, false, false}, 2},
  };
  for (const Case& c : cases) {
    const Bytes file = encodeJpeg(c.source, c.form);
    ASSERT_FALSE(file.empty()) << c.what;
    const PcxResult r = decode(file);
    EXPECT_TRUE(r.complete) << c.what << ": " << r.error;
    const Image reference = referenceJpegDecode(file);
    // An empty reference means that libjpeg itself could not read the file, so comparing against
    // it would say nothing about the decoder.
    ASSERT_FALSE(reference.empty()) << c.what;
    EXPECT_EQ(firstDifference(r.image, reference), "") << c.what;
    // maxColourDifference reads both pictures by the byte count of the first, so the sizes are
    // asserted before it runs.
    ASSERT_EQ(r.image.width, c.source.width) << c.what;
    ASSERT_EQ(r.image.height, c.source.height) << c.what;
    EXPECT_LE(maxColourDifference(r.image, c.source), c.tolerance) << c.what;
  }
}

// libjpeg gives CMYK as it is stored; the decoder turns Adobe's inverted CMYK into RGB itself.
TEST(PictureDecode, AdobeCmykJpegBecomesRgb) {
  Image src(32, 16);
  const std::uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) {
      // Each colour fills a column 8 pixels wide, the side of a JPEG block, so x = 17 takes colour
      // 2, blue. The columns line up with the blocks, and no block mixes two colours.
      const auto* c = colours[x / 8];
      src.set(x, y, {c[0], c[1], c[2]});
    }
  const Bytes file = encodeJpeg(src, {JCS_CMYK, 100, false, false});
  ASSERT_FALSE(file.empty());
  const PcxResult r = decode(file);
  EXPECT_TRUE(r.complete) << r.error;
  ASSERT_EQ(r.image.width, 32);
  // Block centres, away from the edges that compression blurs.
  for (int i = 0; i < 4; ++i) {
    // The x values are 4, 12, 20 and 28, one in each column. The inverted colours would be 255 off
    // in some channel, far beyond the tolerance of 3.
    const std::uint8_t* p = r.image.pixel(8 * i + 4, 8);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], colours[i][c], 3) << "block " << i << " " << c;
    EXPECT_EQ(p[3], 255);
  }
}

// ---- damaged files ---------------------------------------------------------------------------

TEST(PictureDecode, DamagedFilesGiveWhatDecodedAndAnError) {
  const Image src = colourSource(40, 40, false);
  const Bytes png = encodePng(src, {PNG_COLOR_TYPE_RGB, 8, false});
  const Bytes pngInterlaced = encodePng(src, {PNG_COLOR_TYPE_RGB, 8, true});
  const Bytes jpeg = encodeJpeg(src, {JCS_RGB, 100, false, false});
  const Bytes jpegProgressive = encodeJpeg(src, {JCS_RGB, 90, true, true});
  ASSERT_FALSE(png.empty());
  ASSERT_FALSE(jpeg.empty());
  // The cut JPEG is compared with this decode of the whole file, not with src, because compression
  // has already changed the pixels.
  const Image jpegFull = referenceJpegDecode(jpeg);
  const std::string ppmHeader = "P6\n40 40\n255\n";
  const Bytes ppm = bytesOf(ppmHeader + binarySamples(pnmSamples(src, 3, 255), 255));

  auto cut = [](const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); };
  // Changes bytes inside a chunk's data and then repairs the CRC; otherwise the decoder would stop
  // at the checksum and never judge the new value. The 8 skips length and type. In IHDR the width
  // is at offset 0, the height at 4 and the colour type at 9.
  auto pngWith = [&](const char* chunk, std::size_t offset, std::vector<std::uint8_t> data) {
    Bytes b = png;
    const std::size_t at = findChunk(b, chunk);
    std::copy(data.begin(), data.end(), b.begin() + at + 8 + offset);
    fixCrc(b, at);
    return b;
  };
  auto big32 = [](std::uint32_t v) {
    return std::vector<std::uint8_t>{
        static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
        static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  };
  // The frame header stores the height before the width. Unlike PNG chunks, it has no checksum
  // that would need repair.
  auto jpegSized = [&](unsigned w, unsigned h) {
    Bytes b = jpeg;
    const std::size_t at = findFrameHeader(b);
    b[at + 5] = static_cast<std::uint8_t>(h >> 8);
    b[at + 6] = static_cast<std::uint8_t>(h);
    b[at + 7] = static_cast<std::uint8_t>(w >> 8);
    b[at + 8] = static_cast<std::uint8_t>(w);
    return b;
  };
  const std::size_t idat = findChunk(png, "IDAT");
  Bytes pngBadCrc = png;
  // Flips one bit without repairing the CRC, so that the checksum itself is what fails.
  pngBadCrc[findChunk(png, "IHDR") + 8] ^= 1;
  Bytes pngBadZlib = png;
  // Spoils 20 bytes a little way into the compressed data and then repairs the CRC, so the damage
  // gets past the checksum and reaches the decompressor.
  for (std::size_t i = idat + 8 + 40; i < idat + 8 + 60; ++i) pngBadZlib[i] ^= 0x5A;
  fixCrc(pngBadZlib, idat);
  Bytes jpegBadPrecision = jpeg;
  jpegBadPrecision[findFrameHeader(jpeg) + 4] = 3;

  struct Case {
    const char* what;
    Bytes file;
    int width, height;  // 0, 0: nothing decoded
    // Just a part, because much of the text comes from libpng or libjpeg; the prefix or the
    // telling words are enough.
    const char* error;  // part of the error text
    // Rows at the top that must be as the whole file decodes, and whether the bottom row
    // must be left opaque black.
    int intactRows = 0;
    bool bottomBlack = false;
    // Null means that the top rows are not checked.
    const Image* intactFrom = nullptr;
  };
  // The bytes 0x27 0x10 are 10000. The cut PPM keeps 20 rows of 40 * 3 bytes plus 7 bytes of the
  // next, and must report 20 of 40: a partial row does not count. Four samples at width 3 are
  // likewise one row of two, as are three P4 bytes where a 16-pixel row takes two. 0x03E8 is 1000,
  // the maxval itself, and 0x03E9 is one above it.
  const Case cases[] = {
      // Neither format nor anything decodable.
      {"empty file", {}, 0, 0, "empty"},
      {"text", bytesOf("just some text\n"), 0, 0, "not a PCX, PNG, JPEG or PNM"},
      // PNG.
      {"PNG signature only", cut(png, 8), 0, 0, "PNG: file ends early"},
      {"PNG cut inside IHDR", cut(png, 20), 0, 0, "PNG: file ends early"},
      {"PNG with a broken IHDR CRC", pngBadCrc, 0, 0, "PNG: IHDR: CRC error"},
      {"PNG of zero width", pngWith("IHDR", 0, big32(0)), 0, 0, "PNG: "},
      {"PNG larger than the bound", pngWith("IHDR", 0, {0, 0, 0x27, 0x10, 0, 0, 0x27, 0x10}), 0, 0,
       "PNG: picture too large"},
      {"PNG with an unknown colour type", pngWith("IHDR", 9, {5}), 0, 0, "PNG: "},
      {"PNG cut half way through its data", cut(png, idat + 8 + (png.size() - idat) / 2), 40, 40,
       "raster ends early", 10, true, &src},
      {"PNG with damaged compressed data", pngBadZlib, 40, 40, "PNG: ", 0, true},
      {"PNG without its picture data", cut(png, idat + 8), 40, 40, "PNG: file ends early", 0, true},
      {"interlaced PNG cut half way", cut(pngInterlaced, pngInterlaced.size() / 2), 40, 40,
       "interlace pass"},
      // JPEG.
      {"JPEG start marker only", cut(jpeg, 3), 0, 0, "JPEG: "},
      {"JPEG cut in its tables", cut(jpeg, 100), 0, 0, "JPEG: "},
      {"JPEG with garbage after the start", bytesOf("\xff\xd8\xff\x01garbage garbage"), 0, 0,
       "JPEG: "},
      {"JPEG larger than the bound", jpegSized(10000, 10000), 0, 0, "JPEG: picture too large"},
      {"JPEG of zero height", jpegSized(40, 0), 0, 0, "JPEG: "},
      {"JPEG of an unsupported sample precision", jpegBadPrecision, 0, 0, "JPEG: "},
      {"JPEG cut half way through its data", cut(jpeg, jpeg.size() / 2), 40, 40,
       "Premature end of JPEG file", 8, true, &jpegFull},
      {"progressive JPEG cut half way", cut(jpegProgressive, jpegProgressive.size() / 2), 40, 40,
       "Premature end of JPEG file"},
      // PNM.
      {"PNM magic only", bytesOf("P6"), 0, 0, "bad PNM size"},
      {"PNM header without maxval", bytesOf("P6\n40 40\n"), 0, 0, "bad PNM maxval"},
      {"PNM header with no byte after maxval", bytesOf("P6\n40 40\n255"), 0, 0, "ends early"},
      {"PNM width zero", bytesOf("P5\n0 4\n255\n"), 0, 0, "no pixels"},
      {"PNM maxval zero", bytesOf("P5\n4 4\n0\n"), 0, 0, "maxval 0"},
      {"PNM maxval above 65535", bytesOf("P5\n4 4\n65536\n"), 0, 0, "bad PNM maxval"},
      {"PNM size not a number", bytesOf("P5\n4x 4\n255\n"), 0, 0, "bad PNM size"},
      {"PNM side beyond every bound", bytesOf("P5\n99999999999999999999 4\n255\n"), 0, 0,
       "bad PNM size"},
      {"PNM larger than the bound", bytesOf("P6\n10000 10000\n255\n"), 0, 0, "too large"},
      {"PPM cut half way", cut(ppm, ppmHeader.size() + 40 * 3 * 20 + 7), 40, 40,
       "raster ends early: 20 of 40", 20, true, &src},
      {"PPM with the header only", bytesOf(ppmHeader), 40, 40, "raster ends early: 0 of 40", 0,
       true},
      {"P5 16-bit sample above maxval", bytesOf("P5\n2 1\n1000\n\x03\xe8\x03\xe9"), 2, 1,
       "above maxval"},
      {"P2 sample above maxval", bytesOf("P2\n2 2\n15\n1 2\n16 0\n"), 2, 2, "line 2"},
      {"P3 sample not a number", bytesOf("P3\n1 1\n255\n1 x 3\n"), 1, 1, "not a number"},
      {"P2 cut short", bytesOf("P2\n3 2\n255\n1 2 3 4"), 3, 2, "raster ends early: 1 of 2"},
      {"P1 with a digit other than 0 and 1", bytesOf("P1\n2 1\n02\n"), 2, 1, "bad sample"},
      {"P4 cut inside a row", bytesOf("P4\n16 2\n\xff\xff\xff"), 16, 2,
       "raster ends early: 1 of 2"},
      {"PAM without ENDHDR", bytesOf("P7\nWIDTH 2\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\n"), 0, 0,
       "PAM header ends early"},
      {"PAM of depth 5", bytesOf("P7\nWIDTH 2\nHEIGHT 2\nDEPTH 5\nMAXVAL 255\nENDHDR\n"), 0, 0,
       "depth 5"},
      {"PAM without MAXVAL", bytesOf("P7\nWIDTH 2\nHEIGHT 2\nDEPTH 3\nENDHDR\n"), 0, 0, "maxval 0"},
      {"PAM with an unknown line", bytesOf("P7\nWIDTH 2\nCOLOUR red\nENDHDR\n"), 0, 0,
       "unknown PAM header line COLOUR"},
  };
  for (const Case& c : cases) {
    const PcxResult r = decode(c.file);
    EXPECT_FALSE(r.complete) << c.what;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.what << ": " << r.error;
    EXPECT_EQ(r.image.width, c.width) << c.what;
    EXPECT_EQ(r.image.height, c.height) << c.what;
    // The byte count must match the size even after a failure, as the row checks below index by
    // width and height. For a picture of 0 x 0 this demands no bytes at all.
    ASSERT_EQ(r.image.rgba.size(), static_cast<std::size_t>(r.image.width) * r.image.height * 4)
        << c.what;
    if (c.intactFrom != nullptr) {
      EXPECT_TRUE(rowsEqual(r.image, *c.intactFrom, c.intactRows)) << c.what;
    }
    // Rows that were not decoded have to be opaque black, so a damaged picture still has its full
    // size and defined pixels.
    if (c.bottomBlack) {
      EXPECT_TRUE(rowIsOpaqueBlack(r.image, r.image.height - 1)) << c.what;
    }
  }
}

// ---- PICREAD ---------------------------------------------------------------------------------

// PICREAD shows a picture of any format, whatever its file is named.
TEST(PictureDecode, PicreadShowsEveryFormatByContent) {
  // Four 32 x 24 quadrants: red, green / blue, white; magnified 20 times on a 640 x 480 display.
  Image src(64, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool right = x >= 32, bottom = y >= 24;
      if (!bottom)
        src.set(x, y, right ? Rgb{0, 255, 0} : Rgb{255, 0, 0});
      else if (!right)
        src.set(x, y, {0, 0, 255});
      else
        src.set(x, y, {255, 255, 255});
    }
  const std::string ppm = "P6\n64 48\n255\n" + binarySamples(pnmSamples(src, 3, 255), 255);
  // The names contradict the contents on purpose: a PNG named PCX, a JPEG named PNG, a PCX named
  // JPG and a PPM without an extension. std::less<> lets the lookup below use a string_view
  // without building a string.
  const std::map<std::string, Bytes, std::less<>> files = {
      {"C:\\PICS\\CARD1.PCX", encodePng(src, {PNG_COLOR_TYPE_RGB, 8, false})},
      {"CARD2.PNG", encodeJpeg(src, {JCS_RGB, 95, false, false})},
      {"CARD3", bytesOf(ppm)},
      {"CARD4.JPG", *encodePcx(src)},
  };
  for (const auto& [name, bytes] : files) {
    ASSERT_FALSE(bytes.empty()) << name;
    // A new driver for each file, so a picture shown earlier cannot satisfy the checks for this
    // one. The callback refers to files, which outlives the driver, and gives nullopt for an
    // unknown name.
    GraphicsDriver driver(GraphicsDriver::Options{
        .width = 640, .height = 480, .pictures = [&](std::string_view n) {
          auto it = files.find(n);
          return it == files.end() ? std::nullopt : std::optional<Bytes>(it->second);
        }});
    // The literal is split after \xfe because a hex escape takes every hex digit that follows;
    // joined, the 0 of the command would become part of the escape.
    std::string commands =
        "\x1b\xfe"
        "0 0 \x1b";  // SETHIRES 0
    // The name is preceded by its length in decimal, computed here because the names differ: CARD3
    // gives 5.
    commands +=
        "\x1b\xfe"
        "83 0 0 0 " +
        std::to_string(name.size()) + " \xff " + name + " \x1b";
    // The driver takes one byte at a time. The cast matters where char is signed, since 0xfe and
    // 0xff are negative there.
    for (char ch : commands) driver.put(static_cast<std::uint8_t>(ch));
    const Image& d = driver.display();
    struct Probe {
      int x, y;
      std::uint8_t r, g, b;
    };
    // The centres of the display's four quarters, far from the seams where JPEG loss or scaling
    // could mix colours. Four different colours also reveal a picture that is mirrored or upside
    // down.
    for (const Probe& p : {Probe{160, 120, 255, 0, 0}, Probe{480, 120, 0, 255, 0},
                           Probe{160, 360, 0, 0, 255}, Probe{480, 360, 255, 255, 255}}) {
      const std::uint8_t* px = d.pixel(p.x, p.y);
      // The tolerance is needed for the JPEG file; the other three formats hold these colours
      // exactly.
      EXPECT_NEAR(px[0], p.r, 4) << name << " at " << p.x << "," << p.y;
      EXPECT_NEAR(px[1], p.g, 4) << name << " at " << p.x << "," << p.y;
      EXPECT_NEAR(px[2], p.b, 4) << name << " at " << p.x << "," << p.y;
    }
  }
}

// ---- SANE's test scanner ---------------------------------------------------------------------

// The pictures `scanimage` writes of its test device's colour pattern: the PNM and the PNG must
// decode to the same pixels, the JPEG to libjpeg's own decode of it and near the others.
TEST(PictureDecode, ScanimageTestDevicePicturesInEveryFormat) {
  ASSERT_TRUE(test::toolInstalled("scanimage"));
  // A writable array, because mkdtemp replaces the six X characters in place with the name it
  // created.
  char pattern[] = "/tmp/qb-picture-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  // The test backend is off in the system's configuration; a configuration of our own names it.
  std::ofstream(dir / "dll.conf") << "test\n";
  std::map<std::string, Image> decoded;
  for (const char* format : {"pnm", "png", "jpeg"}) {
    const fs::path out = dir / (std::string("scan.") + format);
    // The variable set in front of the command applies to scanimage alone and points it to the
    // directory with the dll.conf written above. The inner quotes keep the two words of the
    // pattern's name together for the shell.
    const std::string command = "SANE_CONFIG_DIR=" + dir.string() +
                                " scanimage -d test --mode Color --test-picture 'Color pattern'"
                                " --resolution 50 --format=" +
                                format + " >" + out.string() + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(out, std::ios::binary);
    // The extra parentheses around the first argument keep this from being read as the declaration
    // of a function.
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const PcxResult r = decode(bytes);
    EXPECT_TRUE(r.complete) << format << ": " << r.error;
    // Makes sure that a real scan came back; two tiny or empty pictures could agree without
    // proving anything.
    EXPECT_GT(r.image.width, 100) << format;
    decoded[format] = r.image;
    if (std::string(format) == "jpeg") {
      EXPECT_EQ(firstDifference(r.image, referenceJpegDecode(bytes)), "");
    }
  }
  // The decoded pictures are in memory by now, so the files can go before the comparisons.
  fs::remove_all(dir);
  EXPECT_EQ(firstDifference(decoded["png"], decoded["pnm"]), "");
  // meanColourDifference needs pictures of one size, so a mismatch ends the test here.
  ASSERT_EQ(decoded["jpeg"].width, decoded["pnm"].width);
  ASSERT_EQ(decoded["jpeg"].height, decoded["pnm"].height);
  // The pattern is all saturated stripes and one-pixel grid lines, which JPEG at scanimage's
  // quality keeps poorly (about 21 on average per channel). Swapping red and blue, turning the
  // picture upside down or moving it by four rows would give 33 or more.
  EXPECT_LT(meanColourDifference(decoded["jpeg"], decoded["pnm"]), 27.0);
}

}  // namespace
}  // namespace qb
