// Draws the program's start-up logo (a baseball on crossed bats on a green hill by the water,
// the name "Quellbase" and "QUIETWATER HILL SOFTWARE") and writes it as a PCX file.
// Usage: make_logo OUT.PCX [--png OUT.PNG]
//
// The picture is 640 x 400 in the 16 EGA colours, stored with 8 bits per pixel and the EGA
// palette in its first 16 entries (rather than in four bit planes: a byte per pixel gives long
// runs over the flat areas, and it is the encoder's palette format). Its sky is the light blue of
// the box the logo is shown on, so the picture has no visible edge, and its top eighth holds
// nothing but sky: the "press a key" band is drawn there. Shapes are bold so that they survive
// being shown in coloured block symbols on an 80 x 25 terminal.

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "services/base/image.h"
#include "services/graphics/graphics_driver.h"
#include "services/graphics/pcx_writer.h"
#include "services/graphics/png_writer.h"

namespace {

using namespace qb;

constexpr int Width = 640;
constexpr int Height = 400;
constexpr int FreeTop = 48;  // rows left to the prompt band (12%)

enum Colour : std::uint8_t {
  Black = 0,
  Blue = 1,
  Green = 2,
  Red = 4,
  Brown = 6,
  LightGrey = 7,
  DarkGrey = 8,
  LightBlue = 9,
  LightGreen = 10,
  LightCyan = 11,
  Yellow = 14,
  White = 15,
};

// A picture of EGA colour indexes.
class Canvas {
 public:
  Canvas() : pixels_(static_cast<std::size_t>(Width) * Height, LightBlue) {}

  void set(int x, int y, std::uint8_t c) {
    if (x >= 0 && x < Width && y >= 0 && y < Height)
      pixels_[static_cast<std::size_t>(y) * Width + x] = c;
  }
  std::uint8_t at(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * Width + x]; }

  // Paints colour c wherever inside(px, py) holds, px and py being the pixel's centre.
  template <class Inside>
  void paint(std::uint8_t c, Inside inside) {
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x)
        if (inside(x + 0.5, y + 0.5)) set(x, y, c);
  }

  void rect(int x0, int y0, int w, int h, std::uint8_t c) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) set(x, y, c);
  }

  Image image() const {
    Image im(Width, Height);
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x) {
        im.set(x, y, egaColour(at(x, y)));
      }
    return im;
  }

 private:
  std::vector<std::uint8_t> pixels_;
};

// ---- lettering ---------------------------------------------------------------------------------

