#pragma once

// Records of the looks an archive run allows before it starts: the part split, the trash
// a cleanup would move, the quarantines still waiting for a decision and the files other
// programs hold open. Members are named as their JSON keys; ToJson keeps the documented
// order, null lists and left-out members.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json_fwd.h"
#include "domain/records.h"
#include "fsops/parts.h"
#include "fsops/recycle.h"
#include "fsops/trash_plan.h"

namespace zandoric::app {

// The planned split of one selected folder.
struct FolderPartsPreview {
  domain::ProjectFolder folder;
  fsops::PartsPreview preview;  // all zero when the plan failed
  std::string error;            // left out when empty
};
Json ToJson(const FolderPartsPreview& p);

struct PartsPreviewBatch {
  domain::Project project;
  std::string path;
  int64_t part_size = 0;
  std::vector<FolderPartsPreview> folders;  // null when none
  int64_t total_parts = 0;
  std::vector<std::string> warnings;  // left out when empty
};
Json ToJson(const PartsPreviewBatch& b);

// What the cleanup would move out of one folder.
struct TrashPreviewItem {
  domain::ProjectFolder folder;
  std::vector<fsops::TrashItem> items;  // null when none
  int64_t total_bytes = 0;
  fsops::RecyclePolicy policy;
  std::string error;  // left out when empty
};
Json ToJson(const TrashPreviewItem& i);

struct TrashPreview {
  domain::Project project;
  std::string path;
  std::vector<std::string> patterns;      // null when none
  std::vector<TrashPreviewItem> folders;  // null when none
  int64_t total_files = 0;
  int64_t total_bytes = 0;
};
Json ToJson(const TrashPreview& p);

// A run whose quarantine waits for a decision.
struct PendingTrashView {
  std::string run_id;
  std::string folder;
  std::string created_at;  // RFC 3339 UTC, whole seconds
  std::string status;
  std::string path;
  bool available = false;
};
Json ToJson(const PendingTrashView& v);

// What RestoreTrash did: the files put back, and those left in the quarantine because their
// place already holds their bytes (paths relative to the quarantine folder). A quarantine
// that still holds files keeps its status and path.
struct TrashRestoreReport {
  std::vector<std::string> restored;
  std::vector<std::string> in_place;
};

// A file another program appears to be using.
struct OpenFileInfo {
  std::string path;
  std::string reason;
};
Json ToJson(const OpenFileInfo& f);

struct OpenFilesReport {
  int64_t checked = 0;              // files probed
  std::vector<OpenFileInfo> files;  // null when none
};
Json ToJson(const OpenFilesReport& r);

}  // namespace zandoric::app
