
/*
 * Previews what trash cleanup would take from a project's folders and settles the quarantines that
 * earlier archive runs left behind. The preview plans each selected folder and moves nothing.
 * Retry, keep and restore first go through trashRunContext, which loads the run and proves that
 * its quarantine belongs to the project folder; then they act on the disk where needed and store
 * the new status last. That order matters: a failed disk step leaves the run waiting, so the
 * action can be called again.
 */
#include <cerrno>
#include <string>
#include <vector>

#include "app/archive.h"
#include "app/cleanup_fields.h"
#include "app/internal/archive.h"
#include "app/internal/cleanup.h"
#include "app/internal/normalize.h"
#include "app/internal/workspaces.h"
#include "app/preview_fields.h"
#include "app/previews.h"
#include "app/trash_templates.h"
#include "base/json.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "fsops/quarantine.h"
#include "fsops/trash_plan.h"
#include "platform/sys.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;

template <class T, class F>
Json listOrNull(const std::vector<T>& v, F toJson) {
  // An empty list is written as null, not as [], and readers of the JSON must accept both forms.
  if (v.empty()) return nullptr;
  Json a = Json::array();
  for (const auto& x : v) a.push_back(toJson(x));
  return a;
}

// A stored quarantine path is looked at without following a link: a link is no folder.
bool isFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && platform::sys::Lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A kept quarantine still counts as waiting, so it can later be recycled or restored. Any other
// status makes trashRunContext refuse the run.
bool quarantineAwaits(std::string_view status) {
  return status == kTrashPending || status == kTrashRecycleFailed || status == kTrashKept;
}

}  // namespace

Json ToJson(const TrashPreviewItem& i) { return FieldsJson(i, Front::kCli); }

Json ToJson(const TrashPreview& p) {
  Json j = Json::object();
  j["project"] = domain::ToJson(p.project);
  j["path"] = p.path;
  j["patterns"] = p.patterns.empty() ? Json(nullptr) : Json(p.patterns);
  j["folders"] = listOrNull(p.folders, [](const TrashPreviewItem& i) { return ToJson(i); });
  j["total_files"] = p.total_files;
  j["total_bytes"] = p.total_bytes;
  return j;
}

Json ToJson(const PendingTrashView& v) { return FieldsJson(v, Front::kCli); }

Result<TrashPreview> Cleanup::PreviewTrash(const Context& ctx, std::string_view ref,
                                           const ArchiveOptions& request) const {
  const ArchiveOptions cleaned = normalizeArchiveOptions(request);
  Z_ASSIGN_OR_RETURN(Selection sel, archiveSelection(core, ctx, ref, cleaned));
  Z_ASSIGN_OR_RETURN(ArchiveOptions opts, withProjectPolicy(core, ctx, sel.project.id, cleaned));
  Z_ASSIGN_OR_RETURN(fsops::RuleSet rules, trashRuleSet(core, ctx, sel.project.id));
  Z_ASSIGN_OR_RETURN(fsops::RuleSet extended, rules.WithLegacy({}, opts.IgnorePatterns));
  // Having nothing to match is an error rather than an empty preview. A non-empty rule set is
  // enough by itself, without patterns or a template.
  if (opts.TrashPatterns.empty() && TrimSpace(opts.TrashTemplate).empty() && extended.Empty()) {
    return std::unexpected(Error("preview: не заданы шаблоны мусора"));
  }
  Z_ASSIGN_OR_RETURN(auto masks, trashPatterns(core, ctx, opts.TrashPatterns, opts.TrashTemplate, opts.TrashExclude));
  auto& [del, keep] = masks;
  // Checks del, the list made from the patterns, the template and the exclusions, so masks that
  // come from a template are covered too.
  Z_RETURN_IF_ERROR(validatePolicyOverlap(del, opts.IgnorePatterns));

  TrashPreview out;
  out.project = sel.project;
  out.path = sel.path;
  out.patterns = del;
  for (const domain::ProjectFolder& f : sel.folders) {
    const std::string path = (fs::path(sel.path) / fs::path(f.rel_path)).string();
    TrashPreviewItem item;
    item.folder = f;
    auto plan = fsops::PlanTrashWithRules(path, "preview", del, keep, extended);
    if (!plan) {
      // A folder that cannot be planned stays in the list with its error and adds nothing to the
      // totals; the other folders are still planned.
      item.error = plan.error().Text();
    } else {
      item.total_bytes = plan->total_bytes;
      item.policy = core.RecyclePolicyFor(path);
      // Counted before the items are moved out of the plan below; afterwards the size would no
      // longer be reliable.
      out.total_files += static_cast<int64_t>(plan->items.size());
      out.total_bytes += plan->total_bytes;
      item.items = std::move(plan->items);
    }
    out.folders.push_back(std::move(item));
  }
  return out;
}

// Lists the waiting runs from the catalogue and looks at the disk just for the last field. A run
// whose quarantine folder is gone is still listed, with that field false.
Result<std::vector<PendingTrashView>> Cleanup::PendingTrash(const Context& ctx, std::string_view ref) const {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  Z_ASSIGN_OR_RETURN(auto runs, core.Store.PendingTrashRuns(ctx, found.project.id));
  std::vector<PendingTrashView> out;
  out.reserve(runs.size());
  for (const store::TrashRunSummary& r : runs) {
    out.push_back(
        {r.run_id, r.folder_name, FormatRFC3339(r.created_at), r.trash_status, r.trash_path, isFolder(r.trash_path)});
  }
  return out;
}

