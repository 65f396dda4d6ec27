// Files put in place so that a crash or power cut leaves either the old state or the new one:
// written and synced under a temporary name, renamed, and the rename synced in its directory.
// The keyed file service, the backup and restore and the commands' output files use these steps.
#pragma once

#include <cassert>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace qb::durable {

// Each returns 0 on success, else the errno of the step that failed.

// Flushes the file at `path` to the disk (fsync).
int syncFile(const std::string& path);
// Flushes the directory that holds `path`, so that a name just made or changed there survives.
int syncDirectoryOf(const std::string& path);
// Renames `from` to `to`, never replacing an existing `to` (EEXIST then). On a file system
// without the no-replace rename it checks that `to` is absent and then renames.
int renameNoReplace(const std::string& from, const std::string& to);
// Syncs a file that is being written as it grows, a few MiB at a time, on a thread of its own,
// so that the sync that completes the file waits for little more than its last part instead of
// all of it (on a virtual machine's disk, for the host to write all of it). What a crash leaves
// is unchanged: until that sync the file may hold any part of what was written. The thread syncs
// through a descriptor of its own on the file, so that a failed write-back it meets is still
// reported to the writer's own sync, which decides. Does nothing for a descriptor that is not a
// regular file. Invariant: the thread runs only between start() and stop(), with own_ open.
class WriteBehind {
 public:
  WriteBehind() = default;
  ~WriteBehind() { stop(); }
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  void start(int fd);  // the descriptor about to be written (-1: none); stops an earlier one
  void wrote(std::size_t bytes);
  // Waits for a sync under way and ends the thread: before the writer's own sync and close.
  void stop();

 private:
  void run();

  int fd_ = -1;
  int own_ = -1;             // the thread's descriptor on the same file
  std::size_t pending_ = 0;  // written since the last sync was asked for
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool asked_ = false, stopping_ = false;  // under mutex_
};

// A file written whole, as the commands write what they make. A regular file, or a new one, is
// written through a temporary file of its own in the same directory, made with
// O_CREAT|O_EXCL|O_NOFOLLOW (a name planted there is never written through, another is taken),
// synced and renamed over the target once complete: a crash or a failure leaves the old file or
// the new one, never a part, and a file replaced keeps its permissions (and owner, where that may
// be set). A symbolic link is followed to the file it leads to, which is written so (the link
// stays a link; a dangling one gets its file made). A FIFO, a character or block device and
// standard output ("-") are written directly. A directory is refused (EISDIR).
// Invariant: while open, fd_ is the descriptor written; temp_ is empty when writing directly,
// else the temporary file's path, which commit() renames or the destructor removes.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // 0 when open for writing, else the errno (EISDIR for a directory).
  int open(const std::string& path);
  // Buffers and writes; 0, or the errno of the first write that failed (which sticks).
  int write(std::string_view bytes);
  // Writes what is buffered; a temporary file is then synced, renamed over the target and the
  // directory synced. 0, or the errno of the first step that failed (the temporary file then
  // removed; after a failed directory sync the target holds the new bytes, but its name may not
  // survive a crash).
  int commit();
  // Whether the output goes to its target directly (a FIFO, a device, standard output).
  bool direct() const { return temp_.empty(); }
  // The descriptor written, for a writer of its own (the listing's printer) instead of write().
  // Precondition: open, and nothing buffered by write() (the two would interleave).
  int descriptor() const {
    assert(fd_ >= 0 && buffer_.empty());
    return fd_;
  }

 private:
  int flush();
  int fd_ = -1;
  bool ownFd_ = false;  // standard output is not closed
  std::string target_, temp_;
  std::string buffer_;
  int error_ = 0;
  WriteBehind behind_;
};

}  // namespace qb::durable
