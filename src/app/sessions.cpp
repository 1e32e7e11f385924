/*
 * Records the open project windows as a session, and lists, details, pins, renames and deletes
 * recorded sessions. A capture turns its inputs into window rows, compares their projects with the
 * newest session, and only then saves and trims. Reading passes the stored rows through a project
 * cache made for that call, which adds titles and folder availability; one summary builder serves
 * both the listing and the detail. The start-up session is an id stored apart from the sessions,
 * so deleting and trimming have to take it into account.
 */
#include "app/sessions.h"

#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "app/session_fields.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "domain/id.h"
#include "domain/project.h"
#include "platform/sys.h"

namespace zandoric::app {
namespace {

// Unpinned sessions kept after a capture, and listed.
constexpr int64_t kSessionHistory = 20;
// Counted in code points after trimming. The message in RenameSession spells the number out, so
// the two have to change together.
constexpr size_t kMaxLabel = 80;

Json BoundsJson(const domain::Bounds& b) { return domain::ToJson(b); }

Error SessionNotFound(std::string_view id) { return Errorf("сессия {} не найдена", Quote(id)); }

// What a session shows of a project on this machine. The path stays empty when the project is not
// found, and available is true only if the path leads to an existing folder.
struct ProjectInfo {
  std::string title;
  std::string path;
  bool available = false;
};

// A path that cannot be examined counts as no folder, whatever the reason.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return platform::sys::Stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Local date and time to the minute, "2026-12-17 09:05".
std::string SessionLabel(const Time& t) {
  // Two sessions captured within one minute get the same label; only their ids tell them apart.
  Time::Civil c = t.Local();
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute);
}

}  // namespace

Json ToJson(const SessionWindowInput& v) {
  Json j = Json::object();
  j["project_id"] = v.project_id;
  j["bounds"] = BoundsJson(v.bounds);
  j["has_bounds"] = v.has_bounds;
  return j;
}

// Fills out field by field, so a failure in a later field leaves the earlier ones already
// overwritten.
Status FromJson(const Json& j, SessionWindowInput& out) {
  if (!j.is_object()) return std::unexpected(Errorf("json: want an object, got {}", j.type_name()));
  Z_RETURN_IF_ERROR(JsonGet(j, "project_id", out.project_id));
  // Absent or null bounds leave out.bounds as it was. The has_bounds flag is read separately and
  // not derived from them.
  if (const Json* b = JsonMember(j, "bounds"); b != nullptr && !b->is_null()) {
    auto st = domain::FromJson(*b, out.bounds);
    if (!st) return std::unexpected(Wrap("bounds: ", st.error()));
  }
  return JsonGet(j, "has_bounds", out.has_bounds);
}

// The keys of this and the next three records come from the Fields overloads in
// app/session_fields.h, so a key is added or renamed there.
Json ToJson(const CaptureResult& v) { return FieldsJson(v, Front::kCli); }

Json ToJson(const SessionSummary& v) { return FieldsJson(v, Front::kCli); }

Json ToJson(const SessionWindowView& v) { return FieldsJson(v, Front::kCli); }

Json ToJson(const SessionDetail& v) { return FieldsJson(v, Front::kCli); }

namespace {

// Accepts null for a project that was not found. The title falls back to the id both then and when
// the stored title is blank, so a window still has something to show. A blank path is unavailable
// without a look at the disk; trimming serves only that test, and info.path keeps the stored text.
ProjectInfo projectInfo(const std::string& project_id, const store::LocatedProject* found) {
  ProjectInfo info;
  if (found == nullptr) {
    info.title = project_id;
    return info;
  }
  info.title = TrimSpace(found->project.title);
  if (info.title.empty()) info.title = project_id;
  info.path = found->path;
  std::string trimmed = TrimSpace(info.path);
  info.available = !trimmed.empty() && IsFolder(trimmed);
  return info;
}

// The sessions of one listing share their projects: each is looked up and its folder
// examined once per call.
class ProjectInfoCache {
 public:
  // Both arguments are kept by reference, so the cache must not outlive the call it was made for.
  ProjectInfoCache(const Context& ctx, const Core& core) : ctx_(ctx), core_(core) {}
  // Reads the projects of these windows in one query.
  Status Load(const std::vector<domain::SessionWindow>& windows) {
    std::vector<std::string> ids;
    for (const auto& w : windows) {
      if (!cache_.contains(w.project_id)) ids.push_back(w.project_id);
    }
    if (ids.empty()) return Ok();
    Z_ASSIGN_OR_RETURN(auto found, core_.Store.ProjectsByID(ctx_, ids, core_.MachineID));
    // Ids without a project are stored too, so a deleted project does not cause a new query in
    // Get.
    Seed(ids, found);
    return Ok();
  }
  // These ids from projects already read (an id missing from found has no project).
  void Seed(const std::vector<std::string>& ids, const std::map<std::string, store::LocatedProject>& found) {
    for (const auto& id : ids) {
      auto it = found.find(id);
      cache_.try_emplace(id, projectInfo(id, it == found.end() ? nullptr : &it->second));
    }
  }
  // Answers from the map after Load or Seed, and otherwise reads the one project and remembers it.
  // A failed read is not remembered, so the next call tries again.
  Result<ProjectInfo> Get(const std::string& project_id) {
    if (auto it = cache_.find(project_id); it != cache_.end()) return it->second;
    Z_ASSIGN_OR_RETURN(auto found, core_.Store.Project(ctx_, project_id, core_.MachineID));
    ProjectInfo info = projectInfo(project_id, found ? &*found : nullptr);
    cache_.emplace(project_id, info);
    return info;
  }

