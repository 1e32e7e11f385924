#pragma once

// The files around a catalogue restore: the names of the copies of replaced catalogues kept
// beside the live one and their pruning, the restore's temporary folder (locked while its
// restore runs, swept once its process is gone), and the pending record's path.

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/time.h"
#include "platform/fs.h"

namespace zandoric::ui {

// How many copies of replaced catalogues are kept, as for backups made on request.
inline constexpr int kAsideKeep = 10;

// The aside name of the catalogue: the path, ".bak-" and the UTC time as yyyymmdd_hhmmss.
std::string asidePrefix(const std::filesystem::path& db, const Time& now);
// asidePrefix when nothing of that second exists, else it + "-002" to "-999", one above the
// highest of that second there is (in byte order after the plain name and never in a gap the
// pruning left, so that byte order stays the order of the restores).
Result<std::filesystem::path> uniqueAsideName(const std::filesystem::path& db, const Time& now);
// Removes the oldest aside copies of db (and their side files) beyond keep, newest first by
// byte order of the names; only names of the aside form are touched. Failures are ignored.
void pruneAsideCopies(const std::filesystem::path& db, int keep);

// The record of a restore whose settings are not in place yet (store::PendingRestorePath).
std::filesystem::path pendingRestorePath(const std::filesystem::path& db);

// A restore's temporary folder ".restore-<random>" in the data folder, holding a locked
// ".lock" file for its whole life: the catalogue from the backup and the copy aside are
// written there. Destruction removes the folder with everything in it.
class RestoreTemp {
 public:
  static Result<RestoreTemp> Create(const std::filesystem::path& data_dir);
  RestoreTemp(RestoreTemp&& o) noexcept : dir_(std::exchange(o.dir_, {})), lock_(std::move(o.lock_)) {}
  RestoreTemp& operator=(RestoreTemp&&) = delete;
  ~RestoreTemp();
  const std::filesystem::path& path() const { return dir_; }

 private:
  RestoreTemp(std::filesystem::path dir, platform::Fd lock) : dir_(std::move(dir)), lock_(std::move(lock)) {}
  std::filesystem::path dir_;
  platform::Fd lock_;
};
// Removes the ".restore-*" folders of data_dir whose lock no process holds (a folder without
// its lock file only from its age of a few seconds on, as its creator may be about to lock
// it). Failures are ignored.
void sweepRestoreTemps(const std::filesystem::path& data_dir);

// Tests only: called at the restore's step boundaries ("validated", "catalogue",
// "settings").
void SetRestoreStepHookForTest(std::function<void(const char*)> hook);
void restoreStep(const char* name);

}  // namespace zandoric::ui
