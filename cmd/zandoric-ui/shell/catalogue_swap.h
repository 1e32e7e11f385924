#pragma once

// The file work of replacing the live catalogue with a validated one from a backup. The path
// of the catalogue names a complete catalogue at every moment, so a program killed in the
// middle leaves the old catalogue or the new one there, never none or a part: the old main
// file is kept under its aside name by a second link, its side files are renamed aside, and
// the validated file (on the same file system) is renamed over the path as the one commit.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace zandoric::ui {

// One catalogue file set aside.
struct movedFile {
  std::string from;
  std::string to;
  // Set aside by a second link: `from` still names the file until the commit replaces it.
  bool linked = false;
};

// The aside name of the catalogue: the path, ".bak-" and the UTC time as yyyymmdd_hhmmss.
std::string asidePrefix(const std::filesystem::path& db, const Time& now);

// Sets the closed catalogue's files aside under prefix: the main file by a hard link (by a
// rename where the file system has no links), then "-wal" and "-shm" by rename, each only when
// it exists. On failure what was set aside is put back: "перенос базы: %w".
Result<std::vector<movedFile>> moveDBFiles(const std::filesystem::path& db, const std::string& prefix);

// Makes the validated catalogue the catalogue: synced, renamed over the path, the folder
// synced. "копирование базы: %w"; on failure the path still names the old catalogue (or,
// after a rename aside, nothing that restoreDBFiles does not put back).
Status commitDBFile(const std::filesystem::path& validated, const std::filesystem::path& db);

// Puts the moves back, last first, over whatever the names hold now; a spare link of a main
// file that was never replaced is dropped. Failures are ignored.
void restoreDBFiles(const std::vector<movedFile>& moves);
// Undoes a swap after the commit or a failed open of the new catalogue: the new catalogue's
// side files are removed, then the moves are put back.
void rollbackDBSwap(const std::filesystem::path& db, const std::vector<movedFile>& moves);

// Tests only: called at every step boundary of the swap with its name ("link", "wal", "shm",
// "synced", "committed").
void SetSwapStepHookForTest(std::function<void(const char*)> hook);

}  // namespace zandoric::ui