 private:
  const Context& ctx_;
  const Core& core_;
  std::map<std::string, ProjectInfo> cache_;
};

}  // namespace

// Until the session is saved, a failure gives an empty result beside the error. After the save the
// result holds the new session even if the start-up lookup or the trim fails, so a caller has to
// look at both halves.
Reported<CaptureResult> Board::CaptureSession(const Context& ctx, const std::vector<SessionWindowInput>& inputs) const {
  auto fail = [](const Error& e) { return std::pair{CaptureResult{}, Status(std::unexpected(e))}; };
  std::vector<SessionWindowInput> clean;
  std::set<std::string> seen;
  for (const auto& in : inputs) {
    std::string id = TrimSpace(in.project_id);
    // The first input for a project wins: of " p1 " and "p1" only the first stays, with its own
    // rectangle, and the order of first appearance is kept.
    if (id.empty() || !seen.insert(id).second) continue;
    SessionWindowInput c = in;
    c.project_id = std::move(id);
    clean.push_back(std::move(c));
  }
  // Nothing to capture is a success with created false, not an error.
  if (clean.empty()) return {CaptureResult{}, Ok()};

  std::vector<domain::SessionWindow> windows;
  for (const auto& in : clean) {
    auto found = core.Store.Project(ctx, in.project_id, core.MachineID);
    if (!found) return fail(found.error());
    // An unknown project drops its window and does not fail the capture.
    if (!*found) continue;
    auto state = core.Store.WindowState(ctx, in.project_id, core.MachineID);
    if (!state) return fail(state.error());
    domain::SessionWindow w;
    w.project_id = in.project_id;
    // Counts the rows kept so far, so a skipped project leaves no gap: p, an unknown id and q give
    // p order 0 and q order 1.
    w.sort_order = static_cast<int64_t>(windows.size());
    // The live rectangle comes before the saved one, and the default is the last resort. Tabs have
    // no live source and come from the saved state alone.
    if (in.has_bounds) {
      w.bounds = in.bounds;
    } else if (*state) {
      w.bounds = (*state)->bounds;
    } else {
      w.bounds = domain::kDefaultWindowBounds;
    }
    if (*state) {
      w.tabs = (*state)->tabs;
      w.active_tab = (*state)->active_tab;
    } else {
      // An empty list is not the same as an absent one in this type; a window without saved state
      // gets the empty list.
      w.tabs = domain::StringList{};
    }
    windows.push_back(std::move(w));
  }
  if (windows.empty()) return {CaptureResult{}, Ok()};

  auto latest = core.Store.LatestSession(ctx);
  if (!latest) return fail(latest.error());
  if (*latest) {
    auto old = core.Store.SessionWindows(ctx, (*latest)->id);
    if (!old) return fail(old.error());
    // Only the projects and their order count. Moved windows or other tabs give back the newest
    // session with its rows unchanged, while p, q against q, p differs at the first position and
    // is saved.
    bool same = old->size() == windows.size();
    for (size_t i = 0; same && i < windows.size(); ++i) {
      same = (*old)[i].project_id == windows[i].project_id;
    }
    if (same) return {CaptureResult{**latest, false}, Ok()};
  }

  Time now = Time::Now();
  domain::Session s;
  s.id = domain::NewID();
  s.label = SessionLabel(now);
  s.created_at = now;
  s.pinned = false;
  // The rows were built before it was known whether a session is needed, so they get its id only
  // now.
  for (auto& w : windows) w.session_id = s.id;
  auto saved = core.Store.SaveSession(ctx, s, windows);
  if (!saved) return fail(saved.error());

  CaptureResult out{s, true};
  auto startup = core.Store.LastStartupSession(ctx);
  if (!startup) return {out, Status(std::unexpected(startup.error()))};
  // The start-up id goes along so that the trim spares that session even when it is older than the
  // 20 kept.
  return {out, core.Store.TrimSessions(ctx, kSessionHistory, *startup)};
}

namespace {

// Gives one title per window in window order, and counts missing per window. An empty start-up id
// means that no session is marked.
Result<SessionSummary> sessionSummary(ProjectInfoCache& projects, const domain::Session& s,
                                      const std::vector<domain::SessionWindow>& windows,
                                      const std::string& startup_id) {
  SessionSummary sum;
  sum.id = s.id;
  sum.label = s.label;
  sum.created_at = s.created_at;
  sum.window_count = static_cast<int64_t>(windows.size());
  sum.startup = !startup_id.empty() && s.id == startup_id;
  sum.pinned = s.pinned;
  for (const auto& w : windows) {
    Z_ASSIGN_OR_RETURN(ProjectInfo info, projects.Get(w.project_id));
    // Get returns a copy, so moving the title out leaves the cached entry whole for SessionDetail,
    // which asks for the same projects again.
    sum.project_titles.push_back(std::move(info.title));
    if (!info.available) ++sum.missing;
  }
  return sum;
}

}  // namespace

