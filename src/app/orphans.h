#pragma once

// Catalogue rows whose things on disk are gone, found for the projects bound on this
// machine. A path whose state cannot be told (an absent drive, an unmounted share, a probe
// that does not answer) never makes a row an orphan.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"

namespace zandoric::app {

struct OrphanProject {
  std::string project_id;
  std::string title;
  std::string path;  // the workspace on this machine
  bool operator==(const OrphanProject&) const = default;
};

struct OrphanFolder {
  std::string project_id;
  std::string project_title;
  std::string folder_id;
  std::string rel_path;
  bool operator==(const OrphanFolder&) const = default;
};

struct OrphanTab {
  std::string project_id;
  std::string project_title;
  std::vector<std::string> paths;  // the missing entries, as stored
  bool operator==(const OrphanTab&) const = default;
};

struct OrphanRun {
  std::string project_id;
  std::string project_title;
  std::string run_id;
  std::string archive;  // the archive's file name (the folder's when the path has none)
  std::string path;     // the archive path
  std::string manifest_path;
  int64_t size_bytes = 0;
  bool missing = false;  // listed because the archive is gone; false for a failed run
  bool operator==(const OrphanRun&) const = default;
};

// A file of a removed run that the clean-up left on disk, and why.
struct OrphanKeptFile {
  std::string run_id;
  std::string path;
  std::string reason;
  bool operator==(const OrphanKeptFile&) const = default;
};

struct OrphanReport {
  std::vector<OrphanProject> projects;
  std::vector<OrphanFolder> folders;
  std::vector<OrphanTab> tabs;
  std::vector<OrphanRun> runs;
  int64_t kept_projects = 0;
  int64_t kept_folders = 0;
  int64_t kept_runs = 0;
  std::vector<OrphanKeptFile> kept_files;  // of the removed runs; the clean-up's only
  bool operator==(const OrphanReport&) const = default;
};

Json ToJson(const OrphanProject& v);
Json ToJson(const OrphanFolder& v);
Json ToJson(const OrphanTab& v);
Json ToJson(const OrphanRun& v);
Json ToJson(const OrphanKeptFile& v);
Json ToJson(const OrphanReport& v);

// Removes a listed run's archive and manifest, but only when the document at manifest_path
// is this run's (its run id) and names the archive path as its archive or first part: a
// failed run records the paths it planned, which may be another run's set, and a row from
// elsewhere may name any file. Links, folders and devices are never removed. Otherwise
// nothing on disk is touched. Returns the run's files that are there and stay, with why.
Result<std::vector<OrphanKeptFile>> removeArchiveRunFiles(const OrphanRun& run);

}  // namespace zandoric::app
