// DOS-style paths and the program's data files.
#include "services/base/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

#include "services/base/cp437.h"

namespace fs = std::filesystem;

namespace qb {

namespace {

// The entry of `dir` named `name`, exactly when it exists, else the first that matches it without
// regard to case, else `name` as it stands.
fs::path component(const fs::path& dir, const std::string& name) {
  // Filesystem errors land in ec instead of being thrown, so a directory that can't be read just
  // ends the search and the name is returned as written.
  std::error_code ec;
  fs::path exact = dir / name;
  if (name == "." || name == ".." || fs::exists(exact, ec)) return exact;
  // An empty dir stands for the current directory, which the iterator has to be given as "."; the
  // result is still joined to dir itself, so a relative path stays relative.
  for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end;
       it.increment(ec))
    if (cp437::asciiEqualNoCase(it->path().filename().string(), name))
      return dir / it->path().filename();
  return exact;
}

}  // namespace

// Works left to right: with QUELLBASE_DRIVE_C set to /srv/c, "C:\PCX\A.PCX" looks up PCX in
// /srv/c, then A.PCX in the directory that was found.
fs::path mapDosPath(std::string_view dos) {
  fs::path base;
  std::string_view rest = dos;
  const char drive = rest.empty() ? '\0' : cp437::asciiUpper(rest[0]);
  if (rest.size() >= 2 && drive >= 'A' && drive <= 'Z' && rest[1] == ':') {
    std::string var = "QUELLBASE_DRIVE_";
    var += drive;
    const char* d = std::getenv(var.c_str());
    base = d && *d ? fs::path(d) : fs::path("/");
    rest.remove_prefix(2);
    // "C:X" and "C:\X" therefore give the same path; a drive has no current directory of its own.
    if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) rest.remove_prefix(1);
  } else if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
    base = "/";
    rest.remove_prefix(1);
  }
  fs::path p = base;
  std::string part;
  // Each part is resolved against the path found so far, so a directory's real spelling is settled
  // before its entries are searched. Empty parts are skipped, so doubled or trailing separators
  // add nothing.
  auto flush = [&] {
    if (!part.empty()) p = component(p, part);
    part.clear();
  };
  for (char c : rest) {
    if (c == '\\' || c == '/') {
      flush();
    } else {
      part += c;
    }
  }
  flush();
  if (p.empty()) p = base.empty() ? fs::path(".") : base;
  return p;
}

std::optional<fs::path> findDataFile(std::string_view name) {
  std::error_code ec;
  fs::path here = component(fs::path(), std::string(name));
  // component returns a path even when nothing matched, so this test decides whether the file was
  // found.
  if (fs::is_regular_file(here, ec)) return here;
  std::vector<fs::path> dirs;
  if (const char* d = std::getenv("QUELLBASE_DATA"); d && *d) dirs.emplace_back(d);
#ifdef QB_DATADIR
  dirs.emplace_back(QB_DATADIR);
#endif
  char exe[4096];
  // readlink writes no terminating zero; the string is built from the returned length, which is -1
  // on failure.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    fs::path bin = fs::path(std::string(exe, static_cast<std::size_t>(n))).parent_path();
    dirs.push_back(bin.parent_path() / "share" / "quellbase");
  }
#ifdef QB_SOURCE_DATADIR
  dirs.emplace_back(QB_SOURCE_DATADIR);
#endif
  for (const auto& d : dirs) {
    fs::path p = component(d, std::string(name));
    if (fs::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

std::optional<std::string> readFile(const fs::path& p, std::size_t limit) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  auto size = fs::file_size(p, ec);
  // The limit is checked before the buffer is allocated.
  if (ec || size > limit) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string s(static_cast<std::size_t>(size), '\0');
  in.read(s.data(), static_cast<std::streamsize>(size));
  // A file that shrank after its size was taken ends the read early with eof set; that is
  // accepted, and the string is cut to the bytes actually read.
  if (!in && !in.eof()) return std::nullopt;
  s.resize(static_cast<std::size_t>(in.gcount()));
  return s;
}

}  // namespace qb
