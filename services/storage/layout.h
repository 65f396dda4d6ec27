// A keyed file's layout on disk, derived from its declaration: the table of records with a key
// column, the key's index, the triggers that keep the record count and the free list, and the
// key's signature. Private to the keyed file service.
#pragma once

#include <string>
#include <string_view>

#include "services/storage/keyed_file.h"

namespace qb::storage {

inline constexpr int ApplicationId = 0x51424153;  // "QBAS" in the database header
inline constexpr int FormatVersion = 1;           // user_version of the files this code writes

// A name quoted for SQL: "NAME", with any '"' doubled.
std::string quoted(std::string_view name);

struct Layout {
  explicit Layout(const FileDef& def);

  // The column of the key in a whole record's row (fields, memo, key, RECNO); RECNO follows it.
  int rowKeyColumn() const { return static_cast<int>(def.fields.size()) + (def.memoName ? 1 : 0); }

  const FileDef& def;
  // Quoted names.
  std::string table, keyColumn, indexName, addedName, deletedName;
  // The schema as this code makes it; an index or trigger whose stored text differs is rebuilt.
  std::string createTable, createIndex, createAdded, createDeleted;
  // Names the key's components and their encoding; a file whose stored signature differs was
  // keyed by another definition and must be rebuilt.
  std::string signature;
};

}  // namespace qb::storage
