// Fuzzes the graphics driver's command parser and operations with arbitrary byte streams.
// Picture files are never found; the character set loader serves a small set when the first
// byte is odd, so that text drawing and its clipping are reached as well.
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "services/graphics/graphics_driver.h"

namespace {

const std::string TinySet =
    "QBFONT 3 3\n"
    "char 65 A\n.#.\n###\n#.#\n"
    "char 66 B\n##.\n###\n##.\n"
    "char 32\n...\n...\n...\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool serveSet = (data[0] & 1) != 0;
  // A small display keeps each run fast; the second byte varies its shape.
  const int width = 16 + (size > 1 ? data[1] % 64 : 0);
  const int height = 16 + (size > 1 ? data[1] / 4 : 0);
  qb::GraphicsDriver driver(qb::GraphicsDriver::Options{
      .width = width,
      .height = height,
      .pictures = [](std::string_view) { return std::nullopt; },
      .charsets = [serveSet](std::string_view) -> std::optional<std::vector<std::uint8_t>> {
        if (!serveSet) return std::nullopt;
        return std::vector<std::uint8_t>(TinySet.begin(), TinySet.end());
      }});
  std::uint64_t version = driver.version();
  for (std::size_t i = 2; i < size; ++i) {
    driver.put(data[i]);
    check(driver.version() >= version);
    version = driver.version();
  }
  const qb::Image& display = driver.display();
  check(display.width == width && display.height == height);
  check(display.rgba.size() == static_cast<std::size_t>(width) * height * 4);
  return 0;
}
