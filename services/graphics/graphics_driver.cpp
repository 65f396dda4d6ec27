// The graphics driver: command string parser, the operations on the pixel display, and the
// fitting of pictures (PCX, PNG, JPEG, PNM) to the display.
#include "services/graphics/graphics_driver.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <span>

#include "services/graphics/picture.h"

namespace qb {

namespace {

// Bytes given to put() are gathered between ESC markers, and each finished body goes to execute(),
// where parseCommand() checks its whole form before one operation runs, so a malformed command
// changes nothing. The drawing operations turn logical coordinates into pixels, write into
// display_ and call changed() so that a viewer can notice through version(). graphics_ gates them,
// and SAYSTRING also needs the font_ stored by an earlier LOADCSET. captions_ grows with each text
// drawn and is emptied whenever the display is cleared.
constexpr std::uint8_t Esc = 0x1B;
constexpr std::uint8_t Open = 0xFE;
constexpr char TextMark = '\xFF';

// Argument layouts of the operations: how many numbers, and whether a text follows.
struct Layout {
  unsigned op;
  int numbers;
  bool text;
};
// parseCommand() takes the argument form from this table and execute() switches on the same
// numbers, so a new operation needs an entry in both. Parsed::n must have room for the largest
// count, 6 for BOXFILL.
constexpr std::array<Layout, 7> Layouts{{
    {0, 1, false},   // SETHIRES
    {1, 0, false},   // SETTEXT
    {4, 1, true},    // LOADCSET
    {9, 6, false},   // BOXFILL
    {10, 0, false},  // CLRSCREEN
    {17, 5, true},   // SAYSTRING
    {83, 4, true},   // PICREAD
}};

struct Parsed {
  unsigned op = 0;
  std::array<unsigned, 6> n{};
  // A view into the string given to parseCommand(), so it must not outlive that string, which is
  // the local body in put().
  std::string_view text;
};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads an unsigned decimal of 1-5 digits, at most 65535, from the front of s.
std::optional<unsigned> takeNumber(std::string_view& s) {
  std::size_t len = 0;
  unsigned value = 0;
  while (len < s.size() && isDigit(s[len])) {
    // A sixth digit is refused before it is added, so value peaks at 99999 and cannot overflow.
    // Leading zeros count as digits: "000010" fails. s is shortened only on success.
    if (++len > 5) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(s[len - 1] - '0');
  }
  if (len == 0 || value > 65535) return std::nullopt;
  s.remove_prefix(len);
  return value;
}

bool takePrefix(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// Parses the bytes between ESC 0xFE and the closing ESC; nullopt when they are not exactly
// one of the known layouts.
std::optional<Parsed> parseCommand(std::string_view s) {
  Parsed p;
  auto op = takeNumber(s);
  if (!op) return std::nullopt;
  p.op = *op;
  auto layout =
      std::find_if(Layouts.begin(), Layouts.end(), [&](const Layout& l) { return l.op == p.op; });
  if (layout == Layouts.end()) return std::nullopt;
  if (layout->numbers == 0 && !layout->text) {
    // Even a closing blank is refused here: "10" is accepted, "10 " is not.
    if (!s.empty()) return std::nullopt;
    return p;
  }
  for (int i = 0; i < layout->numbers; ++i) {
    if (!takePrefix(s, " ")) return std::nullopt;
    auto n = takeNumber(s);
    if (!n) return std::nullopt;
    p.n[i] = *n;
  }
  if (layout->text) {
    const char mark[] = {' ', TextMark, ' '};
    if (!takePrefix(s, std::string_view(mark, 3))) return std::nullopt;
  }
  // What is left is the text (if any) and the closing blank.
  if (s.empty() || s.back() != ' ') return std::nullopt;
  // Exactly one blank is the terminator; further blanks belong to the text, so "HI" followed by
  // two blanks yields "HI" with one.
  s.remove_suffix(1);
  if (!layout->text && !s.empty()) return std::nullopt;
  p.text = s;
  return p;
}

// The largest integer k with k * a <= b, at least 1.
int fitFactor(int a, int b) {
  // The inner max keeps a zero a from dividing; 200 into 640 gives 3, and 800 into 640 gives 1
  // although it does not fit.
  return std::max(1, b / std::max(1, a));
}

}  // namespace

GraphicsDriver::GraphicsDriver(Options o) : options_(std::move(o)) {
  // The clamped sizes are stored back into options_ because put() asserts that display_ still
  // matches them.
  options_.width = std::clamp(options_.width, 1, MaxDisplaySide);
  options_.height = std::clamp(options_.height, 1, MaxDisplaySide);
  display_ = Image(options_.width, options_.height);
  fillRect(0, 0, display_.width, display_.height, egaColour(0));
}

void GraphicsDriver::put(std::uint8_t b) {
  switch (state_) {
    case State::Idle:
      if (b == Esc) state_ = State::Escape;
      break;
    case State::Escape:
      // A repeated ESC stays in this state, so ESC ESC 0xFE still opens a command.
      if (b == Open) {
        state_ = State::Command;
      } else if (b != Esc) {
        state_ = State::Idle;
      }
      break;
    case State::Command:
      if (b == Esc) {
        std::string body;
        // The swap empties command_ before the state leaves Command, as its invariant demands, and
        // keeps the bytes alive in body while execute() uses views of them.
        body.swap(command_);
        state_ = State::Escape;  // this ESC may open the next command
        execute(body);
      } else if (command_.size() == MaxCommandBytes) {
        // With 512 bytes collected, a closing ESC still executes the command; any other byte drops
        // it, and the rest is skipped until the next ESC.
        command_.clear();
        state_ = State::Idle;
      } else {
        command_.push_back(static_cast<char>(b));
      }
      break;
  }
  assert(display_.width == options_.width && display_.height == options_.height);
  assert(display_.rgba.size() == static_cast<std::size_t>(display_.width) * display_.height * 4);
  assert(command_.size() <= MaxCommandBytes);
  assert(state_ == State::Command || command_.empty());
}

void GraphicsDriver::execute(std::string_view body) {
  auto p = parseCommand(body);
  if (!p) return;
  const auto& n = p->n;
  switch (p->op) {
    case 0:
      setHires();
      break;
    case 1:
      setText();
      break;
    case 4:
      loadCharset(p->text);
      break;
    case 9:
      if (graphics_) boxFill(n[0], n[1], n[2], n[3], n[4], n[5]);
      break;
    case 10:
      if (graphics_) clearScreen();
      break;
    case 17:
      if (graphics_) sayString(n[0], n[1], n[2], n[3], n[4], p->text);
      break;
    case 83:
      // A length beyond the text takes all of it; length 0 passes an empty name to the loader.
      if (graphics_) picRead(p->text.substr(0, std::min<std::size_t>(n[3], p->text.size())));
      break;
    default:
      assert(false && "parseCommand accepts only known operations");
  }
}

int GraphicsDriver::mapX(unsigned x) const {
  // On 640 columns, 675 gives 320 and 1350 gives 640, one past the last column, which suits an
  // exclusive right edge. Larger values are capped there.
  return static_cast<int>(std::min<long long>(
      display_.width, static_cast<long long>(x) * display_.width / LogicalWidth));
}

int GraphicsDriver::mapY(unsigned y) const {
  return static_cast<int>(std::min<long long>(
      display_.height, static_cast<long long>(y) * display_.height / LogicalHeight));
}

bool GraphicsDriver::fillRect(int x0, int y0, int x1, int y1, Rgb c) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, display_.width);
  y1 = std::min(y1, display_.height);
  if (x0 >= x1 || y0 >= y1) return false;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) display_.set(x, y, c);
  return true;
}

