// Opening a keyed file: the checks that the path holds one of our databases, of a version we
// read, with the declared layout, nothing in it that another tool added to act on our writes,
// and a key that can be used as it is; the claim on it for the run, or for reading only the
// read lock instead.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "services/base/cp437.h"
#include "services/storage/keyed_file_impl.h"

namespace qb {

using storage::ApplicationId;
using storage::companionBase;
using storage::FormatVersion;
using storage::pathExists;
using storage::Run;
using storage::TextAltered;
using storage::TextDamaged;
using storage::TextDangling;
using storage::TextLayout;
using storage::TextNewer;
using storage::TextNotOurs;
using storage::TextRebuild;
using storage::TextRecordNumber;
using storage::vfs;

namespace {

std::uint32_t bigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

}  // namespace

// Checks the path before SQLite sees it: present (a dangling symbolic link said to be one), a
// regular file we may read (and write, unless it is opened for reading), and starting with a
// complete SQLite header whose page count the file's size holds.
bool KeyedFile::Impl::checkFile() {
  struct stat st {};
  if (::stat(def.path, &st) != 0) {
    const int e = errno;
    struct stat link {};
    if (e == ENOENT && ::lstat(def.path, &link) == 0 && S_ISLNK(link.st_mode))
      return fail(err::NotADataFile, TextDangling);
    return failErrno(e);
  }
  if (S_ISDIR(st.st_mode)) return failErrno(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(err::NotADataFile, TextNotOurs);
  if (::access(def.path, readOnly ? R_OK : R_OK | W_OK) != 0) return failErrno(errno);

  unsigned char h[100];
  int fd = ::open(def.path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failErrno(errno);
  std::size_t n = 0;
  while (n < sizeof h) {
    ssize_t r = ::read(fd, h + n, sizeof h - n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    n += static_cast<std::size_t>(r);
  }
  ::close(fd);
  static const char magic[16] = "SQLite format 3";
  if (n < sizeof magic || std::memcmp(h, magic, sizeof magic) != 0)
    return fail(err::NotADataFile, TextNotOurs);
  if (n < sizeof h) return fail(err::FileDamaged, TextDamaged);

  // The header's page count is trusted when its "valid for" counter matches the change counter.
  // With a write-ahead log present (after a crash) the log may hold pages past the file's end.
  std::uint32_t pageSize = (std::uint32_t{h[16]} << 8) | h[17];
  if (pageSize == 1) pageSize = 65536;
  std::uint32_t pages = bigEndian32(h + 28);
  bool countValid = bigEndian32(h + 24) == bigEndian32(h + 92);
  if (pages && countValid && !pathExists(companionBase(def.path) + "-wal") &&
      static_cast<std::uint64_t>(st.st_size) < std::uint64_t{pages} * pageSize)
    return fail(err::FileDamaged, TextDamaged);
  return true;
}

int KeyedFile::Impl::queryOne(const std::string& sql,
                              std::initializer_list<std::string_view> params, bool& found,
                              std::string& text, int& type) {
  found = false;
  Stmt once;
  int rc = once.prepare(db, sql, false);
  if (rc != SQLITE_OK) return rc;
  Run r(once);
  int i = 1;
  for (std::string_view p : params) r.text(i++, p);
  rc = r.step();
  if (rc == SQLITE_ROW) {
    found = true;
    type = sqlite3_column_type(r.get(), 0);
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(r.get(), 0));
    text.assign(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(r.get(), 0)));
    rc = SQLITE_OK;
  } else if (rc == SQLITE_DONE) {
    rc = SQLITE_OK;
  }
  return rc;
}

// Stores the key's signature in QB_META; SQLITE_OK when stored.
int KeyedFile::Impl::storeSignature() {
  Stmt once;
  int rc = once.prepare(db, "INSERT OR REPLACE INTO QB_META (NAME, \"VALUE\") VALUES ('key', ?1)",
                        false);
  if (rc != SQLITE_OK) return rc;
  Run r(once);
  r.text(1, layout.signature);
  rc = r.step();
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Checks that the data table has the columns of the declaration.
bool KeyedFile::Impl::checkLayout() {
  Stmt once;
  int rc = once.prepare(db, "PRAGMA table_info(" + layout.table + ")", false);
  if (rc != SQLITE_OK) return failSqlite(rc);
  std::vector<std::string> names;
  {
    Run r(once);
    while ((rc = r.step()) == SQLITE_ROW) {
      auto* name = reinterpret_cast<const char*>(sqlite3_column_text(r.get(), 1));
      names.push_back(cp437::asciiUpper(name ? name : ""));
    }
  }
  if (rc != SQLITE_DONE) return failSqlite(rc);
  auto has = [&](std::string_view n) {
    for (const std::string& c : names)
      if (c == cp437::asciiUpper(n)) return true;
    return false;
  };
  bool ok = has("RECNO") && has(def.keyName) && (!def.memoName || has(def.memoName));
  for (const FieldDef& fd : def.fields) ok = ok && has(fd.name);
  return ok || fail(err::FileDamaged, TextLayout);
}

// Checks that nothing in the schema acts on what the service writes but the service's own
// objects, as it makes them: every trigger is one of ours with our text, and the record table,
// the key's index and the service's tables, where they are, have our text; no unique index was
// added to our tables (it would refuse some of our writes). What changes nothing we write, such
// as a view, an index of the user's own or a table of another tool, may stay. Missing objects of
// ours are not refused here, only noted: the key check asks for the rebuild that makes them again.
bool KeyedFile::Impl::checkSchema() {
  auto unquoted = [](const std::string& q) { return q.substr(1, q.size() - 2); };
  const std::string label = unquoted(layout.table);
  struct Own {
    const char* type;
    std::string name;
    std::string sql;
  };
  enum Of { Table, Meta, Free, Index, Added, Deleted, Objects };
  const Own own[Objects] = {
      {"table", label, layout.createTable},
      {"table", "QB_META", layout.createMeta},
      {"table", "QB_FREE", layout.createFree},
      {"index", unquoted(layout.indexName),
       version < 2 ? layout.createFirstIndex : layout.createIndex},
      {"trigger", unquoted(layout.addedName), layout.createAdded},
      {"trigger", unquoted(layout.deletedName), layout.createDeleted},
  };
  Stmt schema;
  int rc = schema.prepare(db, "SELECT type, name, tbl_name, sql FROM sqlite_master", false);
  if (rc != SQLITE_OK) return failSqlite(rc);
  bool altered = false;
  bool there[Objects] = {};
  {
    Run r(schema);
    auto column = [&](int i) {
      auto* p = reinterpret_cast<const char*>(sqlite3_column_text(r.get(), i));
      return std::string(p ? p : "");
    };
    while (!altered && (rc = r.step()) == SQLITE_ROW) {
      const std::string type = column(0), name = column(1), sql = column(3);
      const Own* mine = nullptr;
      for (const Own& o : own)
        if (type == o.type && cp437::asciiEqualNoCase(name, o.name)) mine = &o;
      if (mine) {
        altered = sql != mine->sql;
        there[mine - own] = true;
      } else {
        altered = type == "trigger";
      }
    }
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return failSqlite(rc);
  if (altered) return fail(err::FileDamaged, TextAltered);
  serviceTablesLost = !there[Meta] || !there[Free];
  keyObjectsThere = there[Index] && there[Added] && there[Deleted];
  // A unique index made on one of our tables (their own primary keys are not made so): the rows
  // of index_list are (seq, name, unique, origin, partial).
  for (const std::string& table :
       {layout.table, storage::quoted("QB_META"), storage::quoted("QB_FREE")}) {
    Stmt list;
    rc = list.prepare(db, "PRAGMA index_list(" + table + ")", false);
    if (rc != SQLITE_OK) return failSqlite(rc);
    Run r(list);
    while ((rc = r.step()) == SQLITE_ROW) {
      auto* origin = reinterpret_cast<const char*>(sqlite3_column_text(r.get(), 3));
      if (sqlite3_column_int(r.get(), 2) && origin && std::string_view(origin) == "c")
        return fail(err::FileDamaged, TextAltered);
    }
    if (rc != SQLITE_DONE) return failSqlite(rc);
  }
  return true;
}

// Opens the connection: for writing as the program claims its files, exclusive from the first
// access (so that the write-ahead log needs no shared-memory file); for reading under the read
// lock, without SQLite's own locks, either as an immutable file (nothing to read beside it) or,
// when a log lies beside it, through the log read into the connection's own memory.
bool KeyedFile::Impl::openConnection() {
  int rc;
  if (readOnly) {
    storage::Holder holder = storage::Holder::Nobody;
    int sysErr = 0;
    rc = storage::openForReading(def.path, readLock, db, holder, sysErr);
    if (rc == SQLITE_BUSY) {
      storage::failHeld(errors, holder);
      return false;
    }
    if (rc == SQLITE_CANTOPEN && !db) return failErrno(sysErr);
    if (rc != SQLITE_OK) return failSqlite(rc);
    return true;  // exclusive already
  }
  // A file refused at open is closed as it was found: a log a crashed run left is not
  // checkpointed into it on the way out. (An empty log the open made is removed as usual.)
  const bool log = storage::logHoldsFrames(def.path);
  rc = sqlite3_open_v2(def.path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, vfs());
  if (rc != SQLITE_OK) return failSqlite(rc);
  storage::configure(db);
  if (log) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  rc = exec("PRAGMA locking_mode = EXCLUSIVE");
  return rc == SQLITE_OK || failSqlite(rc);
}
// Opens the connection's side of the file: the checks that it is ours, of a version we read, of
// our layout and schema, with no record number below 1, and (for writing) the write-ahead log
// with full syncing; nothing is written yet.
bool KeyedFile::Impl::connect() {
  if (!openConnection()) return false;
  bool found = false;
  std::string text;
  int type = 0;
  int rc = queryOne("PRAGMA application_id", {}, found, text, type);
  if (rc != SQLITE_OK) return failSqlite(rc);
  if (!found || std::atoll(text.c_str()) != ApplicationId)
    return fail(err::NotADataFile, TextNotOurs);
  rc = queryOne("PRAGMA user_version", {}, found, text, type);
  if (rc != SQLITE_OK) return failSqlite(rc);
  const long long stored = found ? std::atoll(text.c_str()) : 0;
  if (stored > FormatVersion) return fail(err::NewerFormat, TextNewer);
  if (stored < 1) return fail(err::FileDamaged, TextDamaged);
  version = static_cast<int>(stored);
  if (!checkLayout() || !checkSchema()) return false;
  rc =
      queryOne("SELECT 1 FROM " + layout.table + " WHERE RECNO < 1 LIMIT 1", {}, found, text, type);
  if (rc != SQLITE_OK) return failSqlite(rc);
  if (found) return fail(err::FileDamaged, TextRecordNumber);
  if (readOnly) return true;

  rc = exec("PRAGMA journal_mode = WAL");
  if (rc == SQLITE_OK) rc = exec("PRAGMA synchronous = FULL");
  if (rc != SQLITE_OK) return failSqlite(rc);
  return true;
}

// The first write transaction takes the exclusive lock for the run. It also adds the service's
// own tables should they be missing (the key check has then asked for a rebuild), and brings a
// file of an earlier version to this one: a key's index that now holds the fields is made again
// (once; a file of a million records takes seconds). It comes after every check that reads, so
// that a file refused at open is left exactly as it was. Then the running program's mark, by
// which the commands tell it from another program holding the file.
bool KeyedFile::Impl::claim() {
  const std::string ifMissing = "CREATE TABLE IF NOT EXISTS";
  const std::string create = "CREATE TABLE";
  std::string upgrade;
  if (version < 2 && layout.createIndex != layout.createFirstIndex)
    upgrade = "DROP INDEX IF EXISTS " + layout.indexName + "; " + layout.createIndex + "; ";
  int rc = exec("BEGIN IMMEDIATE; " + upgrade + ifMissing + (layout.createMeta + create.size()) +
                "; " + ifMissing + (layout.createFree + create.size()) +
                "; PRAGMA user_version = " + std::to_string(FormatVersion) + "; COMMIT");
  if (rc != SQLITE_OK) {
    failSqlite(rc);
    if (!sqlite3_get_autocommit(db)) exec("ROLLBACK");
    return false;
  }
  version = FormatVersion;
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  if (int e = mark.take(def.path)) return failErrno(e);
  return true;
}

// Whether the count kept in QB_META is the number of records. Cheaply, as the file service keeps
// its numbers: every number below the highest in use is in use or in the free list, so the count
// is the highest less the free numbers below it. Where that does not hold (a free list that a
// rebuild filled only up to its bound, rows another tool added with numbers of its own), the
// records are counted.
int KeyedFile::Impl::checkCount(std::int64_t stored, bool& honest) {
  honest = false;
  bool found = false;
  std::string text;
  int type = 0;
  int rc = queryOne("SELECT max(RECNO) FROM " + layout.table, {}, found, text, type);
  if (rc != SQLITE_OK) return rc;
  const std::int64_t top = std::atoll(text.c_str());
  rc = queryOne("SELECT count(*) FROM QB_FREE WHERE RECNO > 0 AND RECNO < " + std::to_string(top),
                {}, found, text, type);
  if (rc != SQLITE_OK) return rc;
  if (stored == top - std::atoll(text.c_str())) {
    honest = true;
    return SQLITE_OK;
  }
  rc = queryOne("SELECT count(*) FROM " + layout.table, {}, found, text, type);
  if (rc != SQLITE_OK) return rc;
  honest = stored == std::atoll(text.c_str());
  return SQLITE_OK;
}

// Whether the key can be used as it is: index and triggers there (as checkSchema found them, and
// ours), the signature, an honest stored count, and no row without a key value (both looked up
// through the index).
int KeyedFile::Impl::checkKey(bool& valid) {
  valid = false;
  if (serviceTablesLost) return SQLITE_OK;
  bool found = false;
  std::string text;
  int type = 0;
  if (!keyObjectsThere) return SQLITE_OK;
  const std::string meta = "SELECT \"VALUE\" FROM QB_META WHERE NAME = ?1";
  int rc = queryOne(meta, {"key"}, found, text, type);
  if (rc != SQLITE_OK || !found || text != layout.signature) return rc;
  rc = queryOne(meta, {"records"}, found, text, type);
  if (rc != SQLITE_OK || !found || type != SQLITE_INTEGER) return rc;
  std::int64_t stored = std::atoll(text.c_str());
  if (stored < 0) return SQLITE_OK;
  const std::string where = "SELECT 1 FROM " + layout.table + " WHERE " + layout.keyColumn;
  rc = queryOne(where + " IS NULL LIMIT 1", {}, found, text, type);
  if (rc != SQLITE_OK || found) return rc;
  rc = queryOne(where + " < x'' LIMIT 1", {}, found, text, type);
  if (rc != SQLITE_OK || found) return rc;
  bool honest = false;
  rc = checkCount(stored, honest);
  if (rc != SQLITE_OK || !honest) return rc;
  count = stored;
  valid = true;
  return SQLITE_OK;
}

void KeyedFile::Impl::open(bool forReading) {
  errors.clear();
  if (db) {
    fail(err::WriteFault, "FILE IS ALREADY OPEN");
    return;
  }
  readOnly = forReading;
  bool valid = false;
  int rc = SQLITE_OK;
  bool ok = checkFile() && connect();
  if (ok && (rc = checkKey(valid)) != SQLITE_OK) ok = failSqlite(rc);
  if (ok && !readOnly) ok = claim();
  if (ok) statements.define(db, layout);
  if (!ok) {
    closeDb();
    return;
  }
  cursor = Cursor{};
  current = 0;
  if (!valid) {
    count = 0;
    fail(err::KeyMustBeRebuilt, TextRebuild);
  }
  checkInvariants();
}

}  // namespace qb
