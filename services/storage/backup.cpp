// Consistent copies of SQLite databases: sources claimed with an exclusive lock, each copied by
// sqlite3_backup_* into a temporary file, then all renamed into place.
#include "services/storage/backup.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "services/base/durable.h"

namespace qb {
namespace {

struct CloseDb {
  void operator()(sqlite3* db) const {
    if (db && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
  }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void removeTemporary(const std::string& tmp) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((tmp + suffix).c_str());
}

// The error for an SQLite result on `path`.
bool fail(Errors& errors, int rc, sqlite3* db, const std::string& path) {
  const int sys = db ? sqlite3_system_errno(db) : 0;
  int code = err::WriteFault;
  std::string why = sqlite3_errstr(rc);
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      code = err::FileInUse;
      why = "in use by another running program";
      break;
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

// Opens a source and claims it as the file service does: exclusive locking from the first access,
// then a write transaction, whose lock an exclusive-mode connection holds until it closes. (The
// transaction cannot stay open: the backup refuses a source that its connection is writing.) In
// this mode the connection reads a write-ahead log without the shared-memory index.
bool claim(const std::string& path, Db& db, Errors& errors) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return failErrno(errors, errno, path);
  if (!S_ISREG(st.st_mode)) {
    errors.set(err::NotADataFile, path + ": not a database");
    return false;
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  db.reset(raw);
  if (rc != SQLITE_OK) return fail(errors, rc, raw, path);
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 0);
  rc = sqlite3_exec(raw, "PRAGMA locking_mode = EXCLUSIVE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(raw, "BEGIN IMMEDIATE; COMMIT", nullptr, nullptr, nullptr);
  // Reading the schema checks that the file is a database at all.
  if (rc == SQLITE_OK)
    rc = sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(errors, rc, raw, path);
  return true;
}

// Copies the claimed source into a new file `tmp`, synced when the copy commits.
bool copy(sqlite3* src, const std::string& from, const std::string& tmp, Errors& errors) {
  removeTemporary(tmp);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(tmp.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Db dest(raw);
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(raw, 1);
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
    if (exists(c.to)) {
      errors.set(err::WriteFault, c.to + ": already exists");
      return false;
    }
  }
  std::vector<Db> sources(copies.size());
  for (std::size_t i = 0; i < copies.size(); ++i)
    if (!claim(copies[i].from, sources[i], errors)) return false;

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

}  // namespace qb
