#pragma once

// The target of a restore and the staging folder beside it. The staging folder is locked
// while its restore lives, so a later restore next to it can tell a dead one's leftovers
// from a live one's work and remove only the former.

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/fs.h"

namespace zandoric::fsops {

inline constexpr std::string_view kRestoreStagingPrefix = ".zandoric-restore-";

class RestoreTarget {
 public:
  // Checks the target (absent, or an empty folder), sweeps stale staging folders beside it,
  // makes its missing parents and a new locked staging folder.
  static Result<RestoreTarget> Prepare(const std::filesystem::path& target);
  // The checks of Prepare alone, which touch nothing: the error Prepare would give first.
  static Status Check(const std::filesystem::path& target);

  RestoreTarget(RestoreTarget&& o) noexcept;
  RestoreTarget& operator=(RestoreTarget&&) = delete;
  RestoreTarget(const RestoreTarget&) = delete;
  // Unless committed: removes the staging folder with everything in it (never through a
  // link) and the parent folders this call made.
  ~RestoreTarget();

  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& staging() const { return staging_; }
  // The staging folder's descriptor (which holds its lock): files and folders are created
  // relative to it.
  int stagingFd() const { return lock_.get(); }

  // Moves the staging folder into place. The empty folder found at the check is removed
  // first; a folder that appeared at an absent target meanwhile, or one that replaced the
  // empty folder, is someone else's and stays: the rename then fails, never replacing.
  Status Commit();

 private:
  RestoreTarget() = default;
  static Status checkInto(const std::filesystem::path& target, RestoreTarget& t);
  std::filesystem::path target_;
  std::filesystem::path staging_;
  std::vector<std::filesystem::path> madeParents_;
  platform::Fd lock_;
  bool existed_ = false;  // an empty folder at the check
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool done_ = false;
};

// Removes the staging folders of dead restores in folder: our name form, a real folder,
// unlocked, and older than a live restore can be before it takes its lock.
void sweepStaleStaging(const std::filesystem::path& folder);

}  // namespace zandoric::fsops
