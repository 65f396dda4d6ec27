// Writing a keyed file: batches, the record numbers, and adding, rewriting and removing records.
#include <sqlite3.h>

#include <cassert>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "services/storage/keyed_file_impl.h"

namespace qb {

using storage::bindRecord;
using storage::Run;
using storage::TextNotAvailable;
using storage::TextRecordNotFound;
using storage::Where;

// ---- Batches

namespace {
constexpr const char* BatchSettings = "PRAGMA temp_store = MEMORY; PRAGMA cache_size = -32768";
}  // namespace

// The settings outside a batch: temporary data in files, the page cache keepPages() chose.
std::string KeyedFile::Impl::usualSettings() const {
  return "PRAGMA temp_store = DEFAULT; PRAGMA cache_size = -" + std::to_string(cacheKiB);
}

void KeyedFile::Impl::keepPages(std::size_t kib) {
  assert(!batch);  // a batch keeps its own cache until it ends, then this one
  cacheKiB = kib == 0 ? DefaultCacheKiB : kib;
  if (db && !batch) exec(usualSettings());
}

void KeyedFile::Impl::beginBatch() {
  errors.clear();
  if (!ready()) return;
  endScan();
  if (batch) {
    fail(err::WriteFault, "A BATCH IS ALREADY OPEN");
    return;
  }
  // A batch may be long (an import of many cards): its statement journals are kept in memory,
  // and its pages in a larger cache, so that fewer of them go out to the log and come back.
  exec(BatchSettings);
  int rc = Run(stmt(Sql::Begin)).step();
  if (rc != SQLITE_DONE) {
    exec(usualSettings());
    failSqlite(rc);
    return;
  }
  batch = true;
  batchCount = count;
  batchNext = 0;
  checkInvariants();
}

void KeyedFile::Impl::commitBatch() {
  errors.clear();
  if (!ready()) return;
  endScan();
  if (!batch) {
    fail(err::WriteFault, "NO BATCH OPEN");
    return;
  }
  int rc = Run(stmt(Sql::Commit)).step();
  if (rc == SQLITE_DONE) {
    batch = false;
    batchNext = 0;
    exec(usualSettings());
  } else {
    failSqlite(rc);
    undoBatch();
  }
  checkInvariants();
}

// Rolls the open batch back and restores what the service keeps in memory. A failure already
// set stays the last error; with none set, a rollback that fails sets it.
void KeyedFile::Impl::undoBatch() {
  if (!batch) return;
  endScan();
  if (!sqlite3_get_autocommit(db)) {
    const int rc = Run(stmt(Sql::Rollback)).step();
    if (rc != SQLITE_DONE && errors.code() == err::None) failSqlite(rc);
  }
  batch = false;
  batchNext = 0;
  exec(usualSettings());
  count = batchCount;
  cursor = Cursor{};
  current = 0;
  currentKey.clear();
  checkInvariants();
}

// ---- Writing

// The lowest freed record number that is really free, else one past the highest in use.
bool KeyedFile::Impl::allocate(std::int64_t& recno) {
  if (batch && batchNext > 0) {
    recno = batchNext;
    return true;
  }
  for (;;) {
    int rc;
    {
      Run r(stmt(Sql::FreeLowest));
      rc = r.step();
      if (rc == SQLITE_ROW) recno = sqlite3_column_int64(r.get(), 0);
    }
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return failSqlite(rc);
    {
      Run u(stmt(Sql::Used));
      u.integer(1, recno);
      rc = u.step();
    }
    if (rc == SQLITE_DONE) return true;  // free indeed
    if (rc != SQLITE_ROW) return failSqlite(rc);
    Run d(stmt(Sql::FreeDrop));  // a stale entry: the number is in use
    d.integer(1, recno);
    rc = d.step();
    if (rc != SQLITE_DONE) return failSqlite(rc);
  }
  Run m(stmt(Sql::MaxRecno));
  int rc = m.step();
  if (rc != SQLITE_ROW) return failSqlite(rc);
  std::int64_t top = sqlite3_column_int64(m.get(), 0);  // 0 when the table is empty
  if (top < 0) top = 0;
  if (top == std::numeric_limits<std::int64_t>::max())
    return fail(err::WriteFault, "NO RECORD NUMBER LEFT");
  recno = top + 1;
  if (batch) batchNext = recno;  // taken by the add, which then moves it on
  return true;
}

void KeyedFile::Impl::add() {
  errors.clear();
  if (!ready()) return;
  std::string key = bufferKey();
  std::int64_t recno = 0;
  bool ok = transaction([&] {
    if (!allocate(recno)) return false;
    Run r(stmt(Sql::Insert));
    r.integer(1, recno);
    bindRecord(r, 2, def, fields, memo, key);
    int rc = r.step();
    return rc == SQLITE_DONE || failSqlite(rc);
  });
  if (!ok) return;
  if (batchNext == recno) ++batchNext;
  ++count;
  current = recno;
  currentKey = std::move(key);
  checkInvariants();
}

void KeyedFile::Impl::put() {
  errors.clear();
  if (!ready()) return;
  if (current == 0) {
    fail(err::RecordNotAvailable, TextNotAvailable);
    return;
  }
  std::string key = bufferKey();
  bool ok = transaction([&] {
    Run r(stmt(Sql::Update));
    r.integer(1, current);
    bindRecord(r, 2, def, fields, memo, key);
    int rc = r.step();
    if (rc != SQLITE_DONE) return failSqlite(rc);
    return sqlite3_changes(db) > 0 || fail(err::RecordNotFound, TextRecordNotFound);
  });
  if (!ok) return;
  // A cursor standing on the record follows it to its new place in key order.
  if (cursor.where == Where::Point && cursor.point.recno == current &&
      cursor.point.key == currentKey)
    cursor.point.key = key;
  currentKey = std::move(key);
  checkInvariants();
}

void KeyedFile::Impl::remove() {
  errors.clear();
  if (!ready()) return;
  if (current == 0) {
    fail(err::RecordNotAvailable, TextNotAvailable);
    return;
  }
  bool ok = transaction([&] {
    Run r(stmt(Sql::Erase));
    r.integer(1, current);
    int rc = r.step();
    if (rc != SQLITE_DONE) return failSqlite(rc);
    return sqlite3_changes(db) > 0 || fail(err::RecordNotFound, TextRecordNotFound);
  });
  if (!ok) return;
  batchNext = 0;  // the number is free again: the next add takes it
  --count;
  current = 0;
  currentKey.clear();
  checkInvariants();
}

}  // namespace qb
