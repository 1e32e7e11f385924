#pragma once

// Full synchronisation of one project: hub pull, copy backfill, queue send, storage check,
// hub publication, in that order.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/distribution.h"
#include "app/hub.h"
#include "base/json.h"
#include "domain/records.h"

namespace zandoric::app {

struct SyncAllOptions {
  bool verify = false;
  std::vector<std::string> run_ids;      // omitted when empty
  std::vector<std::string> storage_ids;  // omitted when empty
  std::function<void(const SyncProgress&)> OnProgress;  // not serialised; may be empty
};
Json ToJson(const SyncAllOptions& o);

struct SyncAllReport {
  domain::Project project;
  std::optional<HubPullReport> pulled;       // omitted when absent
  EnqueueCopiesReport backfill;
  SyncCopiesReport copies;
  std::optional<StorageCheckReport> storages;  // omitted when absent
  std::optional<HubMachineState> published;    // omitted when absent
  std::vector<std::string> warnings;           // omitted when empty
};
Json ToJson(const SyncAllReport& r);

// The counters of the "sync_all" journal event.
std::map<std::string, int64_t> syncAllNumbers(const SyncAllReport& r);

}  // namespace zandoric::app
