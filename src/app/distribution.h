#pragma once

// Records of the storages, the storage check and the copy queue, as the front ends receive
// them. Members are named as their JSON keys; ToJson keeps the documented order, null lists
// and left-out members.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/distribution_records.h"
#include "base/json.h"
#include "base/time.h"
#include "domain/records.h"
#include "store/project_records.h"

namespace zandoric::app {

// Storages.
struct AddStorageOptions {
  bool enabled = true;
  bool copy_enabled = true;
};
struct StorageFlags {
  bool enabled = false;
  bool copy_enabled = false;
};

// The storage check.
struct StorageCheckOptions {
  bool verify = false;
};

// One storage looked at.
struct StorageCheck {
  domain::Storage storage;
  bool exists = false;
  std::string filesystem;
  int64_t matched = 0;
  int64_t mismatched = 0;
  int64_t unknown = 0;
  int64_t foreign_files = 0;
  std::vector<domain::StorageArchive> archives;  // [] when none
  std::vector<std::string> warnings;             // [] when none
  std::string error;                             // left out when empty
  // The sets of this project there that failed their checks (relative paths); in memory
  // only, the warnings name them.
  std::vector<std::string> damaged;
};
Json ToJson(const StorageCheck& c);

struct StorageCheckReport {
  domain::Project project;
  Time checked_at;
  std::vector<StorageCheck> storages;  // null when none
  std::vector<std::string> warnings;   // left out when empty
};
Json ToJson(const StorageCheckReport& r);

// The copy queue backfill.
// In memory only, named as the archive options are.
struct EnqueueCopiesOptions {
  std::vector<std::string> RunIDs;      // empty: every successful run; not trimmed
  std::vector<std::string> StorageIDs;  // empty: every copy-enabled storage with a path
};
struct EnqueueCopiesReport {
  int64_t runs = 0;
  int64_t storages = 0;
  int64_t queued = 0;
  int64_t existing = 0;
  int64_t skipped = 0;
  std::vector<std::string> warnings;  // left out when empty
};
Json ToJson(const EnqueueCopiesReport& r);

// One progress event of a copy send.
struct SyncProgress {
  int64_t total = 0;
  int64_t done = 0;
  std::string phase;  // "start", "copy", "ok", "failed", "done"
  std::string copy_id;
  std::string folder;
  std::string dest;
  std::string error;
  int64_t bytes_done = 0;   // left out when 0
  int64_t bytes_total = 0;  // left out when 0
  bool operator==(const SyncProgress&) const = default;
};
// Text members and byte counts left out when empty.
Json ToJson(const SyncProgress& p);

// In memory only.
struct SyncCopiesOptions {
  std::vector<std::string> RunIDs;      // empty: no filter; ids compared exactly
  std::vector<std::string> StorageIDs;  // empty: no filter
  std::function<void(const SyncProgress&)> OnProgress;  // may be empty
};
struct SyncCopiesReport {
  domain::Project project;
  std::vector<SyncCopyItem> items;  // null when none
  int64_t synced = 0;
  int64_t failed = 0;
};
Json ToJson(const SyncCopiesReport& r);

struct CancelCopiesReport {
  int64_t canceled = 0;
};
Json ToJson(const CancelCopiesReport& r);

// The delivery overview (in memory only).
struct DeliveryArchive {
  store::ArchiveRunSummary run;
  std::vector<domain::ArchiveCopy> copies;
  std::optional<domain::HubStage> hub;
};
struct DeliveryReport {
  domain::Project project;
  std::vector<DeliveryArchive> archives;
  std::vector<domain::Storage> storages;
  std::vector<store::PendingCopySummary> pending;
};

// How many runs the delivery overview shows.
inline constexpr int64_t kDeliveryRuns = 50;

}  // namespace zandoric::app
