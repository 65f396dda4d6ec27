// The keyed record file service on SQLite: one database per file holding a table of records, a key
// column that the service computes itself with an index over it, and the cursor over that index.
#include "services/keyed_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <utility>

#include "services/base/cp437.h"
#include "services/base/durable.h"

namespace qb {
namespace {

constexpr int ApplicationId = 0x51424153;         // "QBAS" in the database header
constexpr int FormatVersion = 1;                  // user_version of the files this code writes
constexpr std::size_t MaxErrorText = 37;          // shown after "CARDS: " in a 46-character message
constexpr std::int64_t BuildChunk = 256;          // rows read at a time while the key is rebuilt
constexpr std::int64_t MaxFreedByBuild = 100000;  // gaps build() enters into the free list

// The VFS named by setKeyedFileVfs; empty for SQLite's default.
std::string& vfsName() {
  static std::string name;
  return name;
}
const char* vfs() {
  return vfsName().empty() ? nullptr : vfsName().c_str();
}

const char* const TextNotFound = "FILE NOT FOUND";
const char* const TextAccess = "ACCESS DENIED";
const char* const TextInUse = "FILE IN USE BY ANOTHER PROGRAM";
const char* const TextNotAvailable = "RECORD NOT AVAILABLE";
const char* const TextRecordNotFound = "RECORD NOT FOUND";
const char* const TextNotOurs = "NOT A QUELLBASE DATA FILE";
const char* const TextDamaged = "DATA FILE IS DAMAGED";
const char* const TextLayout = "DATA FILE LAYOUT DOES NOT MATCH";
const char* const TextNewer = "FILE WRITTEN BY A NEWER QUELLBASE";
const char* const TextDiskFull = "DISK FULL";
const char* const TextNotOpen = "FILE NOT OPEN";
const char* const TextRebuild = "KEY FILE MUST BE REBUILT";

std::string quoted(std::string_view name) {
  std::string q = "\"";
  for (char c : name) {
    q += c;
    if (c == '"') q += '"';
  }
  return q + '"';
}

std::string clipped(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

// One key component: a string's bytes at full width with a-z counted as A-Z and nothing else
// folded; a decimal as its scaled value in 8 big-endian bytes with the sign bit flipped, so that
// byte order is numeric order.
void appendKeyPart(std::string& key, Var::Kind kind, std::string_view text, std::int64_t scaled) {
  if (kind == Var::Kind::String) {
    for (char c : text) key += cp437::asciiUpper(c);
  } else {
    auto u = static_cast<std::uint64_t>(scaled) ^ (std::uint64_t{1} << 63);
    for (int shift = 56; shift >= 0; shift -= 8) key += static_cast<char>((u >> shift) & 0xFF);
  }
}

// One field's value as a read gives it: a string at its full width, or a scaled decimal.
struct FieldValue {
  std::string text;
  std::int64_t scaled = 0;
};

// A string column as CP437 bytes: TEXT is UTF-8 and converted (ASCII is the same in both, so it
// is taken as it is), a BLOB is raw CP437 bytes, NULL is empty. `converted` holds the bytes when
// a conversion was needed; the view is valid until the statement moves on.
std::string_view columnBytes(sqlite3_stmt* s, int col, std::string& converted) {
  int type = sqlite3_column_type(s, col);
  if (type == SQLITE_BLOB) {
    auto* p = static_cast<const char*>(sqlite3_column_blob(s, col));
    return {p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, col))};
  }
  if (type == SQLITE_NULL) return {};
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  std::string_view utf8(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
  for (char c : utf8)
    if (static_cast<unsigned char>(c) >= 0x80) {
      converted = cp437::fromUtf8(utf8);
      return converted;
    }
  return utf8;
}

// Reads a string column cut or blank padded to `width`.
std::string columnText(sqlite3_stmt* s, int col, int width) {
  std::string converted;
  std::string text(columnBytes(s, col, converted));
  text.resize(static_cast<std::size_t>(width), ' ');
  return text;
}

// Reads a decimal column as value * 10^places: an INTEGER is in units, a REAL or numeric TEXT
// is rounded, anything else is zero; the result is kept within the field's digits.
std::int64_t columnDecimal(sqlite3_stmt* s, int col, int digits, int places) {
  const std::int64_t limit = decimalLimit(digits);
  const std::int64_t unit = pow10(places);
  switch (sqlite3_column_type(s, col)) {
    case SQLITE_INTEGER: {
      std::int64_t v = sqlite3_column_int64(s, col);
      std::int64_t r = 0;
      if (__builtin_mul_overflow(v, unit, &r)) r = v < 0 ? -limit : limit;
      return r < -limit ? -limit : (r > limit ? limit : r);
    }
    case SQLITE_FLOAT:
    case SQLITE_TEXT: {
      double d = sqlite3_column_double(s, col) * static_cast<double>(unit);
      if (std::isnan(d)) return 0;
      const auto lim = static_cast<double>(limit);
      if (d >= lim) return limit;
      if (d <= -lim) return -limit;
      return std::llround(d);
    }
    default:
      return 0;
  }
}

FieldValue columnField(sqlite3_stmt* s, int col, const FieldDef& f) {
  FieldValue v;
  if (f.kind == Var::Kind::String)
    v.text = columnText(s, col, f.size);
  else
    v.scaled = columnDecimal(s, col, f.size, f.places);
  return v;
}

std::uint32_t bigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A prepared statement owned by the file (or, with persistent false, by one operation);
// finalized when it goes.
class Stmt {
 public:
  Stmt() = default;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { finalize(); }