void GraphicsDriver::setHires() {
  graphics_ = true;
  captions_.clear();
  fillRect(0, 0, display_.width, display_.height, egaColour(0));
  changed();
}

void GraphicsDriver::setText() {
  // Returning early keeps version_ unchanged when the mode does not switch.
  if (!graphics_) return;
  graphics_ = false;
  changed();
}

void GraphicsDriver::clearScreen() {
  captions_.clear();
  fillRect(0, 0, display_.width, display_.height, egaColour(0));
  changed();
}

void GraphicsDriver::boxFill(unsigned x1, unsigned y1, unsigned x2, unsigned y2, unsigned style,
                             unsigned colour) {
  int left = mapX(std::min(x1, x2));
  int top = mapY(std::min(y1, y2));
  // Equal corners would give an empty range: x1 = x2 = 675 on 640 columns becomes 320 to 321, one
  // column.
  int right = std::max(mapX(std::max(x1, x2)), left + 1);        // exclusive
  int bottom = std::max(mapY(std::max(y1, y2)), top + 1);        // exclusive
  if (left >= display_.width || top >= display_.height) return;  // wholly off the display
  right = std::min(right, display_.width);
  bottom = std::min(bottom, display_.height);
  Rgb c = egaColour(colour);
  if (style >= 128) {
    fillRect(left, top, right, bottom, c);
  } else {
    fillRect(left, top, right, top + 1, c);
    // right and bottom are exclusive, hence the - 1. In a box one pixel wide or high the edges
    // simply overlap.
    fillRect(left, bottom - 1, right, bottom, c);
    fillRect(left, top, left + 1, bottom, c);
    fillRect(right - 1, top, right, bottom, c);
  }
  changed();
}

