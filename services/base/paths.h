// DOS-style paths mapped to host paths, and the search for the program's own data files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qb {

// Maps a path as the DOS program wrote it ("C:\PCX\CARD1.PCX", "QHS.PCX", "\SCAN\SCANIT.EXE") to a
// host path: '\' and '/' separate components; a component that does not exist as written is
// matched without regard to case; a drive letter X: maps to the directory named by the
// environment variable QUELLBASE_DRIVE_X, else to the root directory "/". A path without a drive
// and without a leading separator is relative to the current directory, one with a leading
// separator starts at the root. "." and ".." components keep their meaning.
std::filesystem::path mapDosPath(std::string_view dos);

// Finds one of the program's data files (the help file, the logo, the character set): in the
// current directory first (any case), then in $QUELLBASE_DATA, in the installed data directory,
// next to the executable (../share/quellbase) and in the source tree's data directory.
std::optional<std::filesystem::path> findDataFile(std::string_view name);

// Reads a whole file; nullopt when it cannot be read or is larger than `limit` bytes.
std::optional<std::string> readFile(const std::filesystem::path& p,
                                    std::size_t limit = 64 * 1024 * 1024);

}  // namespace qb
