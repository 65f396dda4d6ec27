// Creating a keyed file, complete or not at all, and rebuilding its key from the stored fields.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "services/base/durable.h"
#include "services/base/stop.h"
#include "services/storage/keyed_file_impl.h"

namespace qb {

using storage::ApplicationId;
using storage::columnBlob;
using storage::columnField;
using storage::FieldValue;
using storage::FormatVersion;
using storage::keyOf;
using storage::pathExists;
using storage::quoted;
using storage::Run;
using storage::Stmt;
using storage::TextDangling;
using storage::vfs;

namespace {

constexpr std::int64_t BuildChunk = 256;          // rows read at a time while the key is rebuilt
constexpr std::int64_t MaxFreedByBuild = 100000;  // gaps build() enters into the free list

}  // namespace

// Creates the file under a temporary name and renames it into place only when complete, so that
// an interrupted create never leaves a half-made data file behind. Companions of the name that
// lie there without their file are moved aside just before.
void KeyedFile::Impl::create() {
  errors.clear();
  movedAside.clear();
  if (db) {
    fail(err::WriteFault, "FILE IS ALREADY OPEN");
    return;
  }
  const std::string path = def.path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0)
      fail(err::NotADataFile, TextDangling);
    else
      fail(err::WriteFault, "FILE ALREADY EXISTS");
    return;
  }
  const std::string tmp = path + ".new";
  auto removeTmp = [&] {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((tmp + suffix).c_str());
  };
  removeTmp();
  int rc = sqlite3_open_v2(tmp.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, vfs());
  if (rc == SQLITE_OK) {
    storage::configure(db);
    rc = exec("PRAGMA locking_mode = EXCLUSIVE");
  }
  if (rc == SQLITE_OK) rc = exec("PRAGMA journal_mode = WAL");
  if (rc == SQLITE_OK) rc = exec("PRAGMA synchronous = FULL");
  if (rc == SQLITE_OK) {
    std::string sql = "BEGIN IMMEDIATE; " + layout.createTable + "; " + layout.createIndex + "; " +
                      layout.createMeta + "; " + layout.createFree + "; " + layout.createAdded +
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
  if (int e = placeDataFile(tmp, path, movedAside)) {
    removeTmp();
    if (e == EEXIST)
      fail(err::WriteFault, "FILE ALREADY EXISTS");
    else
      failErrno(e);
    return;
  }
  open(false);
}

int placeDataFile(const std::string& from, const std::string& to, std::vector<MovedAside>& moved) {
  // Synced, then into place without replacing a file that appeared meanwhile, once the old
  // companions are out of its way.
  int e = durable::syncFile(from);
  if (e == 0) e = storage::moveOrphansAside(to, moved);
  if (e == 0) e = durable::renameNoReplace(from, to);
  if (e) return e;
  // The new name made durable too: a file whose name might not survive a crash is taken back.
  if ((e = durable::syncDirectoryOf(to)) != 0) ::unlink(to.c_str());
  return e;
}

// Recomputes every key value from the stored fields, remakes index, triggers and signature, and
// recounts, all in one transaction.
void KeyedFile::Impl::build() {
  errors.clear();
  if (!ready()) return;
  std::int64_t recount = 0;
  bool ok = transaction([&] {
    // The index dropped without its pages overwritten (SQLite's secure delete, on in some builds,
    // zeroes every freed page: 0.4 s for the index of 1,000,000 cards): it holds only the key and
    // fields of the records there, which the table keeps, and the new index copies again.
    bool found = false;
    std::string secure;
    int type = 0;
    int rc = queryOne("PRAGMA secure_delete", {}, found, secure, type);
    if (rc != SQLITE_OK) return failSqlite(rc);
    if (!found) secure = "0";
    std::string drop = "PRAGMA secure_delete = OFF; DROP INDEX IF EXISTS " + layout.indexName +
                       "; PRAGMA secure_delete = " + secure + "; DROP TRIGGER IF EXISTS " +
                       layout.addedName + "; DROP TRIGGER IF EXISTS " + layout.deletedName;
    rc = exec(drop);
    if (rc != SQLITE_OK) {
      exec("PRAGMA secure_delete = " + secure);
      return failSqlite(rc);
    }

    std::string cols;
    for (int kf : def.keyFields)
      cols += ", " + quoted(def.fields[static_cast<std::size_t>(kf)].name);
    Stmt chunk, setKey, addFree;
    // The stored key last: a record whose key is already the one its fields give (a blob of the
    // same bytes) is not written again, so that rebuilding a lost index rewrites no record.
    const int storedKey = static_cast<int>(def.keyFields.size()) + 1;
    rc = chunk.prepare(db, "SELECT RECNO" + cols + ", " + layout.keyColumn + " FROM " +
                               layout.table + " WHERE RECNO > ?1 ORDER BY RECNO LIMIT " +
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
      // Between chunks too, where no statement runs long enough to meet the progress handler.
      if (stopRequested()) return failSqlite(SQLITE_INTERRUPT);
      struct Read {
        std::int64_t recno;
        std::string key;
        bool stale;  // the stored key is not `key`
      };
      std::vector<Read> keys;
      {
        Run r(chunk);
        r.integer(1, from);
        while ((rc = r.step()) == SQLITE_ROW) {
          std::vector<FieldValue> values(def.fields.size());
          for (std::size_t i = 0; i < def.keyFields.size(); ++i) {
            auto f = static_cast<std::size_t>(def.keyFields[i]);
            values[f] = columnField(r.get(), static_cast<int>(i) + 1, def.fields[f]);
          }
          std::string key = keyOf(def, values);
          const bool stale = sqlite3_column_type(r.get(), storedKey) != SQLITE_BLOB ||
                             columnBlob(r.get(), storedKey) != key;
          keys.push_back({sqlite3_column_int64(r.get(), 0), std::move(key), stale});
        }
        if (rc != SQLITE_DONE) return failSqlite(rc);
      }
      for (const auto& [recno, key, stale] : keys) {
        if (stale) {
          Run u(setKey);
          u.integer(1, recno).blob(2, key);
          rc = u.step();
          if (rc != SQLITE_DONE) return failSqlite(rc);
        }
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
      from = keys.back().recno;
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
