// A keyed file's layout on disk, derived from its declaration: the table of records with a key
// column, the key's index, the triggers that keep the record count and the free list, and the
// key's signature. Private to the keyed file service.
#pragma once

#include <string>
#include <string_view>

#include "services/storage/keyed_file.h"

namespace qb::storage {

inline constexpr int ApplicationId = 0x51424153;  // "QBAS" in the database header
// user_version of the files this code writes. 2: the key's index holds the fields where the
// declaration asks for it (version 1 indexed the key alone; such a file is read as it is and its
// index remade when it is opened for writing).
inline constexpr int FormatVersion = 2;

// A name quoted for SQL: "NAME", with any '"' doubled.
std::string quoted(std::string_view name);

struct Layout {
  explicit Layout(const FileDef& def);

  // The column of the key in a whole record's row (fields, memo, key, RECNO); RECNO follows it.
  int rowKeyColumn() const { return static_cast<int>(def.fields.size()) + (def.memoName ? 1 : 0); }

  const FileDef& def;
  // Quoted names.
  std::string table, keyColumn, indexName, addedName, deletedName;
  // The schema as this code makes it: the record table, the key's index, the triggers that keep
  // the count and the free list, and the service's own two tables. A file whose stored text of
  // any of them differs was altered by another tool.
  std::string createTable, createIndex, createAdded, createDeleted;
  // The key's index as version 1 made it: the key alone.
  std::string createFirstIndex;
  static constexpr const char* createMeta =
      "CREATE TABLE QB_META (NAME TEXT PRIMARY KEY, \"VALUE\")";
  static constexpr const char* createFree = "CREATE TABLE QB_FREE (RECNO INTEGER PRIMARY KEY)";
  // Names the key's components and their encoding; a file whose stored signature differs was
  // keyed by another definition and must be rebuilt.
  std::string signature;
};

}  // namespace qb::storage