Result<std::vector<SessionSummary>> Board::ListSessions(const Context& ctx) const {
  Z_ASSIGN_OR_RETURN(auto sessions, core.Store.ListSessionsWithPinned(ctx, kSessionHistory));
  Z_ASSIGN_OR_RETURN(std::string startup, core.Store.LastStartupSession(ctx));
  std::vector<SessionSummary> out;
  out.reserve(sessions.size());
  // One cache serves the whole listing, and Load runs before each summary, so a session costs at
  // most one project query however many windows it has.
  ProjectInfoCache projects(ctx, core);
  for (const auto& s : sessions) {
    Z_ASSIGN_OR_RETURN(auto windows, core.Store.SessionWindows(ctx, s.id));
    Z_RETURN_IF_ERROR(projects.Load(windows));
    Z_ASSIGN_OR_RETURN(auto sum, sessionSummary(projects, s, windows, startup));
    out.push_back(std::move(sum));
  }
  return out;
}

Result<app::SessionDetail> Board::SessionDetail(const Context& ctx, std::string_view id) const {
  // The rows in one snapshot: the windows, the start-up mark and the projects agree.
  Z_ASSIGN_OR_RETURN(store::StoredSession stored, core.Store.SessionWithProjects(ctx, std::string(id), core.MachineID));
  if (!stored.session) return std::unexpected(SessionNotFound(id));
  const auto& windows = stored.windows;
  app::SessionDetail d;
  ProjectInfoCache projects(ctx, core);
  std::vector<std::string> ids;
  for (const auto& w : windows) ids.push_back(w.project_id);
  // Every window's id is seeded, found or not, so the Get calls below do not return to the store
  // and the result stays within the snapshot.
  projects.Seed(ids, stored.projects);
  // The summary carries the pinned flag here too, so a pinned session reads as pinned.
  Z_ASSIGN_OR_RETURN(d.session, sessionSummary(projects, *stored.session, windows, stored.startup));
  for (const auto& w : windows) {
    Z_ASSIGN_OR_RETURN(ProjectInfo info, projects.Get(w.project_id));
    SessionWindowView v;
    v.project_id = w.project_id;
    v.title = std::move(info.title);
    v.path = std::move(info.path);
    v.sort_order = w.sort_order;
    v.bounds = w.bounds;
    v.tabs = w.tabs;
    v.active_tab = w.active_tab;
    v.available = info.available;
    d.windows.push_back(std::move(v));
  }
  return d;
}

Status Board::MarkStartupSession(const Context& ctx) const {
  Z_ASSIGN_OR_RETURN(auto latest, core.Store.LatestSession(ctx));
  // With no session the empty string is stored, which the readers here take as no mark.
  return core.Store.SetLastStartupSession(ctx, latest ? latest->id : std::string());
}

Result<std::string> Board::LastStartupSessionID(const Context& ctx) const { return core.Store.LastStartupSession(ctx); }

Status Board::DeleteSession(const Context& ctx, std::string_view id) const {
  // The mark is cleared only after the delete has succeeded, so a failed delete leaves both the
  // session and its mark.
  Z_ASSIGN_OR_RETURN(std::string startup, core.Store.LastStartupSession(ctx));
  Z_RETURN_IF_ERROR(core.Store.DeleteSession(ctx, std::string(id)));
  if (!startup.empty() && id == startup) return core.Store.SetLastStartupSession(ctx, "");
  return Ok();
}

Status Board::SetSessionPinned(const Context& ctx, std::string_view id, bool pinned) const {
  // Looked up first so that an unknown id is reported; DeleteSession makes no such check.
  Z_ASSIGN_OR_RETURN(auto s, core.Store.SessionByID(ctx, std::string(id)));
  if (!s) return std::unexpected(SessionNotFound(id));
  return core.Store.SetSessionPinned(ctx, s->id, pinned);
}

// The label is checked before the store is read, so a bad label is reported even for an unknown
// session.
Status Board::RenameSession(const Context& ctx, std::string_view id, std::string_view label) const {
  std::string l = TrimSpace(label);
  if (l.empty()) return std::unexpected(Error("укажите имя сессии"));
  if (CodePointLen(l) > kMaxLabel) {
    return std::unexpected(Error("имя сессии длиннее 80 символов"));
  }
  Z_ASSIGN_OR_RETURN(auto s, core.Store.SessionByID(ctx, std::string(id)));
  if (!s) return std::unexpected(SessionNotFound(id));
  return core.Store.RenameSession(ctx, s->id, l);
}

}  // namespace zandoric::app
