// The key codec and a record's columns in SQLite.
#include "services/storage/key_codec.h"

#include <cmath>

#include "services/base/cp437.h"

namespace qb::storage {

namespace {

std::string_view clipped(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Reads a string column cut or blank padded to `width`.
std::string columnText(sqlite3_stmt* s, int col, int width) {
  std::string converted;
  std::string text(columnBytes(s, col, converted));
  text.resize(static_cast<std::size_t>(width), ' ');
  return text;
}

}  // namespace

void appendKeyPart(std::string& key, Var::Kind kind, std::string_view text, std::int64_t scaled) {
  if (kind == Var::Kind::String) {
    for (char c : text) key += cp437::asciiUpper(c);
  } else {
    auto u = static_cast<std::uint64_t>(scaled) ^ (std::uint64_t{1} << 63);
    for (int shift = 56; shift >= 0; shift -= 8) key += static_cast<char>((u >> shift) & 0xFF);
  }
}

std::string keyOf(const FileDef& def, const std::vector<FieldValue>& values) {
  std::string key;
  for (int k : def.keyFields) {
    auto i = static_cast<std::size_t>(k);
    appendKeyPart(key, def.fields[i].kind, values[i].text, values[i].scaled);
  }
  return key;
}

std::string bufferKey(const FileDef& def, const std::vector<Var>& fields) {
  std::string key;
  for (int k : def.keyFields) {
    const Var& v = fields[static_cast<std::size_t>(k)];
    if (v.kind == Var::Kind::String)
      appendKeyPart(key, v.kind, v.str(), 0);
    else
      appendKeyPart(key, v.kind, {}, *v.scaled);
  }
  return key;
}

// Each column is looked at once (sqlite3_column_value) and read through its value: the column
// functions take the connection's lock and check for a failed allocation at every call, the
// value's own functions do not, and a connection of the file service is used by one thread.
std::string_view columnBytes(sqlite3_stmt* s, int col, std::string& converted) {
  sqlite3_value* v = sqlite3_column_value(s, col);
  const int type = sqlite3_value_type(v);
  if (type == SQLITE_BLOB) {
    auto* p = static_cast<const char*>(sqlite3_value_blob(v));
    return {p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v))};
  }
  if (type == SQLITE_NULL) return {};
  auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  std::string_view utf8(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
  if (cp437::isAscii(utf8)) return utf8;
  converted = cp437::fromUtf8(utf8);
  return converted;
}

std::int64_t columnDecimal(sqlite3_stmt* s, int col, int digits, int places) {
  const std::int64_t limit = decimalLimit(digits);
  const std::int64_t unit = pow10(places);
  sqlite3_value* v = sqlite3_column_value(s, col);
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: {
      std::int64_t i = sqlite3_value_int64(v);
      std::int64_t r = 0;
      if (__builtin_mul_overflow(i, unit, &r)) r = i < 0 ? -limit : limit;
      return r < -limit ? -limit : (r > limit ? limit : r);
    }
    case SQLITE_FLOAT:
    case SQLITE_TEXT: {
      double d = sqlite3_value_double(v) * static_cast<double>(unit);
      if (std::isnan(d)) return 0;
      const auto lim = static_cast<double>(limit);
      if (d >= lim) return limit;
      if (d <= -lim) return -limit;
      return std::llround(d);
    }
    default:
      return 0;
  }
}

FieldValue columnField(sqlite3_stmt* s, int col, const FieldDef& f) {
  FieldValue v;
  if (f.kind == Var::Kind::String)
    v.text = columnText(s, col, f.size);
  else
    v.scaled = columnDecimal(s, col, f.size, f.places);
  return v;
}

namespace {

// A string field's text bound as UTF-8 without its trailing blanks. Printable ASCII is the same
// bytes in both (the control codes are not: they have glyphs), so most text needs no conversion.
void bindText(Binds& r, int i, std::string_view cp437Text) {
  const std::string_view t = clipped(cp437Text);
  for (char c : t)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
      r.text(i, cp437::toUtf8(t));
      return;
    }
  r.text(i, t);
}

}  // namespace

void bindRecord(Binds& r, int from, const FileDef& def, const std::vector<Var>& fields,
                const Var& memo, const std::string& key) {
  int i = from;
  for (const Var& v : fields) {
    if (v.kind == Var::Kind::String) {
      bindText(r, i++, v.str());
    } else {
      const std::int64_t unit = pow10(v.places);
      if (*v.scaled % unit == 0)
        r.integer(i++, *v.scaled / unit);
      else
        r.real(i++, static_cast<double>(*v.scaled) / static_cast<double>(unit));
    }
  }
  if (def.memoName) bindText(r, i++, memo.str());
  r.blob(i, key);
}

}  // namespace qb::storage
