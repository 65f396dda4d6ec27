// Opening a keyed file: the checks that the path holds one of our databases, of a version we
// read, with the declared layout and a key that can be used as it is, and the claim on it for
// the run.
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
using storage::FormatVersion;
using storage::pathExists;
using storage::Run;
using storage::TextDamaged;
using storage::TextLayout;
using storage::TextNewer;
using storage::TextNotOurs;
using storage::TextRebuild;
using storage::vfs;

namespace {

std::uint32_t bigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

}  // namespace

// Checks the path before SQLite sees it: present, a regular file we may read and write, and
// starting with a complete SQLite header whose page count the file's size holds.
bool KeyedFile::Impl::checkFile() {
  struct stat st {};
  if (::stat(def.path, &st) != 0) return failErrno(errno);
  if (S_ISDIR(st.st_mode)) return failErrno(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(err::NotADataFile, TextNotOurs);
  if (::access(def.path, R_OK | W_OK) != 0) return failErrno(errno);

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
  if (pages && countValid && !pathExists(std::string(def.path) + "-wal") &&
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

// Checks that the data table has the columns of the declaration (others may be there too).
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

// Opens the connection's side of the file: exclusive locking, the checks that it is ours and of
// a version we read, and the write-ahead log with full syncing; nothing is written yet.
bool KeyedFile::Impl::connect() {
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 0);
  // Exclusive locking before the first access: the file stays locked until close, and the
  // write-ahead log then needs no shared-memory file.
  int rc = exec("PRAGMA locking_mode = EXCLUSIVE");
  if (rc != SQLITE_OK) return failSqlite(rc);

  bool found = false;
  std::string text;
  int type = 0;
  rc = queryOne("PRAGMA application_id", {}, found, text, type);
  if (rc != SQLITE_OK) return failSqlite(rc);
  if (!found || std::atoll(text.c_str()) != ApplicationId)
    return fail(err::NotADataFile, TextNotOurs);
  rc = queryOne("PRAGMA user_version", {}, found, text, type);
  if (rc != SQLITE_OK) return failSqlite(rc);
  long long version = found ? std::atoll(text.c_str()) : 0;
  if (version > FormatVersion) return fail(err::NewerFormat, TextNewer);
  if (version < 1) return fail(err::FileDamaged, TextDamaged);
  if (!checkLayout()) return false;
  rc = queryOne(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('QB_META', 'QB_FREE')",
      {}, found, text, type);
  if (rc != SQLITE_OK) return failSqlite(rc);
  serviceTablesLost = text != "2";

  rc = exec("PRAGMA journal_mode = WAL");
  if (rc == SQLITE_OK) rc = exec("PRAGMA synchronous = FULL");
  if (rc != SQLITE_OK) return failSqlite(rc);
  return true;
}

// The first write transaction takes the exclusive lock for the run. It also adds the service's
// own tables should they be missing (the key check has then asked for a rebuild). It comes after
// every check that reads, so that a file refused at open is left exactly as it was.
bool KeyedFile::Impl::claim() {
  int rc = exec(
      "BEGIN IMMEDIATE; "
      "CREATE TABLE IF NOT EXISTS QB_META (NAME TEXT PRIMARY KEY, \"VALUE\"); "
      "CREATE TABLE IF NOT EXISTS QB_FREE (RECNO INTEGER PRIMARY KEY); "
      "PRAGMA user_version = " +
      std::to_string(FormatVersion) + "; COMMIT");
  if (rc != SQLITE_OK) {
    failSqlite(rc);
    if (!sqlite3_get_autocommit(db)) exec("ROLLBACK");
    return false;
  }
  return true;
}

// Whether the key can be used as it is: index, triggers and signature as this code makes them,
// a stored count, and no row without a key value (both looked up through the index).
int KeyedFile::Impl::checkKey(bool& valid) {
  valid = false;
  if (serviceTablesLost) return SQLITE_OK;
  bool found = false;
  std::string text;
  int type = 0;
  const std::string schema = "SELECT sql FROM sqlite_master WHERE type = ?1 AND name = ?2";
  auto unquoted = [](const std::string& q) { return q.substr(1, q.size() - 2); };
  const std::pair<const char*, const std::string*> objects[] = {{"index", &layout.createIndex},
                                                                {"trigger", &layout.createAdded},
                                                                {"trigger", &layout.createDeleted}};
  const std::string* names[] = {&layout.indexName, &layout.addedName, &layout.deletedName};
  for (std::size_t i = 0; i < 3; ++i) {
    int rc = queryOne(schema, {objects[i].first, unquoted(*names[i])}, found, text, type);
    if (rc != SQLITE_OK) return rc;
    if (!found || text != *objects[i].second) return SQLITE_OK;
  }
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
  count = stored;
  valid = true;
  return SQLITE_OK;
}

void KeyedFile::Impl::open() {
  errors.clear();
  if (db) {
    fail(err::WriteFault, "FILE IS ALREADY OPEN");
    return;
  }
  if (!checkFile()) return;
  int rc = sqlite3_open_v2(def.path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, vfs());
  if (rc != SQLITE_OK) {
    failSqlite(rc);
    closeDb();
    return;
  }
  bool valid = false;
  if (!connect()) {
    closeDb();
    return;
  }
  rc = checkKey(valid);
  if (rc != SQLITE_OK) {
    failSqlite(rc);
    closeDb();
    return;
  }
  if (!claim()) {
    closeDb();
    return;
  }
  rc = statements.prepare(db, layout);
  if (rc != SQLITE_OK) {
    failSqlite(rc);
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
