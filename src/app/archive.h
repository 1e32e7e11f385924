#pragma once

// Records of the archive job and its checks, as the front ends receive them. Members are
// named as their JSON keys; ToJson keeps the documented order, null lists and left-out
// members.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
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
  int64_t deleted = 0;                          // left out when 0
  int64_t bytes = 0;
  std::string status;                           // left out when empty
  std::string quarantine_path;                  // left out when empty
  std::optional<fsops::RecyclePolicy> policy;   // null until items were planned
  std::optional<fsops::RecycleInfo> recycle;    // null until a transfer succeeded
  std::vector<fsops::TrashItem> items;          // left out when empty
  std::string error;                            // left out when empty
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
  bool already_present = false;       // left out when false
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
  std::vector<CopyReport> copies;         // null when none was queued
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

}  // namespace zandoric::app
