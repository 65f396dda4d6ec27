// Durable file placement: fsync of files and directories, the no-replace rename, and whole-file
// replacement through a ".part" file.
#include "services/base/durable.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

namespace {

// Renames the synced file `tmp` over `to` and syncs the directory.
int renameSynced(const std::string& tmp, const std::string& to) {
  if (::rename(tmp.c_str(), to.c_str()) != 0) return errno;
  return syncDirectoryOf(to);
}

}  // namespace

int replaceFile(const std::string& path, std::string_view bytes) {
  const std::string tmp = path + ".part";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int e = 0;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      e = n < 0 ? errno : EIO;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Synced through the descriptor that wrote it, which sees every write-back error.
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
  if (e == 0) e = renameSynced(tmp, path);
  if (e) ::unlink(tmp.c_str());  // gone already when the rename was made
  return e;
}

}  // namespace qb::durable
