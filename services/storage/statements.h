// The keyed file service's statements: a prepared statement it owns, binds checked in every
// build, one use of a statement, and the one table of every statement a file prepares when it
// first uses it. Private to the service.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>

namespace qb::storage {

struct Layout;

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
    failure_ = sqlite3_prepare_v3(db, sql.c_str(), -1, persistent ? SQLITE_PREPARE_PERSISTENT : 0,
                                  &s_, nullptr);
    return failure_;
  }
  void finalize() {
    sqlite3_finalize(s_);
    s_ = nullptr;
    failure_ = SQLITE_OK;
  }
  // The statement; nullptr when it is not prepared (failure() then says why, when it was tried).
  sqlite3_stmt* get() const { return s_; }
  int failure() const { return failure_; }

 private:
  sqlite3_stmt* s_ = nullptr;
  int failure_ = SQLITE_OK;  // the last prepare's result
};

// Binds a statement's parameters, checked in every build: the first bind that fails (a value
// over SQLite's length limit, say) is kept, and the statement's use then fails with it instead
// of running with that parameter left NULL. Every bind of the file service goes through here.
// A statement that could not be prepared (nullptr) fails every use with `failure`, or with
// SQLITE_MISUSE where that is not given; SQLite takes a null statement in every call.
class Binds {
 public:
  explicit Binds(sqlite3_stmt* s, int failure = SQLITE_OK)
      : s_(s),
        rc_(s                      ? SQLITE_OK
            : failure != SQLITE_OK ? failure
                                   : SQLITE_MISUSE) {}
  // The statement of a Stmt, failing with the reason it could not be prepared.
  explicit Binds(const Stmt& s) : Binds(s.get(), s.failure()) {}
  Binds(const Binds&) = delete;
  Binds& operator=(const Binds&) = delete;

  Binds& blob(int i, std::string_view b) {
    // A non-null pointer keeps an empty value a zero-length blob rather than NULL.
    return check(sqlite3_bind_blob64(s_, i, b.empty() ? "" : b.data(), b.size(), SQLITE_TRANSIENT));
  }
  // A blob that stays where it is, unchanged, until the use ends (Run resets the statement and
  // clears its bindings): SQLite reads it in place instead of copying it. Only for a use within
  // the scope that holds the bytes, never for a statement left active between calls.
  Binds& blobInPlace(int i, std::string_view b) {
    return check(sqlite3_bind_blob64(s_, i, b.empty() ? "" : b.data(), b.size(), SQLITE_STATIC));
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
// The cursor's scans alone stay active between calls; every write ends them first.
class Run : public Binds {
 public:
  explicit Run(sqlite3_stmt* s) : Binds(s) {}
  explicit Run(const Stmt& s) : Binds(s) {}
  ~Run() {
    if (!s_) return;  // not prepared: nothing ran
    // Both report the last step's failure again, which step() has returned already.
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  // A failed bind fails the step with its result, without running the statement.
  int step() { return rc_ != SQLITE_OK ? rc_ : sqlite3_step(s_); }
};

// The statements of an open file, by name; their SQL is the table in statements.cpp.
enum class Sql : std::uint8_t {
  Begin,
  Commit,
  Rollback,
  First,          // entries (RECNO, key) in key order: the first after `offset` entries
  Last,           // ... the last before `offset` entries from the end
  ForwardEntry,   // ... after a point (key, RECNO), `offset` further on
  BackwardEntry,  // ... before a point
  FirstRow,       // whole records, as Read gives them: the first in key order
  LastRow,        // ... the last
  ForwardRow,     // ... the one after a point
  BackwardRow,    // ... the one before a point
  AtKeyRow,       // ... the first not below a key value: the one after a point between entries
  Follows,        // whether an entry follows a point (its first row found ends it): eof
  Precedes,       // ... precedes a point: bof
  // The scans, each in two statements stepped one after the other: first the point's own key
  // (its higher record numbers, or lower ones going back), then the keys beyond it.
  ScanTies,           // whole records after a point, in key order: the forward scan
  Scan,               // ...
  BackScanTies,       // whole records before a point, against key order: the backward scan
  BackScan,           // ...
  EntryScanTies,      // entries after a point, in key order (the key's index alone): skips
  EntryScan,          // ...
  EntryBackScanTies,  // ... before a point
  EntryBackScan,      // ...
  FieldScanTies,      // the fields, key and RECNO of the records after a point: nextFields
  FieldScan,          // ...
  Records,            // every whole record, in record-number order: the table's own order
  FieldsByKey,        // every record's fields and RECNO (no memo), in key order: the index alone
  ByKey,              // the first record of a key value
  Read,               // a record by its number
  Insert,
  Update,
  Erase,
  FreeLowest,  // the lowest number in the free list
  FreeDrop,    // a number out of the free list
  Used,        // whether a record number is in use
  MaxRecno,    // the highest record number in use
  Count
};

// The statements are prepared when they are first used, not when the file opens: parsing all of
// them took 0.6 to 1 ms, more than a command that uses one or two of them spends on 1,000 cards
// (the scans alone, ten of them, a third of a read-only open). One that fails to prepare (short
// of memory) is tried again at its next use; the use that found it missing fails with the reason
// (see Binds and Run; a scan, begun by binding both its statements, fails to begin).
// Invariant: a statement once prepared stays prepared until finalize().
class Statements {
 public:
  // Makes the table's statements for a file of this layout on `db`, each to be prepared at its
  // first use.
  void define(sqlite3* db, const Layout& layout);
  void finalize();  // every statement; none is prepared again until the next define()
  // The statement, prepared now if it is not yet.
  const Stmt& operator[](Sql s) const;

 private:
  sqlite3* db_ = nullptr;
  std::array<std::string, static_cast<std::size_t>(Sql::Count)> sql_;
  mutable std::array<Stmt, static_cast<std::size_t>(Sql::Count)> stmts_;
};

}  // namespace qb::storage