  int prepare(sqlite3* db, const std::string& sql, bool persistent = true) {
    finalize();
    return sqlite3_prepare_v3(db, sql.c_str(), -1, persistent ? SQLITE_PREPARE_PERSISTENT : 0, &s_,
                              nullptr);
  }
  void finalize() {
    sqlite3_finalize(s_);
    s_ = nullptr;
  }
  sqlite3_stmt* get() const { return s_; }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// Binds a statement's parameters, checked in every build: the first bind that fails (a value
// over SQLite's length limit, say) is kept, and the statement's use then fails with it instead
// of running with that parameter left NULL. Every bind of the file service goes through here.
class Binds {
 public:
  explicit Binds(sqlite3_stmt* s) : s_(s) { assert(s_); }
  Binds(const Binds&) = delete;
  Binds& operator=(const Binds&) = delete;

  Binds& blob(int i, std::string_view b) {
    // A non-null pointer keeps an empty value a zero-length blob rather than NULL.
    return check(sqlite3_bind_blob64(s_, i, b.empty() ? "" : b.data(), b.size(), SQLITE_TRANSIENT));
  }
  Binds& text(int i, std::string_view t) {
    return check(sqlite3_bind_text64(s_, i, t.empty() ? "" : t.data(), t.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8));
  }
  Binds& integer(int i, std::int64_t v) { return check(sqlite3_bind_int64(s_, i, v)); }
  Binds& real(int i, double v) { return check(sqlite3_bind_double(s_, i, v)); }
  // SQLITE_OK when every bind so far took, else the first failure's result.
  int result() const { return rc_; }
  sqlite3_stmt* get() const { return s_; }

 protected:
  Binds& check(int rc) {
    if (rc_ == SQLITE_OK) rc_ = rc;
    return *this;
  }
  sqlite3_stmt* s_;
  int rc_ = SQLITE_OK;
};

// One use of a statement: binds its parameters and steps it; resets it when the use ends, so that
// no statement stays active between operations (an active one would block build's schema change).
// The forward scan alone stays active between calls of next(); every write ends it first.
class Run : public Binds {
 public:
  explicit Run(sqlite3_stmt* s) : Binds(s) {}
  explicit Run(const Stmt& s) : Run(s.get()) {}
  ~Run() {
    // Both report the last step's failure again, which step() has returned already.
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  // A failed bind fails the step with its result, without running the statement.
  int step() { return rc_ != SQLITE_OK ? rc_ : sqlite3_step(s_); }
};

// Where the cursor stands (see the state table in keyed_file.h).
enum class Where : std::uint8_t { Start, BeforeFirst, Point, AfterLast };

// An entry of the key, or a point between entries: (key value, record number).
struct Entry {
  std::string key;
  std::int64_t recno = 0;
};

struct Cursor {
  Where where = Where::Start;
  Entry point;  // meaningful only when where == Point
};

}  // namespace

struct KeyedFile::Impl {
  Impl(const FileDef& d, std::vector<Var> f, Var m, Errors& e);
  ~Impl() { closeDb(); }

  // Failures: each sets the last error and returns false.
  bool fail(int code, std::string_view text);
  bool failSqlite(int rc);
  bool failErrno(int e);
  bool ready();  // the file is open, else 40

  void open();
  void create();
  void build();
  void close();
  void closeDb();

  bool checkFile();
  bool connect();
  bool claim();
  bool checkLayout();
  bool prepareAll();
  int checkKey(bool& valid);
  int exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  int exec(const std::string& sql) { return exec(sql.c_str()); }
  int queryOne(const std::string& sql, std::initializer_list<std::string_view> params, bool& found,
               std::string& text, int& type);
  int storeSignature();
  template <class Body>
  bool transaction(Body body);

  std::string bufferKey() const;
  std::string keyOf(const std::vector<FieldValue>& values) const;
  void bindBuffer(Binds& r, int from, const std::string& key) const;
  // The column of the key in a row of `read` and the *Row statements; RECNO follows it.
  int rowKeyColumn() const { return static_cast<int>(def.fields.size()) + (def.memoName ? 1 : 0); }
  void takeRow(sqlite3_stmt* s);
  int readRecord(std::int64_t recno);  // into the buffer; makes it current
  int entry(const Stmt& s, Entry& e, const Entry* from, std::int64_t offset);
  // The entry `offset` entries beyond the one next / previous would read.
  int after(const Cursor& c, Entry& e, std::int64_t offset);
  int before(const Cursor& c, Entry& e, std::int64_t offset);
  int step(bool forward);  // next / previous: the record read, the cursor on it
  bool allocate(std::int64_t& recno);

