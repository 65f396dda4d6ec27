// The keyed record file service on SQLite: one database per file holding a table of records, a key
// column that the service computes itself with an index over it, and the cursor over that index.
// Here: the file's state and its failures, closing, and the public class; the other layers are
// in open.cpp, create.cpp, cursor.cpp and write.cpp.
#include "services/storage/keyed_file.h"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "services/base/cp437.h"
#include "services/storage/keyed_file_impl.h"

namespace qb {

using storage::Cursor;
using storage::Entry;
using storage::MaxErrorText;
using storage::TextAccess;
using storage::TextDamaged;
using storage::TextDiskFull;
using storage::TextNotFound;
using storage::TextNotOpen;
using storage::Where;

namespace storage {

namespace {
// The VFS named by setKeyedFileVfs; empty for SQLite's default.
std::string& vfsName() {
  // A local static is built on first use, so the name can be set or read during static
  // initialization in any order.
  static std::string name;
  return name;
}
}  // namespace

const char* vfs() {
  // The pointer refers into the stored name, so it holds only until setKeyedFileVfs next assigns
  // it; null makes SQLite use its default VFS.
  return vfsName().empty() ? nullptr : vfsName().c_str();
}

void failHeld(Errors& errors, Holder holder) {
  if (holder == Holder::Quellbase)
    errors.set(err::FileInUse, TextRunning);
  else
    errors.set(err::FileLocked, TextInUse);
}

// Opens the file read-only through an Impl of its own, with throwaway buffers that match the
// definition, and then has SQLite check the pages. Errors land in the caller's `errors`, whose
// code decides the result.
bool checkDataFile(const FileDef& def, const std::string& path, Errors& errors) {
  FileDef at = def;
  at.path = path.c_str();
  // Buffers for the records, which the check reads none of.
  std::vector<std::string> texts(def.fields.size() + 1);
  // Both vectors get their full size before the loop because the Vars keep raw pointers to their
  // elements, which growth would leave dangling. The extra text slot is the memo's.
  std::vector<std::int64_t> decimals(def.fields.size());
  std::vector<Var> vars;
  for (std::size_t i = 0; i < def.fields.size(); ++i) {
    const FieldDef& f = def.fields[i];
    if (f.kind == Var::Kind::String) {
      texts[i].assign(static_cast<std::size_t>(f.size), ' ');
      vars.push_back({Var::Kind::String, texts[i].data(), f.size, nullptr, 0, 0});
    } else {
      vars.push_back({Var::Kind::Decimal, nullptr, 0, &decimals[i], f.size, f.places});
    }
  }
  Var memo;
  if (def.memoName) {
    texts.back().assign(static_cast<std::size_t>(def.memoSize), ' ');
    memo = {Var::Kind::String, texts.back().data(), def.memoSize, nullptr, 0, 0};
  }
  KeyedFile::Impl file(at, vars, memo, errors);
  file.open(true);
  // A key that must be rebuilt does not fail the check: the error is dropped and the page check
  // still runs.
  if (errors.code() == err::KeyMustBeRebuilt) errors.clear();
  if (errors.code() == err::None) {
    bool found = false;
    std::string text;
    int type = 0;
    // quick_check answers with the single row "ok" or with rows describing problems, so the first
    // row is enough. It does not compare the index's content with the table's.
    int rc = file.queryOne("PRAGMA quick_check", {}, found, text, type);
    if (rc != SQLITE_OK)
      file.failSqlite(rc);
    else if (text != "ok")
      file.fail(err::FileDamaged, TextDamaged);
  }
  const bool ok = errors.code() == err::None;
  // Set directly rather than through fail(), which limits the text to MaxErrorText; the path in
  // front can make it longer.
  if (!ok) errors.set(errors.code(), path + ": " + std::string(errors.text()));
  return ok;
}

}  // namespace storage

KeyedFile::Impl::Impl(const FileDef& d, std::vector<Var> f, Var m, Errors& e)
    : def(d), fields(std::move(f)), memo(m), errors(e), layout(d) {
  // The other methods walk `fields` and `def.fields` with one index, so the two must agree in
  // count, kind, width, digits and places. These are asserts: a build with NDEBUG does not test
  // them.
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
}

// ---- Errors

bool KeyedFile::Impl::fail(int code, std::string_view text) {
  // A debug build stops on a text that is too long; with NDEBUG it is cut instead. The constant
  // false result lets a caller report and return in one statement.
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

// Maps an SQLite result to the service's own codes. The low byte is the primary code, so extended
// codes fall in with their family: SQLITE_IOERR_WRITE is 778, and 778 & 0xFF is 10, SQLITE_IOERR.
bool KeyedFile::Impl::failSqlite(int rc) {
  // Without a connection there is no system error to ask for, and 0 leads to the general texts
  // below.
  const int sys = db ? sqlite3_system_errno(db) : 0;
  switch (rc & 0xFF) {
    case SQLITE_FULL:
      return fail(err::DiskFull, TextDiskFull);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      // SQLite tells only that the file is locked; who holds it is looked up by path to choose
      // between the two messages.
      storage::failHeld(errors, storage::holderOf(def.path));
      return false;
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
  // A closed file must be back at the start with no current record and no count, the state closeDb
  // leaves.
  assert(db || (cursor.where == Where::Start && current == 0 && count == 0));
  assert(count >= 0);
  assert(current >= 0);
  // 0 is allowed here: setAtKey uses it for a point between entries. A scan needs a real entry,
  // hence the stricter test below.
  assert(cursor.where != Where::Point || cursor.point.recno >= 0);
  // SQLite's autocommit is off exactly while a transaction is open, so a batch must have one.
  assert(!batch || (db && !sqlite3_get_autocommit(db)));
  for ([[maybe_unused]] const Scan& scan : scans) {
    assert(!scan.rowWaiting || scan.active);
    assert(!scan.active || (db && scan.at.recno > 0));
  }
  assert(!scans[scanIndex(false, ScanOf::Fields)].active);  // the fields are read forward only
}

// ---- Closing

void KeyedFile::Impl::closeDb() {
  // Must come before the statements are finalized, since it resets the active scans through their
  // handles.
  endScan();
  statements.finalize();
  if (db) {
    // A transaction still open is undone, so closing in the middle of a batch discards its
    // changes.
    if (!sqlite3_get_autocommit(db)) exec("ROLLBACK");
    // sqlite3_close_v2 cannot fail on open statements: all of ours are finalized above.
    sqlite3_close_v2(db);
  }
  db = nullptr;
  mark.release();  // after the connection, whose locks closing a descriptor would drop
  readLock.release();
  readOnly = false;
  batch = false;
  cacheKiB = DefaultCacheKiB;  // a new connection starts with SQLite's own cache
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

// ---- KeyedFile

void setKeyedFileVfs(std::string name) {
  storage::vfsName() = std::move(name);
}

KeyedFile::KeyedFile(const FileDef& def, std::vector<Var> fields, Var memo, Errors& errors)
    : def_(def), impl_(std::make_unique<Impl>(def, std::move(fields), memo, errors)) {}

// Defined here, where Impl is complete, as unique_ptr needs the whole type to delete it.
KeyedFile::~KeyedFile() = default;

void KeyedFile::open() {
  impl_->open(false);
}
void KeyedFile::openReadOnly() {
  impl_->open(true);
}
const std::vector<MovedAside>& KeyedFile::movedAside() const {
  return impl_->movedAside;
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
  impl_->clearBuffer();
}
void KeyedFile::Impl::clearBuffer() {
  // The Vars only point at the record's storage, so clearing through a const reference still
  // changes the buffer.
  for (const Var& v : fields) v.clear();
  if (!memo.none()) memo.clear();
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
  // From the start, next() reads the first entry and previous() the last, though bof() is already
  // true. The current record and the buffer stay as they are, and a scan left active is dropped or
  // rejoined when followScan compares its place with the cursor.
  impl_->cursor = Cursor{};
}

void KeyedFile::setAtKey() {
  impl_->errors.clear();
  if (!impl_->ready()) return;
  // Nothing is read, so a key that no record has is no error. Record number 0 sorts before every
  // real entry of the same key: with keys A, C, C and the buffer at C, next() reads the first C
  // and previous() reads A.
  impl_->cursor = Cursor{Where::Point, Entry{impl_->bufferKey(), 0}};
}

void KeyedFile::nextFields() {
  impl_->nextFields();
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
void KeyedFile::forEachRecord(const std::function<bool()>& each) {
  impl_->forEachRecord(each);
}
bool KeyedFile::indexHoldsFields() const {
  return impl_->indexHoldsFields();
}
void KeyedFile::forEachByKey(const std::function<bool()>& each) {
  impl_->forEachByKey(each);
}
bool KeyedFile::eof() {
  return impl_->eof();
}
bool KeyedFile::bof() {
  return impl_->bof();
}
std::int64_t KeyedFile::pointer() const {
  // Not tied to the cursor: get() changes it without moving the cursor, skip() moves the cursor
  // without changing it, and nextFields() sets it to 0.
  return impl_->current;
}
std::int64_t KeyedFile::cursorRecord() const {
  // Also 0 after setAtKey, whose point lies between entries.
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
  // undoBatch runs only on an open file; on a closed one ready() has already set the error.
  if (impl_->ready()) impl_->undoBatch();
}
bool KeyedFile::inBatch() const {
  return impl_->batch;
}

}  // namespace qb
