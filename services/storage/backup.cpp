// Consistent copies of SQLite databases: sources opened for reading under a read lock, each copied
// by sqlite3_backup_* into a temporary file, then all renamed into place; and copies put back,
// each through a temporary file renamed over the data file, which is kept under another name.
#include "services/storage/backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "services/base/durable.h"
#include "services/storage/companions.h"
#include "services/storage/connection.h"
#include "services/storage/keyed_file_impl.h"

namespace qb {
namespace {

using storage::companionBase;
using storage::companionsOf;
using storage::CompanionSuffixes;
using storage::Holder;
using storage::pathExists;

struct CloseDb {
  void operator()(sqlite3* db) const {
    if (db && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
  }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

void removeTemporary(const std::string& tmp) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((tmp + suffix).c_str());
}

void failHeld(Errors& errors, Holder holder, const std::string& path) {
  if (holder == Holder::Quellbase)
    errors.set(err::FileInUse, path + ": in use by Quellbase running there");
  else
    errors.set(err::FileLocked, path + ": in use by another program");
}

// The error for an SQLite result on `path`.
bool fail(Errors& errors, int rc, sqlite3* db, const std::string& path) {
  const int sys = db ? sqlite3_system_errno(db) : 0;
  int code = err::WriteFault;
  std::string why = sqlite3_errstr(rc);
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      failHeld(errors, storage::holderOf(path), path);
      return false;
    case SQLITE_NOTADB:
      code = err::NotADataFile;
      why = "not a database";
      break;
    case SQLITE_CORRUPT:
      code = err::FileDamaged;
      why = "the database is damaged";
      break;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      code = err::AccessDenied;
      why = "access denied";
      break;
    case SQLITE_FULL:
      code = err::DiskFull;
      why = "disk full";
      break;
    default:
      if (sys == ENOSPC || sys == EDQUOT) {
        code = err::DiskFull;
        why = "disk full";
      } else if (sys == EACCES || sys == EPERM || sys == EROFS) {
        code = err::AccessDenied;
        why = "access denied";
      } else if (sys == ENOENT || sys == ENOTDIR) {
        code = err::FileNotFound;
        why = std::strerror(sys);
      } else if (sys) {
        why = std::strerror(sys);
      }
  }
  errors.set(code, path + ": " + why);
  return false;
}

bool failErrno(Errors& errors, int e, const std::string& path) {
  int code = err::WriteFault;
  if (e == ENOENT || e == ENOTDIR) code = err::FileNotFound;
  if (e == EACCES || e == EPERM || e == EROFS) code = err::AccessDenied;
  if (e == ENOSPC || e == EDQUOT) code = err::DiskFull;
  errors.set(code, path + ": " + std::strerror(e));
  return false;
}

// A companion lies beside `path`: refused, as SQLite would take it for the file's own.
bool failCompanion(Errors& errors, const std::string& companion) {
  errors.set(err::WriteFault,
             companion + ": already there (SQLite would read it as the copy's own log)");
  return false;
}

// Opens a source for reading, held against writers until it is closed (its lock released).
bool openSource(const std::string& path, Db& db, storage::ReadLock& lock, Errors& errors) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return failErrno(errors, errno, path);
  if (!S_ISREG(st.st_mode)) {
    errors.set(err::NotADataFile, path + ": not a database");
    return false;
  }
  sqlite3* raw = nullptr;
  Holder holder = Holder::Nobody;
  int sysErr = 0;
  int rc = storage::openForReading(path, lock, raw, holder, sysErr);
  db.reset(raw);
  if (rc == SQLITE_BUSY) {
    failHeld(errors, holder, path);
    return false;
  }
  if (rc == SQLITE_CANTOPEN && !raw) return failErrno(errors, sysErr, path);
  // Reading the schema checks that the file is a database at all.
  if (rc == SQLITE_OK)
    rc = sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(errors, rc, raw, path);
  return true;
}

// Copies the open source into a new file `tmp`, synced when the copy commits.
bool copy(sqlite3* src, const std::string& from, const std::string& tmp, Errors& errors) {
  removeTemporary(tmp);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(tmp.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Db dest(raw);
  if (rc == SQLITE_OK) {
    storage::configure(raw);
    rc = sqlite3_exec(raw, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) return fail(errors, rc, raw, tmp);
  sqlite3_backup* b = sqlite3_backup_init(raw, "main", src, "main");
  if (!b) return fail(errors, sqlite3_errcode(raw), raw, tmp);
  rc = sqlite3_backup_step(b, -1);  // all pages in one step: one read transaction on the source
  // finish gives the step's failure again, or one of its own (the copy's commit, say).
  const int finished = sqlite3_backup_finish(b);
  if (rc == SQLITE_DONE && finished != SQLITE_OK) rc = finished;
  if (rc != SQLITE_DONE) {
    // A failure to read the source is the source's; anything else is the copy's.
    int srcRc = sqlite3_errcode(src);
    if ((srcRc & 0xFF) == SQLITE_CORRUPT || (srcRc & 0xFF) == SQLITE_NOTADB)
      return fail(errors, srcRc, src, from);
    return fail(errors, rc, raw, tmp);
  }
  rc = sqlite3_close(dest.release());
  if (rc != SQLITE_OK) {
    errors.set(err::WriteFault, tmp + ": cannot close the copy");
    return false;
  }
  if (int e = durable::syncFile(tmp)) return failErrno(errors, e, tmp);
  return true;
}

}  // namespace

bool backupDatabases(const std::vector<BackupCopy>& copies, Errors& errors) {
  errors.clear();
  for (const BackupCopy& c : copies) {
    if (pathExists(c.to)) {
      errors.set(err::WriteFault, c.to + ": already exists");
      return false;
    }
    for (const char* suffix : CompanionSuffixes)
      if (pathExists(c.to + suffix)) return failCompanion(errors, c.to + suffix);
  }
  std::vector<Db> sources(copies.size());
  std::vector<storage::ReadLock> locks(copies.size());
  for (std::size_t i = 0; i < copies.size(); ++i)
    if (!openSource(copies[i].from, sources[i], locks[i], errors)) return false;

  std::vector<std::string> made;  // temporary files, then files renamed into place
  auto undo = [&] {
    for (const std::string& f : made) removeTemporary(f);
  };
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const std::string tmp = copies[i].to + ".new";
    made.push_back(tmp);
    if (!copy(sources[i].get(), copies[i].from, tmp, errors)) {
      undo();
      return false;
    }
  }
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const std::string& to = copies[i].to;
    if (int e = durable::renameNoReplace(made[i], to)) {
      if (e == EEXIST)
        errors.set(err::WriteFault, to + ": already exists");
      else
        failErrno(errors, e, to);
      undo();
      return false;
    }
    made[i] = to;
  }
  // The new names made durable; copies whose names might not survive a crash are taken back.
  for (const BackupCopy& c : copies) {
    if (int e = durable::syncDirectoryOf(c.to)) {
      failErrno(errors, e, c.to);
      undo();
      return false;
    }
  }
  return true;
}

