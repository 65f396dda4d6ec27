// The loading of libchafa on first use: dlopen, and every function the picture presenter calls
// looked up once into one table.
#include "services/terminal/chafa_library.h"

#include <mutex>
#include <optional>

#include "services/base/loaded_library.h"

namespace qb {

namespace {

using loaded::find;

// The && chain stops at the first name that is not found, so the members after it keep their
// nullptr and the result is false. The compiler cannot check a name against its member, so the two
// must be kept in step by hand, and a member added to Chafa needs its own lookup here or it stays
// null.
bool findAll(void* h, Chafa& c, std::string& e) {
  return find(h, "chafa_canvas_config_new", c.canvas_config_new, e) &&
         find(h, "chafa_canvas_config_set_geometry", c.canvas_config_set_geometry, e) &&
         find(h, "chafa_canvas_config_set_cell_geometry", c.canvas_config_set_cell_geometry, e) &&
         find(h, "chafa_canvas_config_set_pixel_mode", c.canvas_config_set_pixel_mode, e) &&
         find(h, "chafa_canvas_config_set_canvas_mode", c.canvas_config_set_canvas_mode, e) &&
         find(h, "chafa_canvas_config_set_optimizations", c.canvas_config_set_optimizations, e) &&
         find(h, "chafa_canvas_config_set_symbol_map", c.canvas_config_set_symbol_map, e) &&
         find(h, "chafa_canvas_config_unref", c.canvas_config_unref, e) &&
         find(h, "chafa_symbol_map_new", c.symbol_map_new, e) &&
         find(h, "chafa_symbol_map_add_by_tags", c.symbol_map_add_by_tags, e) &&
         find(h, "chafa_symbol_map_remove_by_tags", c.symbol_map_remove_by_tags, e) &&
         find(h, "chafa_symbol_map_unref", c.symbol_map_unref, e) &&
         find(h, "chafa_canvas_new", c.canvas_new, e) &&
         find(h, "chafa_canvas_draw_all_pixels", c.canvas_draw_all_pixels, e) &&
         find(h, "chafa_canvas_print", c.canvas_print, e) &&
         find(h, "chafa_canvas_unref", c.canvas_unref, e) &&
         find(h, "chafa_term_db_get_default", c.term_db_get_default, e) &&
         find(h, "chafa_term_db_detect", c.term_db_detect, e) &&
         find(h, "chafa_term_info_set_seq", c.term_info_set_seq, e) &&
         find(h, "chafa_term_info_unref", c.term_info_unref, e) &&
         find(h, "g_string_free", c.string_free, e) && find(h, "g_error_free", c.error_free, e);
}

}  // namespace

const Chafa* loadChafa(std::string& error) {
  static std::mutex mutex;
  static std::optional<Chafa> loaded;
  // Held over both the test and the assignment, so that two threads making the first call cannot
  // both fill the table.
  std::lock_guard<std::mutex> lock(mutex);
  // A failed load leaves the optional empty, which is what makes a later call try again; once it
  // is filled, `error` is left as the caller passed it.
  if (!loaded) loaded = loaded::table(ChafaLibrary, findAll, error);
  // The pointer leads into the static optional, which is not assigned again once filled, so
  // callers may use it after the lock is released.
  return loaded ? &*loaded : nullptr;
}

}  // namespace qb
