// Consistent copies of the data files, made with SQLite's online backup while the sources are
// held against writers, and such copies put back in place of the files, which are kept.
#pragma once

#include <string>
#include <vector>

#include "services/base/errors.h"
#include "services/storage/keyed_file.h"

namespace qb {

struct BackupCopy {
  std::string from;  // an existing database file
  std::string to;    // the copy, a file that must not exist yet
};

// Copies every `from` database to its `to` file, all of them of one moment: each source is
// opened for reading only under a read lock (as KeyedFile::openReadOnly), all before the first
// copy starts and released after the last is done, so nobody writes to any of them meanwhile and
// a program that starts then finds them in use; a read-only source is read as well. Each copy is
// written under the temporary name `to` + ".new" and renamed into place only when every copy is
// complete; an existing `to` is never replaced, and a `to` beside which any companion lies
// (`to`-wal, -shm or -journal, which SQLite would take as the copy's own) is refused. On failure
// no `to` is left behind and the last error is set, its text naming the file: 2 a source is
// missing, 32 a source is held by a running copy of the program, 41 by another program, 36 a
// source is not a database, 37 one is damaged, 5 access denied, 39 disk full, 90 any other
// failure (among them a `to` or a companion that exists already). True when all copies are in
// place.
bool backupDatabases(const std::vector<BackupCopy>& copies, Errors& errors);

struct RestoreCopy {
  const FileDef* def;  // the data file put back: its path, and what it must be
  std::string from;    // the backup's copy of it
};

// Puts backup copies back in place of the data files, as one step that is refused whole before
// anything is changed when:
// - a copy is missing, not a regular file, not one of our data files of the declared layout (the
//   checks of KeyedFile::openReadOnly, a key to rebuild accepted), or fails SQLite's quick check;
//   or any companion lies beside a copy (the backup would not be the copy alone);
// - a data file is held by a running copy of the program or by another program (32, 41).
// Each copy is written beside its data file (a symbolic link followed to the file it leads to)
// under a temporary name, synced, and renamed over it. The file it replaces is not deleted but
// kept under the name `path`.replaced-YYYYMMDD-HHMM (with -2, -3 ... when taken), and its
// companions with it under that name's companion names (the file's log stays with the file); a
// data file that is not there has its companions moved aside as create() does. `moved` tells
// every file moved, in order. The data files stay held against writers throughout: a program
// that starts meanwhile finds them in use, or the copy in place. On failure the last error is set
// (its text naming the file), no temporary file is left, and what was moved stays moved (as
// `moved` tells); the files not yet replaced are as they were.
bool restoreDatabases(const std::vector<RestoreCopy>& copies, std::vector<MovedAside>& moved,
                      Errors& errors);

}  // namespace qb
