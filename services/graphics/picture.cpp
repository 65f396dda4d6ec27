// Picture decoding by content: PCX through the own decoder, PNG through libpng, JPEG through
// libjpeg(-turbo), PNM through a bounded parser here. All of them give a PcxResult. libpng and
// libjpeg are loaded when the first picture of theirs is read (png_library.h, jpeg_library.h);
// where one cannot be loaded, its pictures fail with the loader's reason.
//
// How the libraries are used safely:
// - Both report errors by longjmp. Each library call sequence runs in a function whose frame holds
//   only plain values that do not change after setjmp; everything it fills (the image, the line
//   count, the message) lives in a state object owned by the caller, so a longjmp skips no
//   destructor and leaks nothing: the library's own memory is freed by its destroy call in the
//   setjmp branch.
// - The size from the header is checked against MaxPcxPixels before the image is allocated.
//   libpng's chunk allocations are capped; libjpeg's working memory is capped (it has no backing
//   store, so a larger need is an error) and so is the number of progressive scans.
// - Input is read from memory with explicit bounds: libpng's progressive reader is handed the
//   file's bytes and delivers the rows they hold, libjpeg's memory source ends the data with a
//   warning.
// - A picture whose data fails part way keeps the rows decoded so far; the rest is opaque black.

#include "services/graphics/picture.h"

#include <algorithm>
#include <cassert>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "services/graphics/jpeg_library.h"
#include "services/graphics/png_library.h"

// jerror.h names libjpeg's messages (after jpeglib.h, which jpeg_library.h includes).
#include <jerror.h>

