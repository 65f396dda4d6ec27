// The keyed record file service: fixed records numbered from 1, one key kept in key order, an
// optional memo per record, a shared record buffer and one cursor, stored as an SQLite database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/base/errors.h"
#include "services/base/values.h"

namespace qb {

// One field of a record layout, bound in the same order to a Var of the record buffer.
struct FieldDef {
  const char* name;  // column name, e.g. "LASTNAME"
  Var::Kind kind;
  int size;  // String: characters; Decimal: digits
  int places = 0;
};

// A file's declaration. The key is built from `keyFields` (indexes into `fields`), in order,
// all ascending: string fields with a-z counted as A-Z and otherwise in byte order, decimals
// numerically; equal key values are all kept, ordered among themselves by record number.
struct FileDef {
  const char* label;    // the name the program uses, e.g. "CARDS"
  const char* path;     // the file, e.g. "CARDS.DAT" (relative to the current directory)
  const char* keyName;  // e.g. "NAME_KEY"
  std::vector<FieldDef> fields;
  std::vector<int> keyFields;
  const char* memoName = nullptr;  // e.g. "NOTES"; null when the file has no memo
  int memoSize = 0;
  // The key's index holds every field beside its entry (not the memo), so that a walk in key
  // order that needs no memo reads the index alone, page after page (forEachByKey): for a file
  // walked whole in key order, at the price of a larger index.
  bool indexHoldsFields = false;
};

// A file moved aside, never deleted: from where, to what name.
struct MovedAside {
  std::string from, to;
};

// The file service for one file. Every operation that can fail clears the program's last error
// first and sets it on failure (Errors). The tests eof and bof read the key: when that read fails
// they set the error and answer true (no entry, so that a loop over the key ends); otherwise they
// leave the error alone, as pointer and records do.
//
// The cursor is a point in key order, where each entry is the pair (key value, record number):
//
// clang-format off
//   state       | next        | previous   | skip(+n)     | skip(-n)          | eof      | bof
//   ------------+-------------+------------+--------------+-------------------+----------+---------
//   Start       | first entry | last entry | n-th entry   | n before the last | N=0      | yes
//   At point P  | first > P   | last < P   | n-th one > P | n-th one < P      | none > P | none < P
//   BeforeFirst | first entry | error 33   | n-th entry   | stays             | N=0      | yes
//   AfterLast   | error 33    | last entry | the last     | n-th from the end | yes      | N=0
// clang-format on
//
// - set() enters Start. setAtKey() puts the point just before the first entry whose key is not
//   below the buffer's key value (value, record number 0): next reads that entry, skip(+n) counts
//   it as the first step, skip(-n) steps back from it; with no such entry eof is true and
//   previous reads the last entry.
// - next/previous that find an entry read it into the buffer and put the cursor on it. When there
//   is none they fail with 33 ("RECORD NOT AVAILABLE"): previous leaves the cursor BeforeFirst
//   (so that next reads the first entry again), next leaves it AfterLast (past the last entry).
// - skip moves without reading. Skipping back past the first entry leaves BeforeFirst; skipping
//   forward past the last stops on the last. An empty key leaves the cursor where it is.
// - eof is true when no entry follows the cursor (on the last entry, past the end, or an empty
//   key); bof when none precedes it.
// - A point stays valid when its entry is deleted: the cursor keeps the deleted entry's place.
// - get() and getKey() read a record without moving the cursor; they, next, previous and add
//   make that record the current one, which put() rewrites and remove() deletes, and whose
//   number pointer() returns. After put the cursor follows the record when it stood on it.
class KeyedFile {
 public:
  KeyedFile(const FileDef& def, std::vector<Var> fields, Var memo, Errors& errors);
  ~KeyedFile();
  KeyedFile(const KeyedFile&) = delete;
  KeyedFile& operator=(const KeyedFile&) = delete;

  const FileDef& def() const { return def_; }

  // open: error 2 "FILE NOT FOUND" when the file is missing, 46 "KEY FILE MUST BE REBUILT" when
  // the key index, its triggers or the service's own tables are missing, the kept count is not
  // the number of records, or the key was built for another key definition (the file is then
  // open and build() repairs it), 5 "ACCESS DENIED", 32 when a running copy of the program holds
  // the file, 41 when another program does, 36 when it is not one of our databases (a dangling
  // symbolic link among them), 37 when it is damaged, altered by another tool (a trigger not of
  // ours, a changed table, trigger or key index, an extra unique index on our tables) or holds a
  // record number below 1, 38 when a newer version wrote it. A refused file is left exactly as
  // it was. The file is claimed for the whole run: nobody else can open it until close().
  void open();
  // Opens the file for reading only, with the checks of open(), as the commands that only read
  // do: the file may be read-only, in a read-only directory, and nothing is written to it or
  // beside it. While it is open nobody can write to it (a program that starts on it finds it in
  // use), and it cannot be opened while somebody writes to it (32 or 41 as for open). Writes fail
  // with 5 "ACCESS DENIED"; a key that must be rebuilt is reported (46, the file open), but
  // build() cannot repair it.
  void openReadOnly();
  // Creates an empty file with its key and leaves it open. Companions of the name without their
  // data file (an old write-ahead log, which SQLite would apply to the new file) are moved aside
  // first, as movedAside() tells.
  void create();
  // The companions the last create() moved aside, from where to what name.
  const std::vector<MovedAside>& movedAside() const;
  void build();  // rebuilds the key from the data (in one transaction)
  void close();
  bool isOpen() const;

