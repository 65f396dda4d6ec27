// Terminal pictures through libchafa: choosing the graphics mode from the terminal's answers and
// the environment, fitting the picture to the terminal area, and turning it into escape-coded
// output.
#include "services/terminal/chafa_render.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <string_view>

#include "services/base/cp437.h"
#include "services/terminal/chafa_library.h"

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

// The size of a w x h picture made as large as fits in tw x th with its shape kept.
struct Fitted {
  long long width, height;
};
Fitted fitted(long long w, long long h, long long tw, long long th) {
  if (w * th >= h * tw) return {tw, std::max(1LL, h * tw / w)};
  return {std::max(1LL, w * th / h), th};
}

// The picture fitted (nearest pixel, shape kept) and centred into a black, opaque tw x th
// image.
Image fitInto(const Image& image, int tw, int th) {
  Image out(tw, th);
  out.fill({});
  if (image.empty()) return out;
  const long long w = image.width, h = image.height;
  const auto [fw, fh] = fitted(w, h, tw, th);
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
ChafaTermInfo* termInfoFor(const Chafa& chafa, const RenderRequest& r) {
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
  ChafaTermInfo* info = chafa.term_db_detect(chafa.term_db_get_default(), envp);
  if (r.mode == GraphicsMode::Kitty) {
    // Our own image id (so the image can be deleted), q=2 (the terminal sends no reply that
    // would reach the key decoder), C=1 (the cursor stays at the area's top-left cell).
    std::string begin = "\033_Ga=T,i=" + std::to_string(r.kittyImageId) +
                        ",q=2,C=1,f=%1,s=%2,v=%3,c=%4,r=%5,m=1\033\\";
    GError* error = nullptr;
    chafa.term_info_set_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1, begin.c_str(),
                            &error);
    assert(error == nullptr);
    if (error) chafa.error_free(error);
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

namespace {

RenderRequest normalised(const RenderRequest& request) {
  RenderRequest r = request;
  r.cols = std::clamp(r.cols, 1, MaxRenderCells);
  r.rows = std::clamp(r.rows, 1, MaxRenderCells);
  r.cellWidth = std::clamp(r.cellWidth, 1, 256);
  r.cellHeight = std::clamp(r.cellHeight, 1, 256);
  r.kittyImageId = std::max<std::uint32_t>(r.kittyImageId, 1);
  return r;
}

// What chafa prints for the image stretched over a canvas of cols x rows cells.
std::string chafaPrint(const Chafa& chafa, const Image& image, const RenderRequest& r, int cols,
                       int rows) {
  assert(!image.empty());
  assert(image.rgba.size() == static_cast<std::size_t>(image.width) * image.height * 4);
  ChafaCanvasConfig* config = chafa.canvas_config_new();
  chafa.canvas_config_set_geometry(config, cols, rows);
  chafa.canvas_config_set_cell_geometry(config, r.cellWidth, r.cellHeight);
  chafa.canvas_config_set_pixel_mode(config, pixelMode(r.mode));
  chafa.canvas_config_set_canvas_mode(config, canvasMode(r));
  // No cell skipping or repeat sequences: every cell of the area is written, with SGR only.
  chafa.canvas_config_set_optimizations(config, CHAFA_OPTIMIZATION_REUSE_ATTRIBUTES);
  ChafaSymbolMap* symbols = chafa.symbol_map_new();
  // Block elements and the blank: the glyphs that common terminal fonts all have.
  chafa.symbol_map_add_by_tags(
      symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE));
  chafa.symbol_map_remove_by_tags(
      symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_SEXTANT | CHAFA_SYMBOL_TAG_WEDGE |
                                            CHAFA_SYMBOL_TAG_LEGACY));
  chafa.canvas_config_set_symbol_map(config, symbols);

  ChafaCanvas* canvas = chafa.canvas_new(config);
  chafa.canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, image.rgba.data(),
                               image.width, image.height, image.width * 4);
  ChafaTermInfo* info = termInfoFor(chafa, r);
  GString* printed = chafa.canvas_print(canvas, info);
  std::string out(printed->str, printed->len);

  chafa.string_free(printed, TRUE);
  chafa.term_info_unref(info);
  chafa.canvas_unref(canvas);
  chafa.symbol_map_unref(symbols);
  chafa.canvas_config_unref(config);
  return out;
}

