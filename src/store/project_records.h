#pragma once

// Result records of the project, archive run and copy queries. Members are named as their
// JSON keys; ToJson writes them in member order (times as RFC 3339 text).

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/json_fwd.h"
#include "base/time.h"
#include "domain/records.h"

namespace zandoric::store {

// Several projects carry the title a caller asked for; callers test it with IsError.
extern const Error kErrAmbiguousTitle;

// A project row with its location on the requesting machine.
struct LocatedProject {
  domain::Project project;  // archive_out_dir is the machine's
  std::string path;         // workspace folder on the machine; empty when not bound there
  bool operator==(const LocatedProject&) const = default;
};

// One line of the project list.
struct ProjectSummary {
  // Partly filled: the hub, profile, name mode, level, part size and retention settings
  // stay empty (Project gives them).
  domain::Project project;
  std::string path;           // workspace folder on the requesting machine; empty when not bound
  int64_t folder_count = 0;   // folders in state "active"
  std::string last_archive;   // largest created_at text of the "ok" runs, as stored
  int64_t archive_count = 0;  // "ok" runs
  bool operator==(const ProjectSummary&) const = default;
};

// Archive facts of one run.
struct ArchiveInfo {
  std::string id;
  std::string name;  // last element of the archive path
  Time created_at;
  std::string status;
  bool operator==(const ArchiveInfo&) const = default;
};

// One line of a project's archive history.
struct ArchiveRunSummary {
  std::string run_id;
  std::string project_id;
  std::string project_folder_id;
  std::string folder_name;
  std::string folder_state;
  std::string status;
  std::string level;
  int64_t parts = 0;
  int64_t files = 0;
  int64_t size_bytes = 0;
  Time created_at;
  std::string archive_path;
  std::string manifest_path;
  std::string note;
  int64_t copies = 0;          // copies of any status
  int64_t pending_copies = 0;  // copies in status "pending" only
  bool operator==(const ArchiveRunSummary&) const = default;
};

// A queued or failed copy as the copy queue shows it.
struct PendingCopySummary {
  std::string copy_id;
  std::string run_id;
  std::string storage_id;
  std::string project_folder_id;
  std::string folder_name;
  std::string archive_path;
  std::string dest;
  std::string status;
  std::string error;
  int64_t attempts = 0;
  Time created_at;  // of the copy
  bool operator==(const PendingCopySummary&) const = default;
};

// A run whose quarantine still waits for a decision.
struct TrashRunSummary {
  std::string run_id;
  std::string project_id;
  std::string project_folder_id;
  std::string folder_name;
  Time created_at;
  std::string trash_status;
  std::string trash_path;
  bool operator==(const TrashRunSummary&) const = default;
};

Json ToJson(const ProjectSummary& v);
Json ToJson(const ArchiveInfo& v);
Json ToJson(const ArchiveRunSummary& v);
Json ToJson(const PendingCopySummary& v);
Json ToJson(const TrashRunSummary& v);

}  // namespace zandoric::store
