#pragma once

// What waits for the user, project by project, for the front ends' badges.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace zandoric::app {

struct AttentionItem {
  std::string kind;       // "copies", "receives", "failed", "storage", "names"
  int64_t count = 0;
  std::string project_id;
  std::string project_title;
  std::string workspace;  // omitempty; "names" only: the name the warning is about
  std::string pane;       // "queue", "archive", "storages", "folders"
  bool deferred = false;  // omitempty; shown, not counted in total
  bool operator==(const AttentionItem&) const = default;
};

struct AttentionReport {
  std::vector<AttentionItem> items;  // an empty list, never null
  int64_t total = 0;                 // counts of the items that are not deferred
  bool operator==(const AttentionReport&) const = default;
};

Json ToJson(const AttentionItem& v);
Json ToJson(const AttentionReport& v);

}  // namespace zandoric::app
