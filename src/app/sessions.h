#pragma once

// Window sessions as the desktop program captures, lists and reopens them.

#include <cstdint>
#include <string>
#include <vector>

#include "app/core.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json_fwd.h"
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
  int64_t missing = 0;                      // windows whose project folder is not available on this machine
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

// The board (binders, pages, groups and the projects' places on them) and the window
// sessions.
class Board {
 public:
  explicit Board(const Core& c) : core(c) {}

  Result<std::vector<domain::Binder>> ListBinders(const Context& ctx) const;
  Result<domain::Binder> AddBinder(const Context& ctx, std::string_view name) const;
  Result<domain::Binder> RenameBinder(const Context& ctx, std::string_view id, std::string_view name) const;
  Result<domain::Binder> SetBinderComment(const Context& ctx, std::string_view id, std::string_view comment) const;
  // Exchanges the binder with the one `offset` places away; a target outside the list is
  // no change.
  Status MoveBinder(const Context& ctx, std::string_view id, int64_t offset) const;
  Status DeleteBinder(const Context& ctx, std::string_view id) const;
  Result<std::vector<domain::Pintable>> ListPintables(const Context& ctx) const;
  // An empty binder id lists every page.
  Result<std::vector<domain::Pintable>> ListPintablesByBinder(const Context& ctx, std::string_view binder_id) const;
  // A page in the first binder.
  Result<domain::Pintable> AddPintable(const Context& ctx, std::string_view name) const;
  Result<domain::Pintable> AddPintableInBinder(const Context& ctx, std::string_view binder_id,
                                               std::string_view name) const;
  Result<domain::Pintable> RenamePintable(const Context& ctx, std::string_view id, std::string_view name) const;
  Result<domain::Pintable> SetPintableComment(const Context& ctx, std::string_view id, std::string_view comment) const;
  Status MovePintableOrder(const Context& ctx, std::string_view id, int64_t offset) const;
  Result<domain::Pintable> MovePintableToBinder(const Context& ctx, std::string_view id,
                                                std::string_view binder_id) const;
  Status DeletePintable(const Context& ctx, std::string_view id) const;
  // An empty page id lists every group.
  Result<std::vector<domain::Pinboard>> ListPinboards(const Context& ctx, std::string_view pintable_id) const;
  Result<domain::Pinboard> AddPinboard(const Context& ctx, std::string_view name, std::string_view pintable_id) const;
  Result<domain::Pinboard> RenamePinboard(const Context& ctx, std::string_view id, std::string_view name) const;
  Result<domain::Pinboard> SetPinboardComment(const Context& ctx, std::string_view id, std::string_view comment) const;
  Status DeletePinboard(const Context& ctx, std::string_view id) const;
  // The ids go to the catalogue as given.
  Status ReorderPinboards(const Context& ctx, const std::vector<std::string>& ids) const;
  // A group decides the page; with neither, the default page.
  Status MoveProjectToPinboard(const Context& ctx, std::string_view ref, std::string_view pinboard_id,
                               std::string_view pintable_id) const;
  // An empty group id orders the projects in no group.
  Status ReorderProjects(const Context& ctx, std::string_view pinboard_id, const std::vector<std::string>& ids) const;
  // Records the open windows as a new session, or gives the newest session (created false,
  // nothing written) when it holds the same projects in the same order. A failure to trim
  // the history after the save comes back beside the stored session.
  Reported<CaptureResult> CaptureSession(const Context& ctx, const std::vector<SessionWindowInput>& inputs) const;
  // Every pinned session and the 20 newest others, newest first.
  Result<std::vector<SessionSummary>> ListSessions(const Context& ctx) const;
  Result<app::SessionDetail> SessionDetail(const Context& ctx, std::string_view id) const;
  // Remembers the newest session as the start-up session (forgets it when there is none).
  Status MarkStartupSession(const Context& ctx) const;
  Result<std::string> LastStartupSessionID(const Context& ctx) const;
  Status DeleteSession(const Context& ctx, std::string_view id) const;
  Status SetSessionPinned(const Context& ctx, std::string_view id, bool pinned) const;
  Status RenameSession(const Context& ctx, std::string_view id, std::string_view label) const;

 private:
  const Core& core;
};

}  // namespace zandoric::app
