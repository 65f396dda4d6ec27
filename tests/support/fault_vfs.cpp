// The fault-injecting VFS: every file of the wrapped default VFS behind a shim that counts its
// operations, fails them on cue, and keeps the bytes each unsynced change overwrote.
#include "support/fault_vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "services/storage/keyed_file.h"

namespace qb::test {
namespace {

// SQLite calls plain functions, so they reach the test's object through this pointer. It is set
// only while a FaultVfs exists.
FaultVfs* gOwner = nullptr;
sqlite3_vfs* gReal = nullptr;
// Static because SQLite keeps the pointer it is given at registration and does not copy the
// struct.
sqlite3_vfs gVfs{};

// SQLite allocates this as raw memory and knows it only as a sqlite3_file, so base must stay the
// first member. No constructor runs, which is why path is a pointer that xOpen allocates and
// xClose deletes.
struct ShimFile {
  sqlite3_file base;
  sqlite3_file* real;  // the default VFS's file, allocated just after this struct
  std::string* path;   // "" for a temporary file without a name
};

ShimFile* shim(sqlite3_file* f) {
  return reinterpret_cast<ShimFile*>(f);
}
sqlite3_file* real(sqlite3_file* f) {
  return shim(f)->real;
}
const std::string& pathOf(sqlite3_file* f) {
  return *shim(f)->path;
}

const char* opName(FaultVfs::Op op) {
  switch (op) {
    case FaultVfs::Op::Open:
      return "open";
    case FaultVfs::Op::Delete:
      return "delete";
    case FaultVfs::Op::Access:
      return "access";
    case FaultVfs::Op::Read:
      return "read";
    case FaultVfs::Op::Write:
      return "write";
    case FaultVfs::Op::Truncate:
      return "truncate";
    case FaultVfs::Op::Sync:
      return "sync";
    case FaultVfs::Op::Size:
      return "file size";
    case FaultVfs::Op::Lock:
      return "lock";
    case FaultVfs::Op::Unlock:
      return "unlock";
    case FaultVfs::Op::Reserved:
      return "check reserved lock";
  }
  return "?";
}

// Asks the real file directly, so this query is neither counted nor failed. Returns -1 when the
// size cannot be read.
std::int64_t sizeOf(sqlite3_file* r) {
  sqlite3_int64 size = 0;
  if (r->pMethods->xFileSize(r, &size) != SQLITE_OK) return -1;
  return size;
}

// The bytes [offset, offset + n) of the real file that exist.
std::string bytesAt(sqlite3_file* r, std::int64_t offset, std::int64_t n, std::int64_t size) {
  // A change wholly past the end overwrites nothing. One across the end is clamped: with size
  // 4096, offset 4000 and n 200, only 96 bytes are read, which avoids a short read.
  if (offset >= size || n <= 0) return {};
  std::int64_t have = std::min(n, size - offset);
  std::string out(static_cast<std::size_t>(have), '\0');
  int rc = r->pMethods->xRead(r, out.data(), static_cast<int>(have), offset);
  if (rc != SQLITE_OK) std::abort();  // the test's own bookkeeping cannot go on without them
  return out;
}

// ---- The file methods

int xClose(sqlite3_file* f) {
  // Closing does not go through pass, so files can still be closed and their memory freed after a
  // power cut.
  int rc = real(f)->pMethods ? real(f)->pMethods->xClose(real(f)) : SQLITE_OK;
  delete shim(f)->path;
  shim(f)->path = nullptr;
  return rc;
}

// As in the other counted methods, a refused operation returns its own SQLite error before the
// real file is touched.
int xRead(sqlite3_file* f, void* p, int n, sqlite3_int64 offset) {
  if (!gOwner->pass(FaultVfs::Op::Read, pathOf(f))) return SQLITE_IOERR_READ;
  return real(f)->pMethods->xRead(real(f), p, n, offset);
}

int xWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 offset) {
  if (!gOwner->pass(FaultVfs::Op::Write, pathOf(f))) return SQLITE_IOERR_WRITE;
  sqlite3_file* r = real(f);
  const std::int64_t size = sizeOf(r);
  if (size < 0) return SQLITE_IOERR_FSTAT;
  // Only a write that extends the file needs room. With size 4096, writing 4096 bytes at offset
  // 4096 does, while writing them at 0 does not.
  if (offset + n > size && !gOwner->roomFor(pathOf(f), offset + n - size)) return SQLITE_FULL;
  // Must come before the write, which destroys the old bytes. A file without a name is left out,
  // as restoreUnsynced could not reopen it by path.
  if (!pathOf(f).empty())
    gOwner->recordChange(pathOf(f), {offset, bytesAt(r, offset, n, size), size});
  assert(!gOwner->powerCut());
  return r->pMethods->xWrite(r, p, n, offset);
}

int xTruncate(sqlite3_file* f, sqlite3_int64 to) {
  if (!gOwner->pass(FaultVfs::Op::Truncate, pathOf(f))) return SQLITE_IOERR_TRUNCATE;
  sqlite3_file* r = real(f);
  const std::int64_t size = sizeOf(r);
  if (size < 0) return SQLITE_IOERR_FSTAT;
  // Keeps the tail about to be cut off: truncating 8192 bytes to 4096 saves the last 4096, at
  // offset 4096.
  if (!pathOf(f).empty())
    gOwner->recordChange(pathOf(f), {to, bytesAt(r, to, size - to, size), size});
  assert(!gOwner->powerCut());
  return r->pMethods->xTruncate(r, to);
}

int xSync(sqlite3_file* f, int flags) {
  if (!gOwner->pass(FaultVfs::Op::Sync, pathOf(f))) return SQLITE_IOERR_FSYNC;
  int rc = real(f)->pMethods->xSync(real(f), flags);
  // Only a successful sync is reported; after a failed one the changes still count as unsynced.
  if (rc == SQLITE_OK) gOwner->synced(pathOf(f));
  return rc;
}

int xFileSize(sqlite3_file* f, sqlite3_int64* size) {
  if (!gOwner->pass(FaultVfs::Op::Size, pathOf(f))) return SQLITE_IOERR_FSTAT;
  return real(f)->pMethods->xFileSize(real(f), size);
}

int xLock(sqlite3_file* f, int level) {
  if (!gOwner->pass(FaultVfs::Op::Lock, pathOf(f))) return SQLITE_IOERR_LOCK;
  return real(f)->pMethods->xLock(real(f), level);
}

int xUnlock(sqlite3_file* f, int level) {
  if (!gOwner->pass(FaultVfs::Op::Unlock, pathOf(f))) return SQLITE_IOERR_UNLOCK;
  return real(f)->pMethods->xUnlock(real(f), level);
}

int xCheckReservedLock(sqlite3_file* f, int* out) {
  if (!gOwner->pass(FaultVfs::Op::Reserved, pathOf(f))) return SQLITE_IOERR_CHECKRESERVEDLOCK;
  return real(f)->pMethods->xCheckReservedLock(real(f), out);
}

int xFileControl(sqlite3_file* f, int op, void* arg) {
  // While the power is off, a file control does nothing (a size hint could extend the file).
  if (gOwner->powerCut()) return SQLITE_NOTFOUND;
  return real(f)->pMethods->xFileControl(real(f), op, arg);
}

int xSectorSize(sqlite3_file* f) {
  return real(f)->pMethods->xSectorSize(real(f));
}

int xDeviceCharacteristics(sqlite3_file* f) {
  return real(f)->pMethods->xDeviceCharacteristics(real(f));
}

// The shared-memory calls are neither counted nor failed, so they do not shift the operation
// number at which a fault is due.
int xShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** p) {
  return real(f)->pMethods->xShmMap(real(f), region, size, extend, p);
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void xShmBarrier(sqlite3_file* f) {
  real(f)->pMethods->xShmBarrier(real(f));
}
int xShmUnmap(sqlite3_file* f, int deleteFlag) {
  return real(f)->pMethods->xShmUnmap(real(f), deleteFlag);
}

// Version 2: shared memory passes through; no memory-mapped reads (version 3), so that every
// read is seen.
const sqlite3_io_methods gMethods = {2,
                                     xClose,
                                     xRead,
                                     xWrite,
                                     xTruncate,
                                     xSync,
                                     xFileSize,
                                     xLock,
                                     xUnlock,
                                     xCheckReservedLock,
                                     xFileControl,
                                     xSectorSize,
                                     xDeviceCharacteristics,
                                     xShmMap,
                                     xShmLock,
                                     xShmBarrier,
                                     xShmUnmap,
                                     nullptr,
                                     nullptr};

// ---- The VFS methods

int xOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  ShimFile* s = shim(f);
  // SQLite closes a file after a failed open only if its methods are set. They stay null until
  // everything has succeeded, so the failure paths below must clean up themselves, and path is
  // allocated only once the real open has worked.
  s->base.pMethods = nullptr;
  s->real = reinterpret_cast<sqlite3_file*>(s + 1);
  s->real->pMethods = nullptr;
  s->path = nullptr;
  std::string path = name ? name : "";
  if (!gOwner->pass(FaultVfs::Op::Open, path)) return SQLITE_CANTOPEN;
  int rc = gReal->xOpen(gReal, name, s->real, flags, outFlags);
  if (rc != SQLITE_OK) {
    // The real file may have methods to close even after a failed open.
    if (s->real->pMethods) s->real->pMethods->xClose(s->real);
    s->real->pMethods = nullptr;
    return rc;
  }
  s->path = new std::string(std::move(path));
  s->base.pMethods = &gMethods;
  return SQLITE_OK;
}

