// Consistent copies of SQLite database files, made with SQLite's online backup while the sources
// are claimed the way the keyed file service claims its files.
#pragma once

#include <string>
#include <vector>

#include "services/base/errors.h"

namespace qb {

struct BackupCopy {
  std::string from;  // an existing database file
  std::string to;    // the copy, a file that must not exist yet
};

// Copies every `from` database to its `to` file, all of them of one moment: each source is
// claimed exclusively (as a running copy of the program holds its files) before the first copy
// starts and released after the last is done, so no one writes to any of them meanwhile, and a
// program that starts then finds them in use. Each copy is written under the temporary name
// `to` + ".new" and renamed into place only when every copy is complete; an existing `to` is
// never replaced. On failure no `to` is left behind and the last error is set, its text naming
// the file: 2 a source is missing, 32 a source is held by another running program, 36 a source
// is not a database, 37 one is damaged, 5 access denied, 39 disk full, 90 any other failure
// (among them a `to` that exists already). True when all copies are in place.
bool backupDatabases(const std::vector<BackupCopy>& copies, Errors& errors);

}  // namespace qb
