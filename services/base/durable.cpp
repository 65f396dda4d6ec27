// Durable file placement: fsync of files and directories, the no-replace rename, and files
// written whole through a temporary file of their own.
#include "services/base/durable.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace qb::durable {
namespace {

// fsync on a descriptor opened with `flags`; closes it.
int syncPath(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  int e = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
  return e;
}

}  // namespace

int syncFile(const std::string& path) {
  return syncPath(path, O_RDONLY);
}

int syncDirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return syncPath(".", O_RDONLY | O_DIRECTORY);
  if (slash == 0) return syncPath("/", O_RDONLY | O_DIRECTORY);
  return syncPath(std::string(path.data(), slash), O_RDONLY | O_DIRECTORY);
}

int renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int e = errno;
  if (e != EINVAL && e != ENOSYS) return e;
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Often enough that the disk keeps up with a listing or an export, seldom enough that the syncs
// cost nothing measurable; a file smaller than this never starts the thread.
constexpr std::size_t WriteBehindStep = 8 << 20;

void WriteBehind::start(int fd) {
  stop();
  struct stat st {};
  fd_ = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fd : -1;
  pending_ = 0;
}

void WriteBehind::wrote(std::size_t bytes) {
  if (fd_ < 0) return;
  pending_ += bytes;
  if (pending_ < WriteBehindStep) return;
  pending_ = 0;
  if (!thread_.joinable()) {
    // A descriptor of its own: the same file opened again, not a copy of the writer's.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    own_ = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (own_ < 0) {
      fd_ = -1;  // no /proc: the writer's sync does it all
      return;
    }
    stopping_ = false;
    asked_ = false;
    // The thread takes no signal: they are the main thread's to handle.
    sigset_t all, was;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &was);
    thread_ = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    asked_ = true;
  }
  wake_.notify_one();
}

void WriteBehind::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return asked_ || stopping_; });
    if (stopping_) return;
    asked_ = false;
    lock.unlock();
    // A failure is the writer's sync's to report (see the class).
    (void)::fdatasync(own_);
    lock.lock();
  }
}

void WriteBehind::stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  if (own_ >= 0) ::close(own_);
  own_ = -1;
  fd_ = -1;
}

namespace {

constexpr std::size_t BufferSize = 1 << 16;
constexpr int MaxLinks = 40;  // as the kernel follows them

// The file a path leads to, symbolic links followed (also to a file not there yet); the path
// itself when it is no link. Empty with `e` set when the links go round or cannot be read.
std::string followLinks(std::string path, int& e) {
  for (int hops = 0; hops <= MaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string to(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
    if (n < 0) {
      e = errno;
      return {};
    }
    to.resize(static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    path = to.front() == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
  }
  e = ELOOP;
  return {};
}

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

OutputFile::~OutputFile() {
  behind_.stop();
  if (ownFd_) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

int OutputFile::open(const std::string& path) {
  buffer_.reserve(BufferSize);
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    return 0;
  }
  int e = 0;
  target_ = followLinks(path, e);
  if (target_.empty()) return e;
  struct stat st {};
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return errno;
  if (exists && S_ISDIR(st.st_mode)) return EISDIR;
  if (exists && !S_ISREG(st.st_mode)) {
    // A FIFO, a device, a socket: what it is for is to be written to as it is.
    do {
      fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return errno;
    ownFd_ = true;
    return 0;
  }
  // A file that may not be written is not replaced either, as a shell's ">" would not write it.
  if (exists && ::access(target_.c_str(), W_OK) != 0) return errno;
  for (int n = 1;; ++n) {
    temp_ = target_;
    temp_ += ".part";
    if (n > 1) {  // appended piece by piece: g++ 12 warns falsely of "-" + a string here
      temp_ += '-';
      temp_ += std::to_string(::getpid());
      temp_ += '-';
      temp_ += std::to_string(n);
    }
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ >= 0) break;
    if (errno == EINTR) continue;
    if (errno != EEXIST || n > 100) {
      e = errno;
      temp_.clear();
      return e;
    }
  }
  ownFd_ = true;
  behind_.start(fd_);
  if (exists) {
    // The replaced file's permissions and, where this user may set it, its owner.
    (void)!::fchown(fd_, st.st_uid, st.st_gid);
    (void)!::fchmod(fd_, st.st_mode & 07777);
  }
  return 0;
}

int OutputFile::flush() {
  if (error_ == 0 && !buffer_.empty() && (error_ = writeAll(fd_, buffer_)) == 0)
    behind_.wrote(buffer_.size());
  buffer_.clear();
  return error_;
}

int OutputFile::write(std::string_view bytes) {
  if (error_) return error_;
  if (buffer_.size() + bytes.size() > BufferSize && flush()) return error_;
  if (bytes.size() >= BufferSize) {
    if ((error_ = writeAll(fd_, bytes)) == 0) behind_.wrote(bytes.size());
    return error_;
  }
  buffer_.append(bytes);
  return 0;
}

int OutputFile::commit() {
  int e = flush();
  behind_.stop();
  if (temp_.empty()) return e;
  // Synced through the descriptor that wrote it, which sees every write-back error. fdatasync:
  // the bytes and what reading them back needs (the size, the blocks); on a journalling file
  // system the owner and mode set at the start reach the disk with the directory's sync.
  if (e == 0 && ::fdatasync(fd_) != 0) e = errno;
  if (::close(fd_) != 0 && e == 0 && errno != EINTR) e = errno;
  ownFd_ = false;
  if (e == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) e = errno;
  if (e) {
    ::unlink(temp_.c_str());
    temp_.clear();
    return e;
  }
  temp_.clear();
  return syncDirectoryOf(target_);
}

}  // namespace qb::durable
