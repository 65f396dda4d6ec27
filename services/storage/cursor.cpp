// The keyed file's cursor: steps, skips and the tests eof and bof over the key's index, the
// forward scan that runs of next() read through, the reads of one record, and the pass over all
// records in record-number order.
#include <sqlite3.h>

#include <cassert>
#include <cstdint>
#include <string>
#include <utility>

#include "services/storage/keyed_file_impl.h"

namespace qb {

using storage::Binds;
using storage::columnBlob;
using storage::columnBytes;
using storage::columnDecimal;
using storage::Run;
using storage::TextNotAvailable;
using storage::TextRecordNotFound;
using storage::Where;

// ---- Records

// Reads a whole record from a row of Read or a *Row statement (fields, memo, key, RECNO) into
// the buffer and makes it the current record.
void KeyedFile::Impl::takeRow(sqlite3_stmt* s) {
  int col = takeFields(s);
  std::string converted;
  if (def.memoName) memo.setStr(columnBytes(s, col++, converted));
  assert(col == layout.rowKeyColumn());
  currentKey.assign(columnBlob(s, col));
  current = sqlite3_column_int64(s, col + 1);
}

// Reads the fields from the first columns of a row into the buffer; returns the next column.
int KeyedFile::Impl::takeFields(sqlite3_stmt* s) {
  int col = 0;
  std::string converted;
  for (std::size_t i = 0; i < fields.size(); ++i, ++col) {
    const FieldDef& fd = def.fields[i];
    if (fd.kind == Var::Kind::String)
      fields[i].setStr(columnBytes(s, col, converted));  // cut or blank padded to its width
    else
      *fields[i].scaled = columnDecimal(s, col, fd.size, fd.places);
  }
  return col;
}

// Reads record `recno` into the buffer and makes it the current record. SQLITE_ROW when read.
int KeyedFile::Impl::readRecord(std::int64_t recno) {
  Run r(stmt(Sql::Read));
  r.integer(1, recno);
  int rc = r.step();
  if (rc == SQLITE_ROW) takeRow(r.get());
  return rc;
}

// ---- The cursor

// Steps an entry statement: First and Last take (offset), the others (key, recno, offset).
int KeyedFile::Impl::entry(const Stmt& s, Entry& e, const Entry* from, std::int64_t offset) {
  Run r(s);
  if (from) {
    r.blob(1, from->key).integer(2, from->recno).integer(3, offset);
  } else {
    r.integer(1, offset);
  }
  int rc = r.step();
  if (rc == SQLITE_ROW) {
    e.recno = sqlite3_column_int64(r.get(), 0);
    e.key.assign(columnBlob(r.get(), 1));
  }
  return rc;
}

int KeyedFile::Impl::after(const Cursor& c, Entry& e, std::int64_t offset) {
  switch (c.where) {
    case Where::Start:
    case Where::BeforeFirst:
      return entry(stmt(Sql::First), e, nullptr, offset);
    case Where::Point:
      return entry(stmt(Sql::ForwardEntry), e, &c.point, offset);
    case Where::AfterLast:
      break;
  }
  return SQLITE_DONE;
}

int KeyedFile::Impl::before(const Cursor& c, Entry& e, std::int64_t offset) {
  switch (c.where) {
    case Where::Start:
    case Where::AfterLast:
      return entry(stmt(Sql::Last), e, nullptr, offset);
    case Where::Point:
      return entry(stmt(Sql::BackwardEntry), e, &c.point, offset);
    case Where::BeforeFirst:
      break;
  }
  return SQLITE_DONE;
}

// Reads the record of the entry after (forward) or before the cursor, with one statement, and
// puts the cursor on it.
int KeyedFile::Impl::step(bool forward) {
  const Where where = cursor.where;
  // From a point between entries (setAtKey) the scan would read two records to start, the one
  // found and the one after it: a single step reads one.
  if (where == Where::Point && cursor.point.recno != 0) {
    int rc = followScan(forward);
    if (rc == SQLITE_OK) rc = scanRow(forward);
    if (rc != SQLITE_ROW) return rc;
    takeRow(scanStmt(forward).get());
    cursor.point.key = currentKey;
    cursor.point.recno = current;
    scan(forward).at = cursor.point;
    return SQLITE_ROW;
  }
  // From a point between entries forward (setAtKey), the first entry of a key not below its
  // value; back, the point's record number 0 leaves nothing of its key before it.
  const bool atKey = forward && where == Where::Point && cursor.point.recno == 0;
  const Stmt* s = nullptr;
  if (atKey)
    s = &stmt(Sql::AtKeyRow);
  else if (where == Where::Point)
    s = forward ? &stmt(Sql::ForwardRow) : &stmt(Sql::BackwardRow);
  else if (forward ? where != Where::AfterLast : where != Where::BeforeFirst)
    s = forward ? &stmt(Sql::FirstRow) : &stmt(Sql::LastRow);
  if (!s) return SQLITE_DONE;
  Run r(*s);
  if (atKey)
    r.blob(1, cursor.point.key);
  else if (where == Where::Point)
    r.blob(1, cursor.point.key).integer(2, cursor.point.recno);
  int rc = r.step();
  if (rc == SQLITE_ROW) {
    takeRow(r.get());
    cursor.where = Where::Point;
    cursor.point.key = currentKey;
    cursor.point.recno = current;
  }
  return rc;
}

// As next(), through a scan of the fields alone where the cursor stands on an entry (a page of
// a list goes on from the entry before it); from the start or between entries one step reads
// the record. The memo read with it, if any, is dropped with the current record.
void KeyedFile::Impl::nextFields() {
  errors.clear();
  if (!ready()) return;
  int rc;
  if (cursor.where == Where::Point && cursor.point.recno != 0) {
    rc = followScan(true, ScanOf::Fields);
    if (rc == SQLITE_OK) rc = scanRow(true, ScanOf::Fields);
    if (rc == SQLITE_ROW) {
      sqlite3_stmt* st = scanStmt(true, ScanOf::Fields).get();
      const int col = takeFields(st);
      cursor.point.key.assign(columnBlob(st, col));
      cursor.point.recno = sqlite3_column_int64(st, col + 1);
      scan(true, ScanOf::Fields).at = cursor.point;
    }
  } else {
    rc = step(true);
  }
  if (rc == SQLITE_ROW) {
    if (!memo.none()) memo.clear();
    current = 0;
    currentKey.clear();
  } else if (rc == SQLITE_DONE) {
    cursor = Cursor{Where::AfterLast, {}};
    fail(err::RecordNotAvailable, TextNotAvailable);
  } else {
    failSqlite(rc);
  }
  checkInvariants();
}

void KeyedFile::Impl::next() {
  errors.clear();
  if (!ready()) return;
  int rc = step(true);
  if (rc == SQLITE_DONE) {
    cursor = Cursor{Where::AfterLast, {}};
    fail(err::RecordNotAvailable, TextNotAvailable);
  } else if (rc != SQLITE_ROW) {
    failSqlite(rc);
  }
  checkInvariants();
}

void KeyedFile::Impl::previous() {
  errors.clear();
  if (!ready()) return;
  int rc = step(false);
  if (rc == SQLITE_DONE) {
    cursor = Cursor{Where::BeforeFirst, {}};
    fail(err::RecordNotAvailable, TextNotAvailable);
  } else if (rc != SQLITE_ROW) {
    failSqlite(rc);
  }
  checkInvariants();
}

// One statement walks the n entries; the ends of the key need one or two more.
void KeyedFile::Impl::skip(std::int64_t n) {
  errors.clear();
  if (!ready() || n == 0) return;
  Entry e;
  int rc;
  bool endedForward = false;
  // A short skip from a point steps the scan that way over the entries, reading no record but
  // the one it lands on; where the key ends before the skip does, the ends are found as below.
  if (cursor.where == Where::Point && cursor.point.recno != 0 && (n > 0 ? n : -n) <= ScanSkipMost) {
    const bool forward = n > 0;
    const std::int64_t steps = forward ? n : -n;
    std::int64_t passed = 0;
    rc = followScan(forward, ScanOf::Entries);
    if (rc == SQLITE_OK) {
      do rc = scanRow(forward, ScanOf::Entries);
      while (rc == SQLITE_ROW && ++passed < steps);
    }
    if (rc == SQLITE_ROW) {  // every entry passed: the scan stands on the one it lands on
      Scan& sc = scan(forward, ScanOf::Entries);
      sqlite3_stmt* st = scanStmt(forward, ScanOf::Entries).get();
      sc.at.recno = sqlite3_column_int64(st, 0);
      sc.at.key.assign(columnBlob(st, 1));
      cursor.point = sc.at;
      checkInvariants();
      return;
    }
    if (rc != SQLITE_DONE) {
      failSqlite(rc);  // the cursor stays where it was
      return;
    }
    if (passed > 0 && !forward) {  // the key ended going back: before the first entry
      cursor = Cursor{Where::BeforeFirst, {}};
      checkInvariants();
      return;
    }
    // Forward the key ended, on its last entry (which the search below finds: its row is gone
    // with the scan); with no entry that way at all, the ends, as a skip from anywhere finds them.
    endedForward = passed > 0;
  }
  Cursor c = cursor;
  if (n > 0) {
    rc = endedForward ? SQLITE_DONE : after(c, e, n - 1);
    if (rc == SQLITE_ROW) {
      c = Cursor{Where::Point, e};
    } else if (rc == SQLITE_DONE) {  // past the last: stop on it
      rc = entry(stmt(Sql::Last), e, nullptr, 0);
      if (rc == SQLITE_DONE) return;  // an empty key leaves the cursor where it is
      if (rc == SQLITE_ROW) c = Cursor{Where::Point, e};
    }
  } else {
    // From the start a backward skip counts from the last entry without counting it.
    rc = before(c, e, c.where == Where::Start ? -n : -n - 1);
    if (rc == SQLITE_ROW) {
      c = Cursor{Where::Point, e};
    } else if (rc == SQLITE_DONE) {  // past the first: before it
      rc = entry(stmt(Sql::First), e, nullptr, 0);
      if (rc == SQLITE_DONE) return;  // an empty key leaves the cursor where it is
      if (rc == SQLITE_ROW) c = Cursor{Where::BeforeFirst, {}};
    }
  }
  if (rc != SQLITE_ROW) {
    failSqlite(rc);  // the cursor stays where it was
    return;
  }
  cursor = std::move(c);
  checkInvariants();
}

// One statement steps through the table in record-number order; the forward scan, whose
// statement may be active, is left as it stands (both only read).
void KeyedFile::Impl::forEachRecord(const std::function<bool()>& each) {
  errors.clear();
  if (!ready()) return;
  Run r(stmt(Sql::Records));
  int rc;
  while ((rc = r.step()) == SQLITE_ROW) {
    takeRow(r.get());
    if (!each()) return;
  }
  if (rc != SQLITE_DONE) failSqlite(rc);
  checkInvariants();
}

// One statement steps through the key's index; with the fields in it (a file of this version
// whose declaration asks for them) it reads no table page. The cursor's scans are left as they
// stand. A failed read ends the walk with its error; the last record read is read whole even so.
void KeyedFile::Impl::forEachByKey(const std::function<bool()>& each) {
  errors.clear();
  if (!ready()) return;
  // Bounded so that the walk's memory stays small at any size (a batch keeps its own cache).
  constexpr std::size_t TablePagesKiB = 12 * 1024;
  const bool keep = !indexHoldsFields() && !batch;
  if (keep) keepPages(TablePagesKiB);
  current = 0;
  currentKey.clear();
  cursor = Cursor{};
  clearBuffer();
  std::int64_t last = 0;
  int rc;
  {
    Run r(stmt(Sql::FieldsByKey));
    while ((rc = r.step()) == SQLITE_ROW) {
      last = sqlite3_column_int64(r.get(), takeFields(r.get()));
      if (!each()) break;
    }
  }
  if (keep) keepPages(0);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) failSqlite(rc);
  if (last != 0) {
    const int read = readRecord(last);
    if (read == SQLITE_ROW)
      cursor = Cursor{Where::Point, Entry{currentKey, current}};
    else if (errors.code() == err::None)
      read == SQLITE_DONE ? fail(err::RecordNotFound, TextRecordNotFound) : failSqlite(read);
  }
  checkInvariants();
}