  void get(std::int64_t n);
  void getKey();
  void next();
  void previous();
  void skip(std::int64_t n);
  bool eof();
  bool bof();
  void add();
  void put();
  void remove();
  void beginBatch();
  void commitBatch();
  void undoBatch();

  void checkInvariants() const;

  const FileDef& def;
  std::vector<Var> fields;
  Var memo;
  Errors& errors;

  // Names and schema text derived from the declaration.
  std::string table, keyColumn, indexName, addedName, deletedName;
  std::string createTable, createIndex, createAdded, createDeleted, signature;

  sqlite3* db = nullptr;
  Stmt begin, commit, rollback;
  Stmt first, last, forwardEntry, backwardEntry;           // entries: (RECNO, key)
  Stmt firstRow, lastRow, forwardRow, backwardRow, byKey;  // whole records, as `read` gives them
  Stmt scan;  // whole records from a point on, in key order: the forward scan
  Stmt read, insert, update, erase, freeLowest, freeDrop, used, maxRecno;

  // Invariant: db == nullptr implies cursor Start, current 0 and count 0.
  // Invariant: count >= 0 is the number of records (kept by the triggers on disk and here).
  // Invariant: current > 0 is a record read or added since, and currentKey its stored key.
  Cursor cursor;
  std::int64_t current = 0;
  std::string currentKey;
  std::int64_t count = 0;
  bool serviceTablesLost = false;  // QB_META or QB_FREE was missing at open

