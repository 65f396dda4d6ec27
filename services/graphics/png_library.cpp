// The loading of libpng on first use: dlopen, and every function the PNG decoder and writer call
// looked up once into one table.
#include "services/graphics/png_library.h"

#include <cassert>
#include <mutex>
#include <optional>

#include "services/base/loaded_library.h"

namespace qb {

namespace {

using loaded::find;

bool findAll(void* h, Png& p, std::string& e) {
  return find(h, "png_create_read_struct", p.create_read_struct, e) &&
         find(h, "png_create_write_struct", p.create_write_struct, e) &&
         find(h, "png_create_info_struct", p.create_info_struct, e) &&
         find(h, "png_destroy_read_struct", p.destroy_read_struct, e) &&
         find(h, "png_destroy_write_struct", p.destroy_write_struct, e) &&
         find(h, "png_set_longjmp_fn", p.set_longjmp_fn, e) &&
         find(h, "png_longjmp", p.longjmp, e) && find(h, "png_error", p.error, e) &&
         find(h, "png_get_error_ptr", p.get_error_ptr, e) &&
         find(h, "png_get_progressive_ptr", p.get_progressive_ptr, e) &&
         find(h, "png_set_chunk_malloc_max", p.set_chunk_malloc_max, e) &&
         find(h, "png_set_chunk_cache_max", p.set_chunk_cache_max, e) &&
         find(h, "png_set_progressive_read_fn", p.set_progressive_read_fn, e) &&
         find(h, "png_process_data", p.process_data, e) &&
         find(h, "png_progressive_combine_row", p.progressive_combine_row, e) &&
         find(h, "png_get_image_width", p.get_image_width, e) &&
         find(h, "png_get_image_height", p.get_image_height, e) &&
         find(h, "png_get_rowbytes", p.get_rowbytes, e) &&
         find(h, "png_get_bit_depth", p.get_bit_depth, e) &&
         find(h, "png_set_expand", p.set_expand, e) &&
         find(h, "png_set_scale_16", p.set_scale_16, e) &&
         find(h, "png_set_gray_to_rgb", p.set_gray_to_rgb, e) &&
         find(h, "png_set_add_alpha", p.set_add_alpha, e) &&
         find(h, "png_set_interlace_handling", p.set_interlace_handling, e) &&
         find(h, "png_read_update_info", p.read_update_info, e) &&
         find(h, "png_init_io", p.init_io, e) && find(h, "png_set_IHDR", p.set_IHDR, e) &&
         find(h, "png_write_info", p.write_info, e) &&
         find(h, "png_write_image", p.write_image, e) && find(h, "png_write_end", p.write_end, e);
}

std::mutex mutex;
// Invariant: set at most once, under mutex, and never changed after.
std::optional<Png> table;

}  // namespace

const Png* loadPng(std::string& error) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!table) table = loaded::table(PngLibrary, findAll, error);
  return table ? &*table : nullptr;
}

const Png& loadedPng() {
  // Once set, `table` is only read; the caller's own loadPng made the setting visible to it.
  assert(table);
  return *table;
}

}  // namespace qb
