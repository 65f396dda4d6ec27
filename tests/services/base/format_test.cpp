// Pictures, dates, times and the text services, against the values the screens and the listing
// must show.
#include "services/base/format.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

struct NumberCase {
  Picture picture;
  std::int64_t value;
  const char* shown;
};

TEST(Format, NumbersThroughPictures) {
  const NumberCase cases[] = {
      {pic::money, 1250, "$0012.50"},   {pic::money, 0, "$0000.00"},
      {pic::money, 999999, "$9999.99"}, {pic::money, 1000000, "********"},
      {pic::memory, 999, "000,999"},    {pic::memory, 0, "000,000"},
      {pic::memory, 45000, "045,000"},  {pic::memory, 1000000, "*******"},
      {pic::twoDigits, 7, "07"},        {pic::twoDigits, 100, "**"},
      {pic::year, 1990, "1990"},        {pic::year, 7, "   7"},
      {pic::year, 0, "   0"},           {pic::year, 12345, "****"},
      {pic::pageNumber, 1, "  1"},      {pic::pageNumber, 1000, "***"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatNumber(c.picture, c.value), c.shown) << c.value << " through " << c.shown;
}

TEST(Format, MoneyWithAFractionShowsOnlyTheWholeNumber) {
  // 12.5 held in a field with two decimal places: the whole part, 12, fills the digit places.
  std::int64_t scaled = 1250;  // 12.50 in hundredths
  EXPECT_EQ(formatNumber(pic::money, scaled / 100), "$0000.12");
}

TEST(Format, TypedDigitPatternsReadBackAsWholeNumbers) {
  EXPECT_EQ(parseNumber(pic::money, "$0012.50"), 1250);
  EXPECT_EQ(parseNumber(pic::money, "$  12. 5"), 1205);  // a place without a digit counts as 0
  EXPECT_EQ(parseNumber(pic::money, "        "), 0);
  EXPECT_EQ(parseNumber(pic::year, "85  "), 85);
  EXPECT_EQ(parseNumber(pic::year, "  19"), 19);
}

TEST(Format, DatesAndTimes) {
  EXPECT_EQ(dayName(0), "Sunday");  // 28 December 1800
  EXPECT_EQ(dayNumber({1800, 12, 28}), 0);
  std::int64_t d = dayNumber({2026, 12, 5});
  EXPECT_EQ(dayName(d), "Saturday");
  EXPECT_EQ(civilDate(d).day, 5);
  EXPECT_EQ(formatDate(pic::longDate, d), "December 5, 2026     ");
  EXPECT_EQ(formatDate(pic::longDate, dayNumber({2000, 2, 29})), "February 29, 2000    ");
  EXPECT_EQ(formatTime(pic::time24, timeValue(16, 5, 7)), "16:05:07");
  EXPECT_EQ(formatTime(pic::time24, timeValue(4, 5, 7)), " 4:05:07");
  EXPECT_EQ(formatTime(pic::time12, timeValue(16, 5, 7)), " 4:05PM");
  EXPECT_EQ(formatTime(pic::time12, timeValue(0, 30, 45)), "12:30AM");
  EXPECT_EQ(formatTime(pic::time12, timeValue(12, 30, 45)), "12:30PM");
  EXPECT_EQ(timeValue(12, 0, 0), TwelveHours + 1);
}

TEST(Format, TextServices) {
  EXPECT_EQ(centre("REBUILDING KEY FILES FOR CARDS", 80).find('R'), 25u);  // starts in column 26
  EXPECT_EQ(centre("REBUILDING KEY FILES FOR FIGURATE", 80).find('R'), 24u);
  EXPECT_EQ(centre("  ab  ", 5), "  ab ");  // blanks removed, the odd spare column to the left
  EXPECT_EQ(centre("abcdef", 4), "abcd");
  EXPECT_EQ(clip("ab  "), "ab");
  EXPECT_EQ(sub("abcdef", 2, 3), "bcd");
  EXPECT_EQ(sub("abc", 3, 9), "c");
  EXPECT_EQ(sub("abc", 4, 1), "");
  EXPECT_EQ(join({std::string(200, 'a'), std::string(100, 'b')}).size(), MaxJoined);
  EXPECT_EQ(formatText(pic::text(4), "abcdef"), "abcd");
  EXPECT_EQ(formatText(pic::text(4), "ab"), "ab  ");
}

// Whatever bytes a message quotes, none of them reaches the terminal as a control: C0, DEL, C1,
// the bidirectional and line-separator controls and invalid UTF-8 become visible escapes, and
// everything else (accents, CP437 glyphs, a backslash) stays as it is.
TEST(Format, VisibleTextForMessages) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain.csv", "plain.csv"},
      {"Müller ½ ☺ C:\\PICS", "Müller ½ ☺ C:\\PICS"},
      {"\x1b]0;owned\x07title", "\\x1b]0;owned\\x07title"},
      {std::string("a\0b\r\n\x7f", 6), "a\\x00b\\x0d\\x0a\\x7f"},
      {"\xc2\x9b"
       "2J",
       "\\u009b2J"},  // C1 CSI, as UTF-8
      {"\x9b"
       "2J\xff\xe2\x82",
       "\\x9b2J\\xff\\xe2\\x82"},  // bytes that are not UTF-8
      {"abc\xe2\x80\xae"
       "txt.exe",
       "abc\\u202etxt.exe"},  // right-to-left override
      {"line\xe2\x80\xa8"
       "sep",
       "line\\u2028sep"},
  };
  for (const auto& [bytes, shown] : cases) {
    EXPECT_EQ(visible(bytes), shown) << bytes;
    for (char c : visible(bytes)) {
      auto b = static_cast<unsigned char>(c);
      EXPECT_TRUE(b >= 0x20 && b != 0x7F) << "a control byte left in " << visible(bytes);
    }
  }
}

}  // namespace
}  // namespace qb
