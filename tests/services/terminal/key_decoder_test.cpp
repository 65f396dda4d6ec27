// Tests of the key decoder: one table of byte strings and expected key codes per terminal dialect,
// every row also split at every position, and the pause (flush) rules.
#include "services/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace qb {
namespace {

using Codes = std::vector<KeyCode>;

struct Row {
  std::string bytes;
  Codes codes;
};

std::string printable(const std::string& s) {
  std::string r;
  for (unsigned char c : s) {
    if (c == 0x1B) {
      r += "ESC ";
    } else if (c < 0x20 || c >= 0x7F) {
      static const char hex[] = "0123456789abcdef";
      r += "\\x";
      r += hex[c >> 4];
      r += hex[c & 15];
    } else {
      r += static_cast<char>(c);
    }
  }
  return r;
}

// Feeds the bytes in pieces cut at the given positions, without a flush.
Codes decodePieces(const std::string& bytes, std::initializer_list<std::size_t> cuts,
                   bool* pending = nullptr) {
  KeyDecoder d;
  Codes out;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    d.feed(std::string_view(bytes).substr(from, cut - from), out);
    from = cut;
  }
  d.feed(std::string_view(bytes).substr(from), out);
  if (pending) *pending = d.pending();
  return out;
}

Codes decode(const std::string& bytes) {
  return decodePieces(bytes, {});
}

Codes decodeThenFlush(const std::string& bytes) {
  KeyDecoder d;
  Codes out;
  d.feed(bytes, out);
  d.flush(out);
  EXPECT_FALSE(d.pending());
  return out;
}

constexpr KeyCode c(char ch) {
  return static_cast<KeyCode>(static_cast<unsigned char>(ch));
}

// The rows are complete: each decodes at once, with nothing left pending.
const std::vector<Row> Xterm = {
    {"\x1b[A", {key::Up}},
    {"\x1b[B", {key::Down}},
    {"\x1b[C", {key::Right}},
    {"\x1b[D", {key::Left}},
    {"\x1bOA", {key::Up}},  // application cursor mode
    {"\x1bOB", {key::Down}},
    {"\x1bOC", {key::Right}},
    {"\x1bOD", {key::Left}},
    {"\x1b[H", {key::Home}},
    {"\x1b[F", {key::End}},
    {"\x1bOH", {key::Home}},
    {"\x1bOF", {key::End}},
    {"\x1b[1~", {key::Home}},
    {"\x1b[4~", {key::End}},
    {"\x1b[7~", {key::Home}},
    {"\x1b[8~", {key::End}},
    {"\x1b[2~", {key::Ins}},
    {"\x1b[3~", {key::Del}},
    {"\x1b[5~", {key::PgUp}},
    {"\x1b[6~", {key::PgDn}},
    {"\x1b[1;5C", {key::CtrlRight}},
    {"\x1b[1;5D", {key::CtrlLeft}},
    {"\x1b[1;5H", {key::CtrlHome}},
    {"\x1b[1;5F", {key::CtrlEnd}},
    {"\x1b[5;5~", {key::CtrlPgUp}},
    {"\x1b[6;5~", {key::CtrlPgDn}},
    {"\x1b[1;6D", {key::CtrlLeft}},  // Ctrl-Shift is Ctrl
    {"\x1b[1;2A", {key::Up}},        // Shift is ignored on the cursor keys
    {"\x1b[3;2~", {key::Del}},
    {"\x1b[1;5A", {}},  // Ctrl-Up, Ctrl-Down, Ctrl-Ins, Alt-Left, Alt-PgUp: no code
    {"\x1b[1;5B", {}},
    {"\x1b[2;5~", {}},
    {"\x1b[1;3D", {}},
    {"\x1b[5;3~", {}},
    {"\x1bOP", {key::F(1)}},
    {"\x1bOQ", {key::F(2)}},
    {"\x1bOR", {key::F(3)}},
    {"\x1bOS", {key::F(4)}},
    {"\x1b[11~", {key::F(1)}},
    {"\x1b[12~", {key::F(2)}},
    {"\x1b[13~", {key::F(3)}},
    {"\x1b[14~", {key::F(4)}},
    {"\x1b[15~", {key::F(5)}},
    {"\x1b[17~", {key::F(6)}},
    {"\x1b[18~", {key::F(7)}},
    {"\x1b[19~", {key::F(8)}},
    {"\x1b[20~", {key::F(9)}},
    {"\x1b[21~", {key::F(10)}},
    {"\x1b[23~", {key::F(11)}},
    {"\x1b[24~", {key::F(12)}},
    {"\x1b[1;2P", {key::ShiftF(1)}},
    {"\x1b[1;2Q", {key::ShiftF(2)}},
    {"\x1b[1;2R", {key::ShiftF(3)}},
    {"\x1b[1;2S", {key::ShiftF(4)}},
    {"\x1b[15;2~", {key::ShiftF(5)}},
    {"\x1b[21;2~", {key::ShiftF(10)}},
    {"\x1b[24;2~", {key::ShiftF(12)}},
    {"\x1b[1;5P", {}},   // Ctrl-F1
    {"\x1b[15;3~", {}},  // Alt-F5
    {"\x1b[1;3S", {}},   // Alt-F4
    {"\x1b[Z", {key::ShiftTab}},
    {"\x7f", {key::Backspace}},
    {"\x08", {key::Backspace}},
    {"\x09", {key::Tab}},
    {"\x0d", {key::Enter}},
    {"\x1bOM", {key::Enter}},  // keypad Enter
    {"\x1b"
     "a",
     {key::Alt('A')}},
    {"\x1bz", {key::Alt('Z')}},
    {"\x1bQ", {key::Alt('Q')}},  // Alt-Shift-Q folds to Alt-Q
    {"\x11", {key::Ctrl('Q')}},
    {"ab\x1b[Ac", {c('a'), c('b'), key::Up, c('c')}},
    {"\x1b[A\x1b[B\x1bOP", {key::Up, key::Down, key::F(1)}},
    {" ~", {c(' '), c('~')}},
};

