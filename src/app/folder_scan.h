#pragma once

// How a workspace's sub-folders become the project's folder records, and the summary of that
// classification shown to the user when a workspace is added.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json_fwd.h"

namespace zandoric::app {

// One sub-folder as the summary shows it.
struct FolderScanItem {
  std::string name;
  std::string reason;
  std::string version;               // omitempty
  std::vector<std::string> markers;  // omitempty
  bool addable = false;              // omitempty; the "generic" profile would take it
  bool operator==(const FolderScanItem&) const = default;
};

struct FolderScan {
  std::string profile;                   // "auto" or "generic"
  std::string profile_reason;            // "auto", "auto_empty" or "generic_fallback"
  std::vector<FolderScanItem> added;     // omitempty
  std::vector<FolderScanItem> excluded;  // omitempty
  int64_t selected = 0;
  int64_t total = 0;
  std::vector<std::string> hints;  // omitempty
  bool operator==(const FolderScan&) const = default;
};

Json ToJson(const FolderScanItem& v);
Json ToJson(const FolderScan& v);

}  // namespace zandoric::app
