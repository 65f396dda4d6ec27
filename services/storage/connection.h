// Connections to data files: the settings every connection gets; locks on a database file in
// SQLite's own lock bytes, taken through an open file description of their own (Linux OFD locks),
// so that SQLite's locks in the same process do not merge with them while other processes see
// both; the mark by which a running Quellbase is told from any other program that holds a file;
// and a database opened for reading only under such a lock. Private to the storage services.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace qb::storage {

// The settings every connection of the file service and the backup gets (each is opened with
// SQLITE_OPEN_NOMUTEX too: a connection is only ever used by the thread that made it): extended
// result codes,
// no waiting for locks, a schema that runs no function with side effects and cannot be written
// through SQL, and a progress handler that interrupts any statement once the program is asked to
// end (stopRequested).
void configure(sqlite3* db);

// Who holds a database file.
enum class Holder : std::uint8_t {
  Nobody,
  Quellbase,  // a running copy of the program: it holds its mark (RunningMark)
  Other,      // another program (an sqlite3 session, a command reading the file)
};

// What SQLite's SHARED lock is: while it is held nobody can write to the file (a writer needs
// SQLite's EXCLUSIVE lock, which it excludes), and it cannot be taken while somebody writes.
class ReadLock {
 public:
  ReadLock() = default;
  ~ReadLock() { release(); }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

  // 0 when taken; EAGAIN when somebody writes to the file or is about to; else the errno of
  // opening the file.
  int take(const std::string& path);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The mark of the running program on the file it has claimed for its run: a lock on a byte that
// SQLite never locks, held until release(). 0 when taken, else the errno.
class RunningMark {
 public:
  RunningMark() = default;
  ~RunningMark() { release(); }
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;

  int take(const std::string& path);
  // Precondition: SQLite has closed the file in this process. Closing any descriptor of a file
  // drops all of the process's ordinary record locks on it, and SQLite's are such locks.
  void release();

 private:
  int fd_ = -1;
};

// Whether an SQLite program has the file open in the write-ahead log's normal locking mode (an
// sqlite3 session): it holds the log's shared-memory index open, and may write to the log while
// others read the file. (The program itself holds its files in exclusive mode, without one.)
bool sharedIndexInUse(const std::string& path);

// Who holds a lock on the file that a writer would meet: the running program (by its mark),
// another program, or nobody. It opens and closes a descriptor of the file, so (as for
// RunningMark::release) only while SQLite holds no lock on it in this process.
Holder holderOf(const std::string& path);

// Whether the write-ahead log beside the file holds anything: a crashed run left it, or an SQLite
// program has the file open in that mode.
bool logHoldsFrames(const std::string& path);

// Opens the database at `path` for reading only: takes `lock`, then opens the connection without
// SQLite's own locks (the read lock does their work), so that a read-only file in a read-only
// directory can be read and nothing is ever written to it or beside it: as an immutable file when
// no write-ahead log lies beside it, else through the log, read into the connection's own memory
// in SQLite's exclusive mode. Returns SQLITE_OK with `db` open; SQLITE_BUSY with `holder` set when
// somebody writes to the file, or has it open in the log's mode (another SQLite program);
// SQLITE_CANTOPEN with `sysErr` set when the lock cannot be taken; or the open's result (`db` may
// then be open, to be closed). The connection is configured (configure).
int openForReading(const std::string& path, ReadLock& lock, sqlite3*& db, Holder& holder,
                   int& sysErr);

}  // namespace qb::storage