const std::vector<Row> ModifyOtherKeys = {
    {"\x1b[27;5;13~", {key::CtrlEnter}},
    {"\x1b[27;5;27~", {key::CtrlEsc}},
    {"\x1b[27;2;9~", {key::ShiftTab}},
    {"\x1b[27;5;97~", {key::Ctrl('A')}},
    {"\x1b[27;3;97~", {key::Alt('A')}},
    {"\x1b[27;6;97~", {key::Ctrl('A')}},  // Ctrl-Shift-A
    {"\x1b[27;4;97~", {key::Alt('A')}},   // Alt-Shift-A
    {"\x1b[27;5;122~", {key::Ctrl('Z')}},
    {"\x1b[27;2;13~", {key::Enter}},  // Shift-Enter
    {"\x1b[27;2;65~", {c('A')}},
    {"\x1b[27;5;106~", {key::CtrlEnter}},  // Ctrl-J, the fallback form, in this form too
    {"\x1b[27;5;109~", {key::Enter}},      // Ctrl-M
    {"\x1b[27;5;104~", {key::Backspace}},  // Ctrl-H
    {"\x1b[27;5;105~", {key::Tab}},        // Ctrl-I
    {"\x1b[27;5;93~", {key::CtrlEsc}},     // Ctrl-]
    {"\x1b[27;3;27~", {key::CtrlEsc}},     // Alt-Esc, as ESC ESC
    {"\x1b[27;3;49~", {key::F(1)}},        // Alt-1, as ESC 1
    {"\x1b[27;3;48~", {key::F(10)}},
    {"\x1b[27;5;9~", {}},              // Ctrl-Tab
    {"\x1b[27;3;13~", {}},             // Alt-Enter
    {"\x1b[27;7;97~", {}},             // Ctrl-Alt-A
    {"\x1b[27;9;97~", {}},             // Meta-A
    {"\x1b[27;5;127~", {}},            // Ctrl-Backspace
    {"\x1b[27;5;49~", {}},             // Ctrl-1
    {"\x1b[13;5u", {key::CtrlEnter}},  // formatOtherKeys
    {"\x1b[97;5u", {key::Ctrl('A')}},
    {"\x1b[27;5u", {key::CtrlEsc}},
};