void KeyedFile::Impl::endScan(bool forward, ScanOf of) {
  Scan& sc = scan(forward, of);
  if (sc.active) {
    for (bool ties : {true, false}) {
      // Not prepared when its first use failed to prepare it: nothing to reset.
      if (sqlite3_stmt* st = scanStmt(forward, of, ties).get()) {
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
      }
    }
  }
  sc.active = false;
  sc.rowWaiting = false;
  sc.ties = true;
}

void KeyedFile::Impl::endScan() {
  for (ScanOf of : {ScanOf::Rows, ScanOf::Entries})
    for (bool forward : {false, true}) endScan(forward, of);
  endScan(true, ScanOf::Fields);
}

// Makes the scan that way stand at the cursor's point: begun there (bound, not yet stepped)
// unless it already follows the cursor. SQLITE_OK, or an error (the scan then ended).
// Precondition: the cursor is on an entry's point (a record number above 0).
int KeyedFile::Impl::followScan(bool forward, ScanOf of) {
  assert(cursor.where == Where::Point && cursor.point.recno > 0);
  if (scanFollows(forward, of)) return SQLITE_OK;
  endScan(forward, of);
  Scan& sc = scan(forward, of);
  sc.active = true;  // from here on endScan resets the statements and their bindings
  // Both statements prepared here, at the scan's first use; a failure to prepare either fails
  // the bind with its reason, and the scan ends before it is stepped.
  int rc = Binds(scanStmt(forward, of, true))
               .blob(1, cursor.point.key)
               .integer(2, cursor.point.recno)
               .result();
  if (rc == SQLITE_OK) rc = Binds(scanStmt(forward, of, false)).blob(1, cursor.point.key).result();
  if (rc != SQLITE_OK) endScan(forward, of);
  return rc;
}

