#pragma once

// Records of the archive history: the import of sets found in an archive folder and the
// restore of a recorded run. Members are named as their JSON keys; ToJson keeps the
// documented order and left-out members.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "domain/records.h"
#include "fsops/inventory.h"
#include "fsops/restore.h"

namespace zandoric::app {

// What one import of an archive folder did.
struct ImportReport {
  domain::Project project;
  std::string path;  // the archive folder
  fsops::ArchiveInventory inventory;
  int64_t imported = 0;
  int64_t existing = 0;
  int64_t skipped = 0;
  std::vector<std::string> warnings;  // left out when empty
};
Json ToJson(const ImportReport& r);

// One restore of a recorded run.
struct RestoreReport {
  domain::ArchiveRun run;
  fsops::RestoreResult result;
};
Json ToJson(const RestoreReport& r);

}  // namespace zandoric::app
