// Writes an RGBA image as an 8-bit RGBA PNG file with libpng, loaded when the first PNG is written
// (png_library.h). libpng reports errors by longjmp; the setjmp frame holds only plain pointers so
// that nothing is skipped or leaked.

#include "services/graphics/png_writer.h"

#include <cassert>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "services/graphics/png_library.h"

namespace qb {
namespace {

struct PngError {
  char message[256] = "";
};

void onError(png_structp png, png_const_charp message) {
  const Png& lib = loadedPng();
  auto* e = static_cast<PngError*>(lib.get_error_ptr(png));
  std::snprintf(e->message, sizeof e->message, "%s", message);
  lib.longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// Runs the libpng calls; false (with e->message set) when libpng gave up.
bool writeRows(const Png& lib, std::FILE* f, int width, int height, png_bytep* rows, PngError* e) {
  png_structp png = lib.create_write_struct(PNG_LIBPNG_VER_STRING, e, onError, onWarning);
  if (png == nullptr) {
    std::snprintf(e->message, sizeof e->message, "cannot start libpng");
    return false;
  }
  png_infop info = lib.create_info_struct(png);
  if (info == nullptr) {
    lib.destroy_write_struct(&png, nullptr);
    std::snprintf(e->message, sizeof e->message, "cannot start libpng");
    return false;
  }
  // png and info are not changed after this point, so they keep their values after longjmp.
  if (setjmp(lib.jmpbuf(png))) {
    lib.destroy_write_struct(&png, &info);
    return false;
  }
  lib.init_io(png, f);
  lib.set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  lib.write_info(png, info);
  lib.write_image(png, rows);
  lib.write_end(png, nullptr);
  lib.destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool writePng(const Image& image, const std::string& path, std::string* error) {
  auto failWith = [&](std::string why) {
    if (error != nullptr) *error = std::move(why);
    return false;
  };
  if (image.empty()) return failWith("empty image");
  assert(image.rgba.size() == static_cast<std::size_t>(image.width) * image.height * 4);
  if (image.width < 0 || image.height < 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return failWith("image size does not match its pixels");
  std::string unloaded;
  const Png* lib = loadPng(unloaded);
  if (lib == nullptr) return failWith("cannot write PNG: " + unloaded);

  std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y) {
    // libpng only reads the rows, but its interface takes non-const pointers.
    rows[y] = const_cast<png_bytep>(image.pixel(0, y));
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return failWith(std::strerror(errno));
  PngError e;
  bool ok = writeRows(*lib, f, image.width, image.height, rows.data(), &e);
  std::string why = e.message;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    why = std::strerror(errno);
  }
  if (ok) return true;
  // Leave no half-written picture behind, but never remove anything that is not a plain file.
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
  return failWith(why.empty() ? "cannot write PNG" : why);
}

}  // namespace qb
