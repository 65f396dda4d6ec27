// The cards as CSV text (RFC 4180, UTF-8), without their file: a card record as a row of CSV, and
// CSV read row by row into checked card records, in memory bounded whatever the text's length.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/records.h"

namespace qb {

// The columns, in the order an export writes them: the card file's field names and its memo.
inline constexpr std::array<std::string_view, 9> CardColumns = {
    "LASTNAME", "FIRSTNAME", "COMPANY", "NUMBER", "YEAR", "PRICE", "VALUE", "SCANIMAGE", "NOTES"};

// The ranges an import accepts: everything the card file's fields hold, so that whatever an
// export writes reads back (a year of five digits, amounts of nine digits with two of them cents,
// either signed). The screens show less: a year of four places, amounts of "$####.##".
inline constexpr std::int64_t MaxYear = 99999;
inline constexpr std::int64_t MaxCents = 9999999;

// The longest record the reader keeps (a card's row is far shorter): a longer one is bad.
inline constexpr std::size_t MaxRecordBytes = 1 << 16;

// Amounts: whole cents written as dollars and cents, "1250" -> "12.50", "-5" -> "-0.05".
std::string formatCents(std::int64_t cents);
// One CSV field, quoted when it holds a comma, quote, line break or a leading or trailing blank.
std::string csvField(std::string_view utf8);

// A card an export could not write as it is stored: the line of the CSV it is on, and what.
struct ExportNote {
  int line;
  std::string what;
};
// Takes each note as the export makes it (so that the export holds none, however many).
using NoteSink = std::function<void(const ExportNote&)>;

// The header row of CardColumns, CRLF-ended.
std::string csvHeader();

// Makes `row` the CSV row of `card` (its storage kept from call to call): the columns in the order
// of CardColumns, CRLF-ended. Texts are CP437 mapped to UTF-8 without their padding blanks; years
// as whole numbers; amounts as dollars and cents. What the CSV cannot hold as it is stored is
// written as near as it can be and handed to `note` with `line`, the line of the CSV the row is
// on: code 0 in a text (which the screens show as a blank) is written as a blank, an amount with
// a fraction of a cent without the fraction.
void csvRow(const CardRecord& card, int line, const NoteSink& note, std::string& row);

// A CSV row that cannot become a card: the line it starts on (1 is the header) and why.
struct BadRow {
  int line;
  std::string reason;
};

struct ImportRow {
  int line;
  CardRecord card;
};

// Reads CSV as an export writes it, one row at a time from a source of bytes, checking each;
// touches no file. Holds one row at a time and a buffer of the text, whatever its length.
// - A UTF-8 byte order mark at the start is skipped. Records end at CRLF, LF or CR; quoted
//   fields may hold commas, doubled quotes and line breaks. An empty line is skipped.
// - The header names the columns of CardColumns, each once, in any order, without regard to
//   case; a header that does not is a bad row at line 1 and no row is read.
// - Each row has as many fields as the header, and at most MaxRecordBytes bytes. Texts are UTF-8
//   mapped to CP437; a character code page 437 lacks, a control character (U+0000-U+001F,
//   U+007F) or a text longer than its field (in CP437 characters, trailing blanks not counted)
//   makes the row bad. YEAR is a whole number within +-MaxYear, PRICE and VALUE are amounts
//   within +-MaxCents cents with at most two decimals and an optional "$" after the sign; blanks
//   around numbers are ignored and an empty number is 0.
// The reasons quote the text as it was read; a message shows them through visible().
class CardReader {
 public:
  // Fills up to `n` bytes of `buf`: the number read, 0 at the end, -1 when the read failed (with
  // errno set).
  using Source = std::function<long(char* buf, std::size_t n)>;
  explicit CardReader(Source source);
  ~CardReader();
  CardReader(const CardReader&) = delete;
  CardReader& operator=(const CardReader&) = delete;

  enum class Row : std::uint8_t { Card, Bad, End, ReadFailed };
  // The next row: a card (into `card`), a bad row (into `bad`), the end of the text, or a read
  // that failed (its errno in readError()). After a bad header, End.
  Row next(ImportRow& card, BadRow& bad);
  int readError() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// What a CSV text holds: the cards of its good rows and the bad rows, both in file order.
struct ImportPlan {
  std::vector<ImportRow> cards;
  std::vector<BadRow> bad;
};

// The whole of a CSV text through a CardReader, for tests and the fuzzer.
ImportPlan readCards(std::string_view csv);

}  // namespace qb
