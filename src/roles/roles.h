#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.h"
#include "base/time.h"

namespace zandoric::roles {

// What the caller asks of one workspace classification.
struct Options {
  std::string workspace;
  // "generic" makes every non-archive sub-folder a project folder; anything else
  // classifies by patterns and markers.
  std::string profile;
  std::vector<std::string> project_patterns;
  std::vector<std::string> backup_patterns;
  // Empty turns documentation detection off.
  std::vector<std::string> docs_patterns;
  std::vector<std::string> markers;
  int marker_depth = 0;  // negative counts as 0
  bool scan = false;
};

// One immediate sub-folder of the workspace.
struct Entry {
  std::string name;
  std::string path;
  std::string rel_path;
  std::string kind;  // "project", "docs", "other", "backup"
  std::string reason;
  std::string version;
  std::vector<std::string> markers;
  std::string modified;  // local RFC 3339, whole seconds
  int64_t size_bytes = 0;
  int64_t file_count = 0;
  bool scanned = false;
  bool has_archive = false;
  std::string archive_evidence;  // "prefix", "contains", "none"; empty without archive folder
  std::string last_archive;
  std::optional<bool> archive_selected;  // absent: not decided
  std::vector<std::string> warnings;
  Time newest;  // newest file time seen by the scan; not written
};

struct Report {
  std::string workspace;
  bool exists = false;
  std::optional<Entry> backup;
  std::vector<std::string> backup_candidates;
  std::vector<Entry> project_folders;
  std::vector<Entry> docs;
  std::vector<Entry> other;
  std::vector<std::string> warnings;
  std::vector<std::string> notes;
  int64_t elapsed_ms = 0;
};

// Classifies the immediate sub-folders of a workspace. Reads the file system only and
// never fails: every problem is a warning in the report.
Report Resolve(const Options& opts);

// The normalised version found in a folder name ("V01R2"), or "".
std::string ParseVersion(const std::string& name);
// Major and minor numbers of the version (minor 0 when absent); (-1, -1) without one.
std::pair<int, int> VersionRank(const std::string& name);

Json ToJson(const Entry& e);

}  // namespace zandoric::roles
