// Display pictures, date and time values and the text services.
#include "services/base/format.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cstring>

#include "services/base/cp437.h"

namespace qb {

// Turns text, numbers, dates and times into fixed-width display strings and reads typed digits
// back, guided by a Picture's kind and width. The two writers that fill a caller's buffer do the
// padding and fitting; the string versions allocate the width and call them, and dates and times
// are assembled from those pieces. Dates travel as day numbers counted from Epoch, with dayNumber
// and civilDate as inverse conversions. The text services at the end work on bytes, except that
// visible decodes UTF-8. Nothing but constant tables outlives a call.
void formatTextTo(Picture p, std::string_view s, char* out) {
  const std::size_t width = static_cast<std::size_t>(p.width);
  const std::size_t n = std::min(width, s.size());
  std::memcpy(out, s.data(), n);
  std::memset(out + n, ' ', width - n);
}

std::string formatText(Picture p, std::string_view s) {
  std::string r(static_cast<std::size_t>(p.width), ' ');
  formatTextTo(p, s, r.data());
  return r;
}

void formatNumberTo(Picture p, std::int64_t v, char* out) {
  const std::size_t width = static_cast<std::size_t>(p.width);
  char digits[24];
  // A negative number under a digit pattern yields no digits here; the check after the loop then
  // stars the field. The 24 bytes hold any 64-bit value, whose longest form is 20 characters.
  const char* end = v < 0 && p.kind == Picture::Kind::Digits
                        ? digits  // no digit pattern holds a negative number
                        : std::to_chars(digits, digits + sizeof digits, v).ptr;
  const std::size_t n = static_cast<std::size_t>(end - digits);
  if (p.kind == Picture::Kind::Number) {
    if (n > width) {
      std::memset(out, '*', width);
      return;
    }
    std::memset(out, ' ', width - n);
    std::memcpy(out + width - n, digits, n);
    return;
  }
  assert(p.kind == Picture::Kind::Digits && p.pattern);
  // The digits right-aligned in the digit places, every place left over a 0: filled from the
  // right in one pass; digits left over when the places run out do not fit.
  std::size_t d = n;
  // 1234 through "$####.##" places 4 and 3, the fixed point, 2 and 1, then two zeros and the
  // dollar sign: "$0012.34".
  for (std::size_t i = width; i-- > 0;) {
    if (p.pattern[i] != '#')
      out[i] = p.pattern[i];
    else
      out[i] = d > 0 ? digits[--d] : '0';
  }
  // Stars cover the whole field, fixed characters included: 1000000 through "###,###" has seven
  // digits for six places, so one is left over.
  if (v < 0 || d > 0) std::memset(out, '*', width);
}

std::string formatNumber(Picture p, std::int64_t v) {
  std::string r(static_cast<std::size_t>(p.width), ' ');
  formatNumberTo(p, v, r.data());
  return r;
}

std::string formatDate(Picture p, std::int64_t day) {
  assert(p.kind == Picture::Kind::LongDate);
  CivilDate d = civilDate(day);
  std::string s =
      std::string(monthName(d.month)) + " " + std::to_string(d.day) + ", " + std::to_string(d.year);
  return formatText(pic::text(p.width), s);
}

std::string formatTime(Picture p, std::int64_t time) {
  // Undoes the plus one of a time value; zero and below show as midnight. 4320001 becomes 43200
  // seconds, hour 12, which Time12 shows as "12:00PM".
  std::int64_t t = time > 0 ? time - 1 : 0;
  int secs = static_cast<int>((t / 100) % 86400);
  int h = secs / 3600, m = secs / 60 % 60, s = secs % 60;
  auto two = [](int n) { return formatNumber(pic::twoDigits, n); };
  auto hour = [](int n) { return formatNumber({Picture::Kind::Number, 2, nullptr}, n); };
  if (p.kind == Picture::Kind::Time24) return hour(h) + ":" + two(m) + ":" + two(s);
  assert(p.kind == Picture::Kind::Time12);
  int h12 = h % 12 == 0 ? 12 : h % 12;
  return hour(h12) + ":" + two(m) + (h < 12 ? "AM" : "PM");
}

std::int64_t parseNumber(Picture p, std::string_view typed) {
  std::int64_t v = 0;
  for (int i = 0; i < p.width; ++i) {
    char c = i < static_cast<int>(typed.size()) ? typed[static_cast<std::size_t>(i)] : ' ';
    bool digit = c >= '0' && c <= '9';
    if (p.kind == Picture::Kind::Digits) {
      // An empty place still shifts the value, so every digit keeps the weight of its position: "$
      // 12.5 " reads as 1250, not 125.
      if (isDigitPlace(p, i)) v = v * 10 + (digit ? c - '0' : 0);
    } else if (digit) {
      v = v * 10 + (c - '0');
    }
  }
  return v;
}

// The range check comes first because it keeps the pattern from being read outside its width.
bool isDigitPlace(Picture p, int i) {
  if (i < 0 || i >= p.width) return false;
  if (p.kind == Picture::Kind::Digits) return p.pattern[i] == '#';
  return p.kind != Picture::Kind::None;
}

// Civil calendar from day numbers, after Howard Hinnant's days_from_civil algorithm.
namespace {
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end.
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted first to round down; this keeps
  // yoe within 0-399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The fraction gives the days before a month counted from March: 0 for March, (153 + 2) / 5 = 31
  // for April.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
constexpr std::int64_t Epoch = daysFromCivil(1800, 12, 28);
}  // namespace

std::int64_t dayNumber(CivilDate d) {
  return daysFromCivil(d.year, static_cast<unsigned>(d.month), static_cast<unsigned>(d.day)) -
         Epoch;
}

CivilDate civilDate(std::int64_t day) {
  std::int64_t z = day + Epoch + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days so that 365 divides evenly. On an era's last day, 146096 - 100 + 4 - 1
  // = 145999 gives year 399; without the last term it would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // Back from March-based months: 0-9 become March to December, 10 and 11 January and February,
  // which the return moves into the next civil year.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

std::string_view monthName(int month) {
  static constexpr std::array<std::string_view, 12> names = {
      "January", "February", "March",     "April",   "May",      "June",
      "July",    "August",   "September", "October", "November", "December"};
  assert(month >= 1 && month <= 12);
  return names[static_cast<std::size_t>(month - 1)];
}

std::string_view dayName(std::int64_t day) {
  static constexpr std::array<std::string_view, 7> names = {
      "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  // The second remainder keeps days before day 0 in range: -1 gives 6, Saturday.
  return names[static_cast<std::size_t>(((day % 7) + 7) % 7)];
}

std::string clip(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s.substr(0, n));
}

std::string trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return clip(s.substr(b));
}

std::string sub(std::string_view s, int start, int length) {
  // A start outside the text gives an empty string, which also keeps substr from throwing.
  if (start < 1 || length <= 0 || static_cast<std::size_t>(start) > s.size()) return {};
  return std::string(
      s.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length)));
}

