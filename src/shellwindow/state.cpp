/*
 * Converts window state between the paths and view settings a window works with and the records
 * that get stored. Tabs go out through a filter that makes them relative to the workspace and
 * remembers which ones survived; the snapshot uses those remembered indexes to pick the matching
 * views. On the way back the saved tabs are joined to the workspace again. Path work here is
 * purely lexical, and a relative path is cleaned before it is tested for leaving the folder.
 */
#include "shellwindow/state.h"

#include <filesystem>

#include "base/path.h"
#include "base/unicode.h"

namespace zandoric::shellwindow {

Result<std::string> RelativePath(std::string_view base, std::string_view target) {
  std::string b = CleanPath(base);
  std::string t = CleanPath(target);
  if (b.starts_with('/') != t.starts_with('/')) {
    return std::unexpected(Errorf("Rel: can't make {} relative to {}", t, b));
  }
  std::string rel = std::filesystem::path(t).lexically_relative(b).string();
  // lexically_relative gives an empty path when it cannot count the way up, as for base ".." and
  // target "A": the name of the folder to climb out of is unknown. Equal paths give ".", so empty
  // means failure here.
  if (rel.empty()) return std::unexpected(Errorf("Rel: can't make {} relative to {}", t, b));
  return CleanPath(rel);
}

// The slash in "../" matters: "..x" is an ordinary name inside the base. The argument must already
// be cleaned, since "a/../.." would pass this prefix test although it leaves the base.
bool LeavesBase(std::string_view rel) { return rel == ".." || rel.starts_with("../") || rel.starts_with('/'); }

namespace {

// tabs and kept run in parallel: tabs[j] was made from the window's tab number kept[j]. active
// indexes tabs, not the window's list, and stays 0 when tabs ends up empty.
struct KeptTabs {
  std::vector<std::string> tabs;
  int64_t active = 0;
  std::vector<size_t> kept;  // the index in the window of each kept tab
};

KeptTabs relativeTabs(std::string_view workspace, const std::vector<std::string>& tabs, int64_t active,
                      const Logger& log) {
  KeptTabs out;
  for (size_t i = 0; i < tabs.size(); ++i) {
    if (!ValidUTF8(tabs[i])) {
      log.Warn("tab path", {Attr("path", tabs[i]), Attr("error", "path is not UTF-8")});
      continue;
    }
    Result<std::string> rel = RelativePath(workspace, tabs[i]);
    if (!rel) {
      log.Warn("tab path", {Attr("path", tabs[i]), Attr("error", rel.error())});
      continue;
    }
    if (LeavesBase(*rel)) continue;
    // Runs before the push_back, so the current size is the index this tab is about to get. With
    // tabs /x, /ws/B, /ws/C in /ws and active 2, /x is dropped, B takes 0 and C takes 1, so active
    // becomes 1.
    if (static_cast<int64_t>(i) == active) out.active = static_cast<int64_t>(out.tabs.size());
    out.tabs.push_back(std::move(*rel));
    out.kept.push_back(i);
  }
  return out;
}

}  // namespace

std::pair<std::vector<std::string>, int64_t> RelativeTabs(std::string_view workspace,
                                                          const std::vector<std::string>& tabs, int64_t active,
                                                          const Logger& log) {
  KeptTabs k = relativeTabs(workspace, tabs, active, log);
  return {std::move(k.tabs), k.active};
}

std::vector<std::string> AbsoluteTabs(std::string_view workspace, const std::vector<std::string>& rel,
                                      const Logger& log) {
  std::vector<std::string> out;
  const std::string ws = CleanPath(workspace);
  for (const std::string& entry : rel) {
    std::string r = CleanPath(entry);
    // Tested on the cleaned form, so "a/../.." has already become ".." and is skipped, while the
    // log shows the entry as it was saved.
    if (LeavesBase(r)) {
      log.Warn("skip tab", {Attr("rel_path", entry)});
      continue;
    }
    out.push_back(r == "." ? ws : CleanPath(ws + "/" + r));
  }
  if (out.empty()) out.push_back(ws);
  return out;
}

// Columns and sort keys keep their order. The braces below fill the target's members by position,
// so they depend on the order in which those are declared. ShellView is the inverse: a member
// handled in only one of the two is lost on a round trip.
domain::WindowView DomainView(const ViewSetting& v) {
  domain::WindowView out;
  out.mode = v.Mode;
  out.icon_size = v.IconSize;
  out.columns.reserve(v.Columns.size());
  out.sort.reserve(v.Sort.size());
  for (const ColumnSetting& c : v.Columns) out.columns.push_back({c.ID, c.Width});
  for (const SortSetting& s : v.Sort) out.sort.push_back({s.ID, s.Descending});
  return out;
}

ViewSetting ShellView(const domain::WindowView& v) {
  ViewSetting out;
  out.Mode = v.mode;
  out.IconSize = v.icon_size;
  out.Columns.reserve(v.columns.size());
  out.Sort.reserve(v.sort.size());
  for (const domain::WindowColumn& c : v.columns) out.Columns.push_back({c.id, c.width});
  for (const domain::WindowSort& s : v.sort) out.Sort.push_back({s.id, s.descending});
  return out;
}

std::vector<domain::WindowView> DomainViews(const std::vector<ViewSetting>& views) {
  std::vector<domain::WindowView> out;
  out.reserve(views.size());
  for (const ViewSetting& v : views) out.push_back(DomainView(v));
  return out;
}

std::vector<ViewSetting> ShellViews(const std::vector<domain::WindowView>& views) {
  std::vector<ViewSetting> out;
  out.reserve(views.size());
  for (const domain::WindowView& v : views) out.push_back(ShellView(v));
  return out;
}

std::map<std::string, domain::WindowView> DomainPathViews(const std::map<std::string, ViewSetting>& views) {
  std::map<std::string, domain::WindowView> out;
  // The source map is walked in ascending key order, so each key belongs at the end of the new map
  // and the hint spares a search.
  for (const auto& [key, v] : views) out.emplace_hint(out.end(), key, DomainView(v));
  return out;
}

std::map<std::string, ViewSetting> ShellPathViews(const std::map<std::string, domain::WindowView>& views) {
  std::map<std::string, ViewSetting> out;
  for (const auto& [key, v] : views) out.emplace_hint(out.end(), key, ShellView(v));
  return out;
}

app::WindowSnapshot SnapshotOf(std::string_view workspace, const State& state, const Logger& log) {
  app::WindowSnapshot snap;
  KeptTabs k = relativeTabs(workspace, state.Tabs, state.ActiveTab, log);
  snap.tabs = std::move(k.tabs);
  snap.active_tab = k.active;
  snap.bounds = domain::Bounds{state.Bounds.left, state.Bounds.top, state.Bounds.right, state.Bounds.bottom};
  // Views are restored by tab index: a tab left out takes its view with it, so the next
  // tab does not open with its neighbour's view.
  if (state.Views.size() == state.Tabs.size()) {
    // Both lists have the same length here, so each kept index is valid in Views. If the middle
    // one of three tabs was dropped, kept is {0, 2} and the first and third views are stored.
    for (size_t i : k.kept) snap.views.push_back(DomainView(state.Views[i]));
  } else {
    // With differing lengths views cannot be paired with tabs, so all of them are converted in
    // their order, whatever tabs were dropped.
    snap.views = DomainViews(state.Views);
  }
  for (const auto& [key, v] : state.PathViews) {
    if (!ValidUTF8(key)) {
      log.Warn("tab path", {Attr("path", key), Attr("error", "path is not UTF-8")});
      continue;
    }
    // Skipped keys leave the rest in ascending order, so the end is still the right hint.
    snap.path_views.emplace_hint(snap.path_views.end(), key, DomainView(v));
  }
  return snap;
}

}  // namespace zandoric::shellwindow
