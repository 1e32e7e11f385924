#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"

namespace zandoric::roles {

// What the caller asks of one workspace classification.
struct Options {
  std::string Workspace;
  // "generic" makes every non-archive sub-folder a project folder; anything else
  // classifies by patterns and markers.
  std::string Profile;
  std::vector<std::string> ProjectPatterns;
  std::vector<std::string> BackupPatterns;
  // Empty turns documentation detection off.
  std::vector<std::string> DocsPatterns;
  std::vector<std::string> Markers;
  int MarkerDepth = 0;  // negative counts as 0
  bool Scan = false;
};

// One immediate sub-folder of the workspace.
struct Entry {
  std::string Name;
  std::string Path;
  std::string RelPath;
  std::string Kind;  // "project", "docs", "other", "backup"
  std::string Reason;
  std::string Version;
  std::vector<std::string> Markers;
  std::string Modified;  // local RFC 3339, whole seconds
  int64_t SizeBytes = 0;
  int64_t FileCount = 0;
  bool Scanned = false;
  bool HasArchive = false;
  std::string ArchiveEvidence;  // "prefix", "contains", "none"; empty without archive folder
  std::string LastArchive;
  std::optional<bool> ArchiveSelected;  // absent: not decided
  std::vector<std::string> Warnings;
  Time newest;  // newest file time seen by the scan; not written
};

struct Report {
  std::string Workspace;
  bool Exists = false;
  std::optional<Entry> Backup;
  std::vector<std::string> BackupCandidates;
  std::vector<Entry> ProjectFolders;
  std::vector<Entry> Docs;
  std::vector<Entry> Other;
  std::vector<std::string> Warnings;
  std::vector<std::string> Notes;
  int64_t ElapsedMS = 0;
};

// Classifies the immediate sub-folders of a workspace. Reads the file system only and
// never fails: every problem is a warning in the report.
Report Resolve(const Options& opts);

// The normalised version found in a folder name ("V01R2"), or "".
std::string parseVersion(const std::string& name);
// Major and minor numbers of the version (minor 0 when absent); (-1, -1) without one.
std::pair<int, int> versionRank(const std::string& name);

Json ToJson(const Entry& e);

}  // namespace zandoric::roles
