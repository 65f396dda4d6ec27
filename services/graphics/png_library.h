// libpng loaded when the first PNG picture is read or written rather than at the program's start,
// so that the commands that handle no PNG do not pay for mapping it.
#pragma once

#include <png.h>

#include <csetjmp>
#include <string>

namespace qb {

// The functions of libpng that the PNG decoder and the PNG writer call, looked up in the loaded
// library; their types are those of libpng's own header.
// Invariant: once loaded, every member is set and stays valid for the rest of the process.
struct Png {
  decltype(&png_create_read_struct) create_read_struct = nullptr;
  decltype(&png_create_write_struct) create_write_struct = nullptr;
  decltype(&png_create_info_struct) create_info_struct = nullptr;
  decltype(&png_destroy_read_struct) destroy_read_struct = nullptr;
  decltype(&png_destroy_write_struct) destroy_write_struct = nullptr;
  decltype(&png_set_longjmp_fn) set_longjmp_fn = nullptr;  // behind png_jmpbuf
  decltype(&png_longjmp) longjmp = nullptr;
  decltype(&png_error) error = nullptr;
  decltype(&png_get_error_ptr) get_error_ptr = nullptr;
  decltype(&png_get_progressive_ptr) get_progressive_ptr = nullptr;
  decltype(&png_set_chunk_malloc_max) set_chunk_malloc_max = nullptr;
  decltype(&png_set_chunk_cache_max) set_chunk_cache_max = nullptr;
  decltype(&png_set_progressive_read_fn) set_progressive_read_fn = nullptr;
  decltype(&png_process_data) process_data = nullptr;
  decltype(&png_progressive_combine_row) progressive_combine_row = nullptr;
  decltype(&png_get_image_width) get_image_width = nullptr;
  decltype(&png_get_image_height) get_image_height = nullptr;
  decltype(&png_get_rowbytes) get_rowbytes = nullptr;
  decltype(&png_get_bit_depth) get_bit_depth = nullptr;
  decltype(&png_set_expand) set_expand = nullptr;
  decltype(&png_set_scale_16) set_scale_16 = nullptr;
  decltype(&png_set_gray_to_rgb) set_gray_to_rgb = nullptr;
  decltype(&png_set_add_alpha) set_add_alpha = nullptr;
  decltype(&png_set_interlace_handling) set_interlace_handling = nullptr;
  decltype(&png_read_update_info) read_update_info = nullptr;
  decltype(&png_init_io) init_io = nullptr;
  decltype(&png_set_IHDR) set_IHDR = nullptr;
  decltype(&png_write_info) write_info = nullptr;
  decltype(&png_write_image) write_image = nullptr;
  decltype(&png_write_end) write_end = nullptr;

  // What png_jmpbuf(png) gives: the jump buffer libpng's errors return to, with std::longjmp.
  std::jmp_buf& jmpbuf(png_structp png) const {
    return *set_longjmp_fn(png, std::longjmp, sizeof(std::jmp_buf));
  }
};

// The name libpng is loaded by: that of its Debian package, libpng16-16, for the header's
// version (PNG_LIBPNG_VER_STRING, which the library checks when a reader or writer is made).
static_assert(PNG_LIBPNG_VER_SONUM == 16 && PNG_LIBPNG_VER_DLLNUM == 16,
              "the library's name below is that of libpng 1.6");
inline constexpr const char* PngLibrary = "libpng16.so.16";

// The functions of libpng, loaded on the first call that finds them all and kept, never
// unloaded, for the rest of the process. When the library cannot be loaded or lacks one of them:
// nullptr, with the loader's reason in `error`, and the next call tries again.
const Png* loadPng(std::string& error);

// The functions of libpng once loadPng has returned them, for libpng's callbacks, which get no
// other pointer of ours than the one libpng was given.
// Precondition: loadPng has returned the table (in this thread, or before it was started).
const Png& loadedPng();

}  // namespace qb