std::string centre(std::string_view s, int width) {
  std::string t = trim(s);
  if (static_cast<int>(t.size()) >= width) return t.substr(0, static_cast<std::size_t>(width));
  std::size_t spare = static_cast<std::size_t>(width) - t.size();
  // Three characters in 8 columns leave 5 spare: 3 go left, 2 right.
  std::size_t left = (spare + 1) / 2;
  return std::string(left, ' ') + t + std::string(spare - left, ' ');
}

std::string join(std::initializer_list<std::string_view> parts) {
  std::string r;
  for (auto p : parts) r += p;
  if (r.size() > MaxJoined) r.resize(MaxJoined);
  return r;
}

namespace {

// Characters that are not shown but act: on the terminal (C1), or on the order and lines of the
// text around them (the bidirectional marks, embeddings, overrides and isolates, and the line
// and paragraph separators).
bool actsInstead(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void appendHex(std::string& out, const char* prefix, std::uint32_t v, int digits) {
  static const char hex[] = "0123456789abcdef";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(v >> shift) & 0xF];
}

}  // namespace

std::string visible(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    auto d = cp437::decodeUtf8(bytes);
    if (!d) {
      appendHex(out, "\\x", static_cast<unsigned char>(bytes.front()), 2);
      // Only the one bad byte is dropped, so decoding resumes at the next byte and the loop always
      // advances.
      bytes.remove_prefix(1);
      continue;
    }
    if (d->c < 0x20 || d->c == 0x7F)
      appendHex(out, "\\x", d->c, 2);
    else if (actsInstead(d->c))
      appendHex(out, "\\u", d->c, 4);
    else
      out.append(bytes.substr(0, d->length));
    bytes.remove_prefix(d->length);
  }
  return out;
}

}  // namespace qb
