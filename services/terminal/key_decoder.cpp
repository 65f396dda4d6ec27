// The key decoder: a byte-at-a-time state machine over the terminal's input, so that a sequence
// split across reads decodes as if it came whole. The keys of each form are tables; their
// modifiers are applied by one function.
#include "services/terminal/key_decoder.h"

#include <array>
#include <cassert>
#include <optional>
#include <utility>

#include "services/base/cp437.h"

namespace qb {

namespace {

// Modifier bits, as in the xterm and kitty parameter "1 + bits".
constexpr int ShiftBit = 1;
constexpr int AltBit = 2;
constexpr int CtrlBit = 4;
constexpr int NoCode = -1;  // a modifier the code table has nothing for (Super, Hyper, Meta)

// A key before its modifiers are applied.
struct Key {
  enum class Kind : std::uint8_t { None, Char, Enter, Esc, Tab, Backspace, Nav, Fn, ShiftedFn };
  Kind kind = Kind::None;
  std::uint32_t value = 0;  // Char: the Unicode code point; Nav: its key code; Fn, ShiftedFn: n
};

constexpr Key none() {
  return {};
}
constexpr Key of(Key::Kind k, std::uint32_t v = 0) {
  return {k, v};
}
constexpr Key nav(KeyCode c) {
  return of(Key::Kind::Nav, c);
}
constexpr Key fn(int n) {
  return of(Key::Kind::Fn, static_cast<std::uint32_t>(n));
}
constexpr Key shiftedFn(int n) {
  return of(Key::Kind::ShiftedFn, static_cast<std::uint32_t>(n));
}
constexpr Key chr(char32_t c) {
  return of(Key::Kind::Char, c);
}

// A number (or byte) a terminal sends, and the key it stands for.
struct Mapping {
  long from;
  Key key;
};

// The key the table maps n to, or none.
template <std::size_t N>
Key lookup(const Mapping (&table)[N], long n) {
  for (const Mapping& m : table)
    if (m.from == n) return m.key;
  return none();
}

// kitty's numbers for the keypad keys, among its functional keys in Unicode's private-use area.
namespace kitty {
constexpr long Kp0 = 57399;  // ... Kp9 = 57408, the digits in order
constexpr long Kp9 = 57408;
constexpr long KpDecimal = 57409;
constexpr long KpDivide = 57410;
constexpr long KpMultiply = 57411;
constexpr long KpSubtract = 57412;
constexpr long KpAdd = 57413;
constexpr long KpEnter = 57414;
constexpr long KpEqual = 57415;
constexpr long KpSeparator = 57416;
constexpr long KpLeft = 57417;
constexpr long KpRight = 57418;
constexpr long KpUp = 57419;
constexpr long KpDown = 57420;
constexpr long KpPageUp = 57421;
constexpr long KpPageDown = 57422;
constexpr long KpHome = 57423;
constexpr long KpEnd = 57424;
constexpr long KpInsert = 57425;
constexpr long KpDelete = 57426;
}  // namespace kitty

// The modifier bits of a parameter "1 + bits" (absent or 0 counts as 1). Caps Lock and Num Lock
// (64, 128) are dropped; Super, Hyper and Meta give NoCode.
int modifiers(long param) {
  if (param <= 1) return 0;
  long bits = (param - 1) & ~long{64 | 128};
  if (bits & ~long{7}) return NoCode;
  return static_cast<int>(bits);
}

// The keys whose Ctrl form has a code of its own.
constexpr std::pair<KeyCode, KeyCode> CtrlKeys[] = {
    {key::Left, key::CtrlLeft}, {key::Right, key::CtrlRight}, {key::Home, key::CtrlHome},
    {key::End, key::CtrlEnd},   {key::PgUp, key::CtrlPgUp},   {key::PgDn, key::CtrlPgDn},
};

KeyCode ctrlOf(KeyCode k) {
  for (const auto& [plain, ctrl] : CtrlKeys)
    if (plain == k) return ctrl;
  return 0;
}

// A character typed as itself: its code-page-437 code, or Unmappable. Codes 1-31 are glyphs on
// screen but not character keys, so a character that maps there is Unmappable too.
KeyCode character(char32_t c) {
  auto code = cp437::code(c);
  return code && *code >= 32 ? KeyCode{*code} : Unmappable;
}

void emitChar(char32_t c, int mods, std::vector<KeyCode>& out) {
  const bool shift = mods & ShiftBit, alt = mods & AltBit, ctrl = mods & CtrlBit;
  if (c < 32) return;
  char32_t lower = (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (lower >= 'a' && lower <= 'z') {
    const char upper = static_cast<char>(lower - 32);
    if (ctrl && alt) return;
    if (ctrl) {
      switch (upper) {
        case 'H':
          out.push_back(key::Backspace);
          return;
        case 'I':
          out.push_back(key::Tab);
          return;
        case 'J':
          out.push_back(key::CtrlEnter);
          return;
        case 'M':
          out.push_back(key::Enter);
          return;
        default:
          out.push_back(key::Ctrl(upper));
          return;
      }
    }
    if (alt) {
      out.push_back(key::Alt(upper));
      return;
    }
    out.push_back(shift ? static_cast<KeyCode>(upper) : static_cast<KeyCode>(c));
    return;
  }
  if (mods == AltBit && c >= '0' && c <= '9') {
    out.push_back(key::F(c == '0' ? 10 : static_cast<int>(c - '0')));
    return;
  }
  if (mods == CtrlBit && c == '[') {
    out.push_back(key::Esc);
    return;
  }
  if (mods == CtrlBit && c == ']') {
    out.push_back(key::CtrlEsc);
    return;
  }
  if (ctrl || alt) return;
  out.push_back(character(c));
}

// The key with its modifiers, or nothing when the code table has no code for the combination.
void emit(Key k, int mods, std::vector<KeyCode>& out) {
  if (mods == NoCode) return;
  const bool shift = mods & ShiftBit, alt = mods & AltBit, ctrl = mods & CtrlBit;
  switch (k.kind) {
    case Key::Kind::None:
      return;
    case Key::Kind::Char:
      emitChar(k.value, mods, out);
      return;
    case Key::Kind::Enter:
      if (!alt) out.push_back(ctrl ? key::CtrlEnter : key::Enter);
      return;
    case Key::Kind::Esc:
      if (!(ctrl && alt)) out.push_back(ctrl || alt ? key::CtrlEsc : key::Esc);
      return;
    case Key::Kind::Tab:
      if (!ctrl && !alt) out.push_back(shift ? key::ShiftTab : key::Tab);
      return;
    case Key::Kind::Backspace:
      if (!ctrl && !alt) out.push_back(key::Backspace);
      return;
    case Key::Kind::Nav: {
      if (alt) return;
      KeyCode c = ctrl ? ctrlOf(static_cast<KeyCode>(k.value)) : static_cast<KeyCode>(k.value);
      if (c != 0) out.push_back(c);
      return;
    }
    case Key::Kind::Fn:
      if (!ctrl && !alt) out.push_back(shift ? key::ShiftF(int(k.value)) : key::F(int(k.value)));
      return;
    case Key::Kind::ShiftedFn:
      if (mods == 0) out.push_back(key::ShiftF(int(k.value)));
      return;
  }
}

// A byte outside any sequence, with the modifiers it implies (control bytes are Ctrl-letters).
Key legacyKey(unsigned char b, int& mods) {
  mods = 0;
  switch (b) {
    case 0x08:
    case 0x7F:
      return of(Key::Kind::Backspace);
    case 0x09:
      return of(Key::Kind::Tab);
    case 0x0A:
      mods = CtrlBit;
      return of(Key::Kind::Enter);
    case 0x0D:
      return of(Key::Kind::Enter);
    case 0x1D:
      mods = CtrlBit;
      return of(Key::Kind::Esc);
    default:
      break;
  }
  if (b >= 0x01 && b <= 0x1A) {
    mods = CtrlBit;
    return chr(U'a' + (b - 1));
  }
  if (b >= 0x20 && b < 0x7F) return chr(b);
  return none();  // NUL (Ctrl-Space), Ctrl-\, Ctrl-^, Ctrl-_
}

// The code points of the CSI u and CSI 27;m;c~ forms that are not characters typed as themselves:
// the control keys, and kitty's keypad keys but its digits.
constexpr Mapping CodeKeys[] = {
    {8, of(Key::Kind::Backspace)},
    {127, of(Key::Kind::Backspace)},
    {9, of(Key::Kind::Tab)},
    {13, of(Key::Kind::Enter)},
    {27, of(Key::Kind::Esc)},
    {kitty::KpDecimal, chr('.')},
    {kitty::KpDivide, chr('/')},
    {kitty::KpMultiply, chr('*')},
    {kitty::KpSubtract, chr('-')},
    {kitty::KpAdd, chr('+')},
    {kitty::KpEnter, of(Key::Kind::Enter)},
    {kitty::KpEqual, chr('=')},
    {kitty::KpSeparator, chr(',')},
    {kitty::KpLeft, nav(key::Left)},
    {kitty::KpRight, nav(key::Right)},
    {kitty::KpUp, nav(key::Up)},
    {kitty::KpDown, nav(key::Down)},
    {kitty::KpPageUp, nav(key::PgUp)},
    {kitty::KpPageDown, nav(key::PgDn)},
    {kitty::KpHome, nav(key::Home)},
    {kitty::KpEnd, nav(key::End)},
    {kitty::KpInsert, nav(key::Ins)},
    {kitty::KpDelete, nav(key::Del)},
};

// The key of a code point in the CSI u and CSI 27;m;c~ forms: a character, a control key, or
// one of kitty's private-use function keys.
Key codeKey(long c) {
  if (c >= kitty::Kp0 && c <= kitty::Kp9) return chr(U'0' + static_cast<char32_t>(c - kitty::Kp0));
  if (Key k = lookup(CodeKeys, c); k.kind != Key::Kind::None) return k;
  // Other private-use codes are kitty's F13-F35, media, lock and modifier keys: no code.
  if (c < 32 || (c >= 0xE000 && c <= 0xF8FF) || c > 0x10FFFF) return none();
  return chr(static_cast<char32_t>(c));
}

// CSI n ~ (and the rxvt finals $ ^ @): the editing keys and F1-F12 by their numbers, and F13-F20,
// which the Linux console sends for Shift-F1..Shift-F8.
constexpr Mapping TildeKeys[] = {
    {1, nav(key::Home)}, {7, nav(key::Home)}, {2, nav(key::Ins)},  {3, nav(key::Del)},
    {4, nav(key::End)},  {8, nav(key::End)},  {5, nav(key::PgUp)}, {6, nav(key::PgDn)},
    {11, fn(1)},         {12, fn(2)},         {13, fn(3)},         {14, fn(4)},
    {15, fn(5)},         {17, fn(6)},         {18, fn(7)},         {19, fn(8)},
    {20, fn(9)},         {21, fn(10)},        {23, fn(11)},        {24, fn(12)},
    {25, shiftedFn(1)},  {26, shiftedFn(2)},  {28, shiftedFn(3)},  {29, shiftedFn(4)},
    {31, shiftedFn(5)},  {32, shiftedFn(6)},  {33, shiftedFn(7)},  {34, shiftedFn(8)},
};

Key tildeKey(long n) {
  return lookup(TildeKeys, n);
}

// The final letters shared by CSI and SS3: cursor keys, Home, End, F1-F4.
constexpr Mapping LetterKeys[] = {
    {'A', nav(key::Up)},   {'B', nav(key::Down)}, {'C', nav(key::Right)}, {'D', nav(key::Left)},
    {'H', nav(key::Home)}, {'F', nav(key::End)},  {'P', fn(1)},           {'Q', fn(2)},
    {'R', fn(3)},          {'S', fn(4)},
};

Key letterKey(unsigned char f) {
  return lookup(LetterKeys, f);
}

// Parameters "a:b;c:d;...": up to four fields of up to three numbers each, -1 where absent.
struct Params {
  static constexpr int MaxFields = 4;
  static constexpr int MaxSubs = 3;
  std::array<std::array<long, MaxSubs>, MaxFields> v{};
  int count = 0;  // fields present (0 for an empty parameter string)
  bool ok = true;

  long get(int field, int sub, long absent) const {
    if (field >= count || field >= MaxFields) return absent;
    long x = v[static_cast<std::size_t>(field)][static_cast<std::size_t>(sub)];
    return x < 0 ? absent : x;
  }
};

Params parseParams(std::string_view s) {
  Params p;
  for (auto& f : p.v) f.fill(-1);
  if (s.empty()) return p;
  int field = 0, sub = 0;
  p.count = 1;
  for (char ch : s) {
    if (ch == ';') {
      ++field, sub = 0;
      p.count = field + 1;
    } else if (ch == ':') {
      ++sub;
    } else if (ch >= '0' && ch <= '9') {
      if (field >= Params::MaxFields || sub >= Params::MaxSubs) continue;
      long& x = p.v[static_cast<std::size_t>(field)][static_cast<std::size_t>(sub)];
      x = x < 0 ? 0 : x;
      if (x < 100'000'000) x = x * 10 + (ch - '0');  // saturates: no real key is this large
    } else {
      p.ok = false;  // a private marker or another byte in the middle
    }
  }
  return p;
}

bool isPrivateMarker(char c) {
  return c == '<' || c == '=' || c == '>' || c == '?';
}

// A paste's brackets: CSI 200 ~ before its text, CSI 201 ~ after it.
constexpr std::string_view PasteStart = "200", PasteEnd = "201";
// The stand-in for a byte of a paste that is not UTF-8.
constexpr char32_t NotACharacter = 0xFFFFFFFF;
// A paste gives at most this many characters, far more than any field holds: the rest is
// dropped, so that the codes of a huge paste never pile up.
constexpr int MaxPasted = 4096;

}  // namespace

void KeyDecoder::checkInvariant() const {
  assert(seq_.size() <= MaxSequence);
  assert(state_ != State::Ground || (seq_.empty() && !alt_ && !overflow_ && !paste_));
  assert(state_ != State::Paste || (seq_.empty() && !alt_ && !overflow_));
  assert(paste_ == (state_ == State::Paste || state_ == State::PasteEsc ||
                    state_ == State::PasteCsi || (state_ == State::Utf8 && paste_)));
  assert(paste_ || (breaks_ == 0 && !afterCr_ && given_ == 0));
  assert(breaks_ >= 0 && given_ >= 0 && breaks_ + given_ <= MaxPasted);
  assert(state_ != State::Utf8 || (!seq_.empty() && seq_.size() < need_ && need_ <= 4));
  assert(state_ != State::Mouse || (need_ >= 1 && seq_.size() + need_ == 3));
}

void KeyDecoder::enter(State s) {
  state_ = s;
  if (s == State::Ground || s == State::Paste) {
    alt_ = false;
    overflow_ = false;
    need_ = 0;
  }
  seq_.clear();
}

void KeyDecoder::collect(unsigned char b) {
  if (seq_.size() < MaxSequence) {
    seq_ += static_cast<char>(b);
  } else {
    overflow_ = true;
  }
}

void KeyDecoder::feed(std::string_view bytes, std::vector<KeyCode>& out) {
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    // A byte that ends a broken sequence is taken again once, in the state the sequence left.
    for (int tries = 0; !step(b, out); ++tries) assert(tries == 0);
    checkInvariant();
  }
}

void KeyDecoder::startUtf8(unsigned char b, std::vector<KeyCode>& out) {
  std::size_t len = (b >= 0xC2 && b <= 0xDF)   ? 2
                    : (b >= 0xE0 && b <= 0xEF) ? 3
                    : (b >= 0xF0 && b <= 0xF4) ? 4
                                               : 0;
  if (len == 0) {  // a continuation byte or a byte that never starts a character
    if (paste_) {
      pasted(NotACharacter, out);
    } else {
      out.push_back(Unmappable);
    }
    rest();
    return;
  }
  const bool alt = alt_;
  enter(State::Utf8);
  alt_ = alt;
  need_ = len;
  seq_ += static_cast<char>(b);
}

bool KeyDecoder::step(unsigned char b, std::vector<KeyCode>& out) {
  switch (state_) {
    case State::Ground: {
      if (b == 0x1B) {
        enter(State::Esc);
      } else if (b < 0x80) {
        int mods;
        Key k = legacyKey(b, mods);
        emit(k, mods, out);
      } else {
        startUtf8(b, out);
      }
      return true;
    }

    case State::Esc: {
      switch (b) {
        case 0x1B:
          enter(State::EscEsc);
          return true;
        case '[':
          enter(State::Csi);
          return true;
        case 'O':
          enter(State::Ss3);
          return true;
        case 'P':
          enter(State::EscP);
          return true;
        case ']':  // OSC
        case '_':  // APC
        case '^':  // PM
          enter(State::String);
          return true;
        default:
          break;
      }
      if (b >= 0x80) {  // Alt with a non-ASCII character: decoded, and no code for it
        alt_ = true;
        startUtf8(b, out);
        return true;
      }
      int mods;
      Key k = legacyKey(b, mods);
      emit(k, mods | AltBit, out);
      enter(State::Ground);
      return true;
    }

    case State::EscEsc:
      if (b == '[' || b == 'O') {
        enter(b == '[' ? State::Csi : State::Ss3);
        alt_ = true;
        return true;
      }
      out.push_back(key::CtrlEsc);
      enter(State::Ground);
      return false;

    case State::EscP:
      if (b >= 0x20 && b <= 0x3F) {  // a device control string such as a version reply
        enter(State::String);
        return true;
      }
      out.push_back(key::Alt('P'));
      enter(State::Ground);
      return false;

    case State::Ss3:
      if (b >= 0x30 && b <= 0x3F) {
        collect(b);
        return true;
      }
      if (b == ' ' || (b >= 0x40 && b <= 0x7E)) {
        finishSs3(b, out);
        enter(State::Ground);
        return true;
      }
      if (seq_.empty() && !overflow_) {  // ESC O and a byte no sequence has: Alt-O
        if (alt_) {
          out.push_back(key::CtrlEsc);
          out.push_back('O');
        } else {
          out.push_back(key::Alt('O'));
        }
      } else {
        out.push_back(Unmappable);
      }
      enter(State::Ground);
      return false;

    case State::Csi: {
      const bool empty = seq_.empty() && !overflow_;
      if (empty && b == '[') {
        enter(State::CsiLinux);
        return true;
      }
      const bool intermediates = !seq_.empty() && seq_.back() >= 0x20 && seq_.back() <= 0x2F;
      if (b >= 0x30 && b <= 0x3F && !intermediates) {
        collect(b);
        return true;
      }
      if (b == '$' && !seq_.empty() && !overflow_ &&
          seq_.find_first_not_of("0123456789") == std::string::npos) {
        finishCsi(b, out);  // rxvt's shifted keys end in '$' (CSI 2$ is Shift-Ins)
        enter(State::Ground);
        return true;
      }
      if (b >= 0x20 && b <= 0x2F) {
        collect(b);
        return true;
      }
      if (b >= 0x40 && b <= 0x7E) {
        if (b == 'M' && empty) {  // an X10 mouse report: three raw bytes follow
          enter(State::Mouse);
          need_ = 3;
          return true;
        }
        if (b == '~' && !overflow_ && seq_ == PasteStart) {
          paste_ = true;
          enter(State::Paste);
          return true;
        }
        finishCsi(b, out);
        enter(State::Ground);
        return true;
      }
      // A byte that cannot belong to the sequence. Right after ESC [ it is the two keys Esc, '['.
      if (empty) {
        out.push_back(alt_ ? key::CtrlEsc : key::Esc);
        out.push_back('[');
      } else {
        out.push_back(Unmappable);
      }
      enter(State::Ground);
      return false;
    }

    case State::CsiLinux:
      if (b >= 0x40 && b <= 0x7E) {
        if (b >= 'A' && b <= 'E') emit(fn(b - 'A' + 1), alt_ ? AltBit : 0, out);
        enter(State::Ground);
        return true;
      }
      out.push_back(Unmappable);
      enter(State::Ground);
      return false;

    case State::Mouse:
      seq_ += static_cast<char>(b);
      if (--need_ == 0) {
        const auto at = [&](std::size_t i) { return static_cast<unsigned char>(seq_[i]) - 32L; };
        mouseReport(at(0), at(1), at(2), (at(0) & 3) == 3, out);
        enter(State::Ground);
      }
      return true;

    case State::String:
      if (b == 0x07 || b == 0x18 || b == 0x1A) {  // BEL ends an OSC; CAN and SUB cancel
        enter(State::Ground);
      } else if (b == 0x1B) {
        state_ = State::StringEsc;
      }
      return true;

    case State::StringEsc:
      if (b == '\\') {  // ST
        enter(State::Ground);
        return true;
      }
      enter(State::Esc);  // an ESC that ends the string and begins a new sequence
      return false;

    case State::Utf8: {
      if ((b & 0xC0) != 0x80) {  // the character was cut short: each byte of it is unusable
        unusable(seq_.size(), out);
        rest();
        return false;
      }
      seq_ += static_cast<char>(b);
      if (seq_.size() < need_) return true;
      auto d = cp437::decodeUtf8(seq_);
      if (!d) {  // overlong, a surrogate or beyond U+10FFFF
        unusable(seq_.size(), out);
      } else if (paste_) {
        pasted(d->c, out);
      } else {
        emit(chr(d->c), alt_ ? AltBit : 0, out);
      }
      rest();
      return true;
    }

    case State::Paste:
      if (b == 0x1B) {
        enter(State::PasteEsc);
      } else if (b < 0x80) {
        pasted(b, out);
      } else {
        startUtf8(b, out);
      }
      return true;

    case State::PasteEsc:
      if (b == '[') {
        enter(State::PasteCsi);
        return true;
      }
      enter(State::Paste);  // the ESC is dropped; the byte after it counts by itself
      return false;

    case State::PasteCsi:
      if (b >= 0x20 && b <= 0x3F) {
        collect(b);
        return true;
      }
      if (b >= 0x40 && b <= 0x7E) {
        if (b == '~' && !overflow_ && seq_ == PasteEnd) {
          endPaste(out);
        } else {
          enter(State::Paste);  // a sequence inside the paste: dropped
        }
        return true;
      }
      enter(State::Paste);  // broken off: dropped, and the byte counts by itself
      return false;
  }
  return true;
}

void KeyDecoder::unusable(std::size_t bytes, std::vector<KeyCode>& out) {
  for (std::size_t i = 0; i < bytes; ++i) {
    if (paste_) {
      pasted(NotACharacter, out);
    } else {
      out.push_back(Unmappable);
    }
  }
}

void KeyDecoder::pasted(char32_t c, std::vector<KeyCode>& out) {
  assert(paste_);
  if (c == U'\r' || c == U'\n') {  // CR LF is one break; a blank for it once text follows
    if ((c == U'\r' || !afterCr_) && given_ + breaks_ < MaxPasted) ++breaks_;
    afterCr_ = c == U'\r';
    return;
  }
  afterCr_ = false;
  if (c != U'\t' && c != NotACharacter && (c < 0x20 || (c >= 0x7F && c <= 0x9F)))
    return;  // a control character: dropped
  for (; breaks_ > 0; --breaks_, ++given_) out.push_back(paste::code(' '));
  if (given_ == MaxPasted) return;  // the paste's limit reached: the rest is dropped
  ++given_;
  const KeyCode k = c == U'\t' ? KeyCode{' '} : c == NotACharacter ? Unmappable : character(c);
  out.push_back(k == Unmappable ? paste::Unmappable : paste::code(static_cast<std::uint8_t>(k)));
}

void KeyDecoder::endPaste(std::vector<KeyCode>& out) {
  assert(paste_);
  out.push_back(paste::End);
  paste_ = false;
  breaks_ = 0;  // line breaks after the last character give nothing
  given_ = 0;
  afterCr_ = false;
  enter(State::Ground);
}

void KeyDecoder::mouseReport(long button, long x, long y, bool release,
                             std::vector<KeyCode>& out) const {
  constexpr long Modifiers = 4 | 8 | 16, Motion = 32;
  if (release || (button & Motion)) return;
  mouse::Kind kind;
  switch (button & ~Modifiers) {
    case 0:
      kind = mouse::Kind::Press;
      break;
    case 64:
      kind = mouse::Kind::WheelUp;
      break;
    case 65:
      kind = mouse::Kind::WheelDown;
      break;
    default:
      return;  // the middle and right buttons, the sideways wheel, buttons 8-11
  }
  const long row = y - originRow_, col = x - originCol_;
  if (row < 1 || row > mouse::Rows || col < 1 || col > mouse::Cols) return;
  out.push_back(mouse::code({kind, static_cast<int>(row), static_cast<int>(col)}));
}

void KeyDecoder::finishCsi(unsigned char final, std::vector<KeyCode>& out) const {
  if (overflow_) return;
  std::string_view s = seq_;
  if (s.size() > 1 && s.front() == '<' && (final == 'M' || final == 'm')) {  // SGR mouse report
    const Params p = parseParams(s.substr(1));
    if (p.ok && p.count == 3)
      mouseReport(p.get(0, 0, -1), p.get(1, 0, 0), p.get(2, 0, 0), final == 'm', out);
    return;
  }
  if (!s.empty() && isPrivateMarker(s.front())) return;            // replies
  if (!s.empty() && s.back() >= 0x20 && s.back() <= 0x2F) return;  // intermediates: replies
  const Params p = parseParams(s);
  if (!p.ok) return;
  const long first = p.get(0, 0, -1);
  const int alt = alt_ ? AltBit : 0;
  int mods = modifiers(p.get(1, 0, 1));
  if (p.get(1, 1, 1) == 3) return;  // a kitty key release
  if (mods != NoCode) mods |= alt;
  const bool plainFirst = first == -1 || first == 1;

  switch (final) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'H':
    case 'F':
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      // CSI 1;mod X. A first parameter other than 1 is not a key (CSI 12;40R reports a cursor).
      if (plainFirst) emit(letterKey(final), mods, out);
      return;
    case 'Z':
      if (plainFirst && mods != NoCode) emit(of(Key::Kind::Tab), mods | ShiftBit, out);
      return;
    case 'a':
    case 'b':
    case 'c':
    case 'd':  // rxvt's shifted cursor keys
      if (p.count == 0)
        emit(letterKey(static_cast<unsigned char>(final - 32)), ShiftBit | alt, out);
      return;
    case '~':
      if (first == 27 && p.count >= 3) {  // xterm modifyOtherKeys: CSI 27;mod;code~
        if (mods != NoCode) emit(codeKey(p.get(2, 0, -1)), mods, out);
        return;
      }
      emit(tildeKey(first), mods, out);
      return;
    case '$':  // rxvt: Shift, Ctrl, Ctrl-Shift with the keys of the ~ table
    case '^':
    case '@': {
      if (p.count != 1) return;
      const int m = final == '$' ? ShiftBit : final == '^' ? CtrlBit : (CtrlBit | ShiftBit);
      emit(tildeKey(first), m | alt, out);
      return;
    }
    case 'u':  // kitty, and xterm's formatOtherKeys: CSI code;mod u
      if (first >= 0) emit(codeKey(first), mods, out);
      return;
    default:
      return;  // focus events, bracketed paste markers, unknown sequences
  }
}