int xDelete(sqlite3_vfs*, const char* name, int syncDir) {
  if (!gOwner->pass(FaultVfs::Op::Delete, name)) return SQLITE_IOERR_DELETE;
  int rc = gReal->xDelete(gReal, name, syncDir);
  // Reported only when the file is really gone, so a failed delete keeps its record of changes.
  if (rc == SQLITE_OK) gOwner->deleted(name);
  return rc;
}

int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  if (!gOwner->pass(FaultVfs::Op::Access, name)) return SQLITE_IOERR_ACCESS;
  return gReal->xAccess(gReal, name, flags, out);
}

// This and the methods below pass straight through, uncounted. They hand over gReal in place of
// their own argument, because the real VFS expects its own struct.
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return gReal->xFullPathname(gReal, name, n, out);
}
void* xDlOpen(sqlite3_vfs*, const char* name) {
  return gReal->xDlOpen(gReal, name);
}
void xDlError(sqlite3_vfs*, int n, char* out) {
  gReal->xDlError(gReal, n, out);
}
void (*xDlSym(sqlite3_vfs*, void* h, const char* sym))(void) {
  return gReal->xDlSym(gReal, h, sym);
}
void xDlClose(sqlite3_vfs*, void* h) {
  gReal->xDlClose(gReal, h);
}
int xRandomness(sqlite3_vfs*, int n, char* out) {
  return gReal->xRandomness(gReal, n, out);
}
int xSleep(sqlite3_vfs*, int micro) {
  return gReal->xSleep(gReal, micro);
}
int xCurrentTime(sqlite3_vfs*, double* t) {
  return gReal->xCurrentTime(gReal, t);
}
int xGetLastError(sqlite3_vfs*, int n, char* out) {
  return gReal->xGetLastError(gReal, n, out);
}
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) {
  return gReal->xCurrentTimeInt64(gReal, t);
}

}  // namespace

