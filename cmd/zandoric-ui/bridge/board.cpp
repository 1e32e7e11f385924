/*
 * Turns board records into JSON for the page and finds a folder for a dialog to start in. The
 * single-record views fill a tree through TreeOut or FieldsJson, while the project list is written
 * straight to text through TextOut. Both ways take their keys from shared Fields functions, so a
 * key changed there changes the tree and the text together.
 */
#include "cmd/zandoric-ui/bridge/board.h"

#include <filesystem>

#include "app/board_fields.h"
#include "base/json.h"
#include "base/json_out.h"
#include "base/unicode.h"
#include "cmd/zandoric-ui/bridge/render.h"
#include "domain/record_fields.h"
#include "platform/sys.h"
#include "store/summary_fields.h"

namespace zandoric::ui::bridge {

Json ProjectView(const domain::Project& p, std::string_view path, int64_t folder_count, std::string_view last_archive,
                 int64_t archive_count) {
  // The golden test shows 17 keys for a plain project; archive_level and archive_part_size,
  // written once set, make 19.
  TreeOut o{ObjectFor(19)};
  domain::Fields(o, p, Front::kPage, domain::ProjectPlace{path, folder_count, last_archive, archive_count});
  return std::move(o.j);
}

Reply ProjectListView(const std::vector<store::ProjectSummary>& rows) {
  // About a row's length, with room for the envelope around the list.
  JsonWriter w(rows.size() * 512 + 64);
  w.BeginArray();
  TextOut o{w};
  for (const auto& s : rows) {
    w.BeginObject();
    store::Fields(o, s, Front::kPage);
    w.EndObject();
  }
  w.EndArray();
  return Reply::Text(w.Take());
}

Json FolderView(const domain::ProjectFolder& f) { return FieldsJson(f, Front::kPage); }

Json FolderViews(const std::vector<domain::ProjectFolder>& folders) { return RowList(folders, FolderView); }

Json BinderView(const domain::Binder& b, int64_t page_count) {
  TreeOut o{Json::object()};
  domain::Fields(o, b, Front::kPage, page_count);
  return std::move(o.j);
}

Json PintableView(const domain::Pintable& p, int64_t group_count) {
  TreeOut o{Json::object()};
  domain::Fields(o, p, Front::kPage, group_count);
  return std::move(o.j);
}

Json PinboardView(const domain::Pinboard& g, int64_t project_count) {
  TreeOut o{Json::object()};
  domain::Fields(o, g, Front::kPage, project_count);
  return std::move(o.j);
}

Json AddResultView(const app::Workspace& w) { return app::FieldsJson(w, Front::kPage); }

Json DetailView(const app::OpenResult& r) { return app::FieldsJson(r, Front::kPage); }

// Climbs from the trimmed path until a folder answers, so a file or a failed look also moves up
// one level.
std::string existingDialogDir(std::string_view path) {
  std::string p(TrimSpace(path));
  while (!p.empty()) {
    struct stat st {};
    if (platform::sys::Stat(p, &st) == 0 && S_ISDIR(st.st_mode)) return p;
    std::string parent = std::filesystem::path(p).parent_path().string();
    // The parent of "/" is "/" itself; without this test a failing root would loop forever.
    if (parent == p) return "";
    p = std::move(parent);
  }
  return "";
}

}  // namespace zandoric::ui::bridge
