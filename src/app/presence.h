#pragma once

// Records of the presence matrix: which of a project's newest archives lies on which of its
// storages, this machine's and those other machines published in the hub. Members are named
// as their JSON keys; ToJson keeps the documented order, null lists and left-out members.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json_fwd.h"
#include "base/time.h"
#include "domain/records.h"

namespace zandoric::app {

// How many runs the matrix considers when the limit is below 1.
inline constexpr int64_t kPresenceRuns = 50;

struct ArchivePresenceOptions {
  bool verify = false;  // verify digests while scanning local storages
  int64_t limit = 0;    // newest runs of every status; below 1 means kPresenceRuns
};

// One column.
struct PresenceStorage {
  std::string id;  // local storage id, or "hub:<machine>:<storage id>"
  std::string label;
  std::string path;
  std::string machine;
  bool remote = false;
  bool reachable = false;
  bool snapshot = false;  // stored or published contents rather than a fresh scan
  Time checked_at;
  std::string error;  // left out when empty
};
Json ToJson(const PresenceStorage& s);

// One cell.
struct PresenceLocation {
  std::string storage_id;
  std::string label;
  std::string machine;
  std::string state;     // "present", "missing" or "unknown"
  std::string rel_path;  // left out when empty
};
Json ToJson(const PresenceLocation& l);

// One row: a successful run.
struct PresenceRun {
  std::string run_id;
  std::string archive;
  std::string folder;
  Time created_at;
  int64_t files = 0;
  int64_t parts = 0;
  int64_t size_bytes = 0;
  bool newest = false;
  std::vector<PresenceLocation> locations;  // null when none
};
Json ToJson(const PresenceRun& r);

struct ArchivePresenceReport {
  domain::Project project;
  Time checked_at;
  std::vector<PresenceStorage> storages;  // null when none
  std::vector<PresenceRun> runs;          // null when none
  std::vector<std::string> warnings;      // left out when empty
};
Json ToJson(const ArchivePresenceReport& r);

}  // namespace zandoric::app