FaultVfs::FaultVfs() {
  assert(gOwner == nullptr && "one fault VFS at a time");
  gReal = sqlite3_vfs_find(nullptr);
  // Version 2 is what brought xCurrentTimeInt64, which is forwarded here.
  assert(gReal && gReal->iVersion >= 2);
  // Reset because an earlier FaultVfs may have registered the same struct and left SQLite's list
  // link in it.
  gVfs = sqlite3_vfs{};
  gVfs.iVersion = 2;
  // SQLite allocates this many bytes for each open file: the shim, then the real file at s + 1.
  gVfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + gReal->szOsFile;
  gVfs.mxPathname = gReal->mxPathname;
  gVfs.zName = Name;
  gVfs.xOpen = xOpen;
  gVfs.xDelete = xDelete;
  gVfs.xAccess = xAccess;
  gVfs.xFullPathname = xFullPathname;
  gVfs.xDlOpen = xDlOpen;
  gVfs.xDlError = xDlError;
  gVfs.xDlSym = xDlSym;
  gVfs.xDlClose = xDlClose;
  gVfs.xRandomness = xRandomness;
  gVfs.xSleep = xSleep;
  gVfs.xCurrentTime = xCurrentTime;
  gVfs.xGetLastError = xGetLastError;
  gVfs.xCurrentTimeInt64 = xCurrentTimeInt64;
  gOwner = this;
  // Registered as a non-default VFS, so only connections that ask for it by name use it; the next
  // call makes the keyed files do so.
  if (sqlite3_vfs_register(&gVfs, 0) != SQLITE_OK) std::abort();
  setKeyedFileVfs(Name);
}

