// Cards in and out as CSV: the RFC 4180 reader and writer, the checks that turn a row into a card
// record, and the walks over the card file that export and import make.
#include "cli/transfer.h"

#include <cassert>

#include "services/base/cp437.h"
#include "services/base/format.h"

namespace qb {
namespace {

const char* const LineEnd = "\r\n";

// ---- Reading CSV

struct CsvRecord {
  int line = 0;  // the line the record starts on
  std::vector<std::string> fields;
  std::string error;  // why the record cannot be read; empty when it can
};

// Splits CSV text into records. Invariant: between calls pos_ is at the start of a record (or
// at the end of the text) and line_ is the number of the line it is on.
class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : s_(text) {}

  // The next record, empty lines skipped; false at the end of the text.
  bool next(CsvRecord& r) {
    while (pos_ < s_.size() && atLineEnd()) takeLineEnd();
    if (pos_ >= s_.size()) return false;
    r = CsvRecord{line_, {}, {}};
    for (;;) {
      std::string field;
      bool ok = pos_ < s_.size() && s_[pos_] == '"' ? quoted(field, r) : unquoted(field, r);
      if (!ok) {
        skipRestOfLine();
        break;
      }
      r.fields.push_back(std::move(field));
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;  // a field follows, empty when the record ends here
        continue;
      }
      if (pos_ < s_.size()) takeLineEnd();
      break;
    }
    assert(pos_ == s_.size() || s_[pos_ - 1] == '\n' || s_[pos_ - 1] == '\r');
    return true;
  }

 private:
  bool atLineEnd() const { return s_[pos_] == '\r' || s_[pos_] == '\n'; }
  // Takes a line end at pos_: CRLF, LF or CR.
  void takeLineEnd() {
    if (s_[pos_] == '\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
  }
  void skipRestOfLine() {
    while (pos_ < s_.size() && !atLineEnd()) ++pos_;
    if (pos_ < s_.size()) takeLineEnd();
  }

  // A field in quotes; pos_ ends after the closing quote, on a comma, line end or the end.
  bool quoted(std::string& field, CsvRecord& r) {
    ++pos_;
    for (;;) {
      if (pos_ >= s_.size()) {
        r.error = "a quoted field is not closed";
        return false;
      }
      char c = s_[pos_];
      if (c == '"') {
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '"') {
          field += '"';
          pos_ += 2;
          continue;
        }
        ++pos_;
        break;
      }
      if (atLineEnd()) {  // a line break inside the field is part of it
        std::size_t from = pos_;
        takeLineEnd();
        field.append(s_.substr(from, pos_ - from));
        continue;
      }
      field += c;
      ++pos_;
    }
    if (pos_ < s_.size() && s_[pos_] != ',' && !atLineEnd()) {
      r.error = "text after the closing quote of field " + std::to_string(r.fields.size() + 1);
      return false;
    }
    return true;
  }

