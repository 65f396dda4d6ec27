// The cards as CSV: the RFC 4180 reader, streaming from a source through a buffer, the checks that
// turn a row into a card record, and the writer of a card's row.
#include "cli/card_csv.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "services/base/cp437.h"
#include "services/base/format.h"

namespace qb {
namespace {

const char* const LineEnd = "\r\n";

// ---- Reading CSV

// Invariant: fields[0, min(count, MaxFields)) are the record's fields (fields may hold more
// strings, kept for the next record).
struct CsvRecord {
  int line = 0;  // the line the record starts on
  std::vector<std::string> fields;
  std::size_t count = 0;  // the fields it has; only the first MaxFields are kept
  std::string error;      // why the record cannot be read; empty when it can
};

// More fields than any header of ours has are counted, not kept.
constexpr std::size_t MaxFields = 2 * CardColumns.size();

// Splits CSV text read from a source into records, through a buffer of its own.
// Invariant: between calls the reader stands at the start of a record (or at the end of the
// text) and line_ is the number of the line it is on; a record keeps at most MaxRecordBytes
// bytes of its fields and MaxFields fields.
class CsvReader {
 public:
  explicit CsvReader(CardReader::Source source) : source_(std::move(source)) {}

  // Skips a UTF-8 byte order mark at the very start.
  void skipByteOrderMark() {
    static const char bom[] = "\xEF\xBB\xBF";
    while (end_ - pos_ < 3 && fill()) {
    }
    if (end_ - pos_ >= 3 && std::memcmp(buf_.data() + pos_, bom, 3) == 0) pos_ += 3;
  }

  // The next record, empty lines skipped; false at the end of the text or after a failed read.
  bool next(CsvRecord& r) {
    int c;
    while ((c = peek()) == '\r' || c == '\n') takeLineEnd();
    if (c < 0) return false;
    r.line = line_;
    r.count = 0;
    r.error.clear();
    kept_ = 0;
    for (;;) {
      // The fields' strings are kept from row to row, so that a row allocates nothing.
      if (r.count < MaxFields && r.count == r.fields.size()) r.fields.emplace_back();
      std::string* field = r.count < MaxFields ? &r.fields[r.count] : &scratch_;
      field->clear();
      ++r.count;
      bool ok = peek() == '"' ? quoted(*field, r) : unquoted(*field, r);
      if (!ok) {
        skipRestOfLine();
        break;
      }
      c = peek();
      if (c == ',') {
        ++pos_;  // a field follows, empty when the record ends here
        continue;
      }
      if (c >= 0) takeLineEnd();
      break;
    }
    if (r.error.empty() && kept_ > MaxRecordBytes)
      r.error = "longer than " + std::to_string(MaxRecordBytes) + " bytes";
    return true;
  }

  int readError() const { return readError_; }

 private:
  // The next byte without taking it; -1 at the end of the text (or after a failed read).
  int peek() {
    if (pos_ == end_ && !fill()) return -1;
    return static_cast<unsigned char>(buf_[pos_]);
  }
  // Reads more of the text behind what is buffered; false when nothing more comes.
  bool fill() {
    if (eof_) return false;
    if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    for (;;) {
      long n = source_(buf_.data() + end_, buf_.size() - end_);
      if (n > 0) {
        end_ += static_cast<std::size_t>(n);
        return true;
      }
      if (n < 0) readError_ = errno ? errno : EIO;
      eof_ = true;
      return false;
    }
  }
  void keep(std::string& field, char c) {
    if (++kept_ <= MaxRecordBytes) field += c;
  }
  // Takes a line end: CRLF, LF or CR.
  void takeLineEnd() {
    if (peek() == '\r') {
      ++pos_;
      if (peek() == '\n') ++pos_;
    } else {
      ++pos_;
    }
    ++line_;
  }
  void skipRestOfLine() {
    int c;
    while ((c = peek()) >= 0 && c != '\r' && c != '\n') ++pos_;
    if (c >= 0) takeLineEnd();
  }

  // A field in quotes; the reader ends after the closing quote, on a comma, line end or the end.
  bool quoted(std::string& field, CsvRecord& r) {
    ++pos_;
    for (;;) {
      int c = peek();
      if (c < 0) {
        r.error = "a quoted field is not closed";
        return false;
      }
      if (c == '"') {
        ++pos_;
        if (peek() == '"') {
          keep(field, '"');
          ++pos_;
          continue;
        }
        break;
      }
      if (c == '\r' || c == '\n') {  // a line break inside the field is part of it
        keep(field, static_cast<char>(c));
        ++pos_;
        if (c == '\r' && peek() == '\n') {
          keep(field, '\n');
          ++pos_;
        }
        ++line_;
        continue;
      }
      keep(field, static_cast<char>(c));
      ++pos_;
    }
    int c = peek();
    if (c >= 0 && c != ',' && c != '\r' && c != '\n') {
      r.error = "text after the closing quote of field " + std::to_string(r.count);
      return false;
    }
    return true;
  }

