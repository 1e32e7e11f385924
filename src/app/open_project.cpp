/*
 * Assembles what a project window needs and stores window states back. OpenProject resolves the
 * reference, refreshes the folders, then takes the saved window or builds a default one, keeping
 * just the tabs that can still be shown. It only reads the window row; writing is left to the save
 * and close calls. SaveWindow stores the plain layout, the snapshot calls also store views and
 * update sessions, and CloseProject stores the result of a fresh opening with a closing time.
 * Window rows are looked up by project and machine.
 */
#include "app/open_project.h"

#include <set>
#include <utility>

#include "app/board_fields.h"
#include "app/internal/folder_scan.h"
#include "app/internal/workspaces.h"
#include "app/workspaces.h"
#include "base/json.h"
#include "base/unicode.h"
#include "domain/project.h"
#include "platform/sys.h"

namespace zandoric::app {
namespace {

// The state a window starts from when nothing is saved: the default rectangle, restored at
// the next start, no tabs.
domain::WindowState DefaultWindow(std::string project_id, std::string machine_id) {
  // Tabs, views and the closing time are left unset; callers fill in what they have.
  domain::WindowState w;
  w.project_id = std::move(project_id);
  w.machine_id = std::move(machine_id);
  w.bounds = domain::kDefaultWindowBounds;
  w.restore_on_start = true;
  return w;
}

// Adds a candidate tab unless it is empty, already taken or (with a workspace) not present.
class TabList {
 public:
  explicit TabList(const std::string& workspace) : workspace_(workspace) {}
  void Offer(std::string_view candidate) {
    std::string tab = TrimSpace(candidate);
    // Compared after trimming, so " A " and "A" make one tab.
    if (tab.empty() || seen_.contains(tab)) return;
    if (!workspace_.empty() && !projectFolderPresent(workspace_, tab)) return;
    seen_.insert(tab);
    tabs_.push_back(std::move(tab));
  }
  // Moves the list out, so a TabList is good for one Take.
  std::vector<std::string> Take() { return std::move(tabs_); }