void GraphicsDriver::loadCharset(std::string_view name) {
  auto file = charsetFileName(name);
  if (!file || !options_.charsets) return;
  auto bytes = options_.charsets(*file);
  if (!bytes) return;
  auto font =
      parseFont(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  // font_ is replaced only after a complete parse, so a bad file leaves the current set usable.
  if (font) font_ = std::move(*font);
}

void GraphicsDriver::sayString(unsigned x, unsigned y, unsigned align, unsigned colour,
                               unsigned band, std::string_view text) {
  if (!font_ || text.empty()) return;
  // On 480 rows this starts at 3. Forty cells of 8 pixels need 960 columns at 3, so a 640-column
  // display takes them at 2. At 1 the loop stops, and a text still too wide is clipped.
  int scale = std::max(1, display_.height / 160);
  while (scale > 1 && textWidth(*font_, text, scale) > display_.width) --scale;
  // The last column of each cell is spacing: leave it out of the text's own width so that
  // centring and the band are symmetric.
  int width = textWidth(*font_, text, scale) - scale;
  int height = font_->height * scale;
  int px = mapX(x);
  int top = mapY(y);
  // With px = 320 and width = 100, align 1 starts at 320, align 2 at 220 and any other value at
  // 270.
  int left = align == 1 ? px : align == 2 ? px - width : px - width / 2;

  Rgb ink = egaColour(colour);
  bool drawn = false;
  const int pad = band == 0 ? BandPadding * scale : 0;
  if (band == 0) {
    // Weighted brightness from 0 to 255: ink (0, 0, 170) gives 19 and so gets the white band.
    int luminance = (299 * ink.r + 587 * ink.g + 114 * ink.b) / 1000;
    drawn = fillRect(left - pad, top - pad, left + width + pad, top + height + pad,
                     luminance < 128 ? egaColour(15) : egaColour(0));
  }
  // drawText() must stand first: with drawn on the left, || would skip the glyphs whenever the
  // band had been painted.
  drawn = drawText(display_, *font_, left, top, text, scale, ink) || drawn;
  if (drawn) {
    // The caption records the text's own box; the band's extra margin is kept apart in pad, which
    // is 0 without a band.
    captions_.push_back({left, top, width, height, std::string(text), pad});
    changed();
  }
}

void GraphicsDriver::picRead(std::string_view name) {
  if (!options_.pictures) return;
  auto bytes = options_.pictures(name);
  if (!bytes) return;
  PcxResult decoded = decodePicture(std::span<const std::uint8_t>(bytes->data(), bytes->size()));
  const Image& pic = decoded.image;
  // Only an empty image stops the drawing; the decoder's error is not consulted, so a partly
  // decoded picture is still shown.
  if (pic.empty()) return;
  assert(pic.rgba.size() == static_cast<std::size_t>(pic.width) * pic.height * 4);

  const long long W = display_.width, H = display_.height, w = pic.width, h = pic.height;
  long long dw, dh;  // the picture's size on the display
  if (w <= W && h <= H) {
    // The smaller factor keeps both sides inside: 200x150 on 640x480 gives 3, so 600x450, placed
    // at 20,15 by the centring below.
    int k = std::min(fitFactor(pic.width, display_.width), fitFactor(pic.height, display_.height));
    dw = w * k;
    dh = h * k;
  } else if (w * H >= h * W) {  // wider than the display's shape: width bounds
    // Comparing cross products avoids fractions. 1280x400 on 640x480 compares 614400 with 256000,
    // so the width bounds and dh = 400 * 640 / 1280 = 200. The max keeps a very flat picture at
    // least one row high, which also keeps dh from being a zero divisor below.
    dw = W;
    dh = std::max(1LL, h * W / w);
  } else {
    dh = H;
    dw = std::max(1LL, w * H / h);
  }
  const long long ox = (W - dw) / 2, oy = (H - dh) / 2;

  // Each display pixel takes the average of the source pixels its area covers (one pixel, for
  // a magnification).
  for (long long dy = 0; dy < dh; ++dy) {
    // The range is half-open and has at least one row. Reducing 400 rows to 200, dy = 5 covers
    // rows 10 and 11; doubling 200 to 400, dy = 4 and dy = 5 both read row 2.
    long long sy0 = dy * h / dh, sy1 = std::max(sy0 + 1, (dy + 1) * h / dh);
    for (long long dx = 0; dx < dw; ++dx) {
      long long sx0 = dx * w / dw, sx1 = std::max(sx0 + 1, (dx + 1) * w / dw);
      unsigned long long sum[3] = {0, 0, 0};
      for (long long sy = sy0; sy < sy1; ++sy) {
        const std::uint8_t* row = pic.pixel(0, static_cast<int>(sy));
        for (long long sx = sx0; sx < sx1; ++sx) {
          for (int c = 0; c < 3; ++c) sum[c] += row[sx * 4 + c];
        }
      }
      unsigned long long count = static_cast<unsigned long long>((sy1 - sy0) * (sx1 - sx0));
      // Adding half the count rounds to nearest: a sum of 7 over 2 pixels gives 4. count is at
      // least 1 because both ranges are non-empty.
      auto mean = [&](int c) { return static_cast<std::uint8_t>((sum[c] + count / 2) / count); };
      display_.set(static_cast<int>(ox + dx), static_cast<int>(oy + dy),
                   {mean(0), mean(1), mean(2)});
    }
  }
  // Only the picture's rectangle was written; the pixels around it and captions_ stay as they
  // were.
  changed();
}

}  // namespace qb