  void clear();              // blanks the buffer's strings and memo, zeroes its decimals
  void get(std::int64_t n);  // reads record number n; 35 when there is none
  void getKey();             // reads the first record whose key equals the buffer's; 35 if none
  void set();                // cursor to Start
  void setAtKey();           // cursor just before the first entry not below the buffer's key
  void next();
  // As next(), for a list that shows the fields of the records it passes: reads the record's
  // fields and leaves its memo blank, from the key's index alone where it holds the fields
  // (FileDef::indexHoldsFields). No record is current after it (pointer() is 0, so that nothing
  // rewrites a record whose memo was not read); the entry it stands on is cursorRecord().
  void nextFields();
  void previous();
  void skip(std::int64_t n);
  bool eof();  // may read, and step the forward scan: not const
  bool bof();
  // Whether forEachByKey reads the key's index alone: the declaration has the fields held there
  // and the open file is of this version (one of the first, read as it is, indexes the key
  // alone).
  bool indexHoldsFields() const;
  // Reads every record into the buffer in record-number order, the order the records lie in,
  // calling `each` after each read, until `each` returns false or the records end. For a job
  // that needs every record but not key order (totals, say): it reads the records once each,
  // page after page, without the key. The cursor stays where it was; the last record read is the
  // current one. Precondition: `each` calls no operation of this file.
  void forEachRecord(const std::function<bool()>& each);
  // Reads every record in key order from the first entry, as set() and a run of next() do,
  // calling `each` after each read, until `each` returns false or the key ends. Each read puts
  // the record's fields into the buffer and leaves its memo blank; meanwhile no record is current
  // (pointer() is 0, so that nothing rewrites a record whose memo was not read). Where the index
  // holds the fields (FileDef::indexHoldsFields) the walk reads the index alone, page after page;
  // otherwise each record from the table page it lies on, in no order of pages, and it keeps up
  // to 12 MiB of the file's pages meanwhile, so that a page holding several records is read
  // once instead of once each.
  // At the end the last record read is read whole and is the current one, with the cursor on
  // it, as after the run of next(); with none read, the buffer is blank and the cursor at the
  // start. Precondition: `each` calls no operation of this file.
  void forEachByKey(const std::function<bool()>& each);
  std::int64_t pointer() const;  // number of the current record, 0 when none
  // The record number of the entry the cursor stands on (0 in Start, before the first, after the
  // last, or between entries after setAtKey): the record nextFields() read, and for checking a
  // list's invariant in debug builds.
  std::int64_t cursorRecord() const;
  std::int64_t records() const;     // records in the file
  std::int64_t keyRecords() const;  // entries in the key (the same number, kept by the service)
  void add();     // adds the buffer and memo as a new record, lowest free record number first
  void put();     // rewrites the current record, its key entry and memo
  void remove();  // deletes the current record and its key entry

  // A batch: the writes between begin() and commit() are one transaction, kept all or none.
  // Outside a batch every add, put, remove and build is a transaction of its own. Inside one they
  // write without committing, and every read sees what the batch wrote. commit() makes the batch
  // durable; rollback() undoes it (it does nothing when no batch is open, so an error path may
  // always call it). A write that fails inside the batch, or a commit that fails, undoes the whole
  // batch and ends it: a later commit() then fails too, so a batch is never kept in part. Undoing
  // a batch restores the record count, leaves no current record and puts the cursor to Start.
  // close() undoes an open batch. begin() fails when the file is not open or a batch is open.
  void begin();
  void commit();
  void rollback();
  bool inBatch() const;

  // The service's state, defined in its private header (keyed_file_impl.h).
  struct Impl;

 private:
  const FileDef& def_;
  std::unique_ptr<Impl> impl_;
};

// Puts the closed data file `from` in place as `to`, as create() puts a new file in place: synced,
// the companions of `to` that lie there without their file moved aside first (appended to
// `moved`), renamed without replacing anything (EEXIST when `to` is there), and the rename synced
// (when that fails, the file is taken back). 0, or the errno of the step that failed.
int placeDataFile(const std::string& from, const std::string& to, std::vector<MovedAside>& moved);

// The SQLite VFS (by its registered name) through which every file service opens and creates
// its database from now on, process-wide; empty, the default, is SQLite's default VFS. Tests set
// a fault-injecting VFS here. Set it only while no file service is opening or creating a file.
void setKeyedFileVfs(std::string name);

}  // namespace qb