 private:
  // A reference, not a copy: the workspace string has to outlive the list.
  const std::string& workspace_;
  std::set<std::string> seen_;
  std::vector<std::string> tabs_;
};

std::vector<std::string> projectTabs(const std::string& path, const std::vector<domain::ProjectFolder>& folders,
                                     const std::vector<domain::LayoutEntry>& layout) {
  TabList list(path);
  for (const auto& f : folders) {
    // With an empty path there is no presence test, so this state check is what keeps missing
    // folders out.
    if (f.state != "missing") list.Offer(f.rel_path);
  }
  // Layout entries follow the folders; one that is already listed keeps its earlier place.
  for (const auto& e : layout) list.Offer(e.rel_path);
  return list.Take();
}

std::vector<std::string> filterProjectTabs(const std::string& path, const std::vector<std::string>& saved) {
  TabList list(path);
  for (const auto& t : saved) list.Offer(t);
  return list.Take();
}

bool FolderMissing(const std::string& path) {
  // An empty path means the project is not bound to this machine, which is reported apart from a
  // folder that has gone.
  if (path.empty()) return false;
  struct stat st {};
  return platform::sys::Stat(path, &st) != 0 || !S_ISDIR(st.st_mode);
}

}  // namespace

Json ToJson(const OpenResult& v) { return FieldsJson(v, Front::kCli); }

Result<OpenResult> Projects::OpenProject(const Context& ctx, std::string_view ref) const {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  OpenResult out;
  out.project = std::move(found.project);
  out.path = std::move(found.path);
  // Has to run before the tabs are built, because projectTabs relies on the refreshed folder
  // states.
  Z_ASSIGN_OR_RETURN(out.folders, refreshProjectFolders(core, ctx, out.project, out.path));
  Z_ASSIGN_OR_RETURN(auto layout, core.Store.Layout(ctx, out.project.id));
  Z_ASSIGN_OR_RETURN(auto saved, core.Store.WindowState(ctx, out.project.id, core.MachineID));
  // Built ahead of the branches, since both a new window and a saved one without usable tabs fall
  // back on it.
  std::vector<std::string> defaults = projectTabs(out.path, out.folders, layout);

  if (!saved) {
    out.window = DefaultWindow(out.project.id, core.MachineID);
    out.window.tabs = std::move(defaults);
    out.is_new = true;
  } else if (out.path.empty()) {
    // Without a workspace folder the tabs cannot be checked, so the saved state is returned as it
    // is, including an active index past the end.
    out.window = std::move(*saved);
  } else {
    out.window = std::move(*saved);
    const std::vector<std::string> old_tabs = out.window.tabs.value_or(std::vector<std::string>{});
    // The active tab is remembered by name because filtering shifts indexes: with {"Gone", "A",
    // "C"} and index 2, "C" ends up at index 1.
    std::optional<std::string> active;
    // An index outside the saved list leaves active empty, and the first tab is chosen below.
    if (out.window.active_tab >= 0 && out.window.active_tab < static_cast<int64_t>(old_tabs.size())) {
      active = old_tabs[static_cast<size_t>(out.window.active_tab)];
    }
    std::vector<std::string> tabs = filterProjectTabs(out.path, old_tabs);
    // The defaults passed the same presence test, so they can be empty as well when the workspace
    // is gone.
    if (tabs.empty()) tabs = std::move(defaults);
    out.window.active_tab = 0;
    if (active) {
      for (size_t i = 0; i < tabs.size(); ++i) {
        if (tabs[i] == *active) {
          out.window.active_tab = static_cast<int64_t>(i);
          break;
        }
      }
    }
    out.window.tabs = std::move(tabs);
  }
  out.path_missing = FolderMissing(out.path);
  return out;
}

namespace {

// The row SaveWindow stores.
domain::WindowState liveWindow(std::string project_id, const std::string& machine_id, const domain::Bounds& bounds,
                               const std::vector<std::string>& tabs, int64_t active_tab) {
  domain::WindowState w = DefaultWindow(std::move(project_id), machine_id);
  w.bounds = bounds;
  w.tabs = tabs;
  w.active_tab = active_tab;
  return w;
}

}  // namespace

// Builds its rows with liveWindow, just as SaveWindow does, so the store compares exactly what a
// save would write.
Result<std::vector<bool>> Projects::WindowsSaved(const Context& ctx, const std::vector<WindowLayout>& windows) const {
  std::vector<domain::WindowState> states;
  states.reserve(windows.size());
  for (const auto& w : windows)
    states.push_back(liveWindow(w.project_id, core.MachineID, w.bounds, w.tabs, w.active_tab));
  return core.Store.WindowStatesStored(ctx, states);
}

Status Projects::SaveWindow(const Context& ctx, std::string_view project_id, const domain::Bounds& bounds,
                            const std::vector<std::string>& tabs, int64_t active_tab) const {
  // Views and the closing time stay unset in this row, so storing it over a snapshot drops them.
  domain::WindowState w = liveWindow(std::string(project_id), core.MachineID, bounds, tabs, active_tab);
  // A row that already holds this state is left alone: a reading is far cheaper than a write.
  Z_ASSIGN_OR_RETURN(auto saved, core.Store.SaveProjectWindowState(ctx, w));
  // A missing project comes back as an outcome of the save, not as an error, and becomes a message
  // here. The id is printed without quotes.
  if (saved == store::Store::WindowSave::kNoProject) {
    return std::unexpected(Errorf("проект {} не найден", project_id));
  }
  return Ok();
}

namespace {

// Stores the window, then carries its bounds into the latest and the start-up session.
Status saveWindowWithSessions(const Context& ctx, const Core& core, std::string_view project_id,
                              const WindowSnapshot& snap, std::optional<Time> closed_at) {
  // Starting from the default means restore_on_start is stored as true, whatever the earlier row
  // held.
  domain::WindowState w = DefaultWindow(std::string(project_id), core.MachineID);
  w.bounds = snap.bounds;
  w.tabs = snap.tabs;
  w.active_tab = snap.active_tab;
  w.views = snap.views;
  w.path_views = snap.path_views;
  w.closed_at = closed_at;
  // The sessions are left alone when the window itself cannot be stored.
  Z_RETURN_IF_ERROR(core.Store.SaveWindowState(ctx, w));
  return core.Store.UpdateLatestSessionWindowBounds(ctx, std::string(project_id), snap.bounds);
}

}  // namespace

Status Projects::SaveWindowSnapshot(const Context& ctx, std::string_view project_id, const WindowSnapshot& snap) const {
  // No closing time is passed, so a later snapshot clears the one left by SaveClosedWindow.
  return saveWindowWithSessions(ctx, core, project_id, snap, std::nullopt);
}

Status Projects::SaveClosedWindow(const Context& ctx, std::string_view project_id, const WindowSnapshot& snap) const {
  return saveWindowWithSessions(ctx, core, project_id, snap, Time::Now());
}

Status Projects::CloseProject(const Context& ctx, std::string_view ref) const {
  // Going through OpenProject means that an unknown reference fails with the same message, stale
  // tabs are filtered out, and a project never opened here gets the default window stored.
  Z_ASSIGN_OR_RETURN(auto opened, OpenProject(ctx, ref));
  domain::WindowState w = std::move(opened.window);
  w.project_id = opened.project.id;
  w.machine_id = core.MachineID;
  w.closed_at = Time::Now();
  return core.Store.SaveWindowState(ctx, w);
}

}  // namespace zandoric::app