// Steps the scan that way to its next row, on from the point's key to the keys beyond when
// that key has no more. SQLITE_ROW, or SQLITE_DONE or an error (the scan then ended).
int KeyedFile::Impl::scanStep(bool forward, ScanOf of) {
  Scan& sc = scan(forward, of);
  int rc = sqlite3_step(scanStmt(forward, of).get());
  if (rc == SQLITE_DONE && sc.ties) {
    sqlite3_reset(scanStmt(forward, of).get());
    sc.ties = false;
    rc = sqlite3_step(scanStmt(forward, of).get());
  }
  if (rc != SQLITE_ROW) endScan(forward, of);
  return rc;
}

// The scan's next row: the one looked ahead at, or a step. SQLITE_ROW, or SQLITE_DONE or an
// error (the scan then ended). The caller sets the scan's `at` to the row's entry.
int KeyedFile::Impl::scanRow(bool forward, ScanOf of) {
  Scan& sc = scan(forward, of);
  if (sc.rowWaiting) {
    sc.rowWaiting = false;
    return SQLITE_ROW;
  }
  return scanStep(forward, of);
}

bool KeyedFile::Impl::scanFollows(bool forward, ScanOf of) const {
  const Scan& sc = scans[scanIndex(forward, of)];
  return sc.active && cursor.where == Where::Point && cursor.point.recno == sc.at.recno &&
         cursor.point.key == sc.at.key;
}