// Common gate of the three actions. It refuses a run that is unknown, not waiting or without a
// stored path, then a project with no path on this machine, and last a quarantine outside the
// run's own folder. With allow_missing the folder may be absent from the disk, but the stored path
// must still pass the ownership check.
Result<TrashRunContext> trashRunContext(const Core& core, const Context& ctx, std::string_view run_id,
                                        bool allow_missing) {
  Z_ASSIGN_OR_RETURN(auto found, core.Store.ArchiveRunByID(ctx, run_id));
  if (!found) return std::unexpected(Errorf("запуск архивации {} не найден", Quote(run_id)));
  domain::ArchiveRun& run = *found;
  if (!quarantineAwaits(run.trash_status)) {
    return std::unexpected(
        Errorf("для запуска {} нет отложенного карантина (статус {})", Quote(run_id), Quote(run.trash_status)));
  }
  // Trimmed for the checks only: run.trash_path keeps the stored text, so callers trim it again
  // before touching the disk.
  const std::string quarantine = TrimSpace(run.trash_path);
  if (quarantine.empty()) {
    return std::unexpected(Errorf("для запуска {} не сохранён путь карантина", Quote(run_id)));
  }
  if (!allow_missing && !isFolder(quarantine)) {
    return std::unexpected(Errorf("карантин недоступен: {}", quarantine));
  }
  Z_ASSIGN_OR_RETURN(auto project, core.Store.Project(ctx, run.project_id, core.MachineID));
  if (!project || TrimSpace(project->path).empty()) {
    return std::unexpected(Errorf("проект {} недоступен на этой машине", Quote(run.project_id)));
  }
  Z_ASSIGN_OR_RETURN(auto folders, core.Store.Folders(ctx, run.project_id));
  const domain::ProjectFolder* folder = nullptr;
  for (const auto& f : folders) {
    // Points into folders, so the pointer is valid only while that vector lives and stays
    // unchanged.
    if (f.id == run.project_folder_id) folder = &f;
  }
  if (folder == nullptr) {
    return std::unexpected(Errorf("папка проекта {} не найдена", Quote(run.project_folder_id)));
  }
  const std::string folderPath = CleanPath((fs::path(project->path) / fs::path(folder->rel_path)).string());
  const std::string root = CleanPath(folderPath + "/" + std::string(fsops::kQuarantineDirName));
  // The quarantine must be a direct child of the folder's quarantine directory. For project /w and
  // folder f1, a path such as /w/f1/<quarantine dir>/r1 passes, while the directory itself,
  // anything deeper, or the same path under f2 is refused.
  if (fs::path(CleanPath(quarantine)).parent_path().string() != root) {
    return std::unexpected(Errorf("карантин {} не принадлежит папке {}", Quote(quarantine), Quote(folder->name)));
  }
  return TrashRunContext{folderPath, std::move(run)};
}

// Sends the quarantine to the recycle bin again. An error from the bin returns before the status
// is written, so the run stays in its waiting state.
Status Cleanup::RetryTrash(const Context& ctx, std::string_view run_id) const {
  Z_ASSIGN_OR_RETURN(TrashRunContext rc, trashRunContext(core, ctx, run_id));
  Z_RETURN_IF_ERROR(core.Recycler()(ctx, TrimSpace(rc.run.trash_path)));
  // By now the folder has been recycled, so a cancelled context must not stop the catalogue from
  // recording it.
  return core.Store.SetArchiveTrashStatus(WithoutCancel(ctx), rc.run.id, kTrashRecycled, rc.run.trash_path);
}

// Changes the status alone: the files stay where they are and the path stays stored, which lets a
// later retry or restore find them.
Status Cleanup::KeepTrash(const Context& ctx, std::string_view run_id) const {
  Z_ASSIGN_OR_RETURN(TrashRunContext rc, trashRunContext(core, ctx, run_id));
  return core.Store.SetArchiveTrashStatus(WithoutCancel(ctx), rc.run.id, kTrashKept, rc.run.trash_path);
}

// Puts the quarantined files back into the project folder. A missing quarantine is accepted in one
// narrow case, worked out below, and then gives an empty report and the restored status.
Result<TrashRestoreReport> Cleanup::RestoreTrash(const Context& ctx, std::string_view run_id) const {
  Z_ASSIGN_OR_RETURN(TrashRunContext rc, trashRunContext(core, ctx, run_id, /*allow_missing=*/true));
  const std::string quarantine = TrimSpace(rc.run.trash_path);
  TrashRestoreReport report;
  if (!isFolder(quarantine)) {
    // The folder is made before the first file moves: a killed run's that is absent from a
    // project folder that is there held nothing. Anything else is a quarantine gone missing.
    struct stat st {};
    // Only ENOENT proves absence; a denied access or a file in the folder's place must not pass
    // for an empty quarantine.
    const bool absent = platform::sys::Lstat(quarantine, &st) != 0 && errno == ENOENT;
    const bool killed = rc.run.status == "failed" && rc.run.error == kRunUnfinished;
    // The project folder itself must exist too: with an unmounted workspace the quarantine also
    // looks absent, although its files may still be there.
    if (!absent || !killed || !isFolder(rc.folder_path)) {
      return std::unexpected(Errorf("карантин недоступен: {}", quarantine));
    }
  } else {
    Z_ASSIGN_OR_RETURN(fsops::QuarantineRestored done, fsops::RestoreQuarantineDir(rc.folder_path, quarantine));
    report.restored = std::move(done.restored);
    report.in_place = std::move(done.in_place);
    // Returns before the status changes, so the run keeps its path and waiting state and restore
    // can be called again.
    if (!report.in_place.empty()) return report;
  }
  // Clears the stored path along with the status, after which the gate turns down further actions
  // on this run.
  Z_RETURN_IF_ERROR(core.Store.SetArchiveTrashStatus(WithoutCancel(ctx), rc.run.id, kTrashRestored, ""));
  return report;
}

}  // namespace zandoric::app
