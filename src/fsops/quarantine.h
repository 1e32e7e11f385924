#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "fsops/recycle.h"
#include "fsops/trash_plan.h"

namespace zandoric::fsops {

// Putting a failed quarantine back did not finish: some items are still in the run folder
// named in the error's text. Callers test for it through any wrapping.
extern const Error kErrQuarantineRollbackIncomplete;

// A quarantine just made by ApplyQuarantine: the items moved into the run folder.
struct Quarantine {
  std::filesystem::path root;
  std::filesystem::path run_dir;
  std::vector<TrashItem> items;  // in plan order
  int64_t total_bytes = 0;

  // Delete, Restore and Recycle touch only a run folder directly in root's quarantine root,
  // both real folders: a record naming another folder ("trash: карантин вне папки проекта:
  // %s") or a quarantine root or run folder since replaced by a link ("trash: карантин не
  // является папкой: %s") is refused before anything moves.

  // Removes the run folder with everything in it (links as links), then the quarantine
  // root when it is left empty.
  Status Delete() const;
  // Moves every item back, last first, never over something that took its place meanwhile
  // (such an item stays in the run folder and is reported) and never through a link inside
  // the run folder.
  Status Restore() const;
  // Sends the run folder to the recycle bin with `recycle`; no items: no call at all.
  Result<RecycleInfo> Recycle(const Context& ctx, const RecycleFunc& recycle) const;
  // Recycle through the platform's recycle bin.
  Result<RecycleInfo> Recycle(const Context& ctx) const { return Recycle(ctx, RecyclePath); }
};

Json QuarantineToJson(const Quarantine& q);
Result<Quarantine> QuarantineFromJson(const Json& j);

// Moves the plan's items into its run folder, each by one rename; the folders it makes are
// 0700. A plan the record cannot hold exactly (CheckRecordable) moves nothing. On a failure
// everything moved so far is put back, the folders made are removed again, and the error
// says what failed; when putting back fails too, the error carries
// kErrQuarantineRollbackIncomplete and the run folder.
Result<Quarantine> ApplyQuarantine(const TrashPlan& plan);

// What RestoreQuarantineDir did: the files moved back, and those left in the run folder
// because their place already holds the same bytes (relative to the run folder, '/'-joined).
struct QuarantineRestored {
  std::vector<std::string> restored;
  std::vector<std::string> in_place;
};

// Puts a run folder found on disk back into its project, all or nothing: any place occupied
// by something other than the very bytes quarantined moves nothing, and a move failing
// midway is rolled back. A file whose place already holds its bytes (put back by hand, say)
// is skipped, left in the run folder and reported.
Result<QuarantineRestored> RestoreQuarantineDir(const std::filesystem::path& root, const std::filesystem::path& runDir);

// The checked join of a trash item's relative path under root ("trash: путь вне проекта: %q").
Result<std::filesystem::path> TrashSafeJoin(const std::filesystem::path& root, std::string_view rel);

}  // namespace zandoric::fsops
