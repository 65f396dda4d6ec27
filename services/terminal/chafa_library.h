// libchafa loaded when the first picture is shown on the terminal rather than at the program's
// start, so that the commands and screens that show no picture do not pay for mapping libchafa,
// GLib and PCRE2.
#pragma once

#include <chafa.h>

#include <string>

namespace qb {

// The functions of libchafa (and of GLib, which libchafa loads with it) that the picture
// presenter calls, looked up in the loaded library; their types are those of the libraries' own
// headers.
// Invariant: once loaded, every member is set and stays valid for the rest of the process.
struct Chafa {
  decltype(&chafa_canvas_config_new) canvas_config_new = nullptr;
  decltype(&chafa_canvas_config_set_geometry) canvas_config_set_geometry = nullptr;
  decltype(&chafa_canvas_config_set_cell_geometry) canvas_config_set_cell_geometry = nullptr;
  decltype(&chafa_canvas_config_set_pixel_mode) canvas_config_set_pixel_mode = nullptr;
  decltype(&chafa_canvas_config_set_canvas_mode) canvas_config_set_canvas_mode = nullptr;
  decltype(&chafa_canvas_config_set_optimizations) canvas_config_set_optimizations = nullptr;
  decltype(&chafa_canvas_config_set_symbol_map) canvas_config_set_symbol_map = nullptr;
  decltype(&chafa_canvas_config_unref) canvas_config_unref = nullptr;
  decltype(&chafa_symbol_map_new) symbol_map_new = nullptr;
  decltype(&chafa_symbol_map_add_by_tags) symbol_map_add_by_tags = nullptr;
  decltype(&chafa_symbol_map_remove_by_tags) symbol_map_remove_by_tags = nullptr;
  decltype(&chafa_symbol_map_unref) symbol_map_unref = nullptr;
  decltype(&chafa_canvas_new) canvas_new = nullptr;
  decltype(&chafa_canvas_draw_all_pixels) canvas_draw_all_pixels = nullptr;
  decltype(&chafa_canvas_print) canvas_print = nullptr;
  decltype(&chafa_canvas_unref) canvas_unref = nullptr;
  decltype(&chafa_term_db_get_default) term_db_get_default = nullptr;
  decltype(&chafa_term_db_detect) term_db_detect = nullptr;
  decltype(&chafa_term_info_set_seq) term_info_set_seq = nullptr;
  decltype(&chafa_term_info_unref) term_info_unref = nullptr;
  // GLib comes in as libchafa's own dependency, so the handle finds it too.
  decltype(&g_string_free) string_free = nullptr;
  decltype(&g_error_free) error_free = nullptr;
};

// The name libchafa is loaded by: that of its Debian package, libchafa0.
inline constexpr const char* ChafaLibrary = "libchafa.so.0";

// The functions of libchafa, loaded on the first call that finds them all and kept, never
// unloaded, for the rest of the process. When the library cannot be loaded or lacks one of them:
// nullptr, with the loader's reason in `error`, and the next call tries again.
const Chafa* loadChafa(std::string& error);

}  // namespace qb
