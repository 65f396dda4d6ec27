// Terminal pictures through libchafa: choosing the graphics mode from the terminal's answers and
// the environment, fitting the picture to the terminal area, and turning it into escape-coded
// output.
#include "services/chafa_render.h"

#include <chafa.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <string_view>

#include "services/cp437.h"

namespace qb {

namespace {

using Getenv = std::function<const char*(const char*)>;

std::string_view env(const Getenv& getenv, const char* name) {
  const char* value = getenv ? getenv(name) : nullptr;
  return value ? std::string_view(value) : std::string_view();
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The picture fitted (nearest pixel, shape kept) and centred into a black, opaque tw x th
// image.
Image fitInto(const Image& image, int tw, int th) {
  Image out(tw, th);
  out.fill({});
  if (image.empty()) return out;
  long long w = image.width, h = image.height, fw, fh;
  if (w * th >= h * tw) {
    fw = tw;
    fh = std::max(1LL, h * tw / w);
  } else {
    fh = th;
    fw = std::max(1LL, w * th / h);
  }
  long long ox = (tw - fw) / 2, oy = (th - fh) / 2;
  for (long long y = 0; y < fh; ++y) {
    int sy = static_cast<int>(y * h / fh);
    for (long long x = 0; x < fw; ++x) {
      out.set(static_cast<int>(ox + x), static_cast<int>(oy + y),
              image.colour(static_cast<int>(x * w / fw), sy));
    }
  }
  return out;
}

// The size of the image padded with black to the shape of the area (areaW x areaH pixels), at
// the image's own resolution; the image lies centred in it.
struct Padded {
  long long width, height;
};
Padded paddedSize(const Image& image, long long areaW, long long areaH) {
  long long w = image.width, h = image.height;
  if (w * areaH >= h * areaW) return {w, (w * areaH + areaW - 1) / areaW};
  return {(h * areaW + areaH - 1) / areaH, h};
}

// The image padded to the shape of the area, at its own resolution when that stays below a
// bound, otherwise reduced.
Image padToArea(const Image& image, long long areaW, long long areaH) {
  constexpr long long MaxPixels = 16LL * 1024 * 1024;
  if (image.empty()) return fitInto(image, 1, 1);
  auto [tw, th] = paddedSize(image, areaW, areaH);
  if (tw * th > MaxPixels) {
    double f = std::sqrt(static_cast<double>(MaxPixels) / static_cast<double>(tw * th));
    tw = std::max(1LL, static_cast<long long>(tw * f));
    th = std::max(1LL, static_cast<long long>(th * f));
  }
  return fitInto(image, static_cast<int>(tw), static_cast<int>(th));
}

// Terminal descriptions from chafa's own database for a terminal that has the sequences the
// mode needs; the output then does not depend on the user's environment.
ChafaTermInfo* termInfoFor(const RenderRequest& r) {
  gchar kitty[] = "TERM=xterm-kitty";
  gchar foot[] = "TERM=foot";
  gchar xterm[] = "TERM=xterm-256color";
  gchar truecolor[] = "COLORTERM=truecolor";
  gchar* envp[3] = {nullptr, nullptr, nullptr};
  switch (r.mode) {
    case GraphicsMode::Kitty:
      envp[0] = kitty;
      break;
    case GraphicsMode::Sixel:
      envp[0] = foot;
      break;
    case GraphicsMode::Symbols:
      envp[0] = xterm;
      envp[1] = truecolor;
      break;
  }
  ChafaTermInfo* info = chafa_term_db_detect(chafa_term_db_get_default(), envp);
  if (r.mode == GraphicsMode::Kitty) {
    // Our own image id (so the image can be deleted), q=2 (the terminal sends no reply that
    // would reach the key decoder), C=1 (the cursor stays at the area's top-left cell).
    std::string begin = "\033_Ga=T,i=" + std::to_string(r.kittyImageId) +
                        ",q=2,C=1,f=%1,s=%2,v=%3,c=%4,r=%5,m=1\033\\";
    GError* error = nullptr;
    chafa_term_info_set_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1, begin.c_str(),
                            &error);
    assert(error == nullptr);
    if (error) g_error_free(error);
  }
  return info;
}

ChafaCanvasMode canvasMode(const RenderRequest& r) {
  if (r.mode != GraphicsMode::Symbols) return CHAFA_CANVAS_MODE_TRUECOLOR;
  switch (r.colours) {
    case ColourDepth::TrueColour:
      return CHAFA_CANVAS_MODE_TRUECOLOR;
    // The 240 colours of the 6x6x6 cube and the grey ramp: the first 16 of the 256 follow
    // the user's palette and are not dependable.
    case ColourDepth::Indexed256:
      return CHAFA_CANVAS_MODE_INDEXED_240;
    case ColourDepth::Indexed16:
      return CHAFA_CANVAS_MODE_INDEXED_16;
  }
  return CHAFA_CANVAS_MODE_TRUECOLOR;
}

ChafaPixelMode pixelMode(GraphicsMode mode) {
  switch (mode) {
    case GraphicsMode::Kitty:
      return CHAFA_PIXEL_MODE_KITTY;
    case GraphicsMode::Sixel:
      return CHAFA_PIXEL_MODE_SIXELS;
    case GraphicsMode::Symbols:
      return CHAFA_PIXEL_MODE_SYMBOLS;
  }
  return CHAFA_PIXEL_MODE_SYMBOLS;
}

// Splits chafa's symbol output (rows separated by newlines) into self-contained rows.
std::vector<std::string> splitRows(std::string_view text, int rows, int cols) {
  constexpr std::string_view Reset = "\033[0m";
  std::vector<std::string> out;
  while (static_cast<int>(out.size()) < rows) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    std::string row;
    if (line.empty()) {
      row = std::string(Reset) + std::string(static_cast<std::size_t>(cols), ' ');
    } else {
      if (!startsWith(line, Reset)) row = Reset;
      row += line;
    }
    if (row.size() < Reset.size() || row.compare(row.size() - Reset.size(), Reset.size(), Reset)) {
      row += Reset;
    }
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

GraphicsMode chooseGraphicsMode(const Getenv& getenv, const TerminalAnswers& answers) {
  std::string_view forced = env(getenv, "QUELLBASE_GRAPHICS");
  if (cp437::asciiEqualNoCase(forced, "kitty")) return GraphicsMode::Kitty;
  if (cp437::asciiEqualNoCase(forced, "sixel")) return GraphicsMode::Sixel;
  if (cp437::asciiEqualNoCase(forced, "symbols")) return GraphicsMode::Symbols;

  std::string_view term = env(getenv, "TERM");
  std::string_view program = env(getenv, "TERM_PROGRAM");
  if (!env(getenv, "TMUX").empty() || startsWith(term, "screen") || startsWith(term, "tmux")) {
    return answers.sixel ? GraphicsMode::Sixel : GraphicsMode::Symbols;
  }
  if (answers.kitty) return GraphicsMode::Kitty;
  if (answers.sixel) return GraphicsMode::Sixel;
  if (!env(getenv, "KITTY_WINDOW_ID").empty() || term == "xterm-kitty" ||
      cp437::asciiEqualNoCase(program, "WezTerm") || term == "wezterm" ||
      cp437::asciiEqualNoCase(program, "ghostty") || term == "xterm-ghostty" ||
      !env(getenv, "GHOSTTY_RESOURCES_DIR").empty()) {
    return GraphicsMode::Kitty;
  }
  if (startsWith(term, "foot") || startsWith(term, "mlterm") || !env(getenv, "MLTERM").empty()) {
    return GraphicsMode::Sixel;
  }
  return GraphicsMode::Symbols;
}

ColourDepth chooseColourDepth(const Getenv& getenv, const TerminalAnswers& answers, int described) {
  std::string_view forced = env(getenv, "QUELLBASE_COLOURS");
  if (cp437::asciiEqualNoCase(forced, "truecolor")) return ColourDepth::TrueColour;
  if (forced == "256") return ColourDepth::Indexed256;
  if (forced == "16") return ColourDepth::Indexed16;
  if (answers.directColour) return ColourDepth::TrueColour;
  std::string_view colorterm = env(getenv, "COLORTERM");
  if (cp437::asciiEqualNoCase(colorterm, "truecolor") ||
      cp437::asciiEqualNoCase(colorterm, "24bit")) {
    return ColourDepth::TrueColour;
  }
  if (env(getenv, "TERM").find("256color") != std::string_view::npos || described >= 256 ||
      answers.colours >= 256) {
    return ColourDepth::Indexed256;
  }
  return ColourDepth::Indexed16;
}

Rendered renderImage(const Image& image, const RenderRequest& request) {
  RenderRequest r = request;
  r.cols = std::clamp(r.cols, 1, MaxRenderCells);
  r.rows = std::clamp(r.rows, 1, MaxRenderCells);
  r.cellWidth = std::clamp(r.cellWidth, 1, 256);
  r.cellHeight = std::clamp(r.cellHeight, 1, 256);
  r.kittyImageId = std::max<std::uint32_t>(r.kittyImageId, 1);

  Image padded = padToArea(image, static_cast<long long>(r.cols) * r.cellWidth,
                           static_cast<long long>(r.rows) * r.cellHeight);
  assert(padded.rgba.size() == static_cast<std::size_t>(padded.width) * padded.height * 4);

  ChafaCanvasConfig* config = chafa_canvas_config_new();
  chafa_canvas_config_set_geometry(config, r.cols, r.rows);
  chafa_canvas_config_set_cell_geometry(config, r.cellWidth, r.cellHeight);
  chafa_canvas_config_set_pixel_mode(config, pixelMode(r.mode));
  chafa_canvas_config_set_canvas_mode(config, canvasMode(r));
  // No cell skipping or repeat sequences: every cell of the area is written, with SGR only.
  chafa_canvas_config_set_optimizations(config, CHAFA_OPTIMIZATION_REUSE_ATTRIBUTES);
  ChafaSymbolMap* symbols = chafa_symbol_map_new();
  // Block elements and the blank: the glyphs that common terminal fonts all have.
  chafa_symbol_map_add_by_tags(
      symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE));
  chafa_symbol_map_remove_by_tags(
      symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_SEXTANT | CHAFA_SYMBOL_TAG_WEDGE |
                                            CHAFA_SYMBOL_TAG_LEGACY));
  chafa_canvas_config_set_symbol_map(config, symbols);