const std::vector<Row> Kitty = {
    {"\x1b[27u", {key::Esc}},
    {"\x1b[13;5u", {key::CtrlEnter}},
    {"\x1b[27;5u", {key::CtrlEsc}},
    {"\x1b[9;2u", {key::ShiftTab}},
    {"\x1b[97;5u", {key::Ctrl('A')}},
    {"\x1b[113;5u", {key::Ctrl('Q')}},
    {"\x1b[97;3u", {key::Alt('A')}},
    {"\x1b[97;4u", {key::Alt('A')}},
    {"\x1b[57414u", {key::Enter}},  // keypad Enter
    {"\x1b[57414;5u", {key::CtrlEnter}},
    {"\x1b[57399u", {c('0')}},  // keypad digits and operators
    {"\x1b[57408u", {c('9')}},
    {"\x1b[57409u", {c('.')}},
    {"\x1b[57413u", {c('+')}},
    {"\x1b[57417u", {key::Left}},  // keypad cursor keys
    {"\x1b[57419u", {key::Up}},
    {"\x1b[57423;5u", {key::CtrlHome}},
    {"\x1b[57426u", {key::Del}},
    {"\x1b[13;133u", {key::CtrlEnter}},   // Num Lock on
    {"\x1b[97;69u", {key::Ctrl('A')}},    // Caps Lock on
    {"\x1b[97;5:1u", {key::Ctrl('A')}},   // press event
    {"\x1b[97;5:2u", {key::Ctrl('A')}},   // repeat event
    {"\x1b[97;5:3u", {}},                 // release event
    {"\x1b[97:65;5u", {key::Ctrl('A')}},  // with the shifted key
    {"\x1b[97;3;97u", {key::Alt('A')}},   // with the text
    {"\x1b[97;9u", {}},                   // Super-A
    {"\x1b[127;1u", {key::Backspace}},
    {"\x1b[127;5u", {}},  // Ctrl-Backspace
    {"\x1b[9;5u", {}},    // Ctrl-Tab
    {"\x1b[49;3u", {key::F(1)}},
    {"\x1b[91;5u", {key::Esc}},  // Ctrl-[
    {"\x1b[233u", {0x82}},       // é
    {"\x1b[57376u", {}},         // F13
    {"\x1b[57441u", {}},         // left Shift alone
    {"\x1b[57358u", {}},         // Caps Lock alone
    {"\x1b[P", {key::F(1)}},     // the function and cursor keys in legacy forms
    {"\x1b[1;2P", {key::ShiftF(1)}},
    {"\x1b[13~", {key::F(3)}},
    {"\x1b[13;2~", {key::ShiftF(3)}},
    {"\x1b[1;5C", {key::CtrlRight}},
    {"\x1b[1;5:3C", {}},  // release
    {"\x1b[1;1:1D", {key::Left}},
    {"\x1b[24;2~", {key::ShiftF(12)}},
};

const std::vector<Row> LinuxConsole = {
    {"\x1b[[A", {key::F(1)}},
    {"\x1b[[B", {key::F(2)}},
    {"\x1b[[C", {key::F(3)}},
    {"\x1b[[D", {key::F(4)}},
    {"\x1b[[E", {key::F(5)}},
    {"\x1b[17~", {key::F(6)}},
    {"\x1b[24~", {key::F(12)}},
    {"\x1b[1~", {key::Home}},
    {"\x1b[4~", {key::End}},
    {"\x1b[2~", {key::Ins}},
    {"\x1b[3~", {key::Del}},
    {"\x1b[5~", {key::PgUp}},
    {"\x1b[6~", {key::PgDn}},
    {"\x1b[25~", {key::ShiftF(1)}},  // Shift-F1..F8 arrive as F13-F20
    {"\x1b[26~", {key::ShiftF(2)}},
    {"\x1b[28~", {key::ShiftF(3)}},
    {"\x1b[29~", {key::ShiftF(4)}},
    {"\x1b[31~", {key::ShiftF(5)}},
    {"\x1b[32~", {key::ShiftF(6)}},
    {"\x1b[33~", {key::ShiftF(7)}},
    {"\x1b[34~", {key::ShiftF(8)}},
    {"\x1b[G", {}},  // keypad 5
    {"\x1b[[Z", {}},
};

