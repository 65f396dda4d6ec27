// libcairo loaded when the first PDF is made rather than at the program's start, so that the
// commands that make no PDF do not pay for mapping cairo and the font and X libraries it needs.
#pragma once

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <string>

namespace qb {

// The functions of cairo (and of fontconfig, which cairo loads with it) that the PDF form calls,
// looked up in the loaded library; their types are those of cairo's own header.
// Invariant: once loaded, every member is set and stays valid for the rest of the process.
struct Cairo {
  decltype(&cairo_pdf_surface_create_for_stream) pdf_surface_create_for_stream = nullptr;
  decltype(&cairo_pdf_surface_set_metadata) pdf_surface_set_metadata = nullptr;
  decltype(&cairo_surface_finish) surface_finish = nullptr;
  decltype(&cairo_surface_destroy) surface_destroy = nullptr;
  decltype(&cairo_create) create = nullptr;
  decltype(&cairo_destroy) destroy = nullptr;
  decltype(&cairo_select_font_face) select_font_face = nullptr;
  decltype(&cairo_set_font_size) set_font_size = nullptr;
  decltype(&cairo_text_extents) text_extents = nullptr;
  decltype(&cairo_font_extents) font_extents = nullptr;
  decltype(&cairo_get_scaled_font) get_scaled_font = nullptr;
  decltype(&cairo_scaled_font_text_to_glyphs) scaled_font_text_to_glyphs = nullptr;
  decltype(&cairo_glyph_free) glyph_free = nullptr;
  decltype(&cairo_show_text_glyphs) show_text_glyphs = nullptr;
  decltype(&cairo_show_page) show_page = nullptr;
  decltype(&cairo_debug_reset_static_data) debug_reset_static_data = nullptr;
  decltype(&FcFini) fc_fini = nullptr;
};

// The functions of the shared library `library` (libcairo.so.2; another name in tests), loaded on
// the first call that finds them all and kept, never unloaded, for the rest of the process. When
// the library cannot be loaded or lacks one of them: nullptr, with the loader's reason in
// `error`, and the next call tries again.
const Cairo* loadCairo(const char* library, std::string& error);

}  // namespace qb
