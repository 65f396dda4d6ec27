// Connections to data files: their settings, OFD locks in SQLite's lock bytes, the running
// program's mark, and databases opened for reading only.
#include "services/storage/connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "services/base/stop.h"
#include "services/storage/companions.h"

namespace qb::storage {

namespace {
// SQLite's count of the memory it holds, which nothing here reads (no heap limit is set): without
// it an allocation of SQLite's takes no global mutex and updates no statistics. SQLite takes this
// process-wide setting only before it first initializes (at the first open of a database), so it
// is made as the program starts; made later (SQLITE_MISUSE) it would change nothing.
[[maybe_unused]] const int memoryStatusOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}  // namespace

void configure(sqlite3* db) {
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 0);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  // Often enough that an interrupted statement ends within a millisecond or so, seldom enough to
  // cost nothing measurable.
  sqlite3_progress_handler(
      db, 1000, [](void*) { return stopRequested() ? 1 : 0; }, nullptr);
}

namespace {

// SQLite's lock bytes on Unix (os_unix.c): the pending byte, the reserved byte after it, then the
// range of the shared locks. A reader holds a read lock on the shared range; a writer's
// EXCLUSIVE lock is a write lock on it.
constexpr off_t PendingByte = 0x40000000;
constexpr off_t SharedFirst = PendingByte + 2;
constexpr off_t SharedSize = 510;
// The running program's mark: in the page SQLite never stores data in, past every byte it locks.
constexpr off_t MarkByte = PendingByte + 1024;
// In the log's shared-memory index (the -shm file), the byte every connection in the log's
// normal locking mode holds a read lock on for as long as it has the index open.
constexpr off_t IndexInUseByte = 128;

int openFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

flock range(short type, off_t start, off_t length) {
  flock l{};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = start;
  l.l_len = length;
  return l;
}

int setLock(int fd, short type, off_t start, off_t length) {
  flock l = range(type, start, length);
  if (::fcntl(fd, F_OFD_SETLK, &l) == 0) return 0;
  return errno == EACCES ? EAGAIN : errno;
}

// Whether a lock of `type` on the range would meet somebody else's.
bool blocked(int fd, short type, off_t start, off_t length) {
  flock l = range(type, start, length);
  if (::fcntl(fd, F_OFD_GETLK, &l) != 0) return false;
  return l.l_type != F_UNLCK;
}

}  // namespace

int ReadLock::take(const std::string& path) {
  release();
  int fd = openFile(path);
  if (fd < 0) return errno;
  // As SQLite takes its SHARED lock: through the pending byte, which a writer on its way to the
  // EXCLUSIVE lock holds, so that a reader never starves it; then the shared range.
  int e = setLock(fd, F_RDLCK, PendingByte, 1);
  if (e == 0) e = setLock(fd, F_RDLCK, SharedFirst, SharedSize);
  if (e == 0) e = setLock(fd, F_UNLCK, PendingByte, 1);
  if (e) {
    ::close(fd);
    return e;
  }
  fd_ = fd;
  return 0;
}

void ReadLock::release() {
  if (fd_ >= 0) ::close(fd_);  // the OFD locks go with the last descriptor of their description
  fd_ = -1;
}

int RunningMark::take(const std::string& path) {
  release();
  int fd = openFile(path);
  if (fd < 0) return errno;
  if (int e = setLock(fd, F_RDLCK, MarkByte, 1)) {
    ::close(fd);
    return e;
  }
  fd_ = fd;
  return 0;
}

void RunningMark::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool sharedIndexInUse(const std::string& path) {
  int fd = openFile(companionBase(path) + "-shm");
  if (fd < 0) return false;
  const bool used = blocked(fd, F_WRLCK, IndexInUseByte, 1);
  ::close(fd);
  return used;
}

Holder holderOf(const std::string& path) {
  int fd = openFile(path);
  if (fd < 0) return Holder::Nobody;
  Holder h = Holder::Nobody;
  if (blocked(fd, F_WRLCK, MarkByte, 1))
    h = Holder::Quellbase;
  else if (blocked(fd, F_WRLCK, PendingByte, 2 + SharedSize))
    h = Holder::Other;
  ::close(fd);
  return h;
}

namespace {

// The path as an SQLite URI's path: the characters that end or escape one percent-encoded.
std::string uriPath(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      out += '%';
      out += hex[(static_cast<unsigned char>(c) >> 4) & 0xF];
      out += hex[static_cast<unsigned char>(c) & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool logHoldsFrames(const std::string& path) {
  struct stat st {};
  return ::stat((companionBase(path) + "-wal").c_str(), &st) == 0 && st.st_size > 0;
}

int openForReading(const std::string& path, ReadLock& lock, sqlite3*& db, Holder& holder,
                   int& sysErr) {
  db = nullptr;
  if (int e = lock.take(path)) {
    if (e == EAGAIN) {
      holder = holderOf(path);
      return SQLITE_BUSY;
    }
    sysErr = e;
    return SQLITE_CANTOPEN;
  }
  // An SQLite program with the file open in the log's mode (in its normal locking mode) may be
  // writing to the log, which the read lock does not stop; every other holder is a reader, or a
  // writer that the read lock keeps waiting.
  if (sharedIndexInUse(path)) {
    holder = holderOf(path);
    return SQLITE_BUSY;
  }
  const bool log = logHoldsFrames(path);
  const std::string uri = "file:" + uriPath(path) + (log ? "?mode=ro" : "?mode=ro&immutable=1");
  int rc = sqlite3_open_v2(uri.c_str(), &db,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                           log ? "unix-none" : nullptr);
  if (rc != SQLITE_OK) return rc;
  configure(db);
  return sqlite3_exec(db, "PRAGMA locking_mode = EXCLUSIVE", nullptr, nullptr, nullptr);
}

}  // namespace qb::storage