const std::vector<Row> Rxvt = {
    {"\x1b[7~", {key::Home}},
    {"\x1b[8~", {key::End}},
    {"\x1b[7^", {key::CtrlHome}},
    {"\x1b[8^", {key::CtrlEnd}},
    {"\x1b[5^", {key::CtrlPgUp}},
    {"\x1b[6^", {key::CtrlPgDn}},
    {"\x1b[7@", {key::CtrlHome}},  // Ctrl-Shift
    {"\x1bOd", {key::CtrlLeft}},
    {"\x1bOc", {key::CtrlRight}},
    {"\x1bOa", {}},         // Ctrl-Up
    {"\x1b[a", {key::Up}},  // Shift with the cursor keys
    {"\x1b[d", {key::Left}},
    {"\x1b[2$", {key::Ins}},  // Shift with the ~ keys
    {"\x1b[7$", {key::Home}},
    {"\x1b[23$", {key::ShiftF(11)}},
    {"\x1b[24$", {key::ShiftF(12)}},
    {"\x1b[2^", {}},                // Ctrl-Ins
    {"\x1b[11^", {}},               // Ctrl-F1
    {"\x1bO2P", {key::ShiftF(1)}},  // modifiers inside SS3 (older xterm, Konsole)
    {"\x1bO5C", {key::CtrlRight}},
    {"\x1bO1;2Q", {key::ShiftF(2)}},
    {"\x1bOp", {c('0')}},  // application keypad
    {"\x1bOy", {c('9')}},
    {"\x1bOj", {c('*')}},
    {"\x1bOk", {c('+')}},
    {"\x1bOm", {c('-')}},
    {"\x1bOn", {c('.')}},
    {"\x1bOo", {c('/')}},
    {"\x1bOX", {c('=')}},
};

const std::vector<Row> Fallbacks = {
    {"\x0a", {key::CtrlEnter}},
    {"\x1d", {key::CtrlEsc}},
    {"\x1b\x1bx", {key::CtrlEsc, c('x')}},
    {"\x1b\x1b\x1b\x1bx", {key::CtrlEsc, key::CtrlEsc, c('x')}},
    {"\x1b\x1b\x0d", {key::CtrlEsc, key::Enter}},
    {"\x1b"
     "1",
     {key::F(1)}},
    {"\x1b"
     "2",
     {key::F(2)}},
    {"\x1b"
     "5",
     {key::F(5)}},
    {"\x1b"
     "9",
     {key::F(9)}},
    {"\x1b"
     "0",
     {key::F(10)}},
    {"\x01", {key::Ctrl('A')}},
    {"\x07", {key::Ctrl('G')}},
    {"\x0b", {key::Ctrl('K')}},
    {"\x0c", {key::Ctrl('L')}},
    {"\x0e", {key::Ctrl('N')}},
    {"\x1a", {key::Ctrl('Z')}},
    {std::string(1, '\0'), {}},  // Ctrl-Space
    {"\x1c", {}},
    {"\x1e", {}},
    {"\x1f", {}},
    {"\x1b\x0d", {}},  // Alt-Enter, Alt-Backspace, Alt-Ctrl-A, Alt-comma: no code
    {"\x1b\x7f", {}},
    {"\x1b\x01", {}},
    {"\x1b,", {}},
};

const std::vector<Row> Utf8 = {
    {"\xc3\xa9", {0x82}},                // é
    {"\xc2\xbd", {0xAB}},                // ½
    {"\xc3\xbc", {0x81}},                // ü
    {"\xe2\x95\x94", {0xC9}},            // ╔
    {"\xe2\x8c\x82", {0x7F}},            // ⌂
    {"\xc2\xa0", {0xFF}},                // no-break space
    {"\xe2\x82\xac", {Unmappable}},      // €
    {"\xf0\x9f\x98\x80", {Unmappable}},  // an emoji: one key, one code
    {"\xe2\x98\xba", {Unmappable}},      // ☺ has code 1, which is no character key
    {"\x80", {Unmappable}},
    {"\xbf", {Unmappable}},
    {"\xff", {Unmappable}},
    {"\xf5", {Unmappable}},
    {"\xc3(", {Unmappable, c('(')}},
    {"\xe2\x82"
     "A",
     {Unmappable, Unmappable, c('A')}},
    {"\xc0\xaf", {Unmappable, Unmappable}},                                  // overlong
    {"\xe0\x80\x80", {Unmappable, Unmappable, Unmappable}},                  // overlong
    {"\xed\xa0\x80", {Unmappable, Unmappable, Unmappable}},                  // a surrogate
    {"\xf4\x90\x80\x80", {Unmappable, Unmappable, Unmappable, Unmappable}},  // beyond U+10FFFF
    {"\xc3\xa9\x1b[A", {0x82, key::Up}},
    {"\xc3\x1b[A", {Unmappable, key::Up}},
    {"\x1b\xc3\xa9", {}},  // Alt-é
};

