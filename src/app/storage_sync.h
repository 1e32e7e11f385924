#pragma once

// Records of the comparison of storages with the catalogue and of the pull of runs found
// there into the archive folder. Members are named as their JSON keys.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/json_fwd.h"
#include "base/time.h"
#include "domain/records.h"

namespace zandoric::fsops {
class DigestMemo;
}  // namespace zandoric::fsops

namespace zandoric::app {

// Where one copy of a candidate lies.
struct StorageSyncSource {
  std::string storage_id;
  std::string label;
  std::string path;
  std::vector<std::string> archive_paths;
  std::string manifest_path;
  std::string note_path;  // left out when empty
};
Json ToJson(const StorageSyncSource& s);

// A run found on storages that the catalogue does not know.
struct StorageSyncCandidate {
  std::string run_id;
  std::string name;
  std::string folder;
  Time created_at;
  int64_t size_bytes = 0;
  int64_t files = 0;
  int64_t parts = 0;
  std::vector<StorageSyncSource> sources;
};
Json ToJson(const StorageSyncCandidate& c);

struct StorageSyncReport {
  domain::Project project;
  Time checked_at;
  std::vector<StorageSyncCandidate> candidates;  // oldest first; null when none
  std::vector<std::string> warnings;             // left out when empty
};
Json ToJson(const StorageSyncReport& r);

struct StoragePullReport {
  domain::Project project;
  int64_t requested = 0;
  int64_t copied = 0;
  int64_t imported = 0;
  int64_t existing = 0;
  int64_t failed = 0;
  std::vector<std::string> warnings;  // left out when empty
};
Json ToJson(const StoragePullReport& r);

// Phases: "copy", "copy-done", "import".
struct StoragePullProgress {
  std::string run_id;
  std::string name;
  std::string source;  // left out when empty
  std::string phase;
  int64_t bytes_done = 0;
  int64_t bytes_total = 0;
};
Json ToJson(const StoragePullProgress& p);
using StoragePullProgressFunc = std::function<void(const StoragePullProgress&)>;

}  // namespace zandoric::app

namespace zandoric::app {

struct ReceiveProgress {
  int64_t total = 0;
  int64_t done = 0;
  int64_t index = 0;
  std::string name;    // left out when empty
  std::string folder;  // left out when empty
  std::string source;  // left out when empty
  std::string phase;
  int64_t bytes_done = 0;
  int64_t bytes_total = 0;
  std::string error;  // left out when empty
};
Json ToJson(const ReceiveProgress& p);

struct ProcessStorageReceivesOptions {
  std::function<void(const ReceiveProgress&)> OnProgress;  // may be empty
  // The digests that the items' hashed imports share; null: the processing keeps its own.
  fsops::DigestMemo* Digests = nullptr;
};

struct StorageReceiveReport {
  domain::Project project;
  int64_t processed = 0;
  int64_t succeeded = 0;
  int64_t failed = 0;
  std::vector<std::string> warnings;  // left out when empty
};
Json ToJson(const StorageReceiveReport& r);

}  // namespace zandoric::app
