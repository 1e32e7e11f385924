#pragma once

// Records of the archive job and its checks, as the front ends receive them. Members are
// named as their JSON keys; ToJson keeps the documented order, null lists and left-out
// members.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/archive_options.h"
#include "app/core.h"
#include "app/previews.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "domain/records.h"
#include "fsops/inventory.h"
#include "fsops/quarantine.h"
#include "fsops/recycle.h"
#include "fsops/trash_plan.h"

namespace zandoric::app {

// Trash statuses of a run and its cleanup report.
inline constexpr std::string_view kTrashNone = "none";
inline constexpr std::string_view kTrashSkipped = "skipped";
inline constexpr std::string_view kTrashPending = "pending";
inline constexpr std::string_view kTrashKept = "kept";
inline constexpr std::string_view kTrashRestored = "restored";
inline constexpr std::string_view kTrashRestoreFailed = "restore_failed";
inline constexpr std::string_view kTrashRecycled = "recycled";
inline constexpr std::string_view kTrashRecycleFailed = "recycle_failed";
inline constexpr std::string_view kTrashDeleted = "deleted";
inline constexpr std::string_view kTrashDeleteFailed = "delete_failed";

// The cleanup report of one folder.
struct TrashReport {
  bool requested = false;
  int64_t matched = 0;
  int64_t deleted = 0;  // left out when 0
  int64_t bytes = 0;
  std::string status;                          // left out when empty
  std::string quarantine_path;                 // left out when empty
  std::optional<fsops::RecyclePolicy> policy;  // null until items were planned
  std::optional<fsops::RecycleInfo> recycle;   // null until a transfer succeeded
  std::vector<fsops::TrashItem> items;         // left out when empty
  std::string error;                           // left out when empty
};
Json ToJson(const TrashReport& r);

// One entry an archive leaves out.
struct ArchiveExclusion {
  std::string folder;
  std::string path;
  bool dir = false;  // left out when false
  // "ignore", "delete", "unselected", "profile"; "link" and "special" for what the archive
  // cannot hold (a run's lists only)
  std::string reason;
};
Json ToJson(const ArchiveExclusion& e);

// One queued or sent copy.
struct CopyReport {
  std::string id;
  std::string storage_id;
  std::string storage_label;
  std::string dest;
  std::string status;
  bool already_present = false;  // left out when false
  int64_t files = 0;
  int64_t size_bytes = 0;
  std::string error;                  // left out when empty
  std::vector<std::string> warnings;  // left out when empty
};
Json ToJson(const CopyReport& c);

// One archived folder of a batch.
struct ArchiveItem {
  domain::ProjectFolder folder;
  domain::ArchiveRun run;
  TrashReport trash;
  std::vector<CopyReport> copies;          // null when none was queued
  std::vector<ArchiveExclusion> excluded;  // left out when empty
};
Json ToJson(const ArchiveItem& i);

// What one archive call did.
struct ArchiveBatch {
  domain::Project project;
  std::string path;
  std::string dest_dir;
  std::vector<ArchiveItem> items;     // null when none
  std::vector<std::string> warnings;  // left out when empty
};
Json ToJson(const ArchiveBatch& b);

// A destination folder looked at for one project.
struct ArchiveTargetCheck {
  std::string path;
  bool exists = false;
  int64_t matched = 0;
  int64_t mismatched = 0;
  int64_t unknown = 0;
  int64_t foreign_files = 0;
  bool blocked = false;
  std::vector<std::string> warnings;  // null when none
};
Json ToJson(const ArchiveTargetCheck& c);

struct ArchiveFolderOptions {
  bool verify = false;
};

// The project's archive folder with its sets judged against the project.
struct ArchiveFolderReport {
  domain::Project project;
  std::string path;
  fsops::ArchiveInventory inventory;
  int64_t mismatched = 0;
  int64_t unknown = 0;
};
Json ToJson(const ArchiveFolderReport& r);

// The trash of one folder as prepared before its build.
struct PreparedTrash {
  std::optional<fsops::Quarantine> quarantine;  // present when items were moved
  TrashReport report;
  bool recorded = false;  // the run's row went in before the move
};

// The eleven cleanup templates built into the program, fresh copies on every call.
std::vector<domain::TrashTemplate> TrashTemplates();

// The archive job, its names and destination check, the previews of a run and the check
// for files other processes hold open.
class Archives {
 public:
  explicit Archives(const Core& c) : core(c) {}

  // Archives the selected folders of a project, one after another under one batch id. The
  // batch comes back with the error too: it holds what was done before the failure.
  Reported<ArchiveBatch> ArchiveProject(const Context& ctx, std::string_view ref, ArchiveOptions opts) const;
  // Creates the conventional "0_bk_<workspace>" folder of the project's workspace.
  Result<std::string> EnsureProjectArchiveFolder(const Context& ctx, std::string_view ref) const;
  // Looks at a destination folder for the project: its sets judged, blocked when another
  // project's sets lie there.
  Result<ArchiveTargetCheck> CheckArchiveTarget(const Context& ctx, std::string_view ref, std::string_view path) const;
  // The project's archive folder with its sets judged; stores the project's name warning.
  Result<ArchiveFolderReport> ArchiveFolder(const Context& ctx, std::string_view ref,
                                            const ArchiveFolderOptions& opts) const;
  // What an archive run of the selection would leave out, and why, sorted by folder, path
  // and reason; reads only.
  Result<std::vector<ArchiveExclusion>> PreviewArchiveExclusions(const Context& ctx, std::string_view ref,
                                                                 const ArchiveOptions& opts) const;
  // The part split of every selected folder. A cancelled call returns the folders planned
  // so far with the context's error; other failures return an empty batch.
  Reported<PartsPreviewBatch> PreviewParts(const Context& ctx, std::string_view ref, const ArchiveOptions& opts) const;
  // Lock files, open TIA projects and document files that other processes hold open or
  // locked, in the given folders (none: those marked for archiving); at most 30 findings
  // and 5000 probes. The processes are looked up once per call under the core's
  // OpenFilesProcRoot (empty: /proc), which tests point at a fixture tree.
  Result<OpenFilesReport> CheckOpenFiles(const Context& ctx, std::string_view ref,
                                         const std::vector<std::string>& folder_ids) const;

 private:
  const Core& core;
};

}  // namespace zandoric::app