// Sequences that carry no key: consumed whole, nothing produced.
const std::vector<Row> NoKey = {
    {"\x1b[?1u", {}},          // kitty flags report
    {"\x1b[?62;22c", {}},      // device attributes
    {"\x1b[>1;4000;29c", {}},  // secondary device attributes
    {"\x1b[?2026;2$y", {}},    // mode report
    {"\x1b[4;1$y", {}},
    {"\x1b[12;40R", {}},    // cursor position report
    {"\x1b[32;10;5M", {}},  // urxvt mouse
    {"\x1b[I", {}},         // focus in and out
    {"\x1b[O", {}},
    {"\x1b[201~", {}},  // a paste's end without its start
    {"\x1b[99~", {}},
    {"\x1b[1;5X", {}},
    {"\x1b[=5u", {}},
    {"\x1bO~", {}},
    {"\x1b\x1b[A", {}},                        // Alt-Up (ESC ESC form)
    {"\x1b\x1bOP", {}},                        // Alt-F1
    {"\x1b]11;rgb:0000/0000/0000\x07", {}},    // colour reply, BEL
    {"\x1b]11;rgb:0000/0000/0000\x1b\\", {}},  // colour reply, ST
    {"\x1b_Gi=1;OK\x1b\\", {}},                // kitty graphics reply
    {"\x1bP>|kitty(0.26.5)\x1b\\", {}},        // terminal version reply
    {"\x1bP1$r0m\x1b\\", {}},
    {"\x1b[" + std::string(200, '1') + "~", {}},  // longer than any key
};

KeyCode press(int row, int col, mouse::Kind kind = mouse::Kind::Press) {
  return mouse::code({kind, row, col});
}

// Mouse reports, with the screen at the terminal's top left corner.
const std::vector<Row> Mouse = {
    {"\x1b[<0;10;5M", {press(5, 10)}},  // SGR: button;column;row, M pressed, m released
    {"\x1b[<0;10;5m", {}},
    {"\x1b[<0;1;1M\x1b[<0;80;25M", {press(1, 1), press(25, 80)}},  // the screen's corners
    {"\x1b[<64;3;2M", {press(2, 3, mouse::Kind::WheelUp)}},
    {"\x1b[<65;3;2M", {press(2, 3, mouse::Kind::WheelDown)}},
    {"\x1b[<4;3;2M\x1b[<8;3;2M\x1b[<16;3;2M\x1b[<81;3;2M",  // Shift, Alt, Ctrl: still clicks
     {press(2, 3), press(2, 3), press(2, 3), press(2, 3, mouse::Kind::WheelDown)}},
    {"\x1b[<1;3;2M\x1b[<2;3;2M", {}},                  // the middle and right buttons
    {"\x1b[<32;3;2M\x1b[<35;3;2M", {}},                // a drag, a move without a button
    {"\x1b[<66;3;2M\x1b[<67;3;2M\x1b[<128;3;2M", {}},  // the wheel sideways, button 8
    {"\x1b[<0;81;5M\x1b[<0;10;26M\x1b[<0;0;0M", {}},   // outside the screen
    {"\x1b[<0;10M\x1b[<0;10;5;1M\x1b[<;10;5M", {}},    // too few or too many numbers
    {"\x1b[<0;99999999999;5M", {}},
    {"a\x1b[<0;2;3Mb", {c('a'), press(3, 2), c('b')}},  // in its place among the keys
    {"\x1b[M !!", {press(1, 1)}},                       // X10: button, column, row, each + 32
    {"\x1b[M#!!", {}},                                  // released
    {"\x1b[M`+*", {press(10, 11, mouse::Kind::WheelUp)}},
    {"\x1b[M@!!", {}},  // a drag
    {"\x1b[M\xe0\xff\xc3", {}},
};

// A paste's characters (code page 437), then its end.
Codes pasted(const std::string& cp437) {
  Codes out;
  for (unsigned char ch : cp437) out.push_back(paste::code(ch));
  out.push_back(paste::End);
  return out;
}

