// Display pictures (text, year, money, memory, two digits, long date, times), the date and time
// values they show, and the text services: clip, substring, centre, join, and text made visible
// for a message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qb {

// A display format of fixed width.
struct Picture {
  enum class Kind : std::uint8_t {
    None,      // nothing is shown or typed (a field without a picture)
    Text,      // left-aligned text, cut or blank padded
    Number,    // whole number right-aligned, blanks before it, "*" when it does not fit
    Digits,    // digit pattern: '#' marks a digit place, other characters stand fixed
    LongDate,  // "December 5, 2026", left-aligned
    Time24,    // " 4:05:07"
    Time12,    // " 4:05PM"
  };
  Kind kind = Kind::None;
  int width = 0;
  const char* pattern = nullptr;  // Digits only

  bool none() const { return kind == Kind::None; }
  bool numeric() const { return kind == Kind::Number || kind == Kind::Digits; }
};

namespace pic {
constexpr Picture text(int n) {
  return {Picture::Kind::Text, n, nullptr};
}
inline constexpr Picture none{};
inline constexpr Picture year{Picture::Kind::Number, 4, nullptr};
inline constexpr Picture pageNumber{Picture::Kind::Number, 3, nullptr};
inline constexpr Picture money{Picture::Kind::Digits, 8, "$####.##"};
inline constexpr Picture memory{Picture::Kind::Digits, 7, "###,###"};
inline constexpr Picture twoDigits{Picture::Kind::Digits, 2, "##"};
inline constexpr Picture longDate{Picture::Kind::LongDate, 21, nullptr};
inline constexpr Picture time24{Picture::Kind::Time24, 8, nullptr};
inline constexpr Picture time12{Picture::Kind::Time12, 7, nullptr};
}  // namespace pic

// Text through a text picture: the first `width` characters, blank padded.
std::string formatText(Picture p, std::string_view s);
// A whole number through a Number or Digits picture (negative numbers show a leading "-" in
// the first place of a Number picture and count as not fitting a digit pattern).
std::string formatNumber(Picture p, std::int64_t whole);
// The same two written into `out`, which holds the picture's width, without allocating: for
// output made in bulk (the listing's lines).
void formatTextTo(Picture p, std::string_view s, char* out);
void formatNumberTo(Picture p, std::int64_t whole, char* out);
// A day number through the long date picture.
std::string formatDate(Picture p, std::int64_t day);
// A time value (hundredths of a second since midnight, plus one) through a time picture.
std::string formatTime(Picture p, std::int64_t time);

// Reads typed text back: for a digit pattern, the digits of all digit places read left to right
// as one whole number (a place without a digit counts as 0); for a Number picture, the digits
// of the text read left to right, other characters skipped.
std::int64_t parseNumber(Picture p, std::string_view typed);

// Whether position i of a picture's text is a place the user types into.
bool isDigitPlace(Picture p, int i);

// Dates: day numbers count from 28 December 1800 (day 0, a Sunday).
struct CivilDate {
  int year;
  int month;  // 1-12
  int day;    // 1-31
};
std::int64_t dayNumber(CivilDate d);
CivilDate civilDate(std::int64_t day);
std::string_view monthName(int month);
std::string_view dayName(std::int64_t day);  // "Sunday" .. "Saturday"

// Time values: hundredths of a second since midnight, plus one.
inline constexpr std::int64_t TwelveHours = 4320000;
constexpr std::int64_t timeValue(int h, int m, int s, int hundredths = 0) {
  return ((h * 3600LL + m * 60LL + s) * 100LL) + hundredths + 1;
}

// Text services.
std::string clip(std::string_view s);                        // trailing blanks removed
std::string trim(std::string_view s);                        // leading and trailing blanks removed
std::string sub(std::string_view s, int start, int length);  // 1-based, cut at the end of s
// s with leading and trailing blanks removed, centred in `width` columns; an odd spare column
// goes to the left. A text longer than `width` is cut to its first `width` characters.
std::string centre(std::string_view s, int width);
inline constexpr std::size_t MaxJoined = 255;
// Concatenation, cut to its first MaxJoined (255) characters.
std::string join(std::initializer_list<std::string_view> parts);

// Text for a message on a terminal, from bytes that may come from anywhere (a file's contents, a
// file name, an argument): valid UTF-8 stays as it is, except the characters that would act on
// the terminal or reorder the line instead of showing, which become visible escapes: the C0
// controls and DEL as \x1b, the C1 controls and the bidirectional and line-separator controls
// as \u009b, and each byte that is not part of valid UTF-8 as \xff. No byte of the result is a
// control code.
std::string visible(std::string_view bytes);

}  // namespace qb
