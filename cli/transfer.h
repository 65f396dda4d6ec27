// Cards in and out as CSV text (RFC 4180, UTF-8): the card file written out in key order, and CSV
// read back into checked card records that are added to the card file in one batch.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/files.h"
#include "services/base/errors.h"

namespace qb {

// The columns, in the order an export writes them: the card file's field names and its memo.
inline constexpr std::array<std::string_view, 9> CardColumns = {
    "LASTNAME", "FIRSTNAME", "COMPANY", "NUMBER", "YEAR", "PRICE", "VALUE", "SCANIMAGE", "NOTES"};

// The ranges an import accepts: what the card form takes and the screens and listing show (a
// year of four places, amounts of "$####.##"); the stored fields would hold more, which the
// screens could not show.
inline constexpr std::int64_t MaxYear = 9999;
inline constexpr std::int64_t MaxCents = 999999;

// Amounts: whole cents written as dollars and cents, "1250" -> "12.50", "-5" -> "-0.05".
std::string formatCents(std::int64_t cents);
// One CSV field, quoted when it holds a comma, quote, line break or a leading or trailing blank.
std::string csvField(std::string_view utf8);

// Opens the card file for a command-line job: a key to rebuild is rebuilt; a missing file is
// created when `create` is set, else reported. False with the last error set when it is not open.
bool openCardFile(DataFiles& data, Errors& errors, bool create);

// Writes every card of the open card file, in key order, as CSV: a header of CardColumns, one
// row a card, CRLF line ends. Texts are CP437 mapped to UTF-8 without their padding blanks (code
// 0, which the screens show as a blank, is written as one); years as whole numbers; amounts as
// dollars and cents. Returns the number of cards, or nullopt with the last error set when the
// file fails. Leaves the card buffer and the file's cursor changed.
std::optional<std::int64_t> exportCards(DataFiles& data, Errors& errors, std::string& csv);

// A CSV row that cannot become a card: the line it starts on (1 is the header) and why.
struct BadRow {
  int line;
  std::string reason;
};

struct ImportRow {
  int line;
  CardRecord card;
};

// What a CSV text holds: the cards of its good rows and the bad rows, both in file order.
struct ImportPlan {
  std::vector<ImportRow> cards;
  std::vector<BadRow> bad;
};

// Reads CSV text as an export writes it, checking every row; touches no file.
// - A UTF-8 byte order mark at the start is skipped. Records end at CRLF, LF or CR; quoted
//   fields may hold commas, doubled quotes and line breaks. An empty line is skipped.
// - The header names the columns of CardColumns, each once, in any order, without regard to
//   case; a header that does not is a bad row at line 1 and no row is read.
// - Each row has as many fields as the header. Texts are UTF-8 mapped to CP437; a character code
//   page 437 lacks, a control character (U+0000-U+001F, U+007F) or a text longer than its field
//   (in CP437 characters, trailing blanks not counted) makes the row bad. YEAR is a whole number
//   0-MaxYear, PRICE and VALUE are amounts 0.00-9999.99 with at most two decimals and an
//   optional leading "$"; blanks around numbers are ignored and an empty number is 0.
ImportPlan readCards(std::string_view csv);

// Adds the cards to the open card file as one batch: all of them, or on a file error none (the
// last error set, false).
bool addCards(DataFiles& data, Errors& errors, const std::vector<ImportRow>& cards);

}  // namespace qb