// Bracketed pastes: characters only, whatever the text holds.
const std::string P0 = "\x1b[200~", P1 = "\x1b[201~";
const std::vector<Row> Paste = {
    {P0 + "Smith" + P1, pasted("Smith")},
    {P0 + P1, {paste::End}},
    // Line breaks and tabs are blanks, but none after the last character.
    {P0 + "Smith\rJones\r\nX\nY\tZ" + P1, pasted("Smith Jones X Y Z")},
    {P0 + "A\r\n\r\nB\n\rC" + P1, pasted("A  B  C")},
    {P0 + "Smith\r\n" + P1, pasted("Smith")},
    {P0 + "\r\n\n" + P1, {paste::End}},
    {P0 + std::string(40, '\n') + "x" + P1, pasted(std::string(40, ' ') + "x")},
    // Controls and sequences are dropped: Enter, Esc, Ctrl-Esc, Up, another paste's start, NEL.
    {P0 + "a\x03\x08\x7f\x1d" + std::string(1, '\0') + "\x1b\x1b[Ab\x1bx" + P0 + "\xc2\x85y" + P1,
     pasted("abxy")},
    {P0 + "\x1b[20\rA" + P1, pasted(" A")},  // a sequence broken off by a line break
    {P0 + "\x1b[201;5~\x1b[2010~\x1b[" + std::string(100, '2') + "01~z" + P1, pasted("z")},
    {P0 + "\x1b]0;t\x07q" + P1, pasted("]0;tq")},  // an ESC alone: what follows is text
    // UTF-8 as code page 437; characters it lacks, and bytes that are not UTF-8, as Unmappable.
    {P0 + "M\xc3\xbcller \xe2\x82\xac\xf0\x9f\x98\x80" + P1,
     {paste::code('M'), paste::code(0x81), paste::code('l'), paste::code('l'), paste::code('e'),
      paste::code('r'), paste::code(' '), paste::Unmappable, paste::Unmappable, paste::End}},
    {P0 + "\xff\xc3(" + P1, {paste::Unmappable, paste::Unmappable, paste::code('('), paste::End}},
    // Keys before and after are keys.
    {"\r" + P0 + "a\r" + P1 + "\r\x1b[A",
     {key::Enter, paste::code('a'), paste::End, key::Enter, key::Up}},
};

// Sequences broken off by a byte that cannot continue them; the byte then counts by itself.
const std::vector<Row> Broken = {
    {"\x1b[\x0d", {key::Esc, c('['), key::Enter}},
    {"\x1b\x1b[\x0d", {key::CtrlEsc, c('['), key::Enter}},
    {"\x1b[1;5\x0d", {Unmappable, key::Enter}},
    {"\x1b[1\x1b[A", {Unmappable, key::Up}},
    {"\x1bO\x0d", {key::Alt('O'), key::Enter}},
    {"\x1bO2\x09", {Unmappable, key::Tab}},
    {"\x1b[[\x7f", {Unmappable, key::Backspace}},
    {"\x1b[?1$2y", {Unmappable, c('2'), c('y')}},  // a parameter after an intermediate byte
    {"\x1bPx", {key::Alt('P'), c('x')}},           // Alt-P, then a key
    {"\x1b]0;title\x1b"
     "a",
     {key::Alt('A')}},           // an ESC that ends a string begins a sequence
    {"\x1b]0;t\x1b\x1b[A", {}},  // ... which may be ESC ESC [ A (Alt-Up)
};

struct Table {
  const char* name;
  const std::vector<Row>* rows;
};
const Table Tables[] = {{"xterm", &Xterm},  {"modifyOtherKeys", &ModifyOtherKeys},
                        {"kitty", &Kitty},  {"Linux console", &LinuxConsole},
                        {"rxvt", &Rxvt},    {"fallbacks", &Fallbacks},
                        {"UTF-8", &Utf8},   {"no key", &NoKey},
                        {"mouse", &Mouse},  {"paste", &Paste},
                        {"broken", &Broken}};

void expectTable(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    bool pending = true;
    EXPECT_EQ(decodePieces(r.bytes, {}, &pending), r.codes) << printable(r.bytes);
    EXPECT_FALSE(pending) << printable(r.bytes);
  }
}

TEST(KeyDecoderTest, XtermAndTmux) {
  expectTable(Xterm);
}
TEST(KeyDecoderTest, XtermModifyOtherKeys) {
  expectTable(ModifyOtherKeys);
}
TEST(KeyDecoderTest, KittyKeyboardProtocol) {
  expectTable(Kitty);
}
TEST(KeyDecoderTest, LinuxConsole) {
  expectTable(LinuxConsole);
}
TEST(KeyDecoderTest, BracketedPaste) {
  expectTable(Paste);
}
TEST(KeyDecoderTest, RxvtAndKonsole) {
  expectTable(Rxvt);
}
TEST(KeyDecoderTest, FallbackFormsAndControlBytes) {
  expectTable(Fallbacks);
}
TEST(KeyDecoderTest, Utf8Characters) {
  expectTable(Utf8);
}
TEST(KeyDecoderTest, SequencesWithoutKeyProduceNothing) {
  expectTable(NoKey);
  // Consumed exactly: a key right after each sequence still comes through, alone.
  for (const Row& r : NoKey) EXPECT_EQ(decode(r.bytes + "x"), Codes{c('x')}) << printable(r.bytes);
}
TEST(KeyDecoderTest, BrokenSequences) {
  expectTable(Broken);
}

