#pragma once

// Window sessions as the desktop program captures, lists and reopens them.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "domain/records.h"

namespace zandoric::app {

// One open project window handed to a capture.
struct SessionWindowInput {
  std::string project_id;
  domain::Bounds bounds;
  bool has_bounds = false;  // bounds hold the window's live rectangle
  bool operator==(const SessionWindowInput&) const = default;
};

struct CaptureResult {
  domain::Session session;  // empty when nothing was captured
  bool created = false;
  bool operator==(const CaptureResult&) const = default;
};

struct SessionSummary {
  std::string id;
  std::string label;
  Time created_at;
  int64_t window_count = 0;
  int64_t missing = 0;  // windows whose project folder is not available on this machine
  std::vector<std::string> project_titles;  // one per window, in window order
  bool startup = false;
  bool pinned = false;
  bool operator==(const SessionSummary&) const = default;
};

struct SessionWindowView {
  std::string project_id;
  std::string title;
  std::string path;  // workspace folder on this machine
  int64_t sort_order = 0;
  domain::Bounds bounds;
  domain::OptionalList tabs;
  int64_t active_tab = 0;
  bool available = false;
  bool operator==(const SessionWindowView&) const = default;
};

struct SessionDetail {
  SessionSummary session;
  std::vector<SessionWindowView> windows;
  bool operator==(const SessionDetail&) const = default;
};

Json ToJson(const SessionWindowInput& v);
Status FromJson(const Json& j, SessionWindowInput& out);
Json ToJson(const CaptureResult& v);
Json ToJson(const SessionSummary& v);
Json ToJson(const SessionWindowView& v);
Json ToJson(const SessionDetail& v);

}  // namespace zandoric::app
