// The key decoder: a pure function from the bytes a terminal sends to the program's key codes.
// It reads the xterm and tmux, modifyOtherKeys, kitty keyboard, Linux console and rxvt forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/base/keys.h"
#include "services/base/mouse.h"
#include "services/base/paste.h"

namespace qb {

// A key the program cannot take: a character that code page 437 lacks, a byte that is not UTF-8,
// or an escape sequence cut short. The caller beeps.
inline constexpr KeyCode Unmappable = 0;

// Decodes terminal input bytes into key codes. Pure: no I/O, no clock. Bytes may arrive split
// anywhere; a sequence split across two feed() calls decodes exactly as if it came in one.
//
// What comes out:
// - characters 32-255 as their code-page-437 code (UTF-8 input); characters without such a code,
//   and invalid UTF-8 bytes (one code per byte), as Unmappable;
// - the special keys, F1-F12, Shift-F1-F12, Ctrl-letter and Alt-letter of keys.h. As on the PC
//   keyboard, Shift is ignored on the cursor keys, Enter, Esc and Backspace, and Ctrl-Shift-letter
//   is Ctrl-letter. Ctrl-H, Ctrl-I, Ctrl-J and Ctrl-M are Backspace, Tab, Ctrl-Enter and Enter in
//   every form, so that a key gives the same code whatever the terminal sends for it;
// - the forms every terminal can send: Ctrl-J is Ctrl-Enter, Ctrl-] and Esc Esc (Alt-Esc) are
//   Ctrl-Esc, Alt-1..Alt-9, Alt-0 (Esc then the digit) are F1..F10;
// - mouse reports (SGR, CSI < b;x;y M, and X10, CSI M b x y) as the mouse codes of mouse.h:
//   a press of the left button and a turn of the wheel on a cell of the screen, which stands in
//   the terminal at the origin set; the modifiers are not looked at. Releases, motion, the other
//   buttons and cells outside the screen give nothing;
// - a bracketed paste (CSI 200 ~ text CSI 201 ~) as the paste codes of paste.h, never as keys:
//   each character (UTF-8) as its code-page-437 code, or as paste::Unmappable; a tab as a
//   blank; a line break (CR LF, CR or LF) as a blank, but none after the paste's last character;
//   other control characters (C0, DEL, C1), and ESC with the CSI sequence it begins, dropped;
//   the characters after the first 4096 dropped; then paste::End;
// - nothing for keys the code table lacks (Ctrl-Up, Alt-F4, Alt-Enter, Super-anything), for key
//   releases, and for focus events, terminal replies (CSI with a private marker, OSC, DCS and
//   APC strings) and unknown sequences. They are consumed whole.
class KeyDecoder {
 public:
  // Decodes what it can; keeps an incomplete trailing sequence for the next call.
  void feed(std::string_view bytes, std::vector<KeyCode>& out);
  // Called when no byte has followed the pending ones for about 30 ms: decodes what is pending as
  // it stands. A lone Esc is Esc; Esc Esc is Ctrl-Esc; Esc '[' is Esc followed by '['; Esc 'O' is
  // Alt-O; Esc 'P' is Alt-P; a sequence cut short after its introducer is Unmappable; a partial
  // UTF-8 character is Unmappable for each byte; a partial terminal reply or mouse report (a CSI
  // with a private marker, an OSC, DCS or APC string, an X10 report) is dropped. Inside a paste,
  // the paste ends there (its end marker lost): a partial character is paste::Unmappable for
  // each byte, a partial sequence is dropped, and paste::End follows.
  void flush(std::vector<KeyCode>& out);
  // True while bytes are held that need more input (or a flush) to decode, and all through a
  // paste.
  bool pending() const { return state_ != State::Ground; }
  // True between a paste's start and its end: the key reader waits longer before a flush.
  bool inPaste() const { return paste_; }
  // Where the screen stands in the terminal: its first cell is the terminal's cell (row + 1,
  // col + 1). Mouse reports are taken by this origin from the moment it is set.
  void setOrigin(int row, int col) {
    originRow_ = row;
    originCol_ = col;
  }

 private:
  // Invariant: state_ == Ground exactly when no byte is held and no paste is open; seq_ holds at
  // most MaxSequence bytes (longer sequences set overflow_ and are consumed without being kept);
  // in Utf8, seq_ holds the bytes of one character so far, fewer than need_. paste_ exactly in
  // the Paste states, and in Utf8 for a character of a paste.
  enum class State : std::uint8_t {
    Ground,     // between keys
    Esc,        // after ESC
    EscEsc,     // after ESC ESC: Ctrl-Esc, unless a sequence follows (Alt with that key)
    EscP,       // after ESC P: Alt-P, or a device control string
    Ss3,        // after ESC O, collecting parameter bytes
    Csi,        // after ESC [, collecting parameter and intermediate bytes
    CsiLinux,   // after ESC [ [ (Linux console F1-F5)
    Mouse,      // the three bytes of an X10 mouse report
    String,     // inside an OSC, DCS, APC or PM string, up to BEL or ESC backslash
    StringEsc,  // an ESC inside a string
    Utf8,       // inside a multibyte UTF-8 character
    Paste,      // inside a bracketed paste, between its characters
    PasteEsc,   // an ESC inside a paste
    PasteCsi,   // ESC [ inside a paste: its end marker, or a sequence to drop
  };
  static constexpr std::size_t MaxSequence = 64;

  // Takes one byte. Returns false when the byte was not used up: the state has been changed and
  // the byte must be taken again.
  bool step(unsigned char b, std::vector<KeyCode>& out);
  void startUtf8(unsigned char b, std::vector<KeyCode>& out);
  void finishCsi(unsigned char final, std::vector<KeyCode>& out) const;
  void finishSs3(unsigned char final, std::vector<KeyCode>& out) const;
  // A mouse report's button byte (without its offset of 32 in the X10 form) and terminal cell.
  void mouseReport(long button, long x, long y, bool release, std::vector<KeyCode>& out) const;
  void collect(unsigned char b);
  void enter(State s);
  // Back between keys: to Ground, or between a paste's characters.
  void rest() { enter(paste_ ? State::Paste : State::Ground); }
  // A character inside a paste: a code point, or NotACharacter for a byte that is not UTF-8.
  void pasted(char32_t c, std::vector<KeyCode>& out);
  // Bytes that make no character: Unmappable each, or paste::Unmappable inside a paste.
  void unusable(std::size_t bytes, std::vector<KeyCode>& out);
  void endPaste(std::vector<KeyCode>& out);
  void checkInvariant() const;

  State state_ = State::Ground;
  bool alt_ = false;       // the sequence came after ESC ESC: Alt was held with its key
  bool overflow_ = false;  // the sequence was longer than MaxSequence
  std::size_t need_ = 0;   // Utf8: the character's length; Mouse: the bytes still to come
  std::string seq_;        // the sequence's bytes after its introducer, or a character's bytes
  int originRow_ = 0, originCol_ = 0;
  bool paste_ = false;    // inside a bracketed paste
  int breaks_ = 0;        // line breaks of the paste not yet given as blanks
  int given_ = 0;         // characters of the paste given so far
  bool afterCr_ = false;  // the paste's last byte was a CR (a LF after it is the same break)
};

}  // namespace qb
