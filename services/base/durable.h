// Files put in place so that a crash or power cut leaves either the old state or the new one:
// written and synced under a temporary name, renamed, and the rename synced in its directory.
// The keyed file service, the backup and the export use these steps.
#pragma once

#include <string>
#include <string_view>

namespace qb::durable {

// Each returns 0 on success, else the errno of the step that failed.

// Flushes the file at `path` to the disk (fsync).
int syncFile(const std::string& path);
// Flushes the directory that holds `path`, so that a name just made or changed there survives.
int syncDirectoryOf(const std::string& path);
// Renames `from` to `to`, never replacing an existing `to` (EEXIST then). On a file system
// without the no-replace rename it checks that `to` is absent and then renames.
int renameNoReplace(const std::string& from, const std::string& to);
// Replaces (or creates) `path` with `bytes`: written and synced as `path` + ".part", then renamed
// over it and the directory synced. On failure no ".part" file is left and an existing `path`
// is unchanged, except after a failed directory sync: `path` then holds the new bytes, but its
// name may not survive a crash.
int replaceFile(const std::string& path, std::string_view bytes);

}  // namespace qb::durable
