#pragma once

// What adding a workspace folder as a new project gives back to the front ends.

#include <optional>
#include <string>
#include <vector>

#include "app/folder_scan.h"
#include "base/json.h"
#include "domain/records.h"

namespace zandoric::app {

struct Workspace {
  domain::Project project;
  std::string path;  // the absolute workspace folder
  std::vector<domain::ProjectFolder> folders;
  std::vector<domain::LayoutEntry> layout;
  std::optional<FolderScan> folder_scan;  // omitempty
  std::vector<std::string> warnings;      // omitempty
  bool operator==(const Workspace&) const = default;
};

Json ToJson(const Workspace& v);

}  // namespace zandoric::app