namespace {

// Copies the file `from` byte for byte into the new file `to` (which must not exist), synced.
int copyFile(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return e;
  }
  int e = 0;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) e = errno;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n && e == 0;) {
      ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) e = w < 0 ? errno : EIO;
      done += w > 0 ? w : 0;
    }
    if (e) break;
  }
  if (e == 0 && ::fsync(out) != 0) e = errno;
  if (::close(out) != 0 && e == 0 && errno != EINTR) e = errno;
  ::close(in);
  return e;
}

// Puts the synced copy `tmp` in place of the data file `target`, keeping what it replaces (moved
// appended to `moved`): the file under a free name `target`.replaced-STAMP, hard-linked there
// first so that `target` goes from the old file to the new one in one rename, and its companions
// moved to that name's companions before the new file is in place. 0 or the errno that failed.
int replace(const std::string& target, const std::string& tmp, const std::string& stamp,
            std::vector<MovedAside>& moved) {
  if (!pathExists(target)) {
    if (int e = storage::moveOrphansAside(target, moved)) return e;
    return durable::renameNoReplace(tmp, target);
  }
  std::vector<std::string> names = {""};
  for (const char* s : CompanionSuffixes) names.emplace_back(s);
  const std::string kept = storage::freeName(target + ".replaced-" + stamp, names);
  const bool linked = ::link(target.c_str(), kept.c_str()) == 0;
  if (!linked) {
    // A file system without hard links: renamed instead, which leaves `target` missing until the
    // copy is renamed in (a program starting in between would make a new, empty file).
    if (int e = durable::renameNoReplace(target, kept)) return e;
  }
  moved.push_back({target, kept});
  for (const char* suffix : CompanionSuffixes) {
    if (!pathExists(target + suffix)) continue;
    if (int e = durable::renameNoReplace(target + suffix, kept + suffix)) return e;
    moved.push_back({target + suffix, kept + suffix});
  }
  if (linked) return ::rename(tmp.c_str(), target.c_str()) == 0 ? 0 : errno;
  return durable::renameNoReplace(tmp, target);
}

}  // namespace

bool restoreDatabases(const std::vector<RestoreCopy>& copies, std::vector<MovedAside>& moved,
                      Errors& errors) {
  errors.clear();
  moved.clear();
  // The copies: each one of our data files and whole, with nothing beside it.
  for (const RestoreCopy& c : copies) {
    struct stat st {};
    if (::stat(c.from.c_str(), &st) != 0) return failErrno(errors, errno, c.from);
    if (!S_ISREG(st.st_mode)) {
      errors.set(err::NotADataFile, c.from + ": not a regular file");
      return false;
    }
    for (const std::string& companion : companionsOf(c.from)) {
      errors.set(err::WriteFault, companion + ": lies beside the backup's " + c.from +
                                      ", which is then not a backup of its own");
      return false;
    }
    if (!storage::checkDataFile(*c.def, c.from, errors)) return false;
  }
  // The data files held against writers (and refused while somebody writes) until the end.
  std::vector<storage::ReadLock> locks(copies.size());
  std::vector<std::string> targets;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const std::string target = companionBase(copies[i].def->path);
    targets.push_back(target);
    if (!pathExists(target)) continue;
    if (int e = locks[i].take(target)) {
      if (e == EAGAIN) {
        failHeld(errors, storage::holderOf(target), target);
        return false;
      }
      return failErrno(errors, e, target);
    }
    if (storage::sharedIndexInUse(target)) {
      failHeld(errors, Holder::Other, target);
      return false;
    }
  }
  // The copies written beside the files they replace.
  std::vector<std::string> temporaries;
  auto undo = [&] {
    for (const std::string& t : temporaries) ::unlink(t.c_str());
  };
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const std::string tmp = storage::freeName(targets[i] + ".restoring", {""});
    if (int e = copyFile(copies[i].from, tmp)) {
      ::unlink(tmp.c_str());
      undo();
      return failErrno(errors, e, tmp);
    }
    temporaries.push_back(tmp);
  }
  // Then each put in place; a failure leaves the ones before it restored.
  const std::string stamp = storage::timeStamp();
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (int e = replace(targets[i], temporaries[i], stamp, moved)) {
      undo();
      return failErrno(errors, e, targets[i]);
    }
    temporaries[i].clear();
    if (int e = durable::syncDirectoryOf(targets[i])) return failErrno(errors, e, targets[i]);
  }
  return true;
}

}  // namespace qb
