#pragma once

// The program's side of the window state: the window's records turned into the catalogue's
// and back. Tabs are stored relative to the workspace folder; views and per-folder views
// member for member, their ids passed through unchanged.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/open_project.h"
#include "base/error.h"
#include "base/log.h"
#include "domain/records.h"
#include "shellwindow/contract.h"

namespace zandoric::shellwindow {

// target relative to base, lexically, both cleaned first ("." for base itself, "../x" for a
// sibling). Fails when one is absolute and the other not.
Result<std::string> RelativePath(std::string_view base, std::string_view target);
// A cleaned relative path that leaves its base: "..", "../…" or absolute.
bool LeavesBase(std::string_view rel);

// The tabs inside the workspace folder, relative to it ("." for the folder itself); the
// active index follows its tab and is 0 when that tab was left out. A tab whose relative
// path cannot be formed, or that is not UTF-8 (the catalogue's JSON would change its bytes),
// is logged as the warning "tab path"; tabs outside the folder are left out silently.
std::pair<std::vector<std::string>, int64_t> RelativeTabs(std::string_view workspace,
                                                          const std::vector<std::string>& tabs, int64_t active,
                                                          const Logger& log);
// The saved tabs joined to the workspace folder; an entry that would leave it is logged as
// "skip tab". Never empty: with nothing left, the workspace folder alone.
std::vector<std::string> AbsoluteTabs(std::string_view workspace, const std::vector<std::string>& rel,
                                      const Logger& log);

domain::WindowView DomainView(const ViewSetting& v);
ViewSetting ShellView(const domain::WindowView& v);
std::vector<domain::WindowView> DomainViews(const std::vector<ViewSetting>& views);
std::vector<ViewSetting> ShellViews(const std::vector<domain::WindowView>& views);
std::map<std::string, domain::WindowView> DomainPathViews(const std::map<std::string, ViewSetting>& views);
std::map<std::string, ViewSetting> ShellPathViews(const std::map<std::string, domain::WindowView>& views);

// The snapshot the application core stores for a window state; per-folder keys that are not
// UTF-8 are logged ("tab path") and left out.
app::WindowSnapshot SnapshotOf(std::string_view workspace, const State& state, const Logger& log);

}  // namespace zandoric::shellwindow