  // A field without quotes: up to the next comma, line end or the end.
  bool unquoted(std::string& field, CsvRecord& r) {
    std::size_t from = pos_;
    while (pos_ < s_.size() && s_[pos_] != ',' && !atLineEnd()) {
      if (s_[pos_] == '"') {
        r.error = "a quote inside field " + std::to_string(r.fields.size() + 1) +
                  ", which does not start with one";
        return false;
      }
      ++pos_;
    }
    field.assign(s_.substr(from, pos_ - from));
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  int line_ = 1;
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
  std::string_view rest = utf8;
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

bool cardYear(std::string_view raw, std::int64_t& year, std::string& reason) {
  std::string_view t = trimBlanks(raw);
  year = 0;
  if (t.empty()) return true;
  std::string_view digits = t.front() == '-' ? t.substr(1) : t;
  if (digits.empty() || !allDigits(digits)) {
    reason = "YEAR: \"" + std::string(raw) + "\" is not a whole number";
    return false;
  }
  auto v = digitsValue(digits);
  if (t.front() == '-' || !v || *v > MaxYear) {
    reason = "YEAR: " + std::string(t) + " is out of range 0-" + std::to_string(MaxYear);
    return false;
  }
  year = *v;
  return true;
}

bool cardAmount(std::string_view raw, std::string_view name, std::int64_t& cents,
                std::string& reason) {
  std::string_view t = trimBlanks(raw);
  cents = 0;
  if (t.empty()) return true;
  std::string_view s = t;
  bool negative = !s.empty() && s.front() == '-';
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
  if (negative || !w || *w * 100 + f > MaxCents) {
    reason = std::string(name) + ": " + std::string(t) + " is out of range 0.00-" +
             formatCents(MaxCents);
    return false;
  }
  cents = *w * 100 + f;
  return true;
}

// A card's text as an export writes it: code 0 as a blank, the padding removed, as UTF-8.
std::string exportText(std::string_view cp437) {
  std::string s(cp437);
  for (char& c : s)
    if (c == '\0') c = ' ';
  return cp437::toUtf8(clip(s));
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

bool openCardFile(DataFiles& data, Errors& errors, bool create) {
  data.CARDS.open();
  if (errors.code() == err::KeyMustBeRebuilt)
    data.CARDS.build();
  else if (errors.code() == err::FileNotFound && create)
    data.CARDS.create();
  return errors.code() == err::None;
}

std::optional<std::int64_t> exportCards(DataFiles& data, Errors& errors, std::string& csv) {
  csv.clear();
  for (std::size_t i = 0; i < CardColumns.size(); ++i)
    csv += (i ? "," : "") + std::string(CardColumns[i]);
  csv += LineEnd;
  const CardRecord& c = data.CAR;
  std::int64_t n = 0;
  data.CARDS.set();
  for (;;) {
    data.CARDS.next();
    if (errors.code() == err::RecordNotAvailable) break;
    if (errors.code() != err::None) return std::nullopt;
    const std::string fields[] = {
        exportText(c.LASTNAME.view()), exportText(c.FIRSTNAME.view()), exportText(c.COMPANY.view()),
        exportText(c.NUMBER.view()),   std::to_string(c.YEAR.whole()), formatCents(c.PRICE.whole()),
        formatCents(c.VALUE.whole()),  exportText(c.SCANIMAGE.view()), exportText(c.NOTES.view())};
    for (std::size_t i = 0; i < std::size(fields); ++i) csv += (i ? "," : "") + csvField(fields[i]);
    csv += LineEnd;
    ++n;
  }
  errors.clear();
  return n;
}

ImportPlan readCards(std::string_view csv) {
  ImportPlan plan;
  if (csv.substr(0, 3) == "\xEF\xBB\xBF") csv.remove_prefix(3);
  CsvReader reader(csv);
  CsvRecord r;
  if (!reader.next(r)) {
    plan.bad.push_back({1, "no header line"});
    return plan;
  }
  // at[column] = the header's field index of that column.
  std::array<int, 9> at;
  at.fill(-1);
  std::string headerError = r.error;
  for (std::size_t i = 0; i < r.fields.size() && headerError.empty(); ++i) {
    std::string name = cp437::asciiUpper(trimBlanks(r.fields[i]));
    std::size_t c = 0;
    while (c < CardColumns.size() && CardColumns[c] != name) ++c;
    if (c == CardColumns.size())
      headerError = "header: unknown column \"" + r.fields[i] + "\"";
    else if (at[c] >= 0)
      headerError = "header: column " + name + " twice";
    else
      at[c] = static_cast<int>(i);
  }
  for (std::size_t c = 0; c < CardColumns.size() && headerError.empty(); ++c)
    if (at[c] < 0) headerError = "header: no column " + std::string(CardColumns[c]);
  if (!headerError.empty()) {
    plan.bad.push_back({r.line, headerError});
    return plan;
  }
  const std::size_t columns = r.fields.size();
  while (reader.next(r)) {
    std::string reason = r.error;
    CardRecord card;
    if (reason.empty() && r.fields.size() != columns)
      reason =
          std::to_string(r.fields.size()) + " fields, the header has " + std::to_string(columns);
    if (reason.empty()) cardOf(r.fields, at, card, reason);
    if (reason.empty())
      plan.cards.push_back({r.line, card});
    else
      plan.bad.push_back({r.line, reason});
  }
  return plan;
}

bool addCards(DataFiles& data, Errors& errors, const std::vector<ImportRow>& cards) {
  KeyedFile& file = data.CARDS;
  file.begin();
  if (errors.code() != err::None) return false;
  for (const ImportRow& row : cards) {
    data.CAR = row.card;
    file.add();
    if (errors.code() != err::None) {
      // A failed add has undone the batch already; rollback makes sure of it and clears the
      // error, which the caller is to see.
      const int code = errors.code();
      const std::string text(errors.text());
      file.rollback();
      errors.set(code, text);
      return false;
    }
  }
  file.commit();
  return errors.code() == err::None;
}

}  // namespace qb