namespace qb {
namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The most working memory libjpeg may take (coefficient buffers of progressive pictures, line
// buffers): enough for the largest accepted picture in colour.
constexpr long kMaxJpegMemory = 512L * 1024 * 1024;
// The most scans a progressive JPEG may have (real encoders write about ten); each scan costs a
// pass over the whole coefficient buffer.
constexpr int kMaxJpegScans = 500;
// The largest PNG chunk libpng may allocate for (text, profiles and the like; image data is
// streamed).
constexpr png_alloc_size_t kMaxPngChunk = 8 * 1024 * 1024;

PcxResult failed(std::string why) {
  PcxResult r;
  r.error = std::move(why);
  return r;
}

// An image of the given size, opaque black; the size has been checked against the bound.
Image blackImage(std::int64_t width, std::int64_t height) {
  assert(width > 0 && height > 0 && width * height <= MaxPcxPixels);
  Image image(static_cast<int>(width), static_cast<int>(height));
  paintBlackFrom(image, 0, 0);
  return image;
}

std::string linesDecoded(int rows, int height) {
  return "raster ends early: " + std::to_string(rows) + " of " + std::to_string(height) +
         " lines decoded";
}

void copyMessage(char (&to)[JMSG_LENGTH_MAX], const char* from) {
  std::snprintf(to, sizeof to, "%s", from);
}

// ---- PNG ---------------------------------------------------------------------------------------

struct PngState {
  Image image;        // allocated once the header has been checked
  int passes = 1;     // interlace passes (7 for Adam7)
  int pass = 0;       // the pass and row that libpng delivered last
  int rows = 0;       // rows delivered in that pass
  bool done = false;  // libpng reached the end of the file's chunks
  char message[JMSG_LENGTH_MAX] = "";
  char warning[JMSG_LENGTH_MAX] = "";  // the first warning
};

PngState* pngState(png_structp png) {
  return static_cast<PngState*>(loadedPng().get_progressive_ptr(png));
}

void pngError(png_structp png, png_const_charp message) {
  auto* s = static_cast<PngState*>(loadedPng().get_error_ptr(png));
  copyMessage(s->message, message);
  loadedPng().longjmp(png, 1);
}

void pngWarning(png_structp png, png_const_charp message) {
  auto* s = static_cast<PngState*>(loadedPng().get_error_ptr(png));
  if (s->warning[0] == '\0') copyMessage(s->warning, message);
}

// The header is in: check the size, ask for 8-bit RGBA whatever the file holds, allocate.
void pngInfo(png_structp png, png_infop info) {
  const Png& lib = loadedPng();
  PngState* s = pngState(png);
  const png_uint_32 width = lib.get_image_width(png, info);
  const png_uint_32 height = lib.get_image_height(png, info);
  if (static_cast<std::int64_t>(width) * height > MaxPcxPixels) lib.error(png, "picture too large");
  lib.set_expand(png);
  lib.set_scale_16(png);
  lib.set_gray_to_rgb(png);
  lib.set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  s->passes = lib.set_interlace_handling(png);
  lib.read_update_info(png, info);
  if (lib.get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4 ||
      lib.get_bit_depth(png, info) != 8)
    lib.error(png, "unexpected row layout after conversion");
  // No exception may cross libpng's frames, and no longjmp may leave a handler.
  bool allocated = true;
  try {
    s->image = blackImage(width, height);
  } catch (const std::bad_alloc&) {
    allocated = false;
  }
  if (!allocated) lib.error(png, "out of memory");
}

void pngRow(png_structp png, png_bytep row, png_uint_32 y, int pass) {
  PngState* s = pngState(png);
  // Invariant: libpng delivers rows of the picture it announced, and only after pngInfo.
  assert(!s->image.empty() && y < static_cast<png_uint_32>(s->image.height));
  s->pass = pass;
  s->rows = static_cast<int>(y) + 1;
  if (row != nullptr)
    loadedPng().progressive_combine_row(png, s->image.pixel(0, static_cast<int>(y)), row);
}

void pngEnd(png_structp png, png_infop) {
  pngState(png)->done = true;
}

// Runs libpng's progressive reader over the file, so that the rows of a picture whose data ends
// early are delivered up to that point; false when libpng gave up (s->message says why) or the
// file ended before the picture.
bool runPng(const Png& lib, PngState* s, std::span<const std::uint8_t> file) {
  png_structp png = lib.create_read_struct(PNG_LIBPNG_VER_STRING, s, pngError, pngWarning);
  if (png == nullptr) {
    copyMessage(s->message, "cannot start libpng");
    return false;
  }
  png_infop info = lib.create_info_struct(png);
  if (info == nullptr) {
    lib.destroy_read_struct(&png, nullptr, nullptr);
    copyMessage(s->message, "cannot start libpng");
    return false;
  }
  // png and info keep their values from here on, so they are valid after a longjmp.
  if (setjmp(lib.jmpbuf(png))) {
    lib.destroy_read_struct(&png, &info, nullptr);
    return s->done;  // a complaint after the end of the picture is not a damaged picture
  }
  lib.set_chunk_malloc_max(png, kMaxPngChunk);
  lib.set_chunk_cache_max(png, 1000);
  lib.set_progressive_read_fn(png, s, pngInfo, pngRow, pngEnd);
  // libpng reads nothing beyond the size it is given.
  lib.process_data(png, info, const_cast<png_bytep>(file.data()), file.size());
  lib.destroy_read_struct(&png, &info, nullptr);
  if (!s->done) copyMessage(s->message, "file ends early");
  return s->done;
}

// ---- JPEG --------------------------------------------------------------------------------------

struct JpegState {
  jpeg_decompress_struct cinfo{};  // zeroed, so destroying it is safe before it was created
  jpeg_error_mgr errors{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  Image image;
  int rows = 0;
  bool dataEnded = false;  // libjpeg reached the end of the file before the end of the picture
  char message[JMSG_LENGTH_MAX] = "";
  char warning[JMSG_LENGTH_MAX] = "";  // the first warning
};

JpegState* jpegState(j_common_ptr c) {
  return static_cast<JpegState*>(c->client_data);
}

[[noreturn]] void jpegFail(j_common_ptr c, const char* why) {
  JpegState* s = jpegState(c);
  copyMessage(s->message, why);
  std::longjmp(s->jump, 1);
}

[[noreturn]] void jpegErrorExit(j_common_ptr c) {
  char text[JMSG_LENGTH_MAX];
  (*c->err->format_message)(c, text);
  jpegFail(c, text);
}

void jpegMessage(j_common_ptr c, int level) {
  if (level >= 0) return;  // trace output
  JpegState* s = jpegState(c);
  ++c->err->num_warnings;
  if (c->err->msg_code == JWRN_JPEG_EOF) s->dataEnded = true;
  if (s->warning[0] == '\0') (*c->err->format_message)(c, s->warning);
}

void jpegProgress(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->input_scan_number > kMaxJpegScans) jpegFail(c, "too many scans");
}

// Adobe's CMYK JPEGs hold inverted ink values (255 is no ink); others hold them as they are.
// Writes one line of CMYK samples as row y of the image. Kept out of runJpeg, whose setjmp
// would otherwise have GCC warn about the locals of the pixel writes inlined into it.
[[gnu::noinline]] void cmykToRgb(const std::uint8_t* cmyk, Image& image, int y, bool inverted) {
  for (int x = 0; x < image.width; ++x, cmyk += 4) {
    const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
    auto channel = [&](int i) {
      const unsigned v = inverted ? cmyk[i] : 255u - cmyk[i];
      return static_cast<std::uint8_t>((v * k + 127) / 255);
    };
    image.set(x, y, {channel(0), channel(1), channel(2)});
  }
}

// Runs libjpeg over the file; false when it gave up (s->message says why).
bool runJpeg(const Jpeg& lib, JpegState* s, std::span<const std::uint8_t> file) {
  j_decompress_ptr cinfo = &s->cinfo;
  cinfo->err = lib.std_error(&s->errors);
  s->errors.error_exit = jpegErrorExit;
  s->errors.emit_message = jpegMessage;
  cinfo->client_data = s;  // jpeg_create_decompress keeps err and client_data
  if (setjmp(s->jump)) {
    lib.destroy_decompress(cinfo);
    return false;
  }
  lib.create_decompress(cinfo);
  cinfo->mem->max_memory_to_use = kMaxJpegMemory;
  s->progress.progress_monitor = jpegProgress;
  cinfo->progress = &s->progress;
  lib.mem_src(cinfo, file.data(), static_cast<unsigned long>(file.size()));
  lib.read_header(cinfo, TRUE);
  const std::int64_t width = cinfo->image_width, height = cinfo->image_height;
  if (width * height > MaxPcxPixels)
    jpegFail(reinterpret_cast<j_common_ptr>(cinfo), "picture too large");
  bool cmyk = false;
  switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
      cinfo->out_color_space = JCS_EXT_RGBA;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      cinfo->out_color_space = JCS_CMYK;
      cmyk = true;
      break;
    default:
      jpegFail(reinterpret_cast<j_common_ptr>(cinfo), "unsupported JPEG colour space");
  }
  const bool inverted = cinfo->saw_Adobe_marker;
  lib.start_decompress(cinfo);
  if (cinfo->output_width != width || cinfo->output_height != height ||
      cinfo->output_components != 4)
    jpegFail(reinterpret_cast<j_common_ptr>(cinfo), "unexpected output layout");
  // A picture in a single scan is decoded as the file is read: once the data has ended the rest
  // is filler and is left black. One in several scans has been read whole by now.
  const bool stopAtEnd = !lib.has_multiple_scans(cinfo);
  s->image = blackImage(width, height);
  JSAMPARRAY line = nullptr;
  if (cmyk) {
    line = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                       static_cast<JDIMENSION>(width * 4), 1);
  }
  while (cinfo->output_scanline < cinfo->output_height) {
    if (stopAtEnd && s->dataEnded) break;
    const int y = static_cast<int>(cinfo->output_scanline);
    JSAMPROW row = cmyk ? line[0] : s->image.pixel(0, y);
    if (lib.read_scanlines(cinfo, &row, 1) != 1)
      jpegFail(reinterpret_cast<j_common_ptr>(cinfo), "decoder returned no line");
    if (cmyk) cmykToRgb(line[0], s->image, y, inverted);
    s->rows = y + 1;
  }
  lib.destroy_decompress(cinfo);
  return true;
}

