// The keyed file service's implementation: the state of one open file and the operations on it,
// defined by layer in the service's files (keyed_file.cpp: errors, closing and the public class;
// open.cpp: opening and its checks; create.cpp: creating and rebuilding the key; cursor.cpp: the
// cursor, its forward scan and the pass in record-number order; write.cpp: batches and writes).
// Private to the service.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "services/base/errors.h"
#include "services/base/values.h"
#include "services/storage/companions.h"
#include "services/storage/connection.h"
#include "services/storage/key_codec.h"
#include "services/storage/keyed_file.h"
#include "services/storage/layout.h"
#include "services/storage/statements.h"

namespace qb {

namespace storage {

inline constexpr std::size_t MaxErrorText = 37;  // shown after "CARDS: " in a 46-character message

inline const char* const TextNotFound = "FILE NOT FOUND";
inline const char* const TextAccess = "ACCESS DENIED";
inline const char* const TextInUse = "FILE IN USE BY ANOTHER PROGRAM";
inline const char* const TextRunning = "QUELLBASE IS ALREADY RUNNING ON IT";
inline const char* const TextNotAvailable = "RECORD NOT AVAILABLE";
inline const char* const TextRecordNotFound = "RECORD NOT FOUND";
inline const char* const TextNotOurs = "NOT A QUELLBASE DATA FILE";
inline const char* const TextDamaged = "DATA FILE IS DAMAGED";
inline const char* const TextLayout = "DATA FILE LAYOUT DOES NOT MATCH";
inline const char* const TextAltered = "DATA FILE ALTERED BY ANOTHER TOOL";
inline const char* const TextRecordNumber = "RECORD NUMBER BELOW 1 IN THE FILE";
inline const char* const TextDangling = "DATA FILE IS A DANGLING SYMLINK";
inline const char* const TextNewer = "FILE WRITTEN BY A NEWER QUELLBASE";
inline const char* const TextDiskFull = "DISK FULL";
inline const char* const TextNotOpen = "FILE NOT OPEN";
inline const char* const TextRebuild = "KEY FILE MUST BE REBUILT";

// The VFS named by setKeyedFileVfs; null for SQLite's default.
const char* vfs();

// Whether the file at `path` is one of our data files as `def` declares it: what openReadOnly
// checks (a key that must be rebuilt is accepted: an open repairs it), then SQLite's quick check
// of every page. False with the last error set, its text naming the path.
bool checkDataFile(const FileDef& def, const std::string& path, Errors& errors);

// The failure of a file held by somebody else, as the program tells it: 32 with TextRunning when
// a running Quellbase holds it, else 41 with TextInUse.
void failHeld(Errors& errors, Holder holder);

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

}  // namespace storage

struct KeyedFile::Impl {
  using Cursor = storage::Cursor;
  using Entry = storage::Entry;
  using Sql = storage::Sql;
  using Stmt = storage::Stmt;

  Impl(const FileDef& d, std::vector<Var> f, Var m, Errors& e);
  ~Impl() { closeDb(); }

  // Failures: each sets the last error and returns false.
  bool fail(int code, std::string_view text);
  bool failSqlite(int rc);  // a busy file is told by its holder (failHeld)
  bool failErrno(int e);
  bool ready();  // the file is open, else 40

  void open(bool forReading);
  void create();
  void build();
  void close();
  void closeDb();

  bool checkFile();
  bool connect();
  bool openConnection();
  bool claim();
  bool checkLayout();
  bool checkSchema();
  int checkCount(std::int64_t stored, bool& honest);
  int checkKey(bool& valid);
  int exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  int exec(const std::string& sql) { return exec(sql.c_str()); }
  int queryOne(const std::string& sql, std::initializer_list<std::string_view> params, bool& found,
               std::string& text, int& type);
  int storeSignature();
  template <class Body>
  bool transaction(Body body);

  const Stmt& stmt(Sql s) const { return statements[s]; }
  std::string bufferKey() const { return storage::bufferKey(def, fields); }
  void takeRow(sqlite3_stmt* s);
  int takeFields(sqlite3_stmt* s);
  void clearBuffer();                  // blanks the buffer's strings and memo, zeroes its decimals
  int readRecord(std::int64_t recno);  // into the buffer; makes it current
  int entry(const Stmt& s, Entry& e, const Entry* from, std::int64_t offset);
  // The entry `offset` entries beyond the one next / previous would read.
  int after(const Cursor& c, Entry& e, std::int64_t offset);
  int before(const Cursor& c, Entry& e, std::int64_t offset);
  int step(bool forward);    // next / previous: the record read, the cursor on it
  int beyond(bool forward);  // whether an entry lies that way from the cursor's point
  bool allocate(std::int64_t& recno);

  void get(std::int64_t n);
  void getKey();
  void next();
  void previous();
  void skip(std::int64_t n);
  void forEachRecord(const std::function<bool()>& each);
  void forEachByKey(const std::function<bool()>& each);
  void nextFields();
  bool eof();
  bool bof();
  void add();
  void put();
  void remove();
  void beginBatch();
  std::string usualSettings() const;
  // Keeps up to `kib` KiB of the file's pages in memory outside batches (as the file is read,
  // never more than the file); 0 puts back the usual cache, as closing the file does.
  // Precondition: no batch is open.
  void keepPages(std::size_t kib);
  bool indexHoldsFields() const { return db && def.indexHoldsFields && version >= 2; }
  void commitBatch();
  void undoBatch();

  void checkInvariants() const;

  const FileDef& def;
  std::vector<Var> fields;
  Var memo;
  Errors& errors;
  const storage::Layout layout;