// Files opened through the shim must be closed before this, since their methods go through gOwner.
FaultVfs::~FaultVfs() {
  setKeyedFileVfs({});
  sqlite3_vfs_unregister(&gVfs);
  gOwner = nullptr;
}

// Operations are numbered from 1 starting at this call. Power that is already cut stays cut; only
// restoreUnsynced turns it back on.
void FaultVfs::arm(Mode mode, std::int64_t n) {
  assert(n >= 1 || mode == Mode::Off);
  mode_ = mode;
  n_ = n;
  count_ = 0;
  growingWrites_ = 0;
  fired_ = false;
  firedAt_.clear();
}

// The counts and the description of the fault are kept, so they can still be read afterwards.
void FaultVfs::disarm() {
  mode_ = Mode::Off;
}

void FaultVfs::cutPower() {
  cut_ = true;
}

bool FaultVfs::pass(Op op, const std::string& path) {
  // Once the power is cut, operations are refused without being counted.
  if (cut_) return false;
  ++count_;
  const bool changes = op == Op::Write || op == Op::Truncate || op == Op::Sync || op == Op::Delete;
  // With n = 3, FailOnce fails operation 3 alone, FailFrom fails 3 and all later ones, PowerCut
  // fails 3 and cuts the power, and ReadOnly fails from 3 on but only operations that change
  // something. DiskFull is decided in roomFor.
  bool fail = (mode_ == Mode::FailOnce && count_ == n_) ||
              ((mode_ == Mode::FailFrom || mode_ == Mode::PowerCut) && count_ >= n_) ||
              (mode_ == Mode::ReadOnly && count_ >= n_ && changes);
  if (!fail) return true;
  if (mode_ == Mode::ReadOnly) errno = EROFS;  // what the VFS's last error then reports
  if (!fired_) {
    fired_ = true;
    // Without a slash, npos + 1 wraps to 0 and the whole path is used. Only the first failure is
    // described, for example "write #12 of CARDS.DAT".
    std::string file = path.substr(path.find_last_of('/') + 1);
    firedAt_ = std::string(opName(op)) + " #" + std::to_string(count_) + " of " +
               (file.empty() ? "a temporary file" : file);
  }
  if (mode_ == Mode::PowerCut) cut_ = true;
  return false;
}

bool FaultVfs::roomFor(const std::string& path, std::int64_t) {
  if (mode_ != Mode::DiskFull) return true;
  // Counts growing writes, not bytes: with n = 2 the first succeeds and the second and later ones
  // find the disk full.
  if (++growingWrites_ < n_) return true;
  if (!fired_) {
    fired_ = true;
    firedAt_ = "growing write #" + std::to_string(growingWrites_) + " of " +
               path.substr(path.find_last_of('/') + 1);
  }
  return false;
}

void FaultVfs::recordChange(const std::string& path, Undo undo) {
  unsynced_[path].push_back(std::move(undo));
}

void FaultVfs::restoreUnsynced(unsigned keepOneIn, unsigned seed) {
  std::mt19937 random(seed);
  for (auto& [path, changes] : unsynced_) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;  // removed since (a change to a file that is gone is gone with it)
    // Newest first, because changes may overlap. If a byte went from A to B to C, the records hold
    // A and then B; undoing backwards ends at A, forwards would end at B.
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
      // A skipped undo leaves that change on disk, as if it had arrived before the power failed. 0
      // or 1 undoes everything, 4 keeps about one in four, and the same seed repeats the same
      // choice.
      if (keepOneIn > 1 && random() % keepOneIn == 0) continue;
      const Undo& u = *it;
      if (!u.before.empty() && ::pwrite(fd, u.before.data(), u.before.size(), u.offset) !=
                                   static_cast<ssize_t>(u.before.size()))
        std::abort();
      // Removes what the change appended. An older change undone later also cuts off whatever a
      // kept newer one added beyond its size.
      if (::ftruncate(fd, u.sizeBefore) != 0) std::abort();
    }
    ::close(fd);
  }
  unsynced_.clear();
  // The power is back but the mode is not reset: a PowerCut that has fired would cut again at the
  // next operation unless it is disarmed or armed anew.
  cut_ = false;
}

}  // namespace qb::test
