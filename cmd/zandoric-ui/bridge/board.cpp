#include "cmd/zandoric-ui/bridge/board.h"


#include <filesystem>

#include "base/json.h"
#include "base/unicode.h"
#include "cmd/zandoric-ui/bridge/render.h"
#include "platform/sys.h"

namespace zandoric::ui::bridge {

Json ProjectView(domain::Project p, std::string path, int64_t folder_count, std::string last_archive,
                 int64_t archive_count) {
  Json j = ObjectFor(21);
  PutNew(j, "id", std::move(p.id));
  PutNew(j, "title", std::move(p.title));
  PutNew(j, "path", std::move(path));
  PutNew(j, "folder_count", folder_count);
  PutNew(j, "status", std::move(p.status));
  PutNew(j, "hub_path", std::move(p.hub_path));
  PutNew(j, "folder_profile", std::move(p.folder_profile));
  PutNew(j, "archive_name_mode", std::move(p.archive_name_mode));
  PutNewUnlessEmpty(j, "archive_level", std::move(p.archive_level));
  PutNewUnlessEmpty(j, "archive_part_size", p.archive_part_size);
  PutNew(j, "archive_out_dir", std::move(p.archive_out_dir));
  PutNew(j, "hub_retention_enabled", p.hub_retention.enabled);
  PutNew(j, "hub_retention_keep", p.hub_retention.keep);
  PutNew(j, "hub_retention_days", p.hub_retention.days);
  PutNew(j, "pinboard_id", std::move(p.pinboard_id));
  PutNew(j, "pintable_id", std::move(p.pintable_id));
  PutNew(j, "sort_order", p.sort_order);
  PutNew(j, "last_archive", std::move(last_archive));
  PutNew(j, "archive_count", archive_count);
  return j;
}

Json ProjectSummaryView(store::ProjectSummary s) {
  return ProjectView(std::move(s.project), std::move(s.path), s.folder_count, std::move(s.last_archive),
                     s.archive_count);
}

Json FolderView(const domain::ProjectFolder& f) {
  Json j = Json::object();
  j["id"] = f.id;
  j["name"] = f.name;
  j["rel_path"] = f.rel_path;
  j["version"] = f.version;
  j["state"] = f.state;
  j["archive_selected"] = f.archive_selected;
  // A service list: null when the folder has none.
  j["markers"] = f.markers && !f.markers->empty() ? Json(*f.markers) : Json();
  return j;
}

Json FolderViews(const std::vector<domain::ProjectFolder>& folders) { return RowList(folders, FolderView); }

int64_t PresentFolders(const std::vector<domain::ProjectFolder>& folders) {
  int64_t n = 0;
  for (const auto& f : folders) n += f.state != "missing";
  return n;
}

Json BinderView(const domain::Binder& b, int64_t page_count) {
  Json j = Json::object();
  j["id"] = b.id;
  j["name"] = b.name;
  j["comment"] = b.comment;
  j["sort_order"] = b.sort_order;
  j["page_count"] = page_count;
  return j;
}

Json PintableView(const domain::Pintable& p, int64_t group_count) {
  Json j = Json::object();
  j["id"] = p.id;
  j["binder_id"] = p.binder_id;
  j["name"] = p.name;
  j["comment"] = p.comment;
  j["sort_order"] = p.sort_order;
  j["group_count"] = group_count;
  return j;
}

Json PinboardView(const domain::Pinboard& g, int64_t project_count) {
  Json j = Json::object();
  j["id"] = g.id;
  j["pintable_id"] = g.pintable_id;
  j["name"] = g.name;
  j["comment"] = g.comment;
  j["sort_order"] = g.sort_order;
  j["project_count"] = project_count;
  return j;
}

Json AddResultView(const app::Workspace& w) {
  Json j = Json::object();
  j["project"] = ProjectView(w.project, w.path, PresentFolders(w.folders), "", 0);
  j["path"] = w.path;
  j["folders"] = FolderViews(w.folders);
  j["warnings"] = NullWhenEmpty(w.warnings, Identity);
  return j;
}

Json DetailView(const app::OpenResult& r) {
  Json j = Json::object();
  j["project"] = ProjectView(r.project, r.path, PresentFolders(r.folders), "", 0);
  j["path"] = r.path;
  j["path_missing"] = r.path_missing;
  j["folders"] = FolderViews(r.folders);
  Json w = Json::object();
  const auto& b = r.window.bounds;
  w["bounds"] = Json::array({b.left, b.top, b.right, b.bottom});
  w["tabs"] = r.window.tabs ? Json(*r.window.tabs) : Json();
  w["active_tab"] = r.window.active_tab;
  j["window"] = std::move(w);
  j["is_new"] = r.is_new;
  return j;
}

std::string existingDialogDir(std::string_view path) {
  std::string p(TrimSpace(path));
  while (!p.empty()) {
    struct stat st {};
    if (platform::sys::Stat(p, &st) == 0 && S_ISDIR(st.st_mode)) return p;
    std::string parent = std::filesystem::path(p).parent_path().string();
    if (parent == p) return "";
    p = std::move(parent);
  }
  return "";
}

}  // namespace zandoric::ui::bridge
