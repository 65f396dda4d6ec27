// The program's key codes: one 16-bit code for every key read from the keyboard.
#pragma once

#include <cstdint>

namespace qb {

using KeyCode = std::uint16_t;

namespace key {
// Characters are their own code-page-437 code, 32-255.
inline constexpr KeyCode Esc = 256;
inline constexpr KeyCode Enter = 257;
inline constexpr KeyCode Backspace = 258;
inline constexpr KeyCode Tab = 259;
inline constexpr KeyCode Home = 261;
inline constexpr KeyCode Up = 262;
inline constexpr KeyCode PgUp = 263;
inline constexpr KeyCode Left = 265;
inline constexpr KeyCode Right = 266;
inline constexpr KeyCode End = 268;
inline constexpr KeyCode Down = 269;
inline constexpr KeyCode PgDn = 270;
inline constexpr KeyCode Ins = 271;
inline constexpr KeyCode Del = 272;
inline constexpr KeyCode ShiftTab = 276;
inline constexpr KeyCode CtrlEsc = 279;
inline constexpr KeyCode CtrlEnter = 280;
inline constexpr KeyCode CtrlHome = 283;
inline constexpr KeyCode CtrlPgUp = 284;
inline constexpr KeyCode CtrlLeft = 285;
inline constexpr KeyCode CtrlRight = 286;
inline constexpr KeyCode CtrlEnd = 287;
inline constexpr KeyCode CtrlPgDn = 288;

// F1-F12 are 2048 + n; Shift-F1-F12 are 3584 + n.
constexpr KeyCode F(int n) {
  return static_cast<KeyCode>(2048 + n);
}
constexpr KeyCode ShiftF(int n) {
  return static_cast<KeyCode>(3584 + n);
}
inline constexpr KeyCode F1 = F(1);
inline constexpr KeyCode F2 = F(2);
inline constexpr KeyCode F3 = F(3);
// Ctrl and Alt with a letter: 512 or 1024 plus the upper-case letter's code.
constexpr KeyCode Ctrl(char letter) {
  return static_cast<KeyCode>(512 + letter);
}
constexpr KeyCode Alt(char letter) {
  return static_cast<KeyCode>(1024 + letter);
}

constexpr bool isChar(KeyCode k) {
  return k >= 32 && k <= 255;
}
}  // namespace key

}  // namespace qb
