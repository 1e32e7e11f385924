#pragma once

// Outcome records of the copy send and the hub pull, which the journal hooks read.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json_fwd.h"

namespace zandoric::app {

// One queued copy in a copy send.
struct SyncCopyItem {
  std::string copy_id;
  std::string run_id;
  std::string storage_id;
  std::string folder;
  std::string dest;
  std::string status;
  bool already_present = false;
  std::string error;
  int64_t files = 0;
  int64_t size_bytes = 0;
  std::vector<std::string> warnings;  // left out when empty
};
// already_present, error and warnings left out when empty.
Json ToJson(const SyncCopyItem& i);

// One delivery pulled from the hub inbox.
struct HubPullItem {
  std::string run_id;
  std::string folder;
  std::string dest;
  std::string source_machine;  // may be empty
  std::string storage_label;   // may be empty
  std::string status;
  std::string error;
  int64_t files = 0;
  int64_t size_bytes = 0;
};
// source_machine, storage_label and error left out when empty.
Json ToJson(const HubPullItem& i);

}  // namespace zandoric::app