  // A field without quotes: up to the next comma, line end or the end.
  bool unquoted(std::string& field, CsvRecord& r) {
    for (;;) {
      int c = peek();
      if (c < 0 || c == ',' || c == '\r' || c == '\n') return true;
      if (c == '"') {
        r.error =
            "a quote inside field " + std::to_string(r.count) + ", which does not start with one";
        return false;
      }
      keep(field, static_cast<char>(c));
      ++pos_;
    }
  }

  CardReader::Source source_;
  std::vector<char> buf_ = std::vector<char>(1 << 16);
  std::size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
  int readError_ = 0;
  int line_ = 1;
  std::size_t kept_ = 0;  // bytes of the record's fields read so far
  std::string scratch_;   // a field past MaxFields
};

// ---- Fields

std::string hex4(char32_t c) {
  static const char digits[] = "0123456789ABCDEF";
  std::string h = "U+";
  for (int shift = c > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4) h += digits[(c >> shift) & 0xF];
  return h;
}

// A text field: UTF-8 to CP437 without trailing blanks, at most `width` characters.
bool cardText(std::string_view utf8, std::string_view name, std::size_t width, std::string& out,
              std::string& reason) {
  out.clear();
  // Printable ASCII (most text) is itself in code page 437: taken at once.
  std::size_t ascii = 0;
  while (ascii < utf8.size() && static_cast<unsigned char>(utf8[ascii]) >= 0x20 &&
         static_cast<unsigned char>(utf8[ascii]) < 0x7F)
    ++ascii;
  out.assign(utf8.substr(0, ascii));
  std::string_view rest = utf8.substr(ascii);
  while (!rest.empty()) {
    auto d = cp437::decodeUtf8(rest);
    if (!d) {
      reason = std::string(name) + ": not valid UTF-8";
      return false;
    }
    if (d->c < 0x20 || d->c == 0x7F) {
      reason = std::string(name) + ": control character " + hex4(d->c);
      return false;
    }
    auto code = cp437::code(d->c);
    if (!code) {
      reason = std::string(name) + ": \"" + std::string(rest.substr(0, d->length)) + "\" (" +
               hex4(d->c) + ") is not in code page 437";
      return false;
    }
    out += static_cast<char>(*code);
    rest.remove_prefix(d->length);
  }
  out = clip(out);
  if (out.size() > width) {
    reason = std::string(name) + ": " + std::to_string(out.size()) + " characters, at most " +
             std::to_string(width);
    return false;
  }
  return true;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool allDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Digits as a number, or nullopt when there are too many for any field's range.
std::optional<std::int64_t> digitsValue(std::string_view s) {
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  if (s.size() > 12) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// "-99999 to 99999": a range of whole numbers, or of cents shown as dollars and cents.
std::string range(std::int64_t most, bool cents) {
  return cents ? formatCents(-most) + " to " + formatCents(most)
               : std::to_string(-most) + " to " + std::to_string(most);
}

bool cardYear(std::string_view raw, std::int64_t& year, std::string& reason) {
  std::string_view t = trimBlanks(raw);
  year = 0;
  if (t.empty()) return true;
  const bool negative = t.front() == '-';
  std::string_view digits = negative ? t.substr(1) : t;
  if (digits.empty() || !allDigits(digits)) {
    reason = "YEAR: \"" + std::string(raw) + "\" is not a whole number";
    return false;
  }
  auto v = digitsValue(digits);
  if (!v || *v > MaxYear) {
    reason = "YEAR: " + std::string(t) + " is out of range " + range(MaxYear, false);
    return false;
  }
  year = negative ? -*v : *v;
  return true;
}

bool cardAmount(std::string_view raw, std::string_view name, std::int64_t& cents,
                std::string& reason) {
  std::string_view t = trimBlanks(raw);
  cents = 0;
  if (t.empty()) return true;
  std::string_view s = t;
  const bool negative = s.front() == '-';
  if (negative) s.remove_prefix(1);
  if (!s.empty() && s.front() == '$') s.remove_prefix(1);
  std::size_t point = s.find('.');
  std::string_view whole = s.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? "" : s.substr(point + 1);
  if ((whole.empty() && fraction.empty()) || !allDigits(whole) || !allDigits(fraction)) {
    reason = std::string(name) + ": \"" + std::string(raw) + "\" is not an amount";
    return false;
  }
  if (fraction.size() > 2) {
    reason = std::string(name) + ": \"" + std::string(t) + "\" has more than two decimals";
    return false;
  }
  auto w = digitsValue(whole.empty() ? "0" : whole);
  std::int64_t f = 0;
  for (std::size_t i = 0; i < 2; ++i) f = f * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  if (!w || *w * 100 + f > MaxCents) {
    reason =
        std::string(name) + ": " + std::string(t) + " is out of range " + range(MaxCents, true);
    return false;
  }
  cents = negative ? -(*w * 100 + f) : *w * 100 + f;
  return true;
}

// A card's text as an export writes it: code 0 as a blank, the padding removed, as UTF-8.
std::string exportText(std::string_view cp437) {
  std::string s(cp437);
  for (char& c : s)
    if (c == '\0') c = ' ';
  return cp437::toUtf8(clip(s));
}

// Appends a card's text to a row as csvField(exportText(text)) would. Printable ASCII without
// anything to quote (most text) is itself in UTF-8 and in CSV: appended as it is, with no copy.
void appendText(std::string& row, std::string_view cp437) {
  std::string_view t = cp437;
  while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.remove_suffix(1);
  bool plain = t.empty() || t.front() != ' ';
  for (std::size_t i = 0; plain && i < t.size(); ++i) {
    const auto b = static_cast<unsigned char>(t[i]);
    plain = b >= 0x20 && b < 0x7F && b != ',' && b != '"';
  }
  if (plain)
    row.append(t);
  else
    row += csvField(exportText(cp437));
}

enum Column { LastName, FirstName, Company, Number, Year, Price, Value, ScanImage, Notes };

// Reads one checked row into a card; false with the reason when a field is bad.
bool cardOf(const std::vector<std::string>& fields, const std::array<int, 9>& at, CardRecord& car,
            std::string& reason) {
  auto field = [&](Column c) -> const std::string& {
    return fields[static_cast<std::size_t>(at[c])];
  };
  std::string text;
  struct TextColumn {
    Column column;
    std::size_t width;
    void (*set)(CardRecord&, const std::string&);
  };
  static const TextColumn texts[] = {
      {LastName, decltype(car.LASTNAME)::width,
       [](CardRecord& r, const std::string& s) { r.LASTNAME = s; }},
      {FirstName, decltype(car.FIRSTNAME)::width,
       [](CardRecord& r, const std::string& s) { r.FIRSTNAME = s; }},
      {Company, decltype(car.COMPANY)::width,
       [](CardRecord& r, const std::string& s) { r.COMPANY = s; }},
      {Number, decltype(car.NUMBER)::width,
       [](CardRecord& r, const std::string& s) { r.NUMBER = s; }},
      {ScanImage, decltype(car.SCANIMAGE)::width,
       [](CardRecord& r, const std::string& s) { r.SCANIMAGE = s; }},
      {Notes, decltype(car.NOTES)::width, [](CardRecord& r, const std::string& s) { r.NOTES = s; }},
  };
  for (const TextColumn& t : texts) {
    if (!cardText(field(t.column), CardColumns[t.column], t.width, text, reason)) return false;
    t.set(car, text);
  }
  std::int64_t year = 0, price = 0, value = 0;
  if (!cardYear(field(Year), year, reason) ||
      !cardAmount(field(Price), CardColumns[Price], price, reason) ||
      !cardAmount(field(Value), CardColumns[Value], value, reason))
    return false;
  car.YEAR = year;
  car.PRICE = price;
  car.VALUE = value;
  return true;
}

}  // namespace

std::string formatCents(std::int64_t cents) {
  std::uint64_t magnitude =
      cents < 0 ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
  std::string fraction = std::to_string(magnitude % 100);
  if (fraction.size() < 2) fraction.insert(0, "0");
  return (cents < 0 ? "-" : "") + std::to_string(magnitude / 100) + "." + fraction;
}

std::string csvField(std::string_view utf8) {
  bool quote = utf8.find_first_of(",\"\r\n") != std::string_view::npos ||
               (!utf8.empty() && (utf8.front() == ' ' || utf8.back() == ' '));
  if (!quote) return std::string(utf8);
  std::string out = "\"";
  for (char c : utf8) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + '"';
}

std::string csvHeader() {
  std::string row;
  for (std::size_t i = 0; i < CardColumns.size(); ++i)
    row += (i ? "," : "") + std::string(CardColumns[i]);
  return row + LineEnd;
}

void csvRow(const CardRecord& c, int line, const NoteSink& note, std::string& row) {
  const std::pair<Column, std::string_view> texts[] = {
      {LastName, c.LASTNAME.view()}, {FirstName, c.FIRSTNAME.view()}, {Company, c.COMPANY.view()},
      {Number, c.NUMBER.view()},     {ScanImage, c.SCANIMAGE.view()}, {Notes, c.NOTES.view()}};
  for (const auto& [column, text] : texts)
    if (text.find('\0') != std::string_view::npos)
      note({line, std::string(CardColumns[column]) +
                      " holds code 0, which the screens show as a blank: written as a blank"});
  const std::pair<Column, const Dec<9, 2>*> amounts[] = {{Price, &c.PRICE}, {Value, &c.VALUE}};
  for (const auto& [column, amount] : amounts)
    if (amount->scaled % 100 != 0)
      note({line,
            std::string(CardColumns[column]) + " holds a fraction of a cent: written without it"});
  row.clear();  // the columns in the order of CardColumns; numbers need no quotes
  for (std::string_view text :
       {c.LASTNAME.view(), c.FIRSTNAME.view(), c.COMPANY.view(), c.NUMBER.view()}) {
    appendText(row, text);
    row += ',';
  }
  row += std::to_string(c.YEAR.whole());
  row += ',';
  row += formatCents(c.PRICE.whole());
  row += ',';
  row += formatCents(c.VALUE.whole());
  row += ',';
  appendText(row, c.SCANIMAGE.view());
  row += ',';
  appendText(row, c.NOTES.view());
  row += LineEnd;
}

// ---- CardReader

struct CardReader::State {
  explicit State(Source source) : csv(std::move(source)) {}
  CsvReader csv;
  CsvRecord record;
  bool started = false;
  bool ended = false;
  std::size_t columns = 0;
  std::array<int, 9> at{};  // at[column] = the header's field index of that column

  // Reads the header; false with the reason (and `bad`) when it is not right.
  bool header(BadRow& bad) {
    csv.skipByteOrderMark();
    CsvRecord& r = record;
    if (!csv.next(r)) {
      bad = {1, "no header line"};
      return false;
    }
    at.fill(-1);
    std::string error = r.error;
    if (error.empty() && r.count > MaxFields)
      error = "header: " + std::to_string(r.count) + " columns, at most " +
              std::to_string(CardColumns.size());
    for (std::size_t i = 0; i < r.count && error.empty(); ++i) {
      std::string name = cp437::asciiUpper(trimBlanks(r.fields[i]));
      std::size_t c = 0;
      while (c < CardColumns.size() && CardColumns[c] != name) ++c;
      if (c == CardColumns.size())
        error = "header: unknown column \"" + r.fields[i] + "\"";
      else if (at[c] >= 0)
        error = "header: column " + name + " twice";
      else
        at[c] = static_cast<int>(i);
    }
    for (std::size_t c = 0; c < CardColumns.size() && error.empty(); ++c)
      if (at[c] < 0) error = "header: no column " + std::string(CardColumns[c]);
    if (!error.empty()) {
      bad = {r.line, error};
      return false;
    }
    columns = r.count;
    return true;
  }
};

CardReader::CardReader(Source source) : s_(std::make_unique<State>(std::move(source))) {}
CardReader::~CardReader() = default;

CardReader::Row CardReader::next(ImportRow& card, BadRow& bad) {
  State& s = *s_;
  if (s.ended) return Row::End;
  if (!s.started) {
    s.started = true;
    if (!s.header(bad)) {
      s.ended = true;
      return s.csv.readError() ? Row::ReadFailed : Row::Bad;
    }
  }
  CsvRecord& r = s.record;
  if (!s.csv.next(r)) {
    s.ended = true;
    return s.csv.readError() ? Row::ReadFailed : Row::End;
  }
  if (s.csv.readError()) {  // the record was cut short by the failed read
    s.ended = true;
    return Row::ReadFailed;
  }
  std::string reason = r.error;
  if (reason.empty() && r.count != s.columns)
    reason = std::to_string(r.count) + " fields, the header has " + std::to_string(s.columns);
  card.line = r.line;
  if (reason.empty() && cardOf(r.fields, s.at, card.card, reason)) return Row::Card;
  bad = {r.line, reason};
  return Row::Bad;
}

int CardReader::readError() const {
  return s_->csv.readError();
}

ImportPlan readCards(std::string_view csv) {
  ImportPlan plan;
  CardReader reader([&csv](char* buf, std::size_t n) -> long {
    n = std::min(n, csv.size());
    std::memcpy(buf, csv.data(), n);
    csv.remove_prefix(n);
    return static_cast<long>(n);
  });
  ImportRow card{};
  BadRow bad{};
  for (;;) {
    switch (reader.next(card, bad)) {
      case CardReader::Row::Card:
        plan.cards.push_back(card);
        continue;
      case CardReader::Row::Bad:
        plan.bad.push_back(bad);
        continue;
      case CardReader::Row::End:
      case CardReader::Row::ReadFailed:
        return plan;
    }
  }
}

}  // namespace qb
