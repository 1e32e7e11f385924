#pragma once

// What a project window needs when a project is opened.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/json_fwd.h"
#include "domain/records.h"

namespace zandoric::app {

struct OpenResult {
  domain::Project project;  // as refreshed
  std::string path;         // workspace folder on this machine; empty when not bound here
  bool path_missing = false;
  std::vector<domain::ProjectFolder> folders;
  domain::WindowState window;
  bool is_new = false;  // this machine had no saved window state
  bool operator==(const OpenResult&) const = default;
};

Json ToJson(const OpenResult& v);

// The layout SaveWindow stores for a project's window.
struct WindowLayout {
  std::string project_id;
  domain::Bounds bounds;
  std::vector<std::string> tabs;
  int64_t active_tab = 0;
};

// A live project window as its program reports it when saving.
struct WindowSnapshot {
  domain::Bounds bounds;
  std::vector<std::string> tabs;
  int64_t active_tab = 0;
  std::vector<domain::WindowView> views;
  std::map<std::string, domain::WindowView> path_views;
};

}  // namespace zandoric::app
