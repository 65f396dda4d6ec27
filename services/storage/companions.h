// A data file's companions, the files SQLite keeps beside a database under its name (the
// write-ahead log, the log's index and the rollback journal): where they lie, which are there,
// and moving files aside under names that say what they are, never replacing one. Private to the
// storage services.
#pragma once

#include <string>
#include <vector>

#include "services/storage/keyed_file.h"

namespace qb::storage {

inline constexpr const char* CompanionSuffixes[] = {"-wal", "-shm", "-journal"};

// The name SQLite gives the companions of `path` (they follow a symbolic link to the file it
// leads to); `path` itself when it cannot be resolved.
std::string companionBase(const std::string& path);
// The companions of `path` that are there, by their paths.
std::vector<std::string> companionsOf(const std::string& path);
// Whether anything is at the path (a dangling link counts).
bool pathExists(const std::string& path);
// The local time as "20261225-1830", for the names of files moved aside.
std::string timeStamp();
// The first of `base`, `base`-2, `base`-3 ... for which no file `name` + suffix is there, for
// every suffix given ("" the name itself).
std::string freeName(const std::string& base, const std::vector<std::string>& suffixes);
// Moves each companion of `path` that is there to its own name + ".orphaned-" + timeStamp()
// (CARDS.DAT-wal.orphaned-20261225-1830, made free by freeName): a companion without its data
// file belongs to no file, and SQLite would apply it to a new file of that name. Appends what was
// moved to `moved`; 0, or the errno of the move that failed (the ones before it stay moved).
int moveOrphansAside(const std::string& path, std::vector<MovedAside>& moved);

}  // namespace qb::storage