TEST(KeyDecoderTest, EveryControlByteIsItsCtrlLetterExceptTheNamedKeys) {
  for (int b = 1; b <= 26; ++b) {
    Codes expected{key::Ctrl(static_cast<char>('A' + b - 1))};
    if (b == 8) expected = {key::Backspace};
    if (b == 9) expected = {key::Tab};
    if (b == 10) expected = {key::CtrlEnter};
    if (b == 13) expected = {key::Enter};
    EXPECT_EQ(decode(std::string(1, static_cast<char>(b))), expected) << b;
  }
}

TEST(KeyDecoderTest, AltLettersFoldToUpperCase) {
  for (char l = 'a'; l <= 'z'; ++l) {
    const Codes expected{key::Alt(static_cast<char>(l - 32))};
    EXPECT_EQ(decode(std::string("\x1b") + l), expected) << l;
    // ESC O and ESC P begin sequences too: as Alt-O and Alt-P they wait for the pause.
    EXPECT_EQ(decodeThenFlush(std::string("\x1b") + static_cast<char>(l - 32)), expected) << l;
  }
  EXPECT_EQ(decode("\x1b"
                   "a"),
            Codes{1089});                 // Alt-A is 1089
  EXPECT_EQ(decode("\x11"), Codes{593});  // Ctrl-Q is 593
}

TEST(KeyDecoderTest, PrintableAsciiIsItself) {
  for (int ch = 32; ch < 127; ++ch) {
    EXPECT_EQ(decode(std::string(1, static_cast<char>(ch))), Codes{static_cast<KeyCode>(ch)});
  }
}

// Every row decodes the same when its bytes arrive in two pieces, cut anywhere, or byte by byte.
TEST(KeyDecoderTest, SplitAnywhereDecodesTheSame) {
  for (const Table& t : Tables) {
    for (const Row& r : *t.rows) {
      for (std::size_t cut = 0; cut <= r.bytes.size(); ++cut) {
        bool pending = true;
        EXPECT_EQ(decodePieces(r.bytes, {cut}, &pending), r.codes)
            << t.name << ": " << printable(r.bytes) << " cut at " << cut;
        EXPECT_FALSE(pending) << t.name << ": " << printable(r.bytes) << " cut at " << cut;
      }
      KeyDecoder d;
      Codes out;
      for (char ch : r.bytes) d.feed(std::string_view(&ch, 1), out);
      EXPECT_EQ(out, r.codes) << t.name << ": " << printable(r.bytes) << " byte by byte";
    }
  }
}

TEST(KeyDecoderTest, IncompleteSequencesWaitWithoutOutput) {
  for (const char* prefix : {"\x1b", "\x1b[", "\x1b[1;", "\x1bO", "\x1b\x1b", "\x1b[[", "\xe2\x82",
                             "\x1b]11;", "\x1b[M ", "\x1bP"}) {
    KeyDecoder d;
    Codes out;
    d.feed(prefix, out);
    EXPECT_TRUE(out.empty()) << printable(prefix);
    EXPECT_TRUE(d.pending()) << printable(prefix);
  }
}

// After a pause, what is pending decodes as it stands.
TEST(KeyDecoderTest, FlushDecodesWhatIsPending) {
  const std::vector<Row> rows = {
      {"\x1b", {key::Esc}},
      {"\x1b[", {key::Esc, c('[')}},  // Esc, then '[': the two keys that send these bytes
      {"\x1b\x1b", {key::CtrlEsc}},
      {"\x1b\x1b[", {key::CtrlEsc, c('[')}},
      {"\x1bO", {key::Alt('O')}},
      {"\x1b\x1bO", {key::CtrlEsc, c('O')}},
      {"\x1bP", {key::Alt('P')}},
      {"\x1b[1;5", {Unmappable}},  // a sequence cut short: the caller beeps, no byte leaks
      {"\x1bO2", {Unmappable}},
      {"\x1b[[", {Unmappable}},
      {"\x1b[" + std::string(100, '1'), {Unmappable}},
      {"\xc3", {Unmappable}},
      {"\xe2\x82", {Unmappable, Unmappable}},
      {"\x1b\xc3", {Unmappable}},
      {"\x1b]11;rgb:00", {}},  // a reply cut short had no key
      {"\x1b]11;rgb:00\x1b", {}},
      {"\x1b[M !", {}},
      {"\x1b[<0;10", {}},  // a mouse report cut short: no key, no beep
      {"\x1b[?62", {}},
      {"a\x1b", {c('a'), key::Esc}},
      {"", {}},
  };
  for (const Row& r : rows) EXPECT_EQ(decodeThenFlush(r.bytes), r.codes) << printable(r.bytes);
}