void KeyDecoder::finishSs3(unsigned char final, std::vector<KeyCode>& out) const {
  if (overflow_) return;
  const Params p = parseParams(seq_);
  if (!p.ok) return;
  // Older xterm and Konsole put the modifier here: SS3 2P is Shift-F1, SS3 1;5C Ctrl-Right.
  int mods = p.count == 0 ? 0 : modifiers(p.get(p.count - 1, 0, 1));
  if (mods != NoCode && alt_) mods |= AltBit;
  Key k = letterKey(final);
  switch (final) {
    case 'M':
      k = of(Key::Kind::Enter);
      break;  // keypad Enter
    case 'I':
      k = of(Key::Kind::Tab);
      break;
    case ' ':
      k = chr(' ');
      break;
    case 'X':
      k = chr('=');
      break;
    case 'a':  // rxvt's Ctrl with the cursor keys
    case 'b':
    case 'c':
    case 'd':
      k = letterKey(static_cast<unsigned char>(final - 32));
      if (mods != NoCode) mods |= CtrlBit;
      break;
    default:
      if (final >= 'j' && final <= 'y') k = chr(U"*+,-./0123456789"[final - 'j']);  // keypad
      break;
  }
  emit(k, mods, out);
}

void KeyDecoder::flush(std::vector<KeyCode>& out) {
  switch (state_) {
    case State::Ground:
      break;
    case State::Esc:
      out.push_back(key::Esc);
      break;
    case State::EscEsc:
      out.push_back(key::CtrlEsc);
      break;
    case State::EscP:
      out.push_back(key::Alt('P'));
      break;
    case State::Ss3:
      if (!seq_.empty() || overflow_) {
        out.push_back(Unmappable);
      } else if (alt_) {
        out.push_back(key::CtrlEsc);
        out.push_back('O');
      } else {
        out.push_back(key::Alt('O'));
      }
      break;
    case State::Csi:
      if (!seq_.empty() && isPrivateMarker(seq_.front())) {
        // a reply or a mouse report cut short: it had no key
      } else if (!seq_.empty() || overflow_) {
        out.push_back(Unmappable);
      } else {
        out.push_back(alt_ ? key::CtrlEsc : key::Esc);
        out.push_back('[');
      }
      break;
    case State::CsiLinux:
      out.push_back(Unmappable);
      break;
    case State::Mouse:
    case State::String:
    case State::StringEsc:
      break;  // a report or reply cut short: it had no key
    case State::Utf8:
      unusable(seq_.size(), out);
      break;
    case State::Paste:
    case State::PasteEsc:
    case State::PasteCsi:
      break;
  }
  if (paste_) {
    endPaste(out);
  } else {
    enter(State::Ground);
  }
  checkInvariant();
}

}  // namespace qb
