#include "cmd/zandoric/cli.h"

namespace zandoric::cli {

namespace {

// A list of records as JSON: null when there is none.
template <class T>
Json JsonList(const std::vector<T>& items) {
  if (items.empty()) return Json(nullptr);
  Json a = Json::array();
  for (const auto& it : items) a.push_back(ToJson(it));
  return a;
}

}  // namespace

Status Cli::runList(const Context& ctx, const Args&) {
  Z_ASSIGN_OR_RETURN(auto projects, app->Store->ListProjects(ctx, app->MachineID));
  if (json) {
    printJSON(JsonList(projects));
    return Ok();
  }
  if (projects.empty()) {
    Stdout().Write("Проектов нет. Добавьте: zandoric add <path>\n");
    return Ok();
  }
  Table t;
  t.Row("ID\tНАЗВАНИЕ\tПАПОК\tПУТЬ");
  for (const auto& p : projects) t.Row("{}\t{}\t{}\t{}", p.project.id, p.project.title, p.folder_count, p.path);
  flushTable(t);
  return Ok();
}

}  // namespace zandoric::cli