// ---- PNM ---------------------------------------------------------------------------------------

bool isSpace(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool isDigit(std::uint8_t c) {
  return c >= '0' && c <= '9';
}

// Reads the netpbm header tokens and ASCII samples. Every read is bounded by the file's end.
class PnmScanner {
 public:
  explicit PnmScanner(std::span<const std::uint8_t> file) : file_(file) {}

  std::size_t pos() const { return pos_; }
  bool atEnd() const { return pos_ >= file_.size(); }
  std::uint8_t peek() const { return file_[pos_]; }
  void skip(std::size_t n) { pos_ = std::min(file_.size(), pos_ + n); }
  std::size_t left() const { return file_.size() - pos_; }
  const std::uint8_t* here() const { return file_.data() + pos_; }

  // Skips white space and comments (from '#' to the end of the line).
  void skipSpace() {
    while (!atEnd()) {
      if (isSpace(peek())) {
        ++pos_;
      } else if (peek() == '#') {
        while (!atEnd() && peek() != '\n' && peek() != '\r') ++pos_;
      } else {
        return;
      }
    }
  }

  enum class Got { Ok, End, Bad };

  // A decimal number after optional space and comments, at most `max`; it must end at white
  // space, a comment or the end of the file.
  Got number(std::uint32_t max, std::uint32_t* value) {
    skipSpace();
    if (atEnd()) return Got::End;
    if (!isDigit(peek())) return Got::Bad;
    std::uint64_t v = 0;
    while (!atEnd() && isDigit(peek())) {
      v = v * 10 + (peek() - '0');
      if (v > max) return Got::Bad;
      ++pos_;
    }
    if (!atEnd() && !isSpace(peek()) && peek() != '#') return Got::Bad;
    *value = static_cast<std::uint32_t>(v);
    return Got::Ok;
  }

  // A header word of letters, digits and '_' (at most 32 characters) after space and comments.
  std::string_view word() {
    skipSpace();
    const std::size_t start = pos_;
    while (!atEnd() && pos_ - start < 32 && !isSpace(peek()) && peek() != '#') ++pos_;
    return std::string_view(reinterpret_cast<const char*>(file_.data()) + start, pos_ - start);
  }

  void skipLine() {
    while (!atEnd() && peek() != '\n') ++pos_;
    skip(1);
  }

 private:
  std::span<const std::uint8_t> file_;
  std::size_t pos_ = 0;  // Invariant: pos_ <= file_.size()
};

struct PnmHeader {
  int kind = 0;  // the digit after 'P'
  std::int64_t width = 0, height = 0;
  std::uint32_t maxval = 1;
  int depth = 1;  // samples per pixel
};

constexpr std::uint32_t kMaxPnmSide = static_cast<std::uint32_t>(MaxPcxPixels);

// Reads the header; on success the scanner stands at the first byte of the raster (binary
// formats) or before the first sample (ASCII formats). An empty string means success.
std::string readPnmHeader(PnmScanner& in, PnmHeader* h) {
  in.skip(2);
  if (h->kind == 7) {
    std::uint32_t width = 0, height = 0, depth = 0, maxval = 0;
    for (;;) {
      const std::string_view w = in.word();
      if (w.empty()) return "PAM header ends early";
      std::uint32_t* field = w == "WIDTH"    ? &width
                             : w == "HEIGHT" ? &height
                             : w == "DEPTH"  ? &depth
                             : w == "MAXVAL" ? &maxval
                                             : nullptr;
      if (field != nullptr) {
        if (in.number(kMaxPnmSide, field) != PnmScanner::Got::Ok)
          return "bad PAM " + std::string(w) + " value";
      } else if (w == "TUPLTYPE") {
        in.skipLine();
      } else if (w == "ENDHDR") {
        // Exactly one newline ends the header.
        if (in.atEnd() || in.peek() != '\n') return "PAM header ends early";
        in.skip(1);
        break;
      } else {
        return "unknown PAM header line " + std::string(w);
      }
    }
    if (width == 0 || height == 0) return "picture has no pixels";
    if (depth < 1 || depth > 4) return "unsupported PAM depth " + std::to_string(depth);
    if (maxval < 1 || maxval > 65535) return "bad PAM maxval " + std::to_string(maxval);
    h->width = width;
    h->height = height;
    h->depth = static_cast<int>(depth);
    h->maxval = maxval;
  } else {
    std::uint32_t width = 0, height = 0, maxval = 1;
    if (in.number(kMaxPnmSide, &width) != PnmScanner::Got::Ok ||
        in.number(kMaxPnmSide, &height) != PnmScanner::Got::Ok)
      return "bad PNM size";
    const bool bitmap = h->kind == 1 || h->kind == 4;
    if (!bitmap && in.number(65535, &maxval) != PnmScanner::Got::Ok) return "bad PNM maxval";
    if (width == 0 || height == 0) return "picture has no pixels";
    if (maxval == 0) return "bad PNM maxval 0";
    // Binary rasters start after exactly one white space byte.
    if (h->kind >= 4) {
      if (in.atEnd() || !isSpace(in.peek())) return "PNM header ends early";
      in.skip(1);
    }
    h->width = width;
    h->height = height;
    h->maxval = maxval;
    h->depth = h->kind == 3 || h->kind == 6 ? 3 : 1;
  }
  if (h->width * h->height > MaxPcxPixels) return "picture too large";
  return "";
}

// Writes pixel (x, y) from `depth` samples (already at most maxval): grey, grey and opacity,
// RGB, or RGB and opacity.
void putPixel(Image& image, int x, int y, const std::uint32_t* v, int depth, std::uint32_t maxval) {
  auto scale = [maxval](std::uint32_t s) {
    assert(s <= maxval);
    return static_cast<std::uint8_t>(maxval == 255 ? s : (s * 255 + maxval / 2) / maxval);
  };
  assert(depth >= 1 && depth <= 4);
  const std::uint8_t grey = scale(v[0]);
  const Rgb c = depth >= 3 ? Rgb{grey, scale(v[1]), scale(v[2])} : Rgb{grey, grey, grey};
  const bool alpha = depth == 2 || depth == 4;
  image.set(x, y, c, alpha ? scale(v[depth - 1]) : 255);
}

}  // namespace

