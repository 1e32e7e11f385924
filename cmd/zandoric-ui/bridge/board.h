#pragma once

// View records of the board, the project list and the project details.

#include <string>
#include <string_view>
#include <vector>

#include "app/open_project.h"
#include "app/workspaces.h"
#include "base/json_fwd.h"
#include "cmd/zandoric-ui/shell/reply.h"
#include "domain/records.h"
#include "store/project_records.h"

namespace zandoric::ui::bridge {

// The project with its path, folder count and archive summary given by the caller.
Json ProjectView(const domain::Project& p, std::string_view path, int64_t folder_count, std::string_view last_archive,
                 int64_t archive_count);
// The project list (always a list), written as text: the page's longest list.
Reply ProjectListView(const std::vector<store::ProjectSummary>& rows);
Json FolderView(const domain::ProjectFolder& f);
Json FolderViews(const std::vector<domain::ProjectFolder>& folders);
Json BinderView(const domain::Binder& b, int64_t page_count);
Json PintableView(const domain::Pintable& p, int64_t group_count);
Json PinboardView(const domain::Pinboard& g, int64_t project_count);
Json AddResultView(const app::Workspace& w);
Json DetailView(const app::OpenResult& r);

// The nearest existing folder at or above path (trimmed); "" when none.
std::string existingDialogDir(std::string_view path);

}  // namespace zandoric::ui::bridge