// Whether a scan that way stands at the cursor and has a row after it: it looks one row ahead
// (kept for the next step). SQLITE_ROW, SQLITE_DONE (the scan then ended), or an error.
int KeyedFile::Impl::scanAhead(bool forward, ScanOf of) {
  Scan& sc = scan(forward, of);
  if (sc.rowWaiting) return SQLITE_ROW;
  const int rc = scanStep(forward, of);
  if (rc == SQLITE_ROW) sc.rowWaiting = true;
  return rc;
}

// Whether an entry lies after (forward) or before the cursor's point: one search of the key's
// index that reads nothing. SQLITE_ROW, SQLITE_DONE, or an error.
// Precondition: the cursor is on a point.
int KeyedFile::Impl::beyond(bool forward) {
  assert(cursor.where == Where::Point);
  Run r(stmt(forward ? Sql::Follows : Sql::Precedes));
  r.blobInPlace(1, cursor.point.key).integer(2, cursor.point.recno);  // the point stays put
  return r.step();
}

// A lookup that fails sets the last error and counts as "no entry", so that loops over the key
// end; one that succeeds leaves the last error alone.
bool KeyedFile::Impl::eof() {
  if (!db) return true;
  int rc;
  if (scanFollows(true)) {  // the scan's next row is the entry after the cursor
    rc = scanAhead(true);
  } else if (scanFollows(true, ScanOf::Fields)) {  // likewise, after a run of nextFields
    rc = scanAhead(true, ScanOf::Fields);
  } else if (cursor.where == Where::Point) {
    rc = beyond(true);
  } else {
    Entry e;
    rc = after(cursor, e, 0);
  }
  if (rc == SQLITE_ROW) return false;
  if (rc != SQLITE_DONE) failSqlite(rc);
  checkInvariants();
  return true;
}

bool KeyedFile::Impl::bof() {
  if (!db || cursor.where == Where::Start || cursor.where == Where::BeforeFirst) return true;
  int rc;
  if (scanFollows(false)) {  // the backward scan's next row is the entry before the cursor
    rc = scanAhead(false);
  } else if (cursor.where == Where::Point) {
    rc = beyond(false);
  } else {
    Entry e;
    rc = before(cursor, e, 0);
  }
  if (rc == SQLITE_ROW) return false;
  if (rc != SQLITE_DONE) failSqlite(rc);
  return true;
}

void KeyedFile::Impl::get(std::int64_t n) {
  errors.clear();
  if (!ready()) return;
  int rc = readRecord(n);
  if (rc == SQLITE_DONE)
    fail(err::RecordNotFound, TextRecordNotFound);
  else if (rc != SQLITE_ROW)
    failSqlite(rc);
}

void KeyedFile::Impl::getKey() {
  errors.clear();
  if (!ready()) return;
  int rc;
  {
    Run r(stmt(Sql::ByKey));
    r.blob(1, bufferKey());
    rc = r.step();
    if (rc == SQLITE_ROW) takeRow(r.get());
  }
  if (rc == SQLITE_DONE)
    fail(err::RecordNotFound, TextRecordNotFound);
  else if (rc != SQLITE_ROW)
    failSqlite(rc);
}

}  // namespace qb
