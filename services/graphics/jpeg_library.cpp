// The loading of libjpeg on first use: dlopen, and every function the JPEG decoder calls looked
// up once into one table.
#include "services/graphics/jpeg_library.h"

#include <mutex>
#include <optional>

#include "services/base/loaded_library.h"

namespace qb {

namespace {

using loaded::find;

bool findAll(void* h, Jpeg& j, std::string& e) {
  return find(h, "jpeg_std_error", j.std_error, e) &&
         find(h, "jpeg_CreateDecompress", j.CreateDecompress, e) &&
         find(h, "jpeg_destroy_decompress", j.destroy_decompress, e) &&
         find(h, "jpeg_mem_src", j.mem_src, e) && find(h, "jpeg_read_header", j.read_header, e) &&
         find(h, "jpeg_start_decompress", j.start_decompress, e) &&
         find(h, "jpeg_has_multiple_scans", j.has_multiple_scans, e) &&
         find(h, "jpeg_read_scanlines", j.read_scanlines, e);
}

}  // namespace

const Jpeg* loadJpeg(std::string& error) {
  static std::mutex mutex;
  static std::optional<Jpeg> loaded;
  std::lock_guard<std::mutex> lock(mutex);
  if (!loaded) loaded = loaded::table(JpegLibrary, findAll, error);
  return loaded ? &*loaded : nullptr;
}

}  // namespace qb
