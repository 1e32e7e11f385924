/*
 * Finds projects by a free-form reference and changes them: adds a workspace folder, sets archive
 * options, status and policy, moves a project to another folder, deletes it. The archive and
 * status setters clean and check their value first, then look the project up through
 * resolveExisting for this machine, and write to the store last, so a refused value costs no store
 * access. Methods that return the project patch the copy they looked up instead of reading it
 * again. withProjectPolicy is the link to archiving: it fills gaps in a run's options from the
 * stored policy.
 */
#include "app/workspaces.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "app/board_fields.h"
#include "app/internal/folder_scan.h"
#include "app/internal/normalize.h"
#include "app/internal/workspaces.h"
#include "base/json.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "domain/project.h"
#include "fsops/mask.h"
#include "platform/sys.h"

namespace zandoric::app {

// Tries the id, then the path, then the title, and the first hit wins. An empty optional means not
// found and is no error; a store error in an earlier step ends the search.
Result<std::optional<store::LocatedProject>> resolve(const Core& core, const Context& ctx, std::string_view ref) {
  Z_ASSIGN_OR_RETURN(auto byID, core.Store.Project(ctx, ref, core.MachineID));
  if (byID) return byID;
  // Only a ref with a slash or backslash is tried as a path. If no path matches, the search goes
  // on, so a title such as "A/B" can still be found.
  if (ref.find('/') != std::string_view::npos || ref.find('\\') != std::string_view::npos) {
    Z_ASSIGN_OR_RETURN(auto byPath, core.Store.ProjectByPath(ctx, core.MachineID, ref));
    if (byPath) return byPath;
  }
  auto byTitle = core.Store.ProjectByTitle(ctx, ref, core.MachineID);
  // Only the ambiguous title gets the quoted ref added to its text; other errors go back
  // unchanged.
  if (!byTitle && IsError(byTitle.error(), store::kErrAmbiguousTitle)) {
    const Error& cause = byTitle.error();
    return std::unexpected(WrapText(fmt::format("{}: {}", cause.Text(), Quote(ref)), cause));
  }
  return byTitle;
}

// Turns "not found" into an error, so callers can use the project without testing an optional.
Result<store::LocatedProject> resolveExisting(const Core& core, const Context& ctx, std::string_view ref) {
  Z_ASSIGN_OR_RETURN(auto found, resolve(core, ctx, ref));
  if (!found) return std::unexpected(projectNotFound(ref));
  return std::move(*found);
}

Result<std::vector<store::ProjectSummary>> Projects::ListProjects(const Context& ctx) const {
  return core.Store.ListProjects(ctx, core.MachineID);
}

namespace {

// Expects a cleaned path: "/srv/Line7" gives "Line7". For "/" nothing follows the slash, so the
// whole path is returned and a title is never empty.
std::string LastElement(const std::string& clean) {
  auto slash = clean.rfind('/');
  if (slash == std::string::npos) return clean;
  std::string last = clean.substr(slash + 1);
  return last.empty() ? clean : last;
}

// Mode and status values are compared after trimming and lower-casing.
std::string CleanValue(std::string_view v) { return ToLower(TrimSpace(v)); }

// Zero passes; only negative sizes are refused.
Status checkPartSize(int64_t part_size) {
  if (part_size < 0) return std::unexpected(Error("размер части не может быть отрицательным"));
  return Ok();
}

// Recognised by the message text alone, in any letter case. If the store words this error
// differently, RebindProjectPath passes it on raw.
bool IsUniqueViolation(const Error& err) {
  return ToLower(err.Text()).find("unique constraint failed") != std::string::npos;
}

}  // namespace

Json ToJson(const Workspace& v) { return FieldsJson(v, Front::kCli); }

// Returns an absolute, cleaned path of an existing folder. A relative path is put after the
// current directory: "proj" in /srv becomes "/srv/proj", and an empty path stands for the current
// directory itself.
Result<std::string> validateWorkspacePath(std::string_view path) {
  std::string abs(path);
  if (abs.empty() || abs.front() != '/') {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return std::unexpected(Errorf("getwd: {}", ec.message()));
    abs = cwd.string() + "/" + abs;
  }
  abs = CleanPath(abs);
  // A name that is not UTF-8 could be neither stored nor shown faithfully.
  struct stat st {};
  // The NUL test has to come before Stat: a C path ends at the first NUL, so a different, shorter
  // path would be examined. st is read only once Stat has succeeded.
  if (!ValidUTF8(abs) || abs.find('\0') != std::string::npos || platform::sys::Stat(abs, &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return std::unexpected(Errorf("рабочая папка не найдена: {}", abs));
  }
  return abs;
}

// Returns the cleaned form, so " MAX " is accepted and stored as "max".
Result<std::string> validateArchiveLevel(std::string_view level) {
  std::string v = CleanValue(level);
  if (v == "store" || v == "fast" || v == "normal" || v == "max") return v;
  return std::unexpected(Errorf("неизвестный уровень сжатия {}", Quote(v)));
}

// Builds the initial rows of a project's layout from the folder scan. All project folders share
// one row, told by its pattern and without a path, while each docs folder gets its own.
std::vector<domain::LayoutEntry> newProjectLayout(const std::string& project_id, const roles::Report& report) {
  std::vector<domain::LayoutEntry> out;
  auto row = [&](std::string role, std::string pattern, std::string rel, std::string label, int64_t order) {
    domain::LayoutEntry e;
    e.project_id = project_id;
    e.role = std::move(role);
    e.pattern = std::move(pattern);
    e.rel_path = std::move(rel);
    e.label = std::move(label);
    e.order = order;
    e.visible = true;
    out.push_back(std::move(e));
  };
  if (!report.project_folders.empty()) row("project", "PROJ_*", "", "Проект", 0);
  if (report.backup) row("backup", "0_bk_*", report.backup->name, "Бэкапы", 1);
  // Docs start at 2 even when the rows before them are absent: two docs folders without a backup
  // get 2 and 3, and places 0 and 1 stay reserved.
  int64_t order = 2;
  for (const auto& d : report.docs) row("docs", "*_DOC*", d.name, "Документация", order++);
  return out;
}

// Drops the reminder that changes were not checked. It is found by its wording, so the phrase here
// must follow the text the scan produces.
std::vector<std::string> filterWarnings(const std::vector<std::string>& warnings) {
  std::vector<std::string> out;
  for (const auto& w : warnings) {
    if (w.find("изменения не проверялись") == std::string::npos) out.push_back(w);
  }
  return out;
}

// Adds the folder as a new project titled after its last path element. The path is looked up
// before the folder is scanned, so a repeated add ends early and names the id of the existing
// project.
Result<Workspace> Projects::AddWorkspace(const Context& ctx, std::string_view folder) const {
  Z_ASSIGN_OR_RETURN(std::string path, validateWorkspacePath(folder));
  std::string title = LastElement(path);
  Z_ASSIGN_OR_RETURN(auto existing, core.Store.ProjectByPath(ctx, core.MachineID, path));
  if (existing) {
    return std::unexpected(Errorf("рабочая папка {} уже добавлена (id {})", Quote(path), existing->project.id));
  }
  ProfileChoice choice = chooseWorkspaceProfile(path);
  // One time serves the project, its location and its folders, so their stamps agree.
  Time now = Time::Now();
  domain::Project project = domain::NewProjectAt(title, now);
  project.folder_profile = choice.profile;
  domain::ProjectLocation loc{project.id, core.MachineID, path, true, now};
  auto folders = newProjectFolders(project.id, choice.report.project_folders, now);
  auto layout = newProjectLayout(project.id, choice.report);
  Z_RETURN_IF_ERROR(core.Store.CreateProject(ctx, project, loc, folders, layout));
  // The new row holds the column default "auto"; without this the generic fallback would be
  // chosen again (or lost) at the next refresh, and the project returned would not be the
  // project stored.
  if (project.folder_profile != "auto") {
    Z_RETURN_IF_ERROR(core.Store.SetProjectFolderProfile(ctx, project.id, project.folder_profile));
  }
  FolderScan scan = newFolderScan(choice.profile, choice.reason, path, choice.report);
  std::vector<std::string> warnings = filterWarnings(choice.report.warnings);

  journal::Event ev;
  ev.action = "project_add";
  ev.result = "ok";
  ev.project = project.title;
  ev.project_id = project.id;
  ev.numbers["folders"] = static_cast<int64_t>(folders.size());
  ev.numbers["excluded"] = static_cast<int64_t>(scan.excluded.size());
  // Counted after the filter: the reminder that changes were not checked is always there
  // and would mark every clean add as a warning in the journal view.
  ev.numbers["warnings"] = static_cast<int64_t>(warnings.size());
  // Recorded only after the store has accepted everything, as the event says "ok". The counts
  // above are taken before the vectors are moved into ws, where they would read as zero.
  core.Record(std::move(ev));

  Workspace ws;
  ws.project = std::move(project);
  ws.path = path;
  ws.folders = std::move(folders);
  ws.layout = std::move(layout);
  ws.folder_scan = std::move(scan);
  ws.warnings = std::move(warnings);
  return ws;
}

Result<domain::Project> Projects::SetArchiveNameMode(const Context& ctx, std::string_view ref,
                                                     std::string_view mode) const {
  std::string m = CleanValue(mode);
  if (m != "folder" && m != "workspace_folder") {
    return std::unexpected(Errorf("неизвестный режим имени архива {}", Quote(m)));
  }
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  Z_RETURN_IF_ERROR(core.Store.SetProjectArchiveNameMode(ctx, found.project.id, m));
  // The copy was read before the write, so the new value has to be set in it by hand or the caller
  // would see the old mode.
  found.project.archive_name_mode = m;
  return found.project;
}

// Level and size are checked before the project is looked up, so with both a bad level and an
// unknown ref the level is reported.
Status Projects::SetArchiveOptions(const Context& ctx, std::string_view ref, std::string_view level,
                                   int64_t part_size) const {
  Z_ASSIGN_OR_RETURN(std::string lv, validateArchiveLevel(level));
  Z_RETURN_IF_ERROR(checkPartSize(part_size));
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  return core.Store.SetProjectArchiveOptions(ctx, found.project.id, lv, part_size);
}

// Shares its checks with SetArchiveOptions, so no value gets in here that the single-project call
// would refuse. No ref is resolved; the number returned comes from the store.
Result<int64_t> Projects::ApplyArchiveOptionsToAll(const Context& ctx, std::string_view level,
                                                   int64_t part_size) const {
  Z_ASSIGN_OR_RETURN(std::string lv, validateArchiveLevel(level));
  Z_RETURN_IF_ERROR(checkPartSize(part_size));
  return core.Store.ApplyArchiveOptionsToAll(ctx, lv, part_size);
}

Result<domain::Project> Projects::SetArchiveOutDir(const Context& ctx, std::string_view ref,
                                                   std::string_view dir) const {
  Z_ASSIGN_OR_RETURN(std::string clean, normalizeArchiveOutDir(dir));
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  // The machine id goes along because a folder path has meaning on one machine only; the name mode
  // and the status are stored without it.
  Z_RETURN_IF_ERROR(core.Store.SetProjectArchiveOutDir(ctx, found.project.id, core.MachineID, clean));
  found.project.archive_out_dir = clean;
  return found.project;
}

Result<domain::Project> Projects::SetProjectStatus(const Context& ctx, std::string_view ref,
                                                   std::string_view status) const {
  std::string s = CleanValue(status);
  if (!domain::ValidProjectStatus(s)) {
    return std::unexpected(Errorf("project: неизвестный статус {}", Quote(s)));
  }
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  Z_RETURN_IF_ERROR(core.Store.SetProjectStatus(ctx, found.project.id, s));
  found.project.status = s;
  return found.project;
}

Result<domain::ProjectPolicy> Projects::ProjectPolicy(const Context& ctx, std::string_view ref) const {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  return core.Store.ProjectPolicy(ctx, found.project.id);
}

// Replaces the policy as a whole: a list absent from the input is stored as an empty one, so a
// caller changing one list must send the other two as well.
Result<domain::ProjectPolicy> Projects::SetProjectPolicy(const Context& ctx, std::string_view ref,
                                                         const domain::ProjectPolicy& policy) const {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  domain::ProjectPolicy clean;
  clean.trash_patterns = cleanTrashList(policy.trash_patterns.value_or(domain::StringList{}));
  clean.trash_exclude = cleanTrashList(policy.trash_exclude.value_or(domain::StringList{}));
  clean.ignore_patterns = cleanTrashList(policy.ignore_patterns.value_or(domain::StringList{}));
  // The caller's stamp is handed on, not the current time.
  clean.updated_at = policy.updated_at;
  // The lists can be dereferenced because each was assigned above. All three are checked before
  // the write, so one bad mask leaves the stored policy as it was.
  Z_RETURN_IF_ERROR(fsops::ValidateMasks(*clean.trash_patterns));
  Z_RETURN_IF_ERROR(fsops::ValidateMasks(*clean.trash_exclude));
  Z_RETURN_IF_ERROR(fsops::ValidateMasks(*clean.ignore_patterns));
  Z_RETURN_IF_ERROR(core.Store.SetProjectPolicy(ctx, found.project.id, clean));
  // Read back, so the caller gets what the store holds and not what was sent.
  return core.Store.ProjectPolicy(ctx, found.project.id);
}

// Applies the cleaning and mask checks of SetProjectPolicy without touching the store. Patterns go
// first, so their error is the one reported when both lists are bad.
Status Projects::ValidateTrashMasks(const std::vector<std::string>& patterns, const std::vector<std::string>& exclude) {
  Z_RETURN_IF_ERROR(fsops::ValidateMasks(cleanTrashList(patterns)));
  return fsops::ValidateMasks(cleanTrashList(exclude));
}

// Fills in only what the caller left open; options given for a run win over the project's policy.
// Ignore masks and trash settings are decided separately, so one can come from the caller and the
// other from the policy.
Result<ArchiveOptions> withProjectPolicy(const Core& core, const Context& ctx, std::string_view project_id,
                                         const ArchiveOptions& opts) {
  bool need_ignore = opts.IgnorePatterns.empty();
  // Trash settings are taken as a set. A run that gives only an exclude list keeps its empty
  // patterns, since mixing it with the policy's patterns would clean files the caller never named.
  // A template of blanks counts as none.
  bool need_trash = opts.TrashPatterns.empty() && TrimSpace(opts.TrashTemplate).empty() && opts.TrashExclude.empty();
  // With nothing to fill in, the options go back unchanged and the store is not read.
  if (!need_ignore && !need_trash) return opts;
  Z_ASSIGN_OR_RETURN(auto policy, core.Store.ProjectPolicy(ctx, project_id));
  ArchiveOptions out = opts;
  if (need_ignore) out.IgnorePatterns = policy.ignore_patterns.value_or(domain::StringList{});
  if (need_trash) {
    out.TrashPatterns = policy.trash_patterns.value_or(domain::StringList{});
    out.TrashExclude = policy.trash_exclude.value_or(domain::StringList{});
  }
  return normalizeArchiveOptions(out);
}

// Moves the project to another folder on this machine, and takes along the archive folder and the
// title where they followed the old one.
Result<domain::Project> Projects::RebindProjectPath(const Context& ctx, std::string_view ref,
                                                    std::string_view folder) const {
  Z_ASSIGN_OR_RETURN(std::string new_path, validateWorkspacePath(folder));
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  // Refers into found, so found must stay alive and its path unmoved until the store call below.
  const std::string& old_path = found.path;
  domain::Project project = found.project;

  std::string out_dir = project.archive_out_dir;
  if (!out_dir.empty() && !old_path.empty()) {
    std::string rel = std::filesystem::path(CleanPath(out_dir)).lexically_relative(CleanPath(old_path)).string();
    // An archive folder inside the old one keeps its relative place: /a/Old/zip becomes
    // /b/New/zip, and /a/Old itself gives "." and so /b/New. /a/zip gives "../zip" and stays put.
    // The test is for "../" and not for "..", because a folder named "..zip" lies inside. An empty
    // result means the two paths cannot be related.
    if (!rel.empty() && rel != ".." && !rel.starts_with("../")) {
      out_dir = CleanPath(new_path + "/" + rel);
    }
  }
  if (!old_path.empty()) {
    std::string old_name = LastElement(CleanPath(old_path));
    // The title follows the folder only while it still matches the old folder name, exactly but
    // for letter case or in normalised form; a title the user chose stays.
    if (EqualFold(project.title, old_name) || normalizedProjectName(project.title) == normalizedProjectName(old_name)) {
      project.title = LastElement(new_path);
    }
  }
  auto st = core.Store.RebindProjectLocation(ctx, project.id, core.MachineID, old_path, new_path, out_dir,
                                             project.title, Time::Now());
  if (!st) {
    // The path is not looked up beforehand: the store's unique constraint decides, and its error
    // is turned into words a user can act on.
    if (IsUniqueViolation(st.error())) {
      return std::unexpected(Error("новая папка уже используется другим проектом"));
    }
    return std::unexpected(st.error());
  }
  // The title was changed in this copy already; with the archive folder set too, the copy matches
  // what was sent to the store.
  project.archive_out_dir = out_dir;
  return project;
}

// Works on the store alone; this method does nothing to the workspace folder on disk.
Status Projects::DeleteProject(const Context& ctx, std::string_view ref) const {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  return core.Store.DeleteProject(ctx, found.project.id);
}

}  // namespace zandoric::app
