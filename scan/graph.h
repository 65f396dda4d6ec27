// The graphics module GRAPH: each operation becomes one command string, written byte by byte to
// the video output, where the graphics driver executes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "services/base/video.h"

namespace qb {

class Graph {
 public:
  explicit Graph(VideoSink& out) : out_(out) {}

  void SETHIRES(std::uint16_t mode);
  void SETTEXT();
  void LOADCSET(std::uint16_t n, std::string_view name);
  void BOXFILL(std::uint16_t x1, std::uint16_t y1, std::uint16_t x2, std::uint16_t y2,
               std::uint16_t a, std::uint16_t b);
  void CLRSCREEN();
  void SAYSTRING(std::uint16_t x, std::uint16_t y, std::uint16_t a, std::uint16_t b,
                 std::uint16_t c, std::string_view text);
  void PICREAD(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::string_view file);

  // The command string of one operation: ESC 0xFE, the operation number, a blank and each
  // number, then for a text a blank, 0xFF, a blank and the text without trailing blanks; then a
  // blank and ESC (an operation without arguments has no blanks at all).
  static std::string command(int op, std::initializer_list<std::uint16_t> numbers,
                             const std::string_view* text = nullptr);

 private:
  void send(const std::string& bytes);
  VideoSink& out_;
};

}  // namespace qb
