// Fixed-width strings and decimals as the record buffers and globals hold them, and Var, the
// type-erased reference to one such variable that the file service and the field editor work on.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace qb {

// Text of exactly N code-page-437 characters, padded on the right with blanks.
// Invariant: always N characters; a blank field is N blanks.
template <std::size_t N>
class Str {
 public:
  static constexpr std::size_t width = N;

  Str() { c_.fill(' '); }
  Str(std::string_view s) { assign(s); }  // NOLINT: any text converts, cut or padded to N
  Str& operator=(std::string_view s) {
    assign(s);
    return *this;
  }

  // Takes the first N characters of s, padding with blanks.
  void assign(std::string_view s) {
    std::size_t n = s.size() < N ? s.size() : N;
    for (std::size_t i = 0; i < n; ++i) c_[i] = s[i];
    for (std::size_t i = n; i < N; ++i) c_[i] = ' ';
  }
  std::string_view view() const { return {c_.data(), N}; }
  // The text without its trailing blanks.
  std::string clip() const {
    std::size_t n = N;
    while (n > 0 && c_[n - 1] == ' ') --n;
    return std::string(c_.data(), n);
  }
  bool blank() const { return clip().empty(); }
  char* data() { return c_.data(); }
  const char* data() const { return c_.data(); }
  char& operator[](std::size_t i) {
    assert(i < N);
    return c_[i];
  }
  char operator[](std::size_t i) const {
    assert(i < N);
    return c_[i];
  }
  friend bool operator==(const Str& a, const Str& b) { return a.c_ == b.c_; }
  friend bool operator==(const Str& a, std::string_view b) { return a.view() == Str(b).view(); }

 private:
  std::array<char, N> c_;
};

// Precondition: 0 <= n <= 18 (10^18 is the largest power of ten an int64 holds). A table, as
// every field read and written asks for it.
constexpr std::int64_t pow10(int n) {
  constexpr auto powers = [] {
    std::array<std::int64_t, 19> t{};
    std::int64_t r = 1;
    for (auto& p : t) {
      p = r;
      if (&p != &t.back()) r *= 10;
    }
    return t;
  }();
  assert(n >= 0 && n < static_cast<int>(powers.size()));
  return powers[static_cast<std::size_t>(n)];
}

// The largest scaled value (value * 10^places) a decimal of `digits` digits holds.
constexpr std::int64_t decimalLimit(int digits) {
  return digits > 18 ? std::numeric_limits<std::int64_t>::max() : pow10(digits) - 1;
}

// The scaled value of the whole number v in a decimal of `digits` digits, `places` of them after
// the point. A v too large for the digits becomes the largest whole number they hold (and
// likewise for a negative one), so that the value stays whole and within the field: a 9-digit
// decimal with 2 places holds at most 9999999 as a whole number.
constexpr std::int64_t scaledWhole(std::int64_t v, int digits, int places) {
  const std::int64_t unit = pow10(places);
  const std::int64_t most = decimalLimit(digits) / unit;
  if (v > most) v = most;
  if (v < -most) v = -most;
  return v * unit;
}

// A signed decimal of Digits digits, Places of them after the point, held as value * 10^Places.
// A cleared decimal is zero. The program itself only ever stores whole numbers in it.
// Invariant: |scaled| <= decimalLimit(Digits) for every value set through setWhole.
template <int Digits, int Places>
struct Dec {
  static_assert(0 <= Places && Places <= Digits && Digits <= 18);
  static constexpr int digits = Digits;
  static constexpr int places = Places;
  std::int64_t scaled = 0;

  // The whole-number part; the fraction is dropped (towards zero).
  std::int64_t whole() const { return scaled / pow10(Places); }
  // Sets a whole number, held to the largest the digits hold (scaledWhole).
  void setWhole(std::int64_t v) { scaled = scaledWhole(v, Digits, Places); }
  Dec& operator=(std::int64_t v) {
    setWhole(v);
    return *this;
  }
  friend bool operator==(const Dec&, const Dec&) = default;
};

// A reference to one string or decimal variable, as the screen tables and file definitions bind
// them. Precondition: the variable outlives every table or file that holds the Var.
struct Var {
  enum class Kind : std::uint8_t { None, String, Decimal };
  Kind kind = Kind::None;
  char* text = nullptr;  // String: `width` CP437 bytes, blank padded
  int width = 0;
  std::int64_t* scaled = nullptr;  // Decimal: value * 10^places
  int digits = 0;
  int places = 0;

  template <std::size_t N>
  static Var of(Str<N>& s) {
    return {Kind::String, s.data(), static_cast<int>(N), nullptr, 0, 0};
  }
  template <int D, int P>
  static Var of(Dec<D, P>& d) {
    return {Kind::Decimal, nullptr, 0, &d.scaled, D, P};
  }

  bool none() const { return kind == Kind::None; }
  std::string_view str() const {
    assert(kind == Kind::String);
    return {text, static_cast<std::size_t>(width)};
  }
  // Sets a string variable: the first `width` characters of s, blank padded.
  void setStr(std::string_view s) const {
    assert(kind == Kind::String);
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t n = s.size() < w ? s.size() : w;
    if (n > 0) std::memmove(text, s.data(), n);  // s may be this variable's own text
    std::memset(text + n, ' ', w - n);
  }
  std::int64_t whole() const {
    assert(kind == Kind::Decimal);
    return *scaled / pow10(places);
  }
  // Sets a whole number, held to the largest the digits hold (scaledWhole).
  void setWhole(std::int64_t v) const {
    assert(kind == Kind::Decimal);
    *scaled = scaledWhole(v, digits, places);
  }
  // Blanks a string, zeroes a decimal.
  void clear() const {
    if (kind == Kind::String) setStr({});
    if (kind == Kind::Decimal) *scaled = 0;
  }
};

}  // namespace qb
