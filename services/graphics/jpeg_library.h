// libjpeg(-turbo) loaded when the first JPEG picture is read rather than at the program's start,
// so that the commands that read no JPEG do not pay for mapping it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace qb {

// The functions of libjpeg that the JPEG decoder calls, looked up in the loaded library; their
// types are those of libjpeg's own header.
// Invariant: once loaded, every member is set and stays valid for the rest of the process.
struct Jpeg {
  decltype(&jpeg_std_error) std_error = nullptr;
  decltype(&jpeg_CreateDecompress) CreateDecompress = nullptr;  // behind jpeg_create_decompress
  decltype(&jpeg_destroy_decompress) destroy_decompress = nullptr;
  decltype(&jpeg_mem_src) mem_src = nullptr;
  decltype(&jpeg_read_header) read_header = nullptr;
  decltype(&jpeg_start_decompress) start_decompress = nullptr;
  decltype(&jpeg_has_multiple_scans) has_multiple_scans = nullptr;
  decltype(&jpeg_read_scanlines) read_scanlines = nullptr;

  // What jpeg_create_decompress(cinfo) does: the library checks the header's version and the
  // size of the structure against its own.
  void create_decompress(j_decompress_ptr cinfo) const {
    CreateDecompress(cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
  }
};

// The name libjpeg is loaded by: that of its Debian package, libjpeg62-turbo, for the header's
// version (JPEG_LIB_VERSION, which the library checks when a decompressor is made).
static_assert(JPEG_LIB_VERSION == 62, "the library's name below is that of the libjpeg 6.2 ABI");
inline constexpr const char* JpegLibrary = "libjpeg.so.62";

// The functions of libjpeg, loaded on the first call that finds them all and kept, never
// unloaded, for the rest of the process. When the library cannot be loaded or lacks one of them:
// nullptr, with the loader's reason in `error`, and the next call tries again.
const Jpeg* loadJpeg(std::string& error);

}  // namespace qb
