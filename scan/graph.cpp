// The graphics module's command strings.
#include "scan/graph.h"

#include "services/base/format.h"

namespace qb {

// With op 4, the number 0 and the text "SMALL" the result is ESC, 0xFE, "4 0 ", 0xFF, " SMALL "
// and ESC; with op 10 and nothing else it is ESC, 0xFE, "10" and ESC.
std::string Graph::command(int op, std::initializer_list<std::uint16_t> numbers,
                           const std::string_view* text) {
  std::string s = "\x1b\xfe" + std::to_string(op);
  for (std::uint16_t n : numbers) s += " " + std::to_string(n);
  if (text) s += std::string(" \xff ") + clip(*text);
  if (numbers.size() > 0 || text) s += " ";
  s += "\x1b";
  return s;
}

void Graph::send(const std::string& bytes) {
  // The cast keeps 0xFE and 0xFF as 254 and 255 where char is signed.
  for (char c : bytes) out_.put(static_cast<std::uint8_t>(c));  // one byte at a time
}

void Graph::SETHIRES(std::uint16_t mode) {
  send(command(0, {mode}));
}
void Graph::SETTEXT() {
  send(command(1, {}));
}
void Graph::LOADCSET(std::uint16_t n, std::string_view name) {
  send(command(4, {n}, &name));
}
void Graph::BOXFILL(std::uint16_t x1, std::uint16_t y1, std::uint16_t x2, std::uint16_t y2,
                    std::uint16_t a, std::uint16_t b) {
  send(command(9, {x1, y1, x2, y2, a, b}));
}
void Graph::CLRSCREEN() {
  send(command(10, {}));
}
void Graph::SAYSTRING(std::uint16_t x, std::uint16_t y, std::uint16_t a, std::uint16_t b,
                      std::uint16_t c, std::string_view text) {
  send(command(17, {x, y, a, b, c}, &text));
}
void Graph::PICREAD(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::string_view file) {
  std::string_view name = file;
  // The length sent is that of the clipped name, since command() clips the text the same way:
  // "QHS.PCX" goes out with 7 as its fourth number.
  send(command(83, {a, b, c, static_cast<std::uint16_t>(clip(name).size())}, &name));
}

}  // namespace qb