PictureFormat pictureFormat(std::span<const std::uint8_t> file) {
  if (file.size() >= sizeof kPngSignature &&
      std::memcmp(file.data(), kPngSignature, sizeof kPngSignature) == 0)
    return PictureFormat::Png;
  if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF)
    return PictureFormat::Jpeg;
  if (file.size() >= 2 && file[0] == 'P' && file[1] >= '1' && file[1] <= '7')
    return PictureFormat::Pnm;
  if (!file.empty() && file[0] == 0x0A) return PictureFormat::Pcx;
  return PictureFormat::Unknown;
}

PcxResult decodePicture(std::span<const std::uint8_t> file) {
  switch (pictureFormat(file)) {
    case PictureFormat::Pcx:
      return decodePcx(file);
    case PictureFormat::Png:
      return decodePng(file);
    case PictureFormat::Jpeg:
      return decodeJpeg(file);
    case PictureFormat::Pnm:
      return decodePnm(file);
    case PictureFormat::Unknown:
      break;
  }
  return failed(file.empty() ? "empty file" : "not a PCX, PNG, JPEG or PNM picture");
}

PcxResult decodePng(std::span<const std::uint8_t> file) {
  std::string unloaded;
  const Png* lib = loadPng(unloaded);
  if (lib == nullptr) return failed("PNG: " + unloaded);
  PngState s;
  const bool ok = runPng(*lib, &s, file);
  PcxResult r;
  r.image = std::move(s.image);
  // Damaged compressed data can end the rows without an error (libpng counts a bad checksum as
  // a warning): the picture is whole only when its last row of the last pass came.
  const bool allRows = s.pass == s.passes - 1 && s.rows == r.image.height;
  if (!ok || !allRows) {
    const std::string why = std::string("PNG: ") + (ok ? s.warning : s.message);
    if (r.image.empty()) {
      r.error = why;
    } else if (s.passes > 1) {
      r.error = "raster ends early in interlace pass " + std::to_string(s.pass + 1) + " of " +
                std::to_string(s.passes) + ": " + why;
    } else {
      r.error = linesDecoded(s.rows, r.image.height) + ": " + why;
    }
  }
  r.complete = r.error.empty();
  assert(r.image.rgba.size() == static_cast<std::size_t>(r.image.width) * r.image.height * 4);
  return r;
}

