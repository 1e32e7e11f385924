#pragma once

// Records of the storages, the storage check and the copy queue, as the front ends receive
// them. Members are named as their JSON keys; ToJson keeps the documented order, null lists
// and left-out members.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/archive.h"
#include "app/core.h"
#include "app/distribution_records.h"
#include "app/hub.h"
#include "app/presence.h"
#include "app/storage_sync.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "base/time.h"
#include "domain/records.h"
#include "store/project_records.h"
#include "store/store.h"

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
  std::vector<std::string> RunIDs;                      // empty: no filter; ids compared exactly
  std::vector<std::string> StorageIDs;                  // empty: no filter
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

// ---- Full synchronisation of one project: hub pull, copy backfill, queue send, storage
// check, hub publication, in that order ----

struct SyncAllOptions {
  bool verify = false;
  std::vector<std::string> run_ids;                     // omitted when empty
  std::vector<std::string> storage_ids;                 // omitted when empty
  std::function<void(const SyncProgress&)> OnProgress;  // not serialised; may be empty
};
Json ToJson(const SyncAllOptions& o);

struct SyncAllReport {
  domain::Project project;
  std::optional<HubPullReport> pulled;  // omitted when absent
  EnqueueCopiesReport backfill;
  SyncCopiesReport copies;
  std::optional<StorageCheckReport> storages;  // omitted when absent
  std::optional<HubMachineState> published;    // omitted when absent
  std::vector<std::string> warnings;           // omitted when empty
};
Json ToJson(const SyncAllReport& r);

// The counters of the "sync_all" journal event.
std::map<std::string, int64_t> syncAllNumbers(const SyncAllReport& r);

// Storages, copies and their queue, presence, storage comparison and pull, the receive
// queue and the full synchronisation of a project.
class Distribution {
 public:
  explicit Distribution(const Core& c) : core(c) {}

  // Registers a folder as one of the project's storages. Refused: a blank label or path,
  // a relative path, a path already registered (compared cleaned, byte for byte), a path inside the hub
  // folder or one holding it. The project's archive folder is registered with copying off
  // and locked.
  Result<domain::Storage> AddStorage(const Context& ctx, std::string_view ref, std::string_view label,
                                     std::string_view path) const;
  Result<domain::Storage> AddStorageWith(const Context& ctx, std::string_view ref, std::string_view label,
                                         std::string_view path, const AddStorageOptions& opts) const;
  // Sets both switches; turning copying off drops the storage's queued copies.
  Status SetStorageFlags(const Context& ctx, std::string_view ref, std::string_view storage_id,
                         const StorageFlags& flags) const;
  // Label order, copy_locked computed (and copying switched off where it is set). Never
  // probes the file system.
  Result<std::vector<domain::Storage>> ListStorages(const Context& ctx, std::string_view ref) const;
  // The number of queued copies dropped with the storage; an unknown id is 0.
  Result<int64_t> RemoveStorage(const Context& ctx, std::string_view ref, std::string_view storage_id) const;
  // Checks every storage of the project in label order; a cancellation between storages
  // returns the checks so far with the context's error.
  Reported<StorageCheckReport> CheckStorages(const Context& ctx, std::string_view ref,
                                             const StorageCheckOptions& opts) const;
  // Queues the missing copies of the chosen (or all successful) runs to the chosen (or all
  // copy-enabled) storages.
  // The report comes back with the error too: a failed insert keeps the counts so far.
  Reported<EnqueueCopiesReport> EnqueueCopiesForRuns(const Context& ctx, std::string_view ref,
                                                     const EnqueueCopiesOptions& opts) const;
  // The copies of a run, oldest first.
  Result<std::vector<domain::ArchiveCopy>> ListCopies(const Context& ctx, std::string_view run_id) const;
  // Carries out one queued copy and records the attempt. The report comes back with the
  // error too (partly filled; see CopyReport's status).
  Reported<CopyReport> RetryCopy(const Context& ctx, std::string_view copy_id) const;
  // The queue ("pending" and "failed" copies) after pruning.
  Result<std::vector<store::PendingCopySummary>> ListPendingCopies(const Context& ctx, std::string_view ref) const;
  Result<CancelCopiesReport> CancelPendingCopies(const Context& ctx, std::string_view ref) const;
  // Sends the queue in order; a failed copy never stops it. A cancellation returns the items
  // done so far with the context's error.
  Reported<SyncCopiesReport> SyncPendingCopiesWith(const Context& ctx, std::string_view ref,
                                                   const SyncCopiesOptions& opts) const;
  Reported<SyncCopiesReport> SyncPendingCopies(const Context& ctx, std::string_view ref) const;
  // The project's newest runs with their copies and stagings, its storages and its queue.
  // runs_read, when given, sees the runs as soon as they are read, before the rest is
  // gathered, so that a caller's own work on them (looking at their files) overlaps it.
  Result<DeliveryReport> Delivery(
      const Context& ctx, std::string_view ref,
      const std::function<void(const std::vector<store::ArchiveRunSummary>&)>& runs_read = {}) const;
  // Which of the project's newest successful runs lies on which storage: this machine's
  // storages checked on the spot (with the check's catalogue writes), then those other
  // machines published in the hub, never probed. A run list failure drops the report.
  Result<ArchivePresenceReport> ArchivePresence(const Context& ctx, std::string_view ref,
                                                const ArchivePresenceOptions& opts) const;
  // Hub pull, backfill, send, storage check and hub publication of one project. Fails only
  // for a project that cannot be resolved and for a send that fails on an ended context;
  // every other step's failure becomes one prefixed warning. Journal event "sync_all".
  Reported<SyncAllReport> SyncAll(const Context& ctx, std::string_view ref, const SyncAllOptions& opts) const;
  // The runs found on the project's enabled storages that the catalogue lacks, oldest first.
  Result<StorageSyncReport> CompareStorageArchives(const Context& ctx, std::string_view ref) const;
  // Copies the named candidates (all when none are named) into the archive folder and
  // imports it; per-candidate failures are counted and never fail the call.
  Result<StoragePullReport> PullStorageArchivesWithProgress(const Context& ctx, std::string_view ref,
                                                            const std::vector<std::string>& run_ids,
                                                            const StoragePullProgressFunc& progress) const;
  Result<StoragePullReport> PullStorageArchives(const Context& ctx, std::string_view ref,
                                                const std::vector<std::string>& run_ids) const;
  // Queues the comparison's candidates (all when no run ids are given); the number queued.
  Result<int64_t> EnqueueStorageArchives(const Context& ctx, std::string_view ref,
                                         const std::vector<std::string>& run_ids) const;
  // The project's whole queue, oldest first.
  Result<std::vector<domain::PendingReceive>> PendingReceives(const Context& ctx, std::string_view ref) const;
  // Receives the "pending" and "running" items one after another; the report comes back
  // with the error that stopped the processing.
  Reported<StorageReceiveReport> ProcessStorageReceives(const Context& ctx, std::string_view ref) const;
  Reported<StorageReceiveReport> ProcessStorageReceivesWith(const Context& ctx, std::string_view ref,
                                                            const ProcessStorageReceivesOptions& opts) const;
  Result<int64_t> RetryStorageReceives(const Context& ctx, std::string_view ref) const;
  Result<int64_t> CancelStorageReceives(const Context& ctx, std::string_view ref) const;
  Result<int64_t> ClearFinishedStorageReceives(const Context& ctx, std::string_view ref) const;

 private:
  const Core& core;
};

}  // namespace zandoric::app
