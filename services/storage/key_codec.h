// The key codec and a record's columns: key values as bytes whose order is the key's order, and
// the record's fields read from and bound to SQLite statements. Private to the keyed file
// service.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/base/values.h"
#include "services/storage/keyed_file.h"
#include "services/storage/statements.h"

namespace qb::storage {

// One field's value as a read gives it: a string at its full width, or a scaled decimal.
struct FieldValue {
  std::string text;
  std::int64_t scaled = 0;
};

// One key component: a string's bytes at full width with a-z counted as A-Z and nothing else
// folded; a decimal as its scaled value in 8 big-endian bytes with the sign bit flipped, so that
// byte order is numeric order.
void appendKeyPart(std::string& key, Var::Kind kind, std::string_view text, std::int64_t scaled);
// The key value of a record from its fields' values (indexed as def.fields; only the key's are
// read).
std::string keyOf(const FileDef& def, const std::vector<FieldValue>& values);
// The key value of the record buffer.
std::string bufferKey(const FileDef& def, const std::vector<Var>& fields);

// A blob column's bytes (empty for NULL), valid until the statement moves on.
inline std::string_view columnBlob(sqlite3_stmt* s, int col) {
  auto* p = static_cast<const char*>(sqlite3_column_blob(s, col));
  return {p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, col))};
}
// A string column as CP437 bytes: TEXT is UTF-8 and converted (ASCII is the same in both, so it
// is taken as it is), a BLOB is raw CP437 bytes, NULL is empty. `converted` holds the bytes when
// a conversion was needed; the view is valid until the statement moves on.
std::string_view columnBytes(sqlite3_stmt* s, int col, std::string& converted);
// Reads a decimal column as value * 10^places: an INTEGER is in units, a REAL or numeric TEXT
// is rounded, anything else is zero; the result is kept within the field's digits.
std::int64_t columnDecimal(sqlite3_stmt* s, int col, int digits, int places);
// A field's value from its column.
FieldValue columnField(sqlite3_stmt* s, int col, const FieldDef& f);

// Binds the buffer's fields, memo and `key` from parameter `from` on: strings as UTF-8 without
// trailing blanks, decimals as an integer when whole in units, else as a real.
void bindRecord(Binds& r, int from, const FileDef& def, const std::vector<Var>& fields,
                const Var& memo, const std::string& key);

}  // namespace qb::storage
