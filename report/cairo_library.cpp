// The loading of libcairo on first use: dlopen, and every function the PDF form calls looked up
// once into one table.
#include "report/cairo_library.h"

#include <map>
#include <mutex>
#include <optional>

#include "services/base/loaded_library.h"

namespace qb {

namespace {

using loaded::find;

bool findAll(void* h, Cairo& c, std::string& e) {
  return find(h, "cairo_pdf_surface_create_for_stream", c.pdf_surface_create_for_stream, e) &&
         find(h, "cairo_pdf_surface_set_metadata", c.pdf_surface_set_metadata, e) &&
         find(h, "cairo_surface_finish", c.surface_finish, e) &&
         find(h, "cairo_surface_destroy", c.surface_destroy, e) &&
         find(h, "cairo_create", c.create, e) && find(h, "cairo_destroy", c.destroy, e) &&
         find(h, "cairo_select_font_face", c.select_font_face, e) &&
         find(h, "cairo_set_font_size", c.set_font_size, e) &&
         find(h, "cairo_text_extents", c.text_extents, e) &&
         find(h, "cairo_font_extents", c.font_extents, e) &&
         find(h, "cairo_get_scaled_font", c.get_scaled_font, e) &&
         find(h, "cairo_scaled_font_text_to_glyphs", c.scaled_font_text_to_glyphs, e) &&
         find(h, "cairo_glyph_free", c.glyph_free, e) &&
         find(h, "cairo_show_text_glyphs", c.show_text_glyphs, e) &&
         find(h, "cairo_show_page", c.show_page, e) &&
         find(h, "cairo_debug_reset_static_data", c.debug_reset_static_data, e) &&
         // fontconfig comes in as cairo's own dependency, so the handle finds it too.
         find(h, "FcFini", c.fc_fini, e);
}

}  // namespace

const Cairo* loadCairo(const char* library, std::string& error) {
  static std::mutex mutex;
  static std::map<std::string, Cairo> loaded;  // by library name; entries never move
  std::lock_guard<std::mutex> lock(mutex);
  if (auto it = loaded.find(library); it != loaded.end()) return &it->second;
  std::optional<Cairo> c = loaded::table(library, findAll, error);
  if (!c) return nullptr;
  return &loaded.emplace(library, *c).first->second;
}

}  // namespace qb