// n black cells, self-contained: the same black that chafa draws in the colour depth.
std::string blackCells(int n, ColourDepth depth) {
  if (n <= 0) return {};
  const char* black = depth == ColourDepth::TrueColour   ? "\033[0;48;2;0;0;0m"
                      : depth == ColourDepth::Indexed256 ? "\033[0;48;5;16m"
                                                         : "\033[0;40m";
  return black + std::string(static_cast<std::size_t>(n), ' ') + "\033[0m";
}

// The picture's cells, for symbols (whose box lies on whole cells).
CellRect boxCells(const PictureBox& box, const RenderRequest& r) {
  return {static_cast<int>(box.y / r.cellHeight), static_cast<int>(box.x / r.cellWidth),
          static_cast<int>(box.height / r.cellHeight), static_cast<int>(box.width / r.cellWidth)};
}

CellRect intersect(const CellRect& a, const CellRect& b) {
  int top = std::max(a.row, b.row), left = std::max(a.col, b.col);
  int bottom = std::min(a.row + a.rows, b.row + b.rows);
  int right = std::min(a.col + a.cols, b.col + b.cols);
  if (bottom <= top || right <= left) return {};
  return {top, left, bottom - top, right - left};
}

// The symbol rows of `cells` (inside the area): the picture's part of them drawn from the part of
// the image that those cells show, the rest black.
std::vector<std::string> symbolRows(const Chafa& chafa, const Image& image, const RenderRequest& r,
                                    const CellRect& cells) {
  const PictureBox box = pictureBox(image, r);
  const CellRect pic = image.empty() ? CellRect{} : boxCells(box, r);
  const CellRect shown = intersect(cells, pic);
  std::vector<std::string> picture;
  if (!shown.empty()) {
    // The image's pixels that those cells show (a whole picture when they are all of it).
    const long long w = image.width, h = image.height;
    auto span = [](long long from, long long to, long long size, long long cellsAcross) {
      long long a = from * size / cellsAcross, b = (to * size + cellsAcross - 1) / cellsAcross;
      a = std::clamp(a, 0LL, size - 1);
      b = std::clamp(b, a + 1, size);
      return std::pair{a, b};
    };
    auto [x0, x1] = span(shown.col - pic.col, shown.col + shown.cols - pic.col, w, pic.cols);
    auto [y0, y1] = span(shown.row - pic.row, shown.row + shown.rows - pic.row, h, pic.rows);
    Image part;
    if (x0 == 0 && y0 == 0 && x1 == w && y1 == h) {
      part = image;
    } else {
      part = Image(static_cast<int>(x1 - x0), static_cast<int>(y1 - y0));
      for (long long y = y0; y < y1; ++y) {
        std::memcpy(part.pixel(0, static_cast<int>(y - y0)),
                    image.pixel(static_cast<int>(x0), static_cast<int>(y)),
                    static_cast<std::size_t>(x1 - x0) * 4);
      }
    }
    picture = splitRows(chafaPrint(chafa, part, r, shown.cols, shown.rows), shown.rows, shown.cols);
  }
  std::vector<std::string> rows;
  for (int row = cells.row; row < cells.row + cells.rows; ++row) {
    if (shown.empty() || row < shown.row || row >= shown.row + shown.rows) {
      rows.push_back(blackCells(cells.cols, r.colours));
      continue;
    }
    std::string line = blackCells(shown.col - cells.col, r.colours);
    line += picture[static_cast<std::size_t>(row - shown.row)];
    line += blackCells(cells.col + cells.cols - shown.col - shown.cols, r.colours);
    if (line.rfind("\033[0m", 0) != 0) line.insert(0, "\033[0m");
    rows.push_back(std::move(line));
  }
  return rows;
}

// The area's pixels of `cells` (inside the area) and `height` pixels down from their top, the
// picture where pictureBox puts it (nearest pixel), black elsewhere; at most MaxPixels, reduced
// evenly when more.
Image areaPixels(const Image& image, const RenderRequest& r, const CellRect& cells,
                 long long height) {
  constexpr long long MaxPixels = 16LL * 1024 * 1024;
  const PictureBox box = pictureBox(image, r);
  long long fullW = static_cast<long long>(cells.cols) * r.cellWidth;
  long long fullH = height;
  long long tw = fullW, th = fullH;
  if (tw * th > MaxPixels) {
    double f = std::sqrt(static_cast<double>(MaxPixels) / static_cast<double>(tw * th));
    tw = std::max(1LL, static_cast<long long>(tw * f));
    th = std::max(1LL, static_cast<long long>(th * f));
  }
  Image out(static_cast<int>(tw), static_cast<int>(th));
  out.fill({});
  if (image.empty()) return out;
  for (long long y = 0; y < th; ++y) {
    long long ay = static_cast<long long>(cells.row) * r.cellHeight + y * fullH / th - box.y;
    if (ay < 0 || ay >= box.height) continue;
    const int sy = static_cast<int>(ay * image.height / box.height);
    for (long long x = 0; x < tw; ++x) {
      long long ax = static_cast<long long>(cells.col) * r.cellWidth + x * fullW / tw - box.x;
      if (ax < 0 || ax >= box.width) continue;
      out.set(static_cast<int>(x), static_cast<int>(y),
              image.colour(static_cast<int>(ax * image.width / box.width), sy));
    }
  }
  return out;
}

