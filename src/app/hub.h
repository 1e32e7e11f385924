#pragma once

// Records of the hub exchange: the machine files each machine publishes for a project, the
// deliveries staged into another machine's inbox, the pull of this machine's inbox and its
// retention. Members are named as their JSON keys; ToJson keeps the documented order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core.h"
#include "app/distribution_records.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "base/time.h"
#include "domain/records.h"

namespace zandoric::app {

inline constexpr std::string_view kHubMachineSchema = "zandoric.hub.machine/1";
inline constexpr std::string_view kHubDeliverySchema = "zandoric.hub.delivery/1";

// One storage of the publishing machine, as its last check left it.
struct HubStorageSnapshot {
  std::string id;
  std::string label;
  std::string path;
  bool enabled = false;
  bool reachable = false;
  bool snapshot = false;
  Time checked_at;
  std::string error;
  std::vector<domain::StorageArchive> archives;  // null when none
};
Json ToJson(const HubStorageSnapshot& s);

// A machine file ("zandoric.hub.machine/1"). The name is the host's, which two catalogues of
// one host (or a cloned machine) share; the id tells their files apart. Files of older
// versions carry no id.
struct HubMachineState {
  std::string schema;
  std::string machine;
  std::string machine_id;
  std::string project_key;
  std::string project_id;
  std::string project_title;
  Time checked_at;
  std::vector<HubStorageSnapshot> storages;  // null when none
};
Json ToJson(const HubMachineState& s);

struct HubReadReport {
  std::vector<HubMachineState> machines;  // null when none
  std::vector<std::string> warnings;      // left out when empty
};
Json ToJson(const HubReadReport& r);

// "delivery.json" of a delivery folder.
struct HubDelivery {
  std::string schema;
  std::string project_key;
  std::string project_id;
  std::string run_id;
  std::string source_machine;
  std::string target_machine;
  std::string storage_id;
  std::string storage_label;
  std::string storage_path;
  std::string project_folder;
  std::string archive_name;
  std::string manifest_name;
  std::string level;
  int64_t files = 0;
  int64_t parts = 0;
  int64_t size_bytes = 0;
  std::string sha256;
  std::string note;
  Time run_created_at;
  Time created_at;
};
Json ToJson(const HubDelivery& d);

struct HubStageReport {
  HubDelivery delivery;
  std::string inbox_dir;  // the delivery folder
  bool existing = false;
};
Json ToJson(const HubStageReport& r);

// "done.json": the receiver's mark in a delivery folder.
struct HubDeliveryDone {
  std::string schema;
  std::string status;
  Time at;
};
Json ToJson(const HubDeliveryDone& d);

struct HubCleanupSummary {
  int64_t removed = 0;
  int64_t failed = 0;
  int64_t freed_bytes = 0;
};
Json ToJson(const HubCleanupSummary& s);

struct HubPullReport {
  domain::Project project;
  int64_t pulled = 0;
  int64_t existing = 0;
  int64_t failed = 0;
  std::vector<HubPullItem> items;            // null when none
  std::optional<HubCleanupSummary> cleanup;  // only when retention removed or failed one
  std::vector<std::string> warnings;         // left out when empty
};
Json ToJson(const HubPullReport& r);

struct HubCleanupItem {
  std::string run_id;
  std::string folder;
  Time done_at;
  int64_t age_days = 0;
  int64_t size_bytes = 0;
  std::string status;  // "remove", "removed" or "failed"
  std::string error;   // left out when empty
};
Json ToJson(const HubCleanupItem& i);

struct HubCleanupReport {
  domain::Project project;
  int64_t scanned = 0;
  int64_t pending = 0;
  int64_t partial = 0;
  int64_t delivered = 0;
  int64_t kept = 0;
  int64_t skipped = 0;
  int64_t eligible = 0;
  int64_t eligible_bytes = 0;
  int64_t removed = 0;
  int64_t failed = 0;
  int64_t freed_bytes = 0;
  std::vector<HubCleanupItem> items;  // null when none
  std::vector<std::string> warnings;  // left out when empty
};
Json ToJson(const HubCleanupReport& r);

// The hub: machine files, deliveries into the inboxes, the pull and the inbox retention.
class Hub {
 public:
  explicit Hub(const Core& c) : core(c) {}

  // Sets the project's hub path (trimmed), or clears it when blank; refuses a path that
  // overlaps one of the project's storages. The folder is neither created nor checked.
  Result<domain::Project> SetHub(const Context& ctx, std::string_view ref, std::string_view path) const;
  // Writes this machine's machine file for the project and returns what was written.
  Result<HubMachineState> PublishHub(const Context& ctx, std::string_view ref) const;
  // Every machine file of the project, this machine's own included, sorted by machine.
  Result<HubReadReport> ReadHub(const Context& ctx, std::string_view ref) const;
  // Copies a finished run of the project into the target machine's inbox with its
  // "delivery.json"; an existing delivery folder is reported as it stands.
  Result<HubStageReport> StageHub(const Context& ctx, std::string_view ref, std::string_view run_id,
                                  std::string_view target_machine, std::string_view storage_label) const;
  // Receives every complete delivery of this machine's inbox into a local storage.
  Result<HubPullReport> PullHub(const Context& ctx, std::string_view ref) const;
  Result<domain::HubRetention> HubRetention(const Context& ctx, std::string_view ref) const;
  Result<domain::Project> SetHubRetention(const Context& ctx, std::string_view ref,
                                          const domain::HubRetention& rule) const;
  // What the retention rule would remove from this machine's inbox; removes nothing.
  Result<HubCleanupReport> InspectHubInbox(const Context& ctx, std::string_view ref) const;
  Result<HubCleanupReport> CleanupHubInbox(const Context& ctx, std::string_view ref) const;

 private:
  const Core& core;
};

}  // namespace zandoric::app
