// A keyed file's layout from its declaration: names, schema text and the key's signature.
#include "services/storage/layout.h"

namespace qb::storage {

// Doubles each quote inside the name and wraps the result in quotes, so A"B becomes "A""B" and a
// name with spaces or an SQL keyword still works as an identifier.
std::string quoted(std::string_view name) {
  std::string q = "\"";
  for (char c : name) {
    q += c;
    if (c == '"') q += '"';
  }
  return q + '"';
}

Layout::Layout(const FileDef& d) : def(d) {
  table = quoted(def.label);
  keyColumn = quoted(def.keyName);
  indexName = quoted(std::string(def.label) + "_" + def.keyName);
  addedName = quoted(std::string(def.label) + "_ADDED");
  deletedName = quoted(std::string(def.label) + "_DELETED");

  // An INTEGER PRIMARY KEY is SQLite's rowid, which ends every index entry, so even an index on
  // the key alone keeps equal keys in record-number order.
  createTable = "CREATE TABLE " + table + " (\"RECNO\" INTEGER PRIMARY KEY";
  for (const FieldDef& fd : def.fields)
    createTable += ", " + quoted(fd.name) + (fd.kind == Var::Kind::String ? " TEXT" : " NUMERIC");
  if (def.memoName) createTable += ", " + quoted(def.memoName) + " TEXT";
  // As a BLOB the key is compared byte by byte, with no collation, so its encoding alone decides
  // the order.
  createTable += ", " + keyColumn + " BLOB)";
  createFirstIndex = "CREATE INDEX " + indexName + " ON " + table + " (" + keyColumn + ")";
  createIndex = createFirstIndex;
  if (def.indexHoldsFields) {
    // Entries stay in the order (key, record number); the fields follow as the entry's payload.
    createIndex = "CREATE INDEX " + indexName + " ON " + table + " (" + keyColumn + ", \"RECNO\"";
    for (const FieldDef& fd : def.fields) createIndex += ", " + quoted(fd.name);
    createIndex += ")";
  }
  // The triggers run inside the writing statement's transaction, so count and free list are kept
  // or undone with the record.
  createAdded = "CREATE TRIGGER " + addedName + " AFTER INSERT ON " + table +
                " BEGIN UPDATE QB_META SET \"VALUE\" = \"VALUE\" + 1 WHERE NAME = 'records'; "
                "DELETE FROM QB_FREE WHERE RECNO = NEW.RECNO; END";
  createDeleted = "CREATE TRIGGER " + deletedName + " AFTER DELETE ON " + table +
                  " BEGIN UPDATE QB_META SET \"VALUE\" = \"VALUE\" - 1 WHERE NAME = 'records'; "
                  "INSERT OR IGNORE INTO QB_FREE (RECNO) VALUES (OLD.RECNO); END";

  // For example, NAME_KEY on a 20-character string LASTNAME gives "NAME_KEY(LASTNAME:S20.0)" plus
  // the tail; another field order, kind or size gives a different signature.
  signature = std::string(def.keyName) + "(";
  for (std::size_t i = 0; i < def.keyFields.size(); ++i) {
    const FieldDef& fd = def.fields[static_cast<std::size_t>(def.keyFields[i])];
    if (i) signature += ",";
    signature += std::string(fd.name) + (fd.kind == Var::Kind::String ? ":S" : ":D") +
                 std::to_string(fd.size) + "." + std::to_string(fd.places);
  }
  signature += ") fold a-z, decimals 64-bit big-endian, version 1";
}

}  // namespace qb::storage