// What is shown in place of the picture when libchafa cannot be loaded: block symbols whatever
// the mode (so the caller writes the texts on the picture as text, as for symbols), the area
// black, and in its middle, centred, "Pictures cannot be shown:" over the loader's reason (in
// pieces of the area's width where it is wider). Only `cells` (inside the area) of it.
Rendered unavailable(const RenderRequest& r, const CellRect& cells, std::string why) {
  for (char& c : why)
    if (c < ' ' || c > '~') c = '?';  // the loader's text is the system's: ASCII only, no controls
  std::vector<std::string> notice = {"Pictures cannot be shown:"};
  const auto width = static_cast<std::size_t>(r.cols);
  for (std::size_t at = 0; at < why.size(); at += width) notice.push_back(why.substr(at, width));
  notice[0].resize(std::min(notice[0].size(), width));
  const int top = std::max(0, (r.rows - static_cast<int>(notice.size())) / 2);
  const char* ink = r.colours == ColourDepth::TrueColour   ? "\033[0;38;2;255;255;255;48;2;0;0;0m"
                    : r.colours == ColourDepth::Indexed256 ? "\033[0;38;5;231;48;5;16m"
                                                           : "\033[0;97;40m";
  Rendered out;
  out.mode = GraphicsMode::Symbols;
  for (int y = cells.row; y < cells.row + cells.rows; ++y) {
    const std::size_t i = static_cast<std::size_t>(y - top);
    if (y < top || i >= notice.size()) {
      out.rows.push_back(blackCells(cells.cols, r.colours));
      continue;
    }
    std::string line(width, ' ');
    line.replace((width - notice[i].size()) / 2, notice[i].size(), notice[i]);
    out.rows.push_back(
        ink +
        line.substr(static_cast<std::size_t>(cells.col), static_cast<std::size_t>(cells.cols)) +
        "\033[0m");
  }
  return out;
}

}  // namespace

PictureBox pictureBox(const Image& image, const RenderRequest& request) {
  const RenderRequest r = normalised(request);
  const long long areaW = static_cast<long long>(r.cols) * r.cellWidth;
  const long long areaH = static_cast<long long>(r.rows) * r.cellHeight;
  if (image.empty()) return {0, 0, areaW, areaH};
  const auto [fw, fh] = fitted(image.width, image.height, areaW, areaH);
  if (r.mode != GraphicsMode::Symbols) return {(areaW - fw) / 2, (areaH - fh) / 2, fw, fh};
  const long long pc = std::clamp<long long>((fw + r.cellWidth / 2) / r.cellWidth, 1, r.cols);
  const long long pr = std::clamp<long long>((fh + r.cellHeight / 2) / r.cellHeight, 1, r.rows);
  return {(r.cols - pc) / 2 * r.cellWidth, (r.rows - pr) / 2 * r.cellHeight, pc * r.cellWidth,
          pr * r.cellHeight};
}

CellRect unite(const CellRect& a, const CellRect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  int top = std::min(a.row, b.row), left = std::min(a.col, b.col);
  int bottom = std::max(a.row + a.rows, b.row + b.rows);
  int right = std::max(a.col + a.cols, b.col + b.cols);
  return {top, left, bottom - top, right - left};
}

