// The companions of a data file, and files moved aside without replacing any.
#include "services/storage/companions.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "services/base/durable.h"

namespace qb::storage {

std::string companionBase(const std::string& path) {
  struct stat st {};
  // lstat looks at the last name itself, so the path of a plain file, or one where nothing lies,
  // comes back exactly as given, relative or not.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  // A dangling link makes realpath fail; companions are then looked for beside the link itself.
  if (!::realpath(path.c_str(), resolved)) return path;
  return resolved;
}

std::vector<std::string> companionsOf(const std::string& path) {
  std::vector<std::string> found;
  const std::string base = companionBase(path);
  for (const char* suffix : CompanionSuffixes)
    if (pathExists(base + suffix)) found.push_back(base + suffix);
  return found;
}

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string timeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M", &local);
  return buf;
}

std::string freeName(const std::string& base, const std::vector<std::string>& suffixes) {
  for (int n = 1;; ++n) {
    const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    bool taken = false;
    // One number must suit the whole set: with suffixes "" and "-wal", a lone `base`-wal already
    // makes `base` taken, and both are tried again as `base`-2.
    for (const std::string& s : suffixes) taken = taken || pathExists(name + s);
    if (!taken) return name;
  }
}

int moveOrphansAside(const std::string& path, std::vector<MovedAside>& moved) {
  // Taken once, so that companions moved together carry the same time even if the minute turns
  // between them.
  const std::string stamp = timeStamp();
  for (const char* suffix : CompanionSuffixes) {
    const std::string from = path + suffix;
    if (!pathExists(from)) continue;
    for (;;) {
      const std::string to = freeName(from + ".orphaned-" + stamp, {""});
      // freeName only looked; the rename itself refuses a name taken since, so no file is
      // overwritten.
      const int e = durable::renameNoReplace(from, to);
      if (e == EEXIST) continue;  // taken meanwhile: the next free name
      if (e) return e;
      moved.push_back({from, to});
      break;
    }
  }
  return 0;
}

}  // namespace qb::storage
