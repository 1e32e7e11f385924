#include "cmd/zandoric-ui/bridge/board.h"

#include <filesystem>

#include "base/json.h"
#include "base/json_out.h"
#include "base/unicode.h"
#include "cmd/zandoric-ui/bridge/render.h"
#include "platform/sys.h"

namespace zandoric::ui::bridge {

namespace {

// A project's keys in the page's order. P and S are rvalues for a document (its texts move
// in) and const lvalues for text.
template <typename Out, typename P, typename S>
void projectKeys(Out& o, P&& p, S&& path, int64_t folder_count, S&& last_archive, int64_t archive_count) {
  o.put("id", std::forward<P>(p).id);
  o.put("title", std::forward<P>(p).title);
  o.put("path", std::forward<S>(path));
  o.put("folder_count", folder_count);
  o.put("status", std::forward<P>(p).status);
  o.put("hub_path", std::forward<P>(p).hub_path);
  o.put("folder_profile", std::forward<P>(p).folder_profile);
  o.put("archive_name_mode", std::forward<P>(p).archive_name_mode);
  o.putUnlessEmpty("archive_level", std::forward<P>(p).archive_level);
  o.putUnlessEmpty("archive_part_size", p.archive_part_size);
  o.put("archive_out_dir", std::forward<P>(p).archive_out_dir);
  o.put("hub_retention_enabled", p.hub_retention.enabled);
  o.put("hub_retention_keep", p.hub_retention.keep);
  o.put("hub_retention_days", p.hub_retention.days);
  o.put("pinboard_id", std::forward<P>(p).pinboard_id);
  o.put("pintable_id", std::forward<P>(p).pintable_id);
  o.put("sort_order", p.sort_order);
  o.put("last_archive", std::forward<S>(last_archive));
  o.put("archive_count", archive_count);
}

}  // namespace

Json ProjectView(domain::Project p, std::string path, int64_t folder_count, std::string last_archive,
                 int64_t archive_count) {
  TreeOut o{ObjectFor(19)};
  projectKeys(o, std::move(p), std::move(path), folder_count, std::move(last_archive), archive_count);
  return std::move(o.j);
}

Reply ProjectListView(const std::vector<store::ProjectSummary>& rows) {
  // About a row's length, with room for the envelope around the list.
  JsonWriter w(rows.size() * 512 + 64);
  TextOut o{w};
  w.BeginArray();
  for (const auto& s : rows) {
    w.BeginObject();
    projectKeys(o, s.project, s.path, s.folder_count, s.last_archive, s.archive_count);
    w.EndObject();
  }
  w.EndArray();
  return Reply::Text(w.Take());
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