CellRect cellsOf(const Image& image, const RenderRequest& request, int left, int top, int width,
                 int height) {
  if (image.empty() || width <= 0 || height <= 0) return {};
  const RenderRequest r = normalised(request);
  const PictureBox box = pictureBox(image, r);
  const long long w = image.width, h = image.height;
  auto areaX = [&](long long x) { return box.x + x * box.width / w; };
  auto areaY = [&](long long y) { return box.y + y * box.height / h; };
  const long long x0 = areaX(left), y0 = areaY(top);
  const long long x1 = box.x + ((static_cast<long long>(left) + width) * box.width + w - 1) / w;
  const long long y1 = box.y + ((static_cast<long long>(top) + height) * box.height + h - 1) / h;
  const int c0 = static_cast<int>(std::clamp<long long>(x0 / r.cellWidth, 0, r.cols));
  const int c1 =
      static_cast<int>(std::clamp<long long>((x1 + r.cellWidth - 1) / r.cellWidth, 0, r.cols));
  const int r0 = static_cast<int>(std::clamp<long long>(y0 / r.cellHeight, 0, r.rows));
  const int r1 =
      static_cast<int>(std::clamp<long long>((y1 + r.cellHeight - 1) / r.cellHeight, 0, r.rows));
  if (c1 <= c0 || r1 <= r0) return {};
  return {r0, c0, r1 - r0, c1 - c0};
}

Rendered renderImage(const Image& image, const RenderRequest& request) {
  const RenderRequest r = normalised(request);
  std::string why;
  const Chafa* chafa = loadChafa(why);
  if (!chafa) return unavailable(r, {0, 0, r.rows, r.cols}, why);
  Rendered out;
  out.mode = r.mode;
  if (r.mode == GraphicsMode::Symbols) {
    out.rows = symbolRows(*chafa, image, r, {0, 0, r.rows, r.cols});
    return out;
  }
  Image padded = padToArea(image, static_cast<long long>(r.cols) * r.cellWidth,
                           static_cast<long long>(r.rows) * r.cellHeight);
  out.blob = chafaPrint(*chafa, padded, r, r.cols, r.rows);
  return out;
}

Rendered renderCells(const Image& image, const RenderRequest& request, const CellRect& cells) {
  const RenderRequest r = normalised(request);
  const CellRect inside = intersect(cells, {0, 0, r.rows, r.cols});
  if (r.mode == GraphicsMode::Kitty || inside == CellRect{0, 0, r.rows, r.cols})
    return renderImage(image, r);
  std::string why;
  const Chafa* chafa = loadChafa(why);
  if (!chafa) return unavailable(r, inside, why);
  Rendered out;
  out.mode = r.mode;
  if (inside.empty()) return out;
  if (r.mode == GraphicsMode::Symbols) {
    out.rows = symbolRows(*chafa, image, r, inside);
  } else {
    // Sixel images are drawn in bands of six pixels: the image is as many rows of pixels as
    // the cells, rounded up to whole bands (the few below them show the picture there again),
    // one canvas row of that height.
    const long long height = (static_cast<long long>(inside.rows) * r.cellHeight + 5) / 6 * 6;
    RenderRequest band = r;
    band.cellHeight = static_cast<int>(height);
    out.blob = chafaPrint(*chafa, areaPixels(image, r, inside, height), band, inside.cols, 1);
  }
  return out;
}

CaptionPlace placeCaption(const Image& image, const RenderRequest& request, const Caption& c) {
  const RenderRequest r = normalised(request);
  if (image.empty()) return {};
  const CellRect box = cellsOf(image, r, c.left - c.band, c.top - c.band, c.width + 2 * c.band,
                               c.height + 2 * c.band);
  const PictureBox pic = pictureBox(image, r);
  const long long w = image.width, h = image.height;
  const long long cx = pic.x + (c.left + c.width / 2LL) * pic.width / w;
  const long long cy = pic.y + (c.top + c.height / 2LL) * pic.height / h;
  const int row = static_cast<int>(std::clamp<long long>(cy / r.cellHeight, 0, r.rows - 1));
  const int centre = static_cast<int>(std::clamp<long long>(cx / r.cellWidth, 0, r.cols - 1));
  const int length = static_cast<int>(c.text.size());
  const int col = length >= r.cols ? 0 : std::clamp(centre - length / 2, 0, r.cols - length);
  CaptionPlace at{row, col, row, row, col, col + std::min(length, r.cols) - 1};
  if (!box.empty()) {
    at.top = std::min(row, box.row);
    at.bottom = std::max(row, box.row + box.rows - 1);
    at.left = std::min(at.left, box.col);
    at.right = std::max(at.right, box.col + box.cols - 1);
  }
  return at;
}

std::string kittyDelete(std::uint32_t imageId) {
  return "\033_Ga=d,d=I,i=" + std::to_string(imageId) + ",q=2\033\\";
}

}  // namespace qb
