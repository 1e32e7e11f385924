/*
 * Gives a restore a locked staging folder in its target's parent and renames that folder to the
 * target on commit. Prepare checks, makes parents, sweeps leftovers, then creates and locks the
 * staging folder; Check stops after the first step. The device and inode noted by the check let
 * Commit recognise the empty folder it may remove. Until the rename succeeds done_ stays false, so
 * destruction undoes the preparation.
 */
#include "fsops/internal/restore_target.h"

#include <cerrno>
#include <chrono>

#include "base/time.h"
#include "base/unicode.h"
#include "platform/dirfd.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/stat.h"
#include "platform/tree_at.h"

namespace zandoric::fsops {
namespace fs = std::filesystem;

namespace {

// A live restore locks its staging folder right after making it; one unlocked for this
// long is a dead process's.
constexpr auto kStaleStagingAge = std::chrono::seconds(30);

}  // namespace

// Best effort: a listing or removal failure is dropped, so leftovers never stop a new restore.
void sweepStaleStaging(const fs::path& folder) {
  auto listed = platform::ListDir(folder);
  if (!listed) return;
  const Time now = Time::Now();
  for (const auto& e : *listed) {
    if (e.type != platform::EntryType::kDir || !e.name.starts_with(kRestoreStagingPrefix)) continue;
    // Age protects a folder made but not yet locked: one changed 29 seconds ago is skipped, at 30
    // the lock decides. The device and inode comparison below spares a new folder that took the
    // listed name.
    if (now.Sub(e.mtime) < kStaleStagingAge) continue;
    (void)platform::RemoveDirIfUnlocked(
        e.path, [&](const struct stat& held) { return held.st_dev == e.dev && held.st_ino == e.ino; });
  }
}

Status RestoreTarget::Check(const fs::path& target) {
  RestoreTarget t;
  return checkInto(target, t);
}

Result<RestoreTarget> RestoreTarget::Prepare(const fs::path& target) {
  RestoreTarget t;
  Z_RETURN_IF_ERROR(checkInto(target, t));
  fs::path parent = t.target_.parent_path();
  Z_RETURN_IF_ERROR(platform::MkdirAllRecorded(parent, t.madeParents_));
  // From here the destructor takes back what was made.
  sweepStaleStaging(parent);
  auto staging = platform::CreateTempDir(parent, kRestoreStagingPrefix);
  if (!staging) return std::unexpected(staging.error());
  t.staging_ = *staging;
  auto lock = platform::LockDir(t.staging_);
  if (!lock) return std::unexpected(lock.error());
  // The lock lives as long as the object, since stagingFd() lends out this same descriptor.
  t.lock_ = std::move(*lock);
  return t;
}

Status RestoreTarget::checkInto(const fs::path& target, RestoreTarget& t) {
  if (TrimSpace(target.string()).empty()) {
    return std::unexpected(Error("restore: не задана папка назначения"));
  }
  Z_ASSIGN_OR_RETURN(fs::path abs, platform::CleanAbs(target));
  if (abs == abs.root_path()) return std::unexpected(Error("restore: нельзя распаковывать в корень диска"));
  t.target_ = abs;
  auto st = platform::Stat(abs);
  if (st) {
    if (st->type != platform::EntryType::kDir) {
      return std::unexpected(Errorf("restore: назначение не папка: {}", abs.string()));
    }
    Z_ASSIGN_OR_RETURN(auto list, platform::ListDir(abs));
    if (!list.empty()) return std::unexpected(Errorf("restore: папка назначения не пуста: {}", abs.string()));
    // Remembered for Commit; an absent target leaves existed_ false, so Commit then removes
    // nothing.
    t.existed_ = true;
    t.dev_ = st->dev;
    t.ino_ = st->ino;
  } else if (!IsError(st.error(), platform::kErrNotExist)) {
    return std::unexpected(st.error());
  }
  return Ok();
}

RestoreTarget::RestoreTarget(RestoreTarget&& o) noexcept
    : target_(std::move(o.target_)),
      staging_(std::move(o.staging_)),
      madeParents_(std::move(o.madeParents_)),
      lock_(std::move(o.lock_)),
      existed_(o.existed_),
      dev_(o.dev_),
      ino_(o.ino_),
      done_(o.done_) {
  // Needed because a moved-from path need not be empty, and its destructor could otherwise delete
  // the staging folder now owned by the new object.
  o.done_ = true;  // the moved-from object takes nothing back
}

RestoreTarget::~RestoreTarget() {
  if (done_) return;
  // Staging goes first, as it lies inside the parents removed next. lock_ is released only after
  // this body, so a sweeper finds the folder locked throughout.
  if (!staging_.empty()) (void)platform::RemoveAllNoFollow(staging_);
  platform::RemoveMadeDirs(madeParents_);
}

Status RestoreTarget::Commit() {
  Z_ASSIGN_OR_RETURN(auto st, platform::LstatIfExists(target_));
  // Only the very folder found empty at the check is ours to free.
  if (st && existed_ && S_ISDIR(st->st_mode) && st->st_dev == dev_ && st->st_ino == ino_) {
    if (auto rm = platform::RemoveEmptyDir(target_); !rm) {
      return std::unexpected(Wrap("restore: освободить пустую папку: ", rm.error()));
    }
  }
  auto mv = platform::RenameNoReplace(staging_, target_);
  if (!mv) return std::unexpected(Wrap("restore: перенос результата: ", mv.error()));
  // Set only after the rename, so a failed commit still cleans up.
  done_ = true;
  return Ok();
}

}  // namespace zandoric::fsops