  sqlite3* db = nullptr;
  storage::Statements statements;  // prepared while db is open
  // Invariant: readOnly (opened by openReadOnly) implies that readLock is held while db is open,
  // and that db was opened read-only, without SQLite's own locks (the lock does their work).
  bool readOnly = false;
  storage::ReadLock readLock;
  // Held while a file opened for writing is claimed: the running program's mark on it. Released
  // only after db is closed.
  storage::RunningMark mark;
  std::vector<MovedAside> movedAside;  // by the last create()

  // Invariant: db == nullptr implies cursor Start, current 0 and count 0.
  // Invariant: count >= 0 is the number of records (kept by the triggers on disk and here).
  // Invariant: current > 0 is a record read or added since, and currentKey its stored key.
  Cursor cursor;
  std::int64_t current = 0;
  std::string currentKey;
  std::int64_t count = 0;
  bool serviceTablesLost = false;  // QB_META or QB_FREE was missing at open
  bool keyObjectsThere = false;    // the key's index and both triggers were there at open
  int version = 0;                 // the open file's format version as found (user_version)

  // The scans, one each way. A run of next() (of previous()) steps one statement through the
  // records in key order (against it) instead of searching the index once a record; eof()
  // (bof()) looks one record ahead with it. A scan begins with the statement of its point's own
  // key and goes on with the one of the keys beyond (both bound when it begins).
  // Invariant: a scan's `active` implies that both its statements are bound to its point, that
  // the one `ties` names (the point's key while true, the keys beyond once false) is the one under
  // way and has not been reset since, that `at` is the entry of the row it returned last (which
  // the caller of its first step sets), and that no write happened since; `rowWaiting` that
  // the statement holds the following row, not yet read. Every write ends all the scans first.
  struct Scan {
    bool active = false;
    bool rowWaiting = false;
    bool ties = true;
    Entry at;
  };
  // What a scan reads: whole records (Sql::ScanTies and Sql::Scan forward, the BackScan pair
  // back), entries alone (the EntryScan pairs, for skips: the key's index only, no record read),
  // or the records' fields without the memo (the FieldScan pair, forward only: nextFields, from
  // the key's index alone where it holds the fields).
  enum class ScanOf : std::uint8_t { Rows, Entries, Fields };
  Scan scans[6];
  static int scanIndex(bool forward, ScanOf of) {
    return 2 * static_cast<int>(of) + (forward ? 1 : 0);
  }
  Scan& scan(bool forward, ScanOf of = ScanOf::Rows) { return scans[scanIndex(forward, of)]; }
  // A scan's statement of its point's key (ties) or of the keys beyond.
  const Stmt& scanStmt(bool forward, ScanOf of, bool ties) const {
    assert(forward || of != ScanOf::Fields);
    static constexpr Sql Of[] = {Sql::BackScanTies,  Sql::BackScan,          Sql::ScanTies,
                                 Sql::Scan,          Sql::EntryBackScanTies, Sql::EntryBackScan,
                                 Sql::EntryScanTies, Sql::EntryScan,         Sql::FieldScanTies,
                                 Sql::FieldScan,     Sql::FieldScanTies,     Sql::FieldScan};
    return stmt(Of[2 * scanIndex(forward, of) + (ties ? 0 : 1)]);
  }
  // The statement the scan that way steps now.
  const Stmt& scanStmt(bool forward, ScanOf of = ScanOf::Rows) {
    return scanStmt(forward, of, scan(forward, of).ties);
  }
  void endScan();  // all of them
  void endScan(bool forward, ScanOf of = ScanOf::Rows);
  // The scan that way stands at the cursor's point.
  bool scanFollows(bool forward, ScanOf of = ScanOf::Rows) const;
  int scanStep(bool forward, ScanOf of);
  int scanAhead(bool forward, ScanOf of = ScanOf::Rows);
  int followScan(bool forward, ScanOf of = ScanOf::Rows);
  int scanRow(bool forward, ScanOf of = ScanOf::Rows);
  // Skips of at most this many entries step a scan; longer ones search the index once.
  static constexpr std::int64_t ScanSkipMost = 64;
  // Invariant: batch implies an open transaction on db, begun by beginBatch; batchCount is the
  // record count when it began.
  bool batch = false;
  // The page cache outside batches, in KiB (SQLite's own default unless keepPages() set more).
  std::size_t cacheKiB = DefaultCacheKiB;
  static constexpr std::size_t DefaultCacheKiB = 2000;
  std::int64_t batchCount = 0;
  // The record number the next add of the batch takes, once an add of the batch has found the
  // free list empty (0 until then): nothing but the batch's own writes changes the file, and only
  // a remove frees a number (it resets this). Spares each add of a long batch two searches.
  std::int64_t batchNext = 0;
};

// Runs `body` as one transaction, or inside the open batch, which a failing body undoes whole.
template <class Body>
bool KeyedFile::Impl::transaction(Body body) {
  using storage::Run;
  endScan();  // a statement reading the table must not run across a write to it
  if (batch) {
    if (body()) return true;
    undoBatch();
    return false;
  }
  int rc = Run(stmt(Sql::Begin)).step();
  if (rc != SQLITE_DONE) return failSqlite(rc);
  if (body()) {
    rc = Run(stmt(Sql::Commit)).step();
    if (rc == SQLITE_DONE) return true;
    failSqlite(rc);
  }
  // Some failures end the transaction themselves; undo whatever is left of it. The failure that
  // led here stays the last error, whatever the rollback gives.
  if (!sqlite3_get_autocommit(db)) Run(stmt(Sql::Rollback)).step();
  return false;
}

}  // namespace qb
