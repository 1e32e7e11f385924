/*
 * Carries out the commands that add, list, open, close and delete projects. Each one checks its
 * words, calls the project service or the store, and passes a failure up before anything is
 * printed. The commands that show data then choose between JSON, which ends the command, and text
 * or a table. Deleting also needs a confirmation, which is checked before the service is called.
 */
#include "base/json.h"
#include "cmd/zandoric/cli.h"

namespace zandoric::cli {

namespace {

// An absent list and an empty one both give an empty text. The separator is added once out has
// content, so none comes before the first value.
std::string Joined(const domain::OptionalList& list, std::string_view sep) {
  std::string out;
  if (!list) return out;
  for (const auto& v : *list) {
    if (!out.empty()) out += sep;
    out += v;
  }
  return out;
}

}  // namespace

Status Cli::runAdd(const Context& ctx, const Args& args) {
  // args[0] is the command word itself, so the path is args[1] and two words are the least that
  // will do.
  if (args.size() < 2) return std::unexpected(Error("usage: zandoric add <path>"));
  Z_ASSIGN_OR_RETURN(auto ws, app->Projects().AddWorkspace(ctx, args[1]));
  if (json) {
    printJSON(ToJson(ws));
    return Ok();
  }
  Output& out = Stdout();
  out.Print("Добавлена рабочая папка: {}\n", Safe(ws.project.title));
  out.Print("  id:    {}\n", Safe(ws.project.id));
  out.Print("  path:  {}\n", Safe(ws.path));
  out.Print("  папок проекта: {}\n", ws.folders.size());
  // A folder without a version gets a placeholder, so the brackets are never empty.
  for (const auto& f : ws.folders)
    out.Print("    - {} ({})\n", Safe(f.name), f.version.empty() ? std::string("без версии") : Safe(f.version));
  for (const auto& w : ws.warnings) out.Print("  ! {}\n", Safe(w));
  return Ok();
}

Status Cli::runList(const Context& ctx, const Args&) {
  Z_ASSIGN_OR_RETURN(auto projects, app->Core().Store.ListProjects(ctx, app->Core().MachineID));
  if (json) {
    printJSON(JsonList(projects));
    return Ok();
  }
  // The JSON branch comes first, so a script gets JSON for an empty list as well and not this
  // hint.
  if (projects.empty()) {
    Stdout().Write("Проектов нет. Добавьте: zandoric add <path>\n");
    return Ok();
  }
  Table t;
  // Tabs separate the cells, so the rows below must have the same number of fields, in the same
  // order, as this heading.
  t.Row("ID\tНАЗВАНИЕ\tПАПОК\tПУТЬ");
  for (const auto& p : projects)
    t.Row("{}\t{}\t{}\t{}", Safe(p.project.id), Safe(p.project.title), p.folder_count, Safe(p.path));
  flushTable(t);
  return Ok();
}

Status Cli::runFolders(const Context& ctx, const Args& args) {
  if (args.size() < 2) return std::unexpected(Error("usage: zandoric folders <id|title>"));
  // This command uses the same OpenProject call as the open command and shows just the folders
  // from its result.
  Z_ASSIGN_OR_RETURN(auto res, app->Projects().OpenProject(ctx, args[1]));
  if (json) {
    printJSON(JsonList(res.folders));
    return Ok();
  }
  Table t;
  t.Row("ПАПКА\tВЕРСИЯ\tСОСТОЯНИЕ\tАРХИВ\tМАРКЕРЫ");
  for (const auto& f : res.folders)
    t.Row("{}\t{}\t{}\t{}\t{}", Safe(f.name), f.version.empty() ? std::string("-") : Safe(f.version), Safe(f.state),
          f.archive_selected ? "да" : "нет", Safe(Joined(f.markers, ", ")));
  flushTable(t);
  return Ok();
}

Status Cli::runOpen(const Context& ctx, const Args& args) {
  if (args.size() < 2) return std::unexpected(Error("usage: zandoric open <id|title>"));
  Z_ASSIGN_OR_RETURN(auto res, app->Projects().OpenProject(ctx, args[1]));
  if (json) {
    printJSON(ToJson(res));
    return Ok();
  }
  Output& out = Stdout();
  out.Print("Проект: {} ({})\n", Safe(res.project.title), Safe(res.project.id));
  out.Print("Путь:   {}\n", Safe(res.path));
  out.Write(res.is_new ? "Окно:   новое состояние (вкладки из папок проекта)\n" : "Окно:   восстановлено\n");
  const auto& b = res.window.bounds;
  // Width and height are worked out from the edges: left 100 and right 900 print as 800. The first
  // edge is widened before the subtraction so that the difference is computed in 64 bits.
  out.Print("Границы: {},{} {}x{}\n", b.left, b.top, int64_t{b.right} - b.left, int64_t{b.bottom} - b.top);
  // The tab list is optional, so it must be tested before it is read.
  if (res.window.tabs) {
    // The index is cast to a signed type to match active_tab; a negative or too large active_tab
    // marks no tab.
    for (size_t i = 0; i < res.window.tabs->size(); ++i)
      out.Print("  {} {}\n", static_cast<int64_t>(i) == res.window.active_tab ? "*" : " ", Safe((*res.window.tabs)[i]));
  }
  return Ok();
}

Status Cli::runClose(const Context& ctx, const Args& args) {
  if (args.size() < 2) return std::unexpected(Error("usage: zandoric close <id|title>"));
  Z_RETURN_IF_ERROR(app->Projects().CloseProject(ctx, args[1]));
  Stdout().Write("Окно проекта помечено закрытым; состояние сохранено.\n");
  return Ok();
}

Status Cli::runDelete(const Context& ctx, const Args& args) {
  if (args.size() < 2) return std::unexpected(Error("usage: zandoric delete <id|title> -yes"));
  // Confirmation can come from the command object's confirm field or from a word after the
  // project.
  bool confirmed = confirm;
  // The search starts at 2, after the command and the project, so "delete -yes" takes "-yes" as
  // the project reference and stays unconfirmed.
  for (size_t i = 2; i < args.size(); ++i)
    if (args[i] == "-yes" || args[i] == "--yes") confirmed = true;
  // This must stay ahead of DeleteProject, as it is what stops an unconfirmed call from removing
  // the configuration.
  if (!confirmed) return std::unexpected(Error("удаление конфигурации необратимо: повторите с -yes"));
  Z_RETURN_IF_ERROR(app->Projects().DeleteProject(ctx, args[1]));
  Stdout().Write("Проект удалён из конфигурации. Файлы на диске не тронуты.\n");
  return Ok();
}

}  // namespace zandoric::cli