  ChafaCanvas* canvas = chafa_canvas_new(config);
  chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, padded.rgba.data(),
                               padded.width, padded.height, padded.width * 4);
  ChafaTermInfo* info = termInfoFor(r);
  GString* printed = chafa_canvas_print(canvas, info);

  Rendered out;
  out.mode = r.mode;
  std::string_view text(printed->str, printed->len);
  if (r.mode == GraphicsMode::Symbols) {
    out.rows = splitRows(text, r.rows, r.cols);
  } else {
    out.blob = std::string(text);
  }

  g_string_free(printed, TRUE);
  chafa_term_info_unref(info);
  chafa_canvas_unref(canvas);
  chafa_symbol_map_unref(symbols);
  chafa_canvas_config_unref(config);
  return out;
}

CaptionPlace placeCaption(const Image& image, const RenderRequest& request, const Caption& c) {
  const int cols = std::clamp(request.cols, 1, MaxRenderCells);
  const int rows = std::clamp(request.rows, 1, MaxRenderCells);
  if (image.empty()) return {};
  const Padded padded =
      paddedSize(image, static_cast<long long>(cols) * std::clamp(request.cellWidth, 1, 256),
                 static_cast<long long>(rows) * std::clamp(request.cellHeight, 1, 256));
  const long long tw = padded.width, th = padded.height;
  const long long ox = (tw - image.width) / 2, oy = (th - image.height) / 2;
  const long long cx = c.left + c.width / 2 + ox, cy = c.top + c.height / 2 + oy;
  const int row = static_cast<int>(std::clamp<long long>(cy * rows / th, 0, rows - 1));
  const int centre = static_cast<int>(std::clamp<long long>(cx * cols / tw, 0, cols - 1));
  const int length = static_cast<int>(c.text.size());
  const int col = length >= cols ? 0 : std::clamp(centre - length / 2, 0, cols - length);
  auto column = [&](long long x) {
    return static_cast<int>(std::clamp<long long>((x + ox) * cols / tw, 0, cols - 1));
  };
  return {row, col, std::min(col, column(c.left)),
          std::max(col + std::min(length, cols) - 1, column(c.left + c.width - 1))};
}

std::string kittyDelete(std::uint32_t imageId) {
  return "\033_Ga=d,d=I,i=" + std::to_string(imageId) + ",q=2\033\\";
}

}  // namespace qb