PcxResult decodeJpeg(std::span<const std::uint8_t> file) {
  std::string unloaded;
  const Jpeg* lib = loadJpeg(unloaded);
  if (lib == nullptr) return failed("JPEG: " + unloaded);
  JpegState s;
  const bool ok = runJpeg(*lib, &s, file);
  PcxResult r;
  r.image = std::move(s.image);
  if (!ok) {
    const std::string why = std::string("JPEG: ") + s.message;
    r.error = r.image.empty() ? why : linesDecoded(s.rows, r.image.height) + ": " + why;
  } else if (s.rows < r.image.height) {
    r.error = linesDecoded(s.rows, r.image.height) + ": JPEG: " + s.warning;
  } else if (s.warning[0] != '\0') {
    r.error = std::string("JPEG: ") + s.warning;
  }
  r.complete = r.error.empty();
  assert(r.image.rgba.size() == static_cast<std::size_t>(r.image.width) * r.image.height * 4);
  return r;
}

PcxResult decodePnm(std::span<const std::uint8_t> file) {
  if (pictureFormat(file) != PictureFormat::Pnm) return failed("not a PNM file");
  PnmScanner in(file);
  PnmHeader h;
  h.kind = file[1] - '0';
  if (std::string why = readPnmHeader(in, &h); !why.empty()) return failed(why);

  PcxResult r;
  r.image = blackImage(h.width, h.height);
  Image& image = r.image;
  const bool ascii = h.kind <= 3;
  const int bytesPerSample = h.maxval > 255 ? 2 : 1;
  using Got = PnmScanner::Got;

  // One sample of the current pixel from the raster.
  auto sample = [&](std::uint32_t* v) -> Got {
    if (h.kind == 1) {
      // Plain bitmap: one digit per pixel, white space optional; 1 is black.
      in.skipSpace();
      if (in.atEnd()) return Got::End;
      const std::uint8_t c = in.peek();
      if (c != '0' && c != '1') return Got::Bad;
      in.skip(1);
      *v = c == '0' ? 1 : 0;
      return Got::Ok;
    }
    if (ascii) {
      const Got g = in.number(65535, v);
      if (g == Got::Ok && *v > h.maxval) return Got::Bad;
      return g;
    }
    if (in.left() < static_cast<std::size_t>(bytesPerSample)) return Got::End;
    const std::uint8_t* p = in.here();
    *v = bytesPerSample == 2 ? (std::uint32_t{p[0]} << 8) | p[1] : p[0];
    in.skip(static_cast<std::size_t>(bytesPerSample));
    return *v > h.maxval ? Got::Bad : Got::Ok;
  };

  Got got = Got::Ok;
  int y = 0;
  for (; y < image.height && got == Got::Ok; ++y) {
    if (h.kind == 4) {
      // Raw bitmap: rows of whole bytes, the first pixel in the top bit; 1 is black.
      const std::size_t rowBytes = (static_cast<std::size_t>(image.width) + 7) / 8;
      const std::size_t have = std::min(rowBytes, in.left());
      const std::uint8_t* bits = in.here();
      const int width = static_cast<int>(std::min<std::size_t>(image.width, have * 8));
      for (int x = 0; x < width; ++x) {
        const std::uint8_t v = (bits[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
        image.set(x, y, {v, v, v});
      }
      in.skip(have);
      if (have < rowBytes) got = Got::End;
      continue;
    }
    for (int x = 0; x < image.width && got == Got::Ok; ++x) {
      std::uint32_t v[4] = {0, 0, 0, 0};
      for (int i = 0; i < h.depth && got == Got::Ok; ++i) got = sample(&v[i]);
      if (got == Got::Ok) putPixel(image, x, y, v, h.depth, h.kind == 1 ? 1 : h.maxval);
    }
  }
  if (got == Got::End) {
    r.error = linesDecoded(y - 1, image.height);
  } else if (got == Got::Bad) {
    r.error = "bad sample in line " + std::to_string(y) + " (not a number, or above maxval " +
              std::to_string(h.maxval) + ")";
  }
  r.complete = r.error.empty();
  assert(image.rgba.size() == static_cast<std::size_t>(image.width) * image.height * 4);
  return r;
}

}  // namespace qb
