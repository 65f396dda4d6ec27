// The table of the keyed file service's statements, made when a file opens and each prepared at
// its first use.
#include "services/storage/statements.h"

#include <utility>

#include "services/storage/layout.h"

namespace qb::storage {

void Statements::define(sqlite3* db, const Layout& layout) {
  const FileDef& def = layout.def;
  std::string cols;
  for (const FieldDef& fd : def.fields) cols += quoted(fd.name) + ", ";
  const std::string fieldCols = cols;  // each followed by ", "
  if (def.memoName) cols += quoted(def.memoName) + ", ";
  const std::string& k = layout.keyColumn;
  const std::string from = " FROM " + layout.table;
  std::string values = "?1";
  std::string sets;
  int param = 2;
  for (const FieldDef& fd : def.fields) {
    values += ", ?" + std::to_string(param);
    sets += quoted(fd.name) + " = ?" + std::to_string(param++) + ", ";
  }
  if (def.memoName) {
    values += ", ?" + std::to_string(param);
    sets += quoted(def.memoName) + " = ?" + std::to_string(param++) + ", ";
  }
  values += ", ?" + std::to_string(param);
  sets += k + " = ?" + std::to_string(param);

  // The cursor's statements. Entries are in the order (key, record number). A step from a point
  // is one compound statement of two searches of the key's index, merged in that order: "same
  // key, higher record number" and "higher key" (a row-value comparison (key, RECNO) > (?, ?)
  // would search on the key only and then walk through all its ties); its OFFSET makes a skip of
  // n one statement that walks n index entries. The "key >= x''" bound keeps a non-blob key out
  // of every direction alike. The *Row statements read the whole record as Read does, so that
  // a step that reads needs no second statement; from a point they find the entry in the index
  // alone and then the one record by its number (merging whole rows would read two records).
  const std::string entry = "SELECT RECNO, " + k + from;
  const std::string row = "SELECT " + cols + k + ", RECNO" + from;
  const std::string fieldRow = "SELECT " + fieldCols + k + ", RECNO" + from;
  const std::string forward = entry + " WHERE " + k + " = ?1 AND RECNO > ?2 UNION ALL " + entry +
                              " WHERE " + k + " > ?1 ORDER BY 2, 1 LIMIT 1";
  const std::string backward = entry + " WHERE " + k + " = ?1 AND RECNO < ?2 UNION ALL " + entry +
                               " WHERE " + k + " < ?1 AND " + k +
                               " >= x'' ORDER BY 2 DESC, 1 DESC LIMIT 1";
  // eof and bof from a point ask only whether a row exists: the same two searches without the
  // merge (no ORDER BY: the first part runs first, and the first row either finds ends both) or
  // the entry's columns.
  const std::string exists = "SELECT 1" + from + " WHERE " + k;
  const std::string follows = exists + " = ?1 AND RECNO > ?2 UNION ALL " + exists + " > ?1 LIMIT 1";
  const std::string precedes =
      exists + " = ?1 AND RECNO < ?2 UNION ALL " + exists + " < ?1 AND " + k + " >= x'' LIMIT 1";
  auto recordOf = [&](const std::string& found) {
    return row + " WHERE (RECNO, " + k + ") = (" + found + ")";
  };
  // A scan steps a plain search of the index in each of its two parts (a compound statement
  // would merge their rows at every step): the point's key, then the keys beyond. Going back,
  // SQLite checks the range's lower end at every row; without the x'' bound it would check for
  // the NULLs, which sort first, instead, so the bound costs no step anything.
  const std::string ties = " WHERE " + k + " = ?1 AND RECNO > ?2 ORDER BY RECNO";
  const std::string backTies = " WHERE " + k + " = ?1 AND RECNO < ?2 ORDER BY RECNO DESC";
  const std::string beyond = " WHERE " + k + " > ?1 ORDER BY " + k + ", RECNO";
  const std::string backBeyond =
      " WHERE " + k + " < ?1 AND " + k + " >= x'' ORDER BY " + k + " DESC, RECNO DESC";
  const std::string ascending = " WHERE " + k + " >= x'' ORDER BY " + k + ", RECNO LIMIT 1";
  const std::string descending =
      " WHERE " + k + " >= x'' ORDER BY " + k + " DESC, RECNO DESC LIMIT 1";
  // The insert rolls the whole transaction back on a conflict instead of the statement alone: a
  // failed add undoes its batch anyway, and so SQLite keeps no statement journal for it (a copy
  // of every page each insert touches, which cost a long import half its time).
  // Every statement, in the order of Sql.
  const std::pair<Sql, std::string> table[] = {
      {Sql::Begin, "BEGIN IMMEDIATE"},
      {Sql::Commit, "COMMIT"},
      {Sql::Rollback, "ROLLBACK"},
      {Sql::First, entry + ascending + " OFFSET ?1"},
      {Sql::Last, entry + descending + " OFFSET ?1"},
      {Sql::ForwardEntry, forward + " OFFSET ?3"},
      {Sql::BackwardEntry, backward + " OFFSET ?3"},
      {Sql::FirstRow, row + ascending},
      {Sql::LastRow, row + descending},
      {Sql::ForwardRow, recordOf(forward)},
      {Sql::BackwardRow, recordOf(backward)},
      // A point between entries (key value, record number 0) has nothing of its key before it:
      // the entry after it is the first of a key not below the value, one search that reads the
      // record it finds. A blob bound keeps a non-blob key out as x'' does.
      {Sql::AtKeyRow, row + " WHERE " + k + " >= ?1 ORDER BY " + k + ", RECNO LIMIT 1"},
      {Sql::Follows, follows},
      {Sql::Precedes, precedes},
      {Sql::ScanTies, row + ties},
      {Sql::Scan, row + beyond},
      {Sql::BackScanTies, row + backTies},
      {Sql::BackScan, row + backBeyond},
      {Sql::EntryScanTies, entry + ties},
      {Sql::EntryScan, entry + beyond},
      {Sql::EntryBackScanTies, entry + backTies},
      {Sql::EntryBackScan, entry + backBeyond},
      {Sql::FieldScanTies, fieldRow + ties},
      {Sql::FieldScan, fieldRow + beyond},
      {Sql::Records, row + " ORDER BY RECNO"},
      {Sql::FieldsByKey, "SELECT " + fieldCols + "RECNO" + from + " WHERE " + k +
                             " >= x'' ORDER BY " + k + ", RECNO"},
      {Sql::ByKey, row + " WHERE " + k + " = ?1 ORDER BY RECNO LIMIT 1"},
      {Sql::Read, row + " WHERE RECNO = ?1"},
      {Sql::Insert, "INSERT OR ROLLBACK INTO " + layout.table + " (RECNO, " + cols + k +
                        ") VALUES (" + values + ")"},
      {Sql::Update, "UPDATE " + layout.table + " SET " + sets + " WHERE RECNO = ?1"},
      {Sql::Erase, "DELETE" + from + " WHERE RECNO = ?1"},
      {Sql::FreeLowest, "SELECT RECNO FROM QB_FREE WHERE RECNO > 0 ORDER BY RECNO LIMIT 1"},
      {Sql::FreeDrop, "DELETE FROM QB_FREE WHERE RECNO = ?1"},
      {Sql::Used, "SELECT 1" + from + " WHERE RECNO = ?1"},
      {Sql::MaxRecno, "SELECT max(RECNO)" + from},
  };
  static_assert(sizeof table / sizeof table[0] == static_cast<std::size_t>(Sql::Count));
  finalize();
  for (std::size_t i = 0; i < sql_.size(); ++i) {
    assert(table[i].first == static_cast<Sql>(i));
    sql_[i] = table[i].second;
  }
  db_ = db;
}

void Statements::finalize() {
  for (Stmt& s : stmts_) s.finalize();
  db_ = nullptr;
}

const Stmt& Statements::operator[](Sql s) const {
  const auto i = static_cast<std::size_t>(s);
  assert(i < stmts_.size());
  Stmt& st = stmts_[i];
  // A failed prepare leaves no statement and its reason, with which this use fails (Run,
  // Binds); the next use tries again.
  if (!st.get() && db_) st.prepare(db_, sql_[i]);
  return st;
}

}  // namespace qb::storage
