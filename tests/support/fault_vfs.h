// A fault-injecting SQLite VFS for tests: wraps the default VFS, counts the I/O operations that
// pass through it, and fails the N-th one, runs the disk full, or cuts the power and loses every
// write that was not synced.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qb::test {

// While it lives, the VFS is registered under Name and the keyed file service opens and creates
// its files through it (setKeyedFileVfs); connections opened with the default VFS are not seen.
// One at a time.
//
// Counted operations: open, delete and access on the VFS; read, write, truncate, sync, file size,
// lock, unlock and check-reserved-lock on a file. Closing, sector size, device characteristics,
// file controls and shared memory pass through uncounted.
//
// Invariant: while a power cut is in effect no byte reaches any file: every counted operation
// fails and does nothing, until restoreUnsynced() puts the files back as they were last synced.
class FaultVfs {
 public:
  static constexpr const char* Name = "qb-fault";

  enum class Mode {
    Off,       // everything passes
    FailOnce,  // the n-th counted operation fails, the others pass
    FailFrom,  // the n-th and every later counted operation fail
    DiskFull,  // from the n-th write that grows a file on, every write that grows one fails
    PowerCut,  // the power goes at the n-th counted operation: it and everything after fail
    ReadOnly,  // from the n-th counted operation on, every write, truncate, sync and delete
               // fails as on a file system remounted read-only (errno EROFS)
  };

  FaultVfs();
  ~FaultVfs();
  FaultVfs(const FaultVfs&) = delete;
  FaultVfs& operator=(const FaultVfs&) = delete;

  // Starts counting from zero in `mode` with the fault at `n` (1-based). Unsynced changes are
  // recorded in every mode, armed or not, so that a power cut can be taken at any time.
  void arm(Mode mode, std::int64_t n);
  // Everything passes again (a power cut stays in effect until restoreUnsynced()).
  void disarm();
  // The counted operations since arm(), and whether the fault has been injected.
  std::int64_t operations() const { return count_; }
  bool fired() const { return fired_; }
  // The fault's description, e.g. "write #12 of CARDS.DAT-wal".
  const std::string& firedAt() const { return firedAt_; }

  // Cuts the power now, as PowerCut does at its operation.
  void cutPower();
  bool powerCut() const { return cut_; }
  // After a power cut: puts every file back into the state it had at its last sync, undoing the
  // later writes and truncations in reverse order, and ends the cut. Call only when every
  // connection through this VFS is closed. `keepOneIn` > 1 keeps a pseudo-random one in that
  // many of the unsynced changes instead (written out of order, as a disk may), from `seed`.
  void restoreUnsynced(unsigned keepOneIn = 0, unsigned seed = 0);

  // Used by the VFS's functions.
  struct Undo {
    std::int64_t offset = 0;
    std::string before;           // the bytes the change overwrote or cut away
    std::int64_t sizeBefore = 0;  // the file's size before the change
  };
  enum class Op { Open, Delete, Access, Read, Write, Truncate, Sync, Size, Lock, Unlock, Reserved };
  // Counts one operation; false when it is to fail.
  bool pass(Op op, const std::string& path);
  // DiskFull: false when a write that grows a file is to fail.
  bool roomFor(const std::string& path, std::int64_t grow);
  void recordChange(const std::string& path, Undo undo);
  void synced(const std::string& path) { unsynced_.erase(path); }
  void deleted(const std::string& path) { unsynced_.erase(path); }

 private:
  Mode mode_ = Mode::Off;
  std::int64_t n_ = 0;
  std::int64_t count_ = 0;
  std::int64_t growingWrites_ = 0;
  bool fired_ = false;
  bool cut_ = false;
  std::string firedAt_;
  std::map<std::string, std::vector<Undo>> unsynced_;  // by path, oldest first
};

}  // namespace qb::test
