#pragma once

// The keys of a workspace and of an opened project, for both front ends (app/fields.h). The
// page reads the project's keys flat with its place and present folders, and the folders in
// its own form.

#include "app/fields.h"
#include "app/folder_scan.h"
#include "app/open_project.h"
#include "app/workspaces.h"
#include "domain/record_fields.h"

namespace zandoric::app {

namespace board_fields_detail {

template <typename Out>
void project(Out& o, const domain::Project& p, std::string_view path, const std::vector<domain::ProjectFolder>& folders,
             Front f) {
  // Room for the page's keys, the most a project has.
  constexpr size_t kProjectKeys = 19;
  o.object(
      "project",
      [&](auto& v) {
        if (f == Front::kCli) {
          Fields(v, p, f);
        } else {
          Fields(v, p, f, domain::ProjectPlace{path, domain::PresentFolders(folders), {}, 0});
        }
      },
      kProjectKeys);
}

}  // namespace board_fields_detail

// The page has neither the layout nor the folder scan; its empty warnings are null.
template <typename Out>
void Fields(Out& o, const Workspace& w, Front f) {
  const bool cli = f == Front::kCli;
  board_fields_detail::project(o, w.project, w.path, w.folders, f);
  o.put("path", w.path);
  o.rows("folders", w.folders, FieldsFor(f));
  if (cli) {
    Json layout = Json::array();
    for (const domain::LayoutEntry& e : w.layout) layout.push_back(domain::ToJson(e));
    o.put("layout", std::move(layout));
    if (w.folder_scan) o.put("folder_scan", ToJson(*w.folder_scan));
  }
  o.put("warnings", w.warnings, EmptyFor(f, Empty::kOmit, Empty::kNull));
}

template <typename Out>
void Fields(Out& o, const OpenResult& r, Front f) {
  board_fields_detail::project(o, r.project, r.path, r.folders, f);
  o.put("path", r.path);
  o.put("path_missing", r.path_missing);
  o.rows("folders", r.folders, FieldsFor(f));
  o.object("window", [&](auto& v) { Fields(v, r.window, f); });
  o.put("is_new", r.is_new);
}

}  // namespace zandoric::app