// A paste gives at most 4096 characters, line breaks' blanks counted; the rest is dropped, so that
// a huge paste never piles up codes. (Apart from the table: its rows are cut at every byte.)
TEST(KeyDecoderTest, APasteGivesAtMost4096Characters) {
  Codes thenEnter = pasted(std::string(4096, 'a'));  // the key after the paste is a key
  thenEnter.push_back(key::Enter);
  const std::vector<Row> rows = {
      {P0 + std::string(5000, 'a') + P1 + "\r", thenEnter},
      {P0 + std::string(4095, 'a') + "\r\nbc" + P1, pasted(std::string(4095, 'a') + " ")},
      {P0 + std::string(5000, '\n') + "x" + P1, pasted(std::string(4096, ' '))},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(decode(r.bytes), r.codes);
    EXPECT_EQ(decodePieces(r.bytes, {3, 4099, 4101}), r.codes);
  }
}

// A paste stays open, its characters coming as they arrive, until its end; a flush (the key
// reader's long pause inside a paste) ends it, and the bytes after it are keys again.
TEST(KeyDecoderTest, APasteIsOpenUntilItsEndOrAFlush) {
  KeyDecoder d;
  Codes out;
  d.feed(P0 + "ab\r", out);
  EXPECT_EQ(out, (Codes{paste::code('a'), paste::code('b')}));
  EXPECT_TRUE(d.pending());
  EXPECT_TRUE(d.inPaste());
  const std::vector<Row> rows = {
      {P0 + "ab\r\n", {paste::code('a'), paste::code('b'), paste::End}},
      {P0 + "a\x1b[20", pasted("a")},
      {P0 + "a\x1b", pasted("a")},
      {P0 + "a\xe2\x82", {paste::code('a'), paste::Unmappable, paste::Unmappable, paste::End}},
      {P0, {paste::End}},
  };
  for (const Row& r : rows) EXPECT_EQ(decodeThenFlush(r.bytes), r.codes) << printable(r.bytes);
  out.clear();
  d.flush(out);
  d.feed("\r", out);
  EXPECT_EQ(out, (Codes{paste::End, key::Enter}));
  EXPECT_FALSE(d.inPaste());
}

TEST(KeyDecoderTest, AfterFlushDecodingStartsAfresh) {
  KeyDecoder d;
  Codes out;
  d.feed("\x1b", out);
  d.flush(out);
  d.feed("[A", out);
  EXPECT_EQ(out, (Codes{key::Esc, c('['), c('A')}));
  out.clear();
  d.feed("\x1b[1;", out);
  d.flush(out);
  d.feed("5C\x1b[1;5C", out);
  EXPECT_EQ(out, (Codes{Unmappable, c('5'), c('C'), key::CtrlRight}));
  out.clear();
  d.flush(out);  // nothing pending: nothing comes out
  EXPECT_TRUE(out.empty());
}

// Mouse reports are taken by where the screen stands in the terminal.
TEST(KeyDecoderTest, MouseReportsByTheScreensOrigin) {
  KeyDecoder d;
  Codes out;
  d.setOrigin(2, 5);  // the screen centred in a 90x29 terminal, say
  d.feed("\x1b[<0;6;3M\x1b[<0;85;27M\x1b[<0;5;3M\x1b[<0;6;2M\x1b[<0;86;3M\x1b[M &-", out);
  EXPECT_EQ(out, (Codes{press(1, 1), press(25, 80), press(11, 1)}));
}

TEST(KeyDecoderTest, FeedAppendsToTheOutput) {
  KeyDecoder d;
  Codes out{key::F1};
  d.feed("\x1b[B", out);
  EXPECT_EQ(out, (Codes{key::F1, key::Down}));
}

}  // namespace
}  // namespace qb