// The logo's own 5 x 7 letters, only those it spells; '#' is ink. A letter may have an eighth
// row, hanging below the line (the tail of the Q).
const std::map<char, std::vector<std::string_view>>& glyphs() {
  static const std::map<char, std::vector<std::string_view>> g = {
      {'Q', {".###.", "#...#", "#...#", "#...#", "#...#", "#..##", ".####", "....#"}},
      {'u', {".....", ".....", "#...#", "#...#", "#...#", "#..##", ".##.#"}},
      {'e', {".....", ".....", ".###.", "#...#", "#####", "#....", ".###."}},
      {'l', {".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
      {'b', {"#....", "#....", "#.##.", "##..#", "#...#", "#...#", "####."}},
      {'a', {".....", ".....", ".###.", "....#", ".####", "#...#", ".####"}},
      {'s', {".....", ".....", ".####", "#....", ".###.", "....#", "####."}},
      {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
      {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
      {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
      {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
      {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
      {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
      {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
      {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
      {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
      {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
      {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
      {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
      {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
  };
  return g;
}

constexpr int GlyphW = 5;

// How a line of letters is drawn: glyph pixels of sx x sy, gap pixels between letters, a black
// outline and a drop shadow.
struct Lettering {
  int sx, sy, gap, outline, shadow;
  std::uint8_t ink, shadowColour;
};

int textWidth(std::string_view text, const Lettering& l) {
  return static_cast<int>(text.size()) * (GlyphW * l.sx + l.gap) - l.gap;
}

// Draws the glyphs with their top-left corner at x, y, each glyph pixel grown by `grow` pixels
// on every side (for the outline).
void glyphBlocks(Canvas& c, int x, int y, std::string_view text, const Lettering& l, int grow,
                 std::uint8_t colour) {
  for (char ch : text) {
    const auto& g = glyphs().at(ch);
    for (int gy = 0; gy < static_cast<int>(g.size()); ++gy)
      for (int gx = 0; gx < GlyphW; ++gx)
        if (g[gy][gx] == '#')
          c.rect(x + gx * l.sx - grow, y + gy * l.sy - grow, l.sx + 2 * grow, l.sy + 2 * grow,
                 colour);
    x += GlyphW * l.sx + l.gap;
  }
}

// A line of text centred on centreX, its top at y.
void letters(Canvas& c, int centreX, int y, std::string_view text, const Lettering& l) {
  const int x = centreX - textWidth(text, l) / 2;
  glyphBlocks(c, x + l.shadow, y + l.shadow, text, l, l.outline, l.shadowColour);
  glyphBlocks(c, x, y, text, l, l.outline, Black);
  glyphBlocks(c, x, y, text, l, 0, l.ink);
}

// ---- the emblem --------------------------------------------------------------------------------

double sq(double v) {
  return v * v;
}

// Distance from p to the segment a-b, and where along it (0 at a, 1 at b) p lies.
struct Along {
  double dist;
  double t;
};
Along along(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double len2 = dx * dx + dy * dy;
  const double t = ((px - ax) * dx + (py - ay) * dy) / len2;
  const double tc = std::fmax(0.0, std::fmin(1.0, t));
  return {std::hypot(px - (ax + tc * dx), py - (ay + tc * dy)), t};
}

// Half-thickness of a bat at t (0 the knob end, 1 the barrel's end).
double batRadius(double t) {
  if (t < 0.04) return 11;                          // knob
  if (t < 0.40) return 6;                           // handle
  if (t < 0.78) return 6 + 10 * (t - 0.40) / 0.38;  // taper
  return 16;                                        // barrel
}

void bat(Canvas& c, double ax, double ay, double bx, double by) {
  auto inside = [&](double px, double py, double extra) {
    const Along a = along(px, py, ax, ay, bx, by);
    if (a.t >= 0 && a.t <= 1) return a.dist <= batRadius(a.t) + extra;
    // Rounded ends.
    const double r = a.t < 0 ? batRadius(0) : batRadius(1);
    return a.dist <= r + extra;
  };
  c.paint(Black, [&](double x, double y) { return inside(x, y, 3); });
  c.paint(Brown, [&](double x, double y) { return inside(x, y, 0); });
}

// A baseball: white, shaded on the lower right, with two red stitched seams.
void baseball(Canvas& c, double cx, double cy, double r) {
  c.paint(Black, [&](double x, double y) { return sq(x - cx) + sq(y - cy) <= sq(r + 4); });
  c.paint(LightGrey, [&](double x, double y) { return sq(x - cx) + sq(y - cy) <= sq(r); });
  c.paint(White, [&](double x, double y) {
    return sq(x - cx + 0.16 * r) + sq(y - cy + 0.16 * r) <= sq(0.9 * r) &&
           sq(x - cx) + sq(y - cy) <= sq(r);
  });
  // Each seam is an arc of a circle whose centre lies outside the ball, bulging towards the
  // middle: ")" on the left, "(" on the right.
  const double d = 1.45 * r;   // from the ball's centre to the seam circle's centre
  const double sr = 1.05 * r;  // the seam circle's radius
  for (int side = -1; side <= 1; side += 2) {
    const double sx = cx + side * d;
    const double sy = cy;
    auto inBall = [&](double x, double y) { return sq(x - cx) + sq(y - cy) <= sq(r - 5); };
    c.paint(Red, [&](double x, double y) {
      return inBall(x, y) && std::fabs(std::hypot(x - sx, y - sy) - sr) <= 3.0;
    });
    // Stitches: short strokes across the seam, slanting alternately.
    for (int k = -4; k <= 4; ++k) {
      const double a = (side < 0 ? 0.0 : M_PI) + k * 0.13;
      const double mx = sx + sr * std::cos(a);
      const double my = sy + sr * std::sin(a);
      if (sq(mx - cx) + sq(my - cy) > sq(r - 14)) continue;
      const double nx = std::cos(a), ny = std::sin(a);  // across the seam
      const double tx = -ny, ty = nx;                   // along it
      const double lean = 5.0;
      for (int s = -1; s <= 1; s += 2) {
        const double ax = mx - 10 * nx * s + lean * tx, ay = my - 10 * ny * s + lean * ty;
        const double bx = mx, by = my;
        c.paint(Red, [&](double x, double y) {
          return inBall(x, y) && along(x, y, ax, ay, bx, by).dist <= 2.0;
        });
      }
    }
  }
}

// The hill the ball rests on, running down into the water on both sides.
void landscape(Canvas& c) {
  const double waterTop = 362;
  auto hillTop = [](double x) { return 300 + sq((x - 150) / 200) * 95; };
  c.paint(Blue, [&](double, double y) { return y >= waterTop; });
  // Wave crests: short light strokes in staggered rows.
  for (int row = 0; row < 3; ++row) {
    const int y = static_cast<int>(waterTop) + 8 + row * 10;
    for (int x = (row % 2) * 24; x < Width; x += 48) c.rect(x, y, 22, 3, LightCyan);
  }
  c.paint(Green, [&](double x, double y) { return y >= hillTop(x); });
  c.paint(LightGreen, [&](double x, double y) { return y >= hillTop(x) && y < hillTop(x) + 8; });
}

void draw(Canvas& c) {
  // Sky everywhere (the canvas starts light blue), the top rows stay empty.
  landscape(c);
  const double cx = 150, cy = 252, r = 74;
  bat(c, cx - 116, cy + 118, cx + 112, cy - 100);
  bat(c, cx + 116, cy + 118, cx - 112, cy - 100);
  baseball(c, cx, cy, r);

  const Lettering name{.sx = 10,
                       .sy = 10,
                       .gap = 10,
                       .outline = 4,
                       .shadow = 6,
                       .ink = Yellow,
                       .shadowColour = Blue};
  letters(c, Width / 2, FreeTop + 10, "Quellbase", name);
  const Lettering company{
      .sx = 6, .sy = 7, .gap = 4, .outline = 3, .shadow = 4, .ink = White, .shadowColour = Blue};
  const int col = 462;  // centre of the company's column, right of the emblem
  letters(c, col, 172, "QUIETWATER", company);
  letters(c, col, 234, "HILL", company);
  letters(c, col, 296, "SOFTWARE", company);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 4 && std::string_view(argv[2]) == "--png")) {
    std::fprintf(stderr, "usage: make_logo OUT.PCX [--png OUT.PNG]\n");
    return 2;
  }
  Canvas canvas;
  draw(canvas);
  for (int y = 0; y < FreeTop; ++y)
    for (int x = 0; x < Width; ++x)
      if (canvas.at(x, y) != LightBlue) {
        std::fprintf(stderr, "make_logo: the top %d rows must stay sky\n", FreeTop);
        return 1;
      }
  const Image image = canvas.image();

  PcxWriteOptions options;
  for (unsigned i = 0; i < 16; ++i) options.palette.push_back(egaColour(i));
  std::string error;
  const auto pcx = encodePcx(image, options, &error);
  if (!pcx) {
    std::fprintf(stderr, "make_logo: %s\n", error.c_str());
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(pcx->data()), static_cast<std::streamsize>(pcx->size()));
  if (!out.flush()) {
    std::fprintf(stderr, "make_logo: cannot write %s\n", argv[1]);
    return 1;
  }
  if (argc == 4 && !writePng(image, argv[3], &error)) {
    std::fprintf(stderr, "make_logo: %s: %s\n", argv[3], error.c_str());
    return 1;
  }
  std::printf("%s: %dx%d, %zu bytes\n", argv[1], Width, Height, pcx->size());
  return 0;
}