  // The forward scan. A run of next() steps one statement through the records in key order
  // instead of searching the index once a record; eof() looks one record ahead with it.
  // Invariant: scanning implies that `scan` has been stepped and not reset, that scanAt is the
  // entry of the row it returned last (read by next), and that no write happened since; scanRow
  // that the statement holds the following row, not yet read. Every write ends the scan first.
  bool scanning = false;
  bool scanRow = false;
  Entry scanAt;
  void endScan();
  bool scanFollows() const;  // the scan stands at the cursor's point
  // Invariant: batch implies an open transaction on db, begun by beginBatch; batchCount is the
  // record count when it began.
  bool batch = false;
  std::int64_t batchCount = 0;
};

KeyedFile::Impl::Impl(const FileDef& d, std::vector<Var> f, Var m, Errors& e)
    : def(d), fields(std::move(f)), memo(m), errors(e) {
  assert(fields.size() == def.fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    assert(fields[i].kind == def.fields[i].kind);
    assert(fields[i].kind != Var::Kind::String || fields[i].width == def.fields[i].size);
    assert(fields[i].kind != Var::Kind::Decimal ||
           (fields[i].digits == def.fields[i].size && fields[i].places == def.fields[i].places));
  }
  assert(!def.keyFields.empty());
  for ([[maybe_unused]] int k : def.keyFields)
    assert(k >= 0 && k < static_cast<int>(fields.size()));
  assert(def.memoName ? (memo.kind == Var::Kind::String && memo.width == def.memoSize)
                      : memo.none());

  table = quoted(def.label);
  keyColumn = quoted(def.keyName);
  indexName = quoted(std::string(def.label) + "_" + def.keyName);
  addedName = quoted(std::string(def.label) + "_ADDED");
  deletedName = quoted(std::string(def.label) + "_DELETED");

  createTable = "CREATE TABLE " + table + " (\"RECNO\" INTEGER PRIMARY KEY";
  for (const FieldDef& fd : def.fields)
    createTable += ", " + quoted(fd.name) + (fd.kind == Var::Kind::String ? " TEXT" : " NUMERIC");
  if (def.memoName) createTable += ", " + quoted(def.memoName) + " TEXT";
  createTable += ", " + keyColumn + " BLOB)";
  createIndex = "CREATE INDEX " + indexName + " ON " + table + " (" + keyColumn + ")";
  createAdded = "CREATE TRIGGER " + addedName + " AFTER INSERT ON " + table +
                " BEGIN UPDATE QB_META SET \"VALUE\" = \"VALUE\" + 1 WHERE NAME = 'records'; "
                "DELETE FROM QB_FREE WHERE RECNO = NEW.RECNO; END";
  createDeleted = "CREATE TRIGGER " + deletedName + " AFTER DELETE ON " + table +
                  " BEGIN UPDATE QB_META SET \"VALUE\" = \"VALUE\" - 1 WHERE NAME = 'records'; "
                  "INSERT OR IGNORE INTO QB_FREE (RECNO) VALUES (OLD.RECNO); END";

  // The signature names the key's components and their encoding; a file whose stored signature
  // differs was keyed by another definition and must be rebuilt.
  signature = std::string(def.keyName) + "(";
  for (std::size_t i = 0; i < def.keyFields.size(); ++i) {
    const FieldDef& fd = def.fields[static_cast<std::size_t>(def.keyFields[i])];
    if (i) signature += ",";
    signature += std::string(fd.name) + (fd.kind == Var::Kind::String ? ":S" : ":D") +
                 std::to_string(fd.size) + "." + std::to_string(fd.places);
  }
  signature += ") fold a-z, decimals 64-bit big-endian, version 1";
}

// ---- Errors

bool KeyedFile::Impl::fail(int code, std::string_view text) {
  assert(text.size() <= MaxErrorText);
  errors.set(code, std::string(text.substr(0, MaxErrorText)));
  return false;
}

bool KeyedFile::Impl::failErrno(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return fail(err::FileNotFound, TextNotFound);
    case EACCES:
    case EPERM:
    case EROFS:
      return fail(err::AccessDenied, TextAccess);
    case EISDIR:
      return fail(err::NotADataFile, "DATA FILE IS A DIRECTORY");
    case ENOSPC:
    case EDQUOT:
      return fail(err::DiskFull, TextDiskFull);
    default:
      return fail(err::WriteFault, cp437::asciiUpper(std::strerror(e)).substr(0, MaxErrorText));
  }
}

bool KeyedFile::Impl::failSqlite(int rc) {
  const int sys = db ? sqlite3_system_errno(db) : 0;
  switch (rc & 0xFF) {
    case SQLITE_FULL:
      return fail(err::DiskFull, TextDiskFull);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return fail(err::FileInUse, TextInUse);
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return fail(err::FileDamaged, TextDamaged);
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return fail(err::AccessDenied, TextAccess);
    case SQLITE_CANTOPEN:
      if (sys) return failErrno(sys);
      return fail(err::WriteFault, "CANNOT OPEN DATA FILE");
    case SQLITE_IOERR:
      if (sys == ENOSPC || sys == EDQUOT) return fail(err::DiskFull, TextDiskFull);
      return fail(err::WriteFault, "DISK I/O ERROR");
    default:
      return fail(err::WriteFault, cp437::asciiUpper(sqlite3_errstr(rc)).substr(0, MaxErrorText));
  }
}

bool KeyedFile::Impl::ready() {
  if (db) return true;
  return fail(err::FileNotOpen, TextNotOpen);
}

void KeyedFile::Impl::checkInvariants() const {
  assert(db || (cursor.where == Where::Start && current == 0 && count == 0));
  assert(count >= 0);
  assert(current >= 0);
  assert(cursor.where != Where::Point || cursor.point.recno >= 0);
  assert(!batch || (db && !sqlite3_get_autocommit(db)));
  assert(!scanRow || scanning);
  assert(!scanning || (db && scanAt.recno > 0));
}

// ---- Opening, creating, rebuilding, closing

// Runs `body` as one transaction, or inside the open batch, which a failing body undoes whole.
template <class Body>
bool KeyedFile::Impl::transaction(Body body) {
  endScan();  // a statement reading the table must not run across a write to it
  if (batch) {
    if (body()) return true;
    undoBatch();
    return false;
  }
  int rc = Run(begin).step();
  if (rc != SQLITE_DONE) return failSqlite(rc);
  if (body()) {
    rc = Run(commit).step();
    if (rc == SQLITE_DONE) return true;
    failSqlite(rc);
  }
  // Some failures end the transaction themselves; undo whatever is left of it. The failure that
  // led here stays the last error, whatever the rollback gives.
  if (!sqlite3_get_autocommit(db)) Run(rollback).step();
  return false;
}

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
  Stmt stmt;
  int rc = stmt.prepare(db, sql, false);
  if (rc != SQLITE_OK) return rc;
  Run r(stmt);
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
  Stmt stmt;
  int rc = stmt.prepare(db, "INSERT OR REPLACE INTO QB_META (NAME, \"VALUE\") VALUES ('key', ?1)",
                        false);
  if (rc != SQLITE_OK) return rc;
  Run r(stmt);
  r.text(1, signature);
  rc = r.step();
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Checks that the data table has the columns of the declaration (others may be there too).
bool KeyedFile::Impl::checkLayout() {
  Stmt stmt;
  int rc = stmt.prepare(db, "PRAGMA table_info(" + table + ")", false);
  if (rc != SQLITE_OK) return failSqlite(rc);
  std::vector<std::string> names;
  {
    Run r(stmt);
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

bool KeyedFile::Impl::prepareAll() {
  std::string cols;
  for (const FieldDef& fd : def.fields) cols += quoted(fd.name) + ", ";
  if (def.memoName) cols += quoted(def.memoName) + ", ";
  const std::string& k = keyColumn;
  const std::string from = " FROM " + table;
  const std::string select = "SELECT RECNO, " + k + from;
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
  // of every direction alike. The *Row statements read the whole record as `read` does, so that
  // a step that reads needs no second statement; from a point they find the entry in the index
  // alone and then the one record by its number (merging whole rows would read two records).
  const std::string entry = "SELECT RECNO, " + k + from;
  const std::string row = "SELECT " + cols + k + ", RECNO" + from;
  const std::string forward = entry + " WHERE " + k + " = ?1 AND RECNO > ?2 UNION ALL " + entry +
                              " WHERE " + k + " > ?1 ORDER BY 2, 1 LIMIT 1";
  const std::string backward = entry + " WHERE " + k + " = ?1 AND RECNO < ?2 UNION ALL " + entry +
                               " WHERE " + k + " < ?1 AND " + k +
                               " >= x'' ORDER BY 2 DESC, 1 DESC LIMIT 1";
  auto recordOf = [&](const std::string& found) {
    return row + " WHERE (RECNO, " + k + ") = (" + found + ")";
  };
  // The scan merges whole rows: it reads each record once as it steps on.
  const std::string rowKey = std::to_string(rowKeyColumn() + 1);
  const std::string rowRecno = std::to_string(rowKeyColumn() + 2);
  const std::string scanFrom = row + " WHERE " + k + " = ?1 AND RECNO > ?2 UNION ALL " + row +
                               " WHERE " + k + " > ?1 ORDER BY " + rowKey + ", " + rowRecno;
  const std::string ascending = " WHERE " + k + " >= x'' ORDER BY " + k + ", RECNO LIMIT 1";
  const std::string descending =
      " WHERE " + k + " >= x'' ORDER BY " + k + " DESC, RECNO DESC LIMIT 1";
  const std::pair<Stmt*, std::string> all[] = {
      {&begin, "BEGIN IMMEDIATE"},
      {&commit, "COMMIT"},
      {&rollback, "ROLLBACK"},
      {&first, entry + ascending + " OFFSET ?1"},
      {&last, entry + descending + " OFFSET ?1"},
      {&forwardEntry, forward + " OFFSET ?3"},
      {&backwardEntry, backward + " OFFSET ?3"},
      {&firstRow, row + ascending},
      {&lastRow, row + descending},
      {&forwardRow, recordOf(forward)},
      {&backwardRow, recordOf(backward)},
      {&scan, scanFrom},
      {&byKey, row + " WHERE " + k + " = ?1 ORDER BY RECNO LIMIT 1"},
      {&read, row + " WHERE RECNO = ?1"},
      {&insert, "INSERT INTO " + table + " (RECNO, " + cols + k + ") VALUES (" + values + ")"},
      {&update, "UPDATE " + table + " SET " + sets + " WHERE RECNO = ?1"},
      {&erase, "DELETE" + from + " WHERE RECNO = ?1"},
      {&freeLowest, "SELECT RECNO FROM QB_FREE WHERE RECNO > 0 ORDER BY RECNO LIMIT 1"},
      {&freeDrop, "DELETE FROM QB_FREE WHERE RECNO = ?1"},
      {&used, "SELECT 1" + from + " WHERE RECNO = ?1"},
      {&maxRecno, "SELECT max(RECNO)" + from},
  };
  for (const auto& [stmt, sql] : all) {
    int rc = stmt->prepare(db, sql);
    if (rc != SQLITE_OK) return failSqlite(rc);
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
  const std::pair<const char*, const std::string*> objects[] = {
      {"index", &createIndex}, {"trigger", &createAdded}, {"trigger", &createDeleted}};
  const std::string* names[] = {&indexName, &addedName, &deletedName};
  for (std::size_t i = 0; i < 3; ++i) {
    int rc = queryOne(schema, {objects[i].first, unquoted(*names[i])}, found, text, type);
    if (rc != SQLITE_OK) return rc;
    if (!found || text != *objects[i].second) return SQLITE_OK;
  }
  const std::string meta = "SELECT \"VALUE\" FROM QB_META WHERE NAME = ?1";
  int rc = queryOne(meta, {"key"}, found, text, type);
  if (rc != SQLITE_OK || !found || text != signature) return rc;
  rc = queryOne(meta, {"records"}, found, text, type);
  if (rc != SQLITE_OK || !found || type != SQLITE_INTEGER) return rc;
  std::int64_t stored = std::atoll(text.c_str());
  if (stored < 0) return SQLITE_OK;
  const std::string where = "SELECT 1 FROM " + table + " WHERE " + keyColumn;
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
  int rc = sqlite3_open_v2(def.path, &db, SQLITE_OPEN_READWRITE, vfs());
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
  if (!claim() || !prepareAll()) {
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
    std::string sql = "BEGIN IMMEDIATE; " + createTable + "; " + createIndex + "; " +
                      "CREATE TABLE QB_META (NAME TEXT PRIMARY KEY, \"VALUE\"); " +
                      "CREATE TABLE QB_FREE (RECNO INTEGER PRIMARY KEY); " + createAdded + "; " +
                      createDeleted + "; " +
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
    std::string drop = "DROP INDEX IF EXISTS " + indexName + "; DROP TRIGGER IF EXISTS " +
                       addedName + "; DROP TRIGGER IF EXISTS " + deletedName;
    int rc = exec(drop);
    if (rc != SQLITE_OK) return failSqlite(rc);

    std::string cols;
    for (int kf : def.keyFields)
      cols += ", " + quoted(def.fields[static_cast<std::size_t>(kf)].name);
    Stmt chunk, setKey, addFree;
    rc = chunk.prepare(db, "SELECT RECNO" + cols + " FROM " + table +
                               " WHERE RECNO > ?1 ORDER BY RECNO LIMIT " +
                               std::to_string(BuildChunk));
    if (rc == SQLITE_OK)
      rc = setKey.prepare(db, "UPDATE " + table + " SET " + keyColumn + " = ?2 WHERE RECNO = ?1");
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
          keys.emplace_back(sqlite3_column_int64(r.get(), 0), keyOf(values));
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
    std::string remake = createIndex + "; " + createAdded + "; " + createDeleted + "; " +
                         "INSERT OR REPLACE INTO QB_META (NAME, \"VALUE\") VALUES ('records', " +
                         std::to_string(recount) + "); " +
                         "DELETE FROM QB_FREE WHERE RECNO <= 0 OR RECNO IN (SELECT RECNO FROM " +
                         table + ")";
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

// ---- Batches

void KeyedFile::Impl::beginBatch() {
  errors.clear();
  if (!ready()) return;
  endScan();
  if (batch) {
    fail(err::WriteFault, "A BATCH IS ALREADY OPEN");
    return;
  }
  int rc = Run(begin).step();
  if (rc != SQLITE_DONE) {
    failSqlite(rc);
    return;
  }
  batch = true;
  batchCount = count;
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
  int rc = Run(commit).step();
  if (rc == SQLITE_DONE) {
    batch = false;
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
    const int rc = Run(rollback).step();
    if (rc != SQLITE_DONE && errors.code() == err::None) failSqlite(rc);
  }
  batch = false;
  count = batchCount;
  cursor = Cursor{};
  current = 0;
  currentKey.clear();
  checkInvariants();
}

void KeyedFile::Impl::closeDb() {
  endScan();
  for (Stmt* s :
       {&begin,    &commit,  &rollback,   &first,       &last,     &forwardEntry, &backwardEntry,
        &firstRow, &lastRow, &forwardRow, &backwardRow, &scan,     &byKey,        &read,
        &insert,   &update,  &erase,      &freeLowest,  &freeDrop, &used,         &maxRecno})
    s->finalize();
  if (db) {
    if (!sqlite3_get_autocommit(db)) exec("ROLLBACK");
    // sqlite3_close_v2 cannot fail on open statements: all of ours are finalized above.
    sqlite3_close_v2(db);
  }
  db = nullptr;
  batch = false;
  cursor = Cursor{};
  current = 0;
  currentKey.clear();
  count = 0;
}

void KeyedFile::Impl::close() {
  errors.clear();
  if (!ready()) return;
  closeDb();
}

// ---- Records and keys

std::string KeyedFile::Impl::keyOf(const std::vector<FieldValue>& values) const {
  std::string key;
  for (int k : def.keyFields) {
    auto i = static_cast<std::size_t>(k);
    appendKeyPart(key, def.fields[i].kind, values[i].text, values[i].scaled);
  }
  return key;
}

std::string KeyedFile::Impl::bufferKey() const {
  std::string key;
  for (int k : def.keyFields) {
    const Var& v = fields[static_cast<std::size_t>(k)];
    if (v.kind == Var::Kind::String)
      appendKeyPart(key, v.kind, v.str(), 0);
    else
      appendKeyPart(key, v.kind, {}, *v.scaled);
  }
  return key;
}

// Binds the buffer's fields, memo and `key` from parameter `from` on: strings as UTF-8 without
// trailing blanks, decimals as an integer when whole in units, else as a real.
void KeyedFile::Impl::bindBuffer(Binds& r, int from, const std::string& key) const {
  int i = from;
  for (const Var& v : fields) {
    if (v.kind == Var::Kind::String) {
      r.text(i++, cp437::toUtf8(clipped(v.str())));
    } else {
      const std::int64_t unit = pow10(v.places);
      if (*v.scaled % unit == 0)
        r.integer(i++, *v.scaled / unit);
      else
        r.real(i++, static_cast<double>(*v.scaled) / static_cast<double>(unit));
    }
  }
  if (def.memoName) r.text(i++, cp437::toUtf8(clipped(memo.str())));
  r.blob(i, key);
}

// Reads a whole record from a row of `read` or a *Row statement (fields, memo, key, RECNO) into
// the buffer and makes it the current record.
void KeyedFile::Impl::takeRow(sqlite3_stmt* s) {
  int col = 0;
  std::string converted;
  for (std::size_t i = 0; i < fields.size(); ++i, ++col) {
    const FieldDef& fd = def.fields[i];
    if (fd.kind == Var::Kind::String)
      fields[i].setStr(columnBytes(s, col, converted));  // cut or blank padded to its width
    else
      *fields[i].scaled = columnDecimal(s, col, fd.size, fd.places);
  }
  if (def.memoName) memo.setStr(columnBytes(s, col++, converted));
  assert(col == rowKeyColumn());
  auto* p = static_cast<const char*>(sqlite3_column_blob(s, col));
  currentKey.assign(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
  current = sqlite3_column_int64(s, col + 1);
}

// Reads record `recno` into the buffer and makes it the current record. SQLITE_ROW when read.
int KeyedFile::Impl::readRecord(std::int64_t recno) {
  Run r(read);
  r.integer(1, recno);
  int rc = r.step();
  if (rc == SQLITE_ROW) takeRow(r.get());
  return rc;
}

// ---- The cursor

// Steps an entry statement: `first` and `last` take (offset), the others (key, recno, offset).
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
    auto* p = static_cast<const char*>(sqlite3_column_blob(r.get(), 1));
    e.key.assign(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(r.get(), 1)));
  }
  return rc;
}

int KeyedFile::Impl::after(const Cursor& c, Entry& e, std::int64_t offset) {
  switch (c.where) {
    case Where::Start:
    case Where::BeforeFirst:
      return entry(first, e, nullptr, offset);
    case Where::Point:
      return entry(forwardEntry, e, &c.point, offset);
    case Where::AfterLast:
      break;
  }
  return SQLITE_DONE;
}

int KeyedFile::Impl::before(const Cursor& c, Entry& e, std::int64_t offset) {
  switch (c.where) {
    case Where::Start:
    case Where::AfterLast:
      return entry(last, e, nullptr, offset);
    case Where::Point:
      return entry(backwardEntry, e, &c.point, offset);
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
  if (forward && where == Where::Point && cursor.point.recno != 0) {
    int rc = SQLITE_ROW;
    if (!scanFollows()) {
      endScan();
      scanning = true;  // from here on endScan resets the statement and its bindings
      scanRow = false;
      rc = Binds(scan.get()).blob(1, cursor.point.key).integer(2, cursor.point.recno).result();
      if (rc != SQLITE_OK) {
        endScan();
        return rc;
      }
    }
    if (!scanRow) rc = sqlite3_step(scan.get());
    scanRow = false;
    if (rc != SQLITE_ROW) {
      endScan();
      return rc;
    }
    takeRow(scan.get());
    cursor.point.key = currentKey;
    cursor.point.recno = current;
    scanAt = cursor.point;
    return SQLITE_ROW;
  }
  const Stmt* s = nullptr;
  if (where == Where::Point)
    s = forward ? &forwardRow : &backwardRow;
  else if (forward ? where != Where::AfterLast : where != Where::BeforeFirst)
    s = forward ? &firstRow : &lastRow;
  if (!s) return SQLITE_DONE;
  Run r(*s);
  if (where == Where::Point) r.blob(1, cursor.point.key).integer(2, cursor.point.recno);
  int rc = r.step();
  if (rc == SQLITE_ROW) {
    takeRow(r.get());
    cursor.where = Where::Point;
    cursor.point.key = currentKey;
    cursor.point.recno = current;
  }
  return rc;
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
  Cursor c = cursor;
  int rc;
  if (n > 0) {
    rc = after(c, e, n - 1);
    if (rc == SQLITE_ROW) {
      c = Cursor{Where::Point, e};
    } else if (rc == SQLITE_DONE) {  // past the last: stop on it
      rc = entry(last, e, nullptr, 0);
      if (rc == SQLITE_DONE) return;  // an empty key leaves the cursor where it is
      if (rc == SQLITE_ROW) c = Cursor{Where::Point, e};
    }
  } else {
    // From the start a backward skip counts from the last entry without counting it.
    rc = before(c, e, c.where == Where::Start ? -n : -n - 1);
    if (rc == SQLITE_ROW) {
      c = Cursor{Where::Point, e};
    } else if (rc == SQLITE_DONE) {  // past the first: before it
      rc = entry(first, e, nullptr, 0);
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

void KeyedFile::Impl::endScan() {
  if (scanning) {
    sqlite3_reset(scan.get());
    sqlite3_clear_bindings(scan.get());
  }
  scanning = false;
  scanRow = false;
}

bool KeyedFile::Impl::scanFollows() const {
  return scanning && cursor.where == Where::Point && cursor.point.recno == scanAt.recno &&
         cursor.point.key == scanAt.key;
}

// A lookup that fails sets the last error and counts as "no entry", so that loops over the key
// end; one that succeeds leaves the last error alone.
bool KeyedFile::Impl::eof() {
  if (!db) return true;
  int rc;
  if (scanFollows()) {  // the scan's next row is the entry after the cursor
    if (scanRow) return false;
    rc = sqlite3_step(scan.get());
    if (rc == SQLITE_ROW) {
      scanRow = true;
      return false;
    }
    endScan();
  } else {
    Entry e;
    rc = after(cursor, e, 0);
    if (rc == SQLITE_ROW) return false;
  }
  if (rc != SQLITE_DONE) failSqlite(rc);
  checkInvariants();
  return true;
}

bool KeyedFile::Impl::bof() {
  if (!db || cursor.where == Where::Start || cursor.where == Where::BeforeFirst) return true;
  Entry e;
  const int rc = before(cursor, e, 0);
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
    Run r(byKey);
    r.blob(1, bufferKey());
    rc = r.step();
    if (rc == SQLITE_ROW) takeRow(r.get());
  }
  if (rc == SQLITE_DONE)
    fail(err::RecordNotFound, TextRecordNotFound);
  else if (rc != SQLITE_ROW)
    failSqlite(rc);
}

// ---- Writing

// The lowest freed record number that is really free, else one past the highest in use.
bool KeyedFile::Impl::allocate(std::int64_t& recno) {
  for (;;) {
    int rc;
    {
      Run r(freeLowest);
      rc = r.step();
      if (rc == SQLITE_ROW) recno = sqlite3_column_int64(r.get(), 0);
    }
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return failSqlite(rc);
    {
      Run u(used);
      u.integer(1, recno);
      rc = u.step();
    }
    if (rc == SQLITE_DONE) return true;  // free indeed
    if (rc != SQLITE_ROW) return failSqlite(rc);
    Run d(freeDrop);  // a stale entry: the number is in use
    d.integer(1, recno);
    rc = d.step();
    if (rc != SQLITE_DONE) return failSqlite(rc);
  }
  Run m(maxRecno);
  int rc = m.step();
  if (rc != SQLITE_ROW) return failSqlite(rc);
  std::int64_t top = sqlite3_column_int64(m.get(), 0);  // 0 when the table is empty
  if (top < 0) top = 0;
  if (top == std::numeric_limits<std::int64_t>::max())
    return fail(err::WriteFault, "NO RECORD NUMBER LEFT");
  recno = top + 1;
  return true;
}

void KeyedFile::Impl::add() {
  errors.clear();
  if (!ready()) return;
  std::string key = bufferKey();
  std::int64_t recno = 0;
  bool ok = transaction([&] {
    if (!allocate(recno)) return false;
    Run r(insert);
    r.integer(1, recno);
    bindBuffer(r, 2, key);
    int rc = r.step();
    return rc == SQLITE_DONE || failSqlite(rc);
  });
  if (!ok) return;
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
    Run r(update);
    r.integer(1, current);
    bindBuffer(r, 2, key);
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
    Run r(erase);
    r.integer(1, current);
    int rc = r.step();
    if (rc != SQLITE_DONE) return failSqlite(rc);
    return sqlite3_changes(db) > 0 || fail(err::RecordNotFound, TextRecordNotFound);
  });
  if (!ok) return;
  --count;
  current = 0;
  currentKey.clear();
  checkInvariants();
}

// ---- KeyedFile

void setKeyedFileVfs(std::string name) {
  vfsName() = std::move(name);
}

KeyedFile::KeyedFile(const FileDef& def, std::vector<Var> fields, Var memo, Errors& errors)
    : def_(def), impl_(std::make_unique<Impl>(def, std::move(fields), memo, errors)) {}

KeyedFile::~KeyedFile() = default;

void KeyedFile::open() {
  impl_->open();
}
void KeyedFile::create() {
  impl_->create();
}
void KeyedFile::build() {
  impl_->build();
}
void KeyedFile::close() {
  impl_->close();
}
bool KeyedFile::isOpen() const {
  return impl_->db != nullptr;
}

void KeyedFile::clear() {
  for (const Var& v : impl_->fields) v.clear();
  if (!impl_->memo.none()) impl_->memo.clear();
}

void KeyedFile::get(std::int64_t n) {
  impl_->get(n);
}
void KeyedFile::getKey() {
  impl_->getKey();
}

void KeyedFile::set() {
  impl_->errors.clear();
  if (!impl_->ready()) return;
  impl_->cursor = Cursor{};
}

void KeyedFile::setAtKey() {
  impl_->errors.clear();
  if (!impl_->ready()) return;
  impl_->cursor = Cursor{Where::Point, Entry{impl_->bufferKey(), 0}};
}

void KeyedFile::next() {
  impl_->next();
}
void KeyedFile::previous() {
  impl_->previous();
}
void KeyedFile::skip(std::int64_t n) {
  impl_->skip(n);
}
bool KeyedFile::eof() {
  return impl_->eof();
}
bool KeyedFile::bof() {
  return impl_->bof();
}
std::int64_t KeyedFile::pointer() const {
  return impl_->current;
}
std::int64_t KeyedFile::cursorRecord() const {
  return impl_->cursor.where == Where::Point ? impl_->cursor.point.recno : 0;
}
std::int64_t KeyedFile::records() const {
  return impl_->count;
}
std::int64_t KeyedFile::keyRecords() const {
  return impl_->count;
}
void KeyedFile::add() {
  impl_->add();
}
void KeyedFile::put() {
  impl_->put();
}
void KeyedFile::remove() {
  impl_->remove();
}
void KeyedFile::begin() {
  impl_->beginBatch();
}
void KeyedFile::commit() {
  impl_->commitBatch();
}
void KeyedFile::rollback() {
  impl_->errors.clear();
  if (impl_->ready()) impl_->undoBatch();
}
bool KeyedFile::inBatch() const {
  return impl_->batch;
}

}  // namespace qb
