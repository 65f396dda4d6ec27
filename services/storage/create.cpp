// Creating a keyed file, complete or not at all, and rebuilding its key from the stored fields.
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "services/base/durable.h"
#include "services/storage/keyed_file_impl.h"

namespace qb {

using storage::ApplicationId;
using storage::columnField;
using storage::FieldValue;
using storage::FormatVersion;
using storage::keyOf;
using storage::pathExists;
using storage::quoted;
using storage::Run;
using storage::Stmt;
using storage::vfs;

namespace {

constexpr std::int64_t BuildChunk = 256;          // rows read at a time while the key is rebuilt
constexpr std::int64_t MaxFreedByBuild = 100000;  // gaps build() enters into the free list

}  // namespace

// Creates the file under a temporary name and renames it into place only when complete, so that
// an interrupted create never leaves a half-made data file behind.
void KeyedFile::Impl::create() {
  errors.clear();
  if (db) {
    fail(err::WriteFault, "FILE IS ALREADY OPEN");
    return;
  }
  const std::string path = def.path;
  if (pathExists(path)) {
    fail(err::WriteFault, "FILE ALREADY EXISTS");
    return;
  }
  const std::string tmp = path + ".new";
  auto removeTmp = [&] {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((tmp + suffix).c_str());
  };
  removeTmp();
  int rc = sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs());
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(db, 1);
    rc = exec("PRAGMA locking_mode = EXCLUSIVE");
  }
  if (rc == SQLITE_OK) rc = exec("PRAGMA journal_mode = WAL");
  if (rc == SQLITE_OK) rc = exec("PRAGMA synchronous = FULL");
  if (rc == SQLITE_OK) {
    std::string sql = "BEGIN IMMEDIATE; " + layout.createTable + "; " + layout.createIndex + "; " +
                      "CREATE TABLE QB_META (NAME TEXT PRIMARY KEY, \"VALUE\"); " +
                      "CREATE TABLE QB_FREE (RECNO INTEGER PRIMARY KEY); " + layout.createAdded +
                      "; " + layout.createDeleted + "; " +
                      "INSERT INTO QB_META (NAME, \"VALUE\") VALUES ('records', 0); " +
                      "PRAGMA application_id = " + std::to_string(ApplicationId) + "; " +
                      "PRAGMA user_version = " + std::to_string(FormatVersion) + "; ";
    rc = exec(sql);
    if (rc == SQLITE_OK) rc = storeSignature();
    if (rc == SQLITE_OK) rc = exec("COMMIT");
    // The log goes into the file (synced) before the file is closed and renamed: the checkpoint
    // that closing makes reports no failure, and a failed one would put in place a file whose
    // contents are left behind in the temporary name's log.
    if (rc == SQLITE_OK)
      rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    failSqlite(rc);
    closeDb();
    removeTmp();
    return;
  }
  rc = sqlite3_close(db);  // checkpoints the log into the file and removes it
  db = nullptr;
  if (rc != SQLITE_OK) {
    fail(err::WriteFault, "CANNOT CLOSE NEW DATA FILE");
    removeTmp();
    return;
  }
  // Synced, then into place without replacing a file that appeared meanwhile.
  int e = durable::syncFile(tmp);
  if (e == 0) e = durable::renameNoReplace(tmp, path);
  if (e) {
    removeTmp();
    if (e == EEXIST)
      fail(err::WriteFault, "FILE ALREADY EXISTS");
    else
      failErrno(e);
    return;
  }
  // The new name made durable too: a file whose name might not survive a crash is taken back,
  // and the create fails.
  if ((e = durable::syncDirectoryOf(path)) != 0) {
    ::unlink(path.c_str());
    failErrno(e);
    return;
  }
  open();
}

// Recomputes every key value from the stored fields, remakes index, triggers and signature, and
// recounts, all in one transaction.
void KeyedFile::Impl::build() {
  errors.clear();
  if (!ready()) return;
  std::int64_t recount = 0;
  bool ok = transaction([&] {
    std::string drop = "DROP INDEX IF EXISTS " + layout.indexName + "; DROP TRIGGER IF EXISTS " +
                       layout.addedName + "; DROP TRIGGER IF EXISTS " + layout.deletedName;
    int rc = exec(drop);
    if (rc != SQLITE_OK) return failSqlite(rc);

    std::string cols;
    for (int kf : def.keyFields)
      cols += ", " + quoted(def.fields[static_cast<std::size_t>(kf)].name);
    Stmt chunk, setKey, addFree;
    rc = chunk.prepare(db, "SELECT RECNO" + cols + " FROM " + layout.table +
                               " WHERE RECNO > ?1 ORDER BY RECNO LIMIT " +
                               std::to_string(BuildChunk));
    if (rc == SQLITE_OK)
      rc = setKey.prepare(
          db, "UPDATE " + layout.table + " SET " + layout.keyColumn + " = ?2 WHERE RECNO = ?1");
    if (rc == SQLITE_OK)
      rc = addFree.prepare(db, "INSERT OR IGNORE INTO QB_FREE (RECNO) VALUES (?1)");
    if (rc != SQLITE_OK) return failSqlite(rc);
    std::int64_t from = std::numeric_limits<std::int64_t>::min();
    std::int64_t seen = 0;   // the highest record number met so far
    std::int64_t freed = 0;  // gaps entered into the free list
    for (;;) {
      std::vector<std::pair<std::int64_t, std::string>> keys;
      {
        Run r(chunk);
        r.integer(1, from);
        while ((rc = r.step()) == SQLITE_ROW) {
          std::vector<FieldValue> values(def.fields.size());
          for (std::size_t i = 0; i < def.keyFields.size(); ++i) {
            auto f = static_cast<std::size_t>(def.keyFields[i]);
            values[f] = columnField(r.get(), static_cast<int>(i) + 1, def.fields[f]);
          }
          keys.emplace_back(sqlite3_column_int64(r.get(), 0), keyOf(def, values));
        }
        if (rc != SQLITE_DONE) return failSqlite(rc);
      }
      for (const auto& [recno, key] : keys) {
        Run u(setKey);
        u.integer(1, recno).blob(2, key);
        rc = u.step();
        if (rc != SQLITE_DONE) return failSqlite(rc);
        // The numbers missing below a record are free again (should the free list have been
        // lost), up to a bound that keeps a stray huge record number from flooding it.
        for (std::int64_t gap = seen + 1; gap < recno && freed < MaxFreedByBuild; ++gap, ++freed) {
          Run g(addFree);
          g.integer(1, gap);
          rc = g.step();
          if (rc != SQLITE_DONE) return failSqlite(rc);
        }
        if (recno > seen) seen = recno;
      }
      recount += static_cast<std::int64_t>(keys.size());
      if (static_cast<std::int64_t>(keys.size()) < BuildChunk) break;
      from = keys.back().first;
    }
    std::string remake =
        layout.createIndex + "; " + layout.createAdded + "; " + layout.createDeleted + "; " +
        "INSERT OR REPLACE INTO QB_META (NAME, \"VALUE\") VALUES ('records', " +
        std::to_string(recount) + "); " +
        "DELETE FROM QB_FREE WHERE RECNO <= 0 OR RECNO IN (SELECT RECNO FROM " + layout.table + ")";
    rc = exec(remake);
    if (rc != SQLITE_OK) return failSqlite(rc);
    rc = storeSignature();
    return rc == SQLITE_OK || failSqlite(rc);
  });
  if (!ok) return;
  count = recount;
  cursor = Cursor{};
  current = 0;
  currentKey.clear();
  checkInvariants();
}

}  // namespace qb
