// The rows of the archive methods and the archive history list.

#include "base/unicode.h"
#include "cmd/zandoric-ui/bridge/archives.h"
#include "cmd/zandoric-ui/bridge/progress.h"
#include "cmd/zandoric-ui/bridge/render.h"
#include "cmd/zandoric-ui/bridge/rows.h"

namespace zandoric::ui::bridge {

namespace {

// The page's archive request; the folder refs, source path and template stay empty.
Result<app::ArchiveOptions> archiveRequest(const nlohmann::json& r, std::string* ref) {
  app::ArchiveOptions o;
  Z_ASSIGN_OR_RETURN(*ref, StringKey(r, "ref"));
  Z_ASSIGN_OR_RETURN(o.FolderIDs, StringListKey(r, "folder_ids"));
  Z_ASSIGN_OR_RETURN(o.Level, StringKey(r, "level"));
  Z_ASSIGN_OR_RETURN(o.Note, StringKey(r, "note"));
  Z_ASSIGN_OR_RETURN(o.MachineAlias, StringKey(r, "machine_alias"));
  Z_ASSIGN_OR_RETURN(o.TrashPatterns, StringListKey(r, "trash_patterns"));
  Z_ASSIGN_OR_RETURN(o.TrashExclude, StringListKey(r, "trash_exclude"));
  Z_ASSIGN_OR_RETURN(o.IgnorePatterns, StringListKey(r, "ignore_patterns"));
  Z_ASSIGN_OR_RETURN(o.PartSize, IntKey(r, "part_size"));
  Z_ASSIGN_OR_RETURN(std::string out, StringKey(r, "out_dir"));
  o.OutDir = TrimSpace(out);
  Z_ASSIGN_OR_RETURN(o.TrashKeep, BoolKey(r, "trash_keep"));
  Z_ASSIGN_OR_RETURN(o.TrashDelete, BoolKey(r, "trash_delete"));
  Z_ASSIGN_OR_RETURN(o.TrashDeleteConfirmed, BoolKey(r, "trash_delete_confirmed"));
  return o;
}

Result<Json> archiveProject(Call& c, const Args& a) {
  Z_RETURN_IF_ERROR(ArgCount(a, 1));
  Z_ASSIGN_OR_RETURN(auto req, ObjectArg(a, 0));
  std::string ref;
  Z_ASSIGN_OR_RETURN(auto opts, archiveRequest(req, &ref));
  ProgressEmitter events(c.ui, "archive-progress");
  opts.Progress = EmitArchiveProgress(events);
  auto [batch, st] = core(c).Archives().ArchiveProject(c.ctx, ref, std::move(opts));
  events.Flush();
  Z_RETURN_IF_ERROR(st);
  return ArchiveResultViews(batch);
}

Result<Json> previewArchiveExclusions(Call& c, const Args& a) {
  Z_RETURN_IF_ERROR(ArgCount(a, 1));
  Z_ASSIGN_OR_RETURN(auto req, ObjectArg(a, 0));
  std::string ref;
  Z_ASSIGN_OR_RETURN(auto opts, archiveRequest(req, &ref));
  opts.OutDir.clear();
  Z_ASSIGN_OR_RETURN(auto ex, core(c).Archives().PreviewArchiveExclusions(c.ctx, ref, opts));
  return RowList(ex, ArchiveExcludedView);
}

Result<Json> previewParts(Call& c, const Args& a) {
  Z_RETURN_IF_ERROR(ArgCount(a, 5));
  Z_ASSIGN_OR_RETURN(std::string ref, StringArg(a, 0));
  app::ArchiveOptions o;
  Z_ASSIGN_OR_RETURN(o.FolderIDs, StringListArg(a, 1));
  Z_ASSIGN_OR_RETURN(o.Level, StringArg(a, 2));
  Z_ASSIGN_OR_RETURN(o.PartSize, IntArg(a, 3));
  Z_ASSIGN_OR_RETURN(o.IgnorePatterns, StringListArg(a, 4));
  auto [batch, st] = core(c).Archives().PreviewParts(c.ctx, ref, o);
  Z_RETURN_IF_ERROR(st);
  return PartsPreviewView(batch);
}

// project, {verify}
Result<std::pair<std::string, app::ArchiveFolderOptions>> folderArgs(const Args& a) {
  Z_RETURN_IF_ERROR(ArgCount(a, 2));
  Z_ASSIGN_OR_RETURN(std::string ref, StringArg(a, 0));
  Z_ASSIGN_OR_RETURN(auto o, ObjectArg(a, 1));
  app::ArchiveFolderOptions opts;
  Z_ASSIGN_OR_RETURN(opts.verify, BoolKey(o, "verify"));
  return std::make_pair(std::move(ref), opts);
}

Result<Json> restoreArchiveRun(Call& c, const Args& a) {
  Z_RETURN_IF_ERROR(ArgCount(a, 3));
  Z_ASSIGN_OR_RETURN(std::string run, StringArg(a, 0));
  Z_ASSIGN_OR_RETURN(std::string target, StringArg(a, 1));
  Z_ASSIGN_OR_RETURN(auto o, ObjectArg(a, 2));
  fsops::RestoreOptions opts;
  Z_ASSIGN_OR_RETURN(opts.allow_partial, BoolKey(o, "partial"));
  ProgressEmitter events(c.ui, "restore-progress");
  opts.progress = EmitRestoreProgress(events);
  auto [report, st] = core(c).History().RestoreArchiveWith(c.ctx, run, target, opts);
  events.Flush();
  Z_RETURN_IF_ERROR(st);
  return RestoreResultView(report.result);
}

Result<Json> pickRestoreFolder(Call& c, const Args& a) {
  Z_RETURN_IF_ERROR(ArgCount(a, 0));
  Host* host = c.ui.host();
  if (!host) return std::unexpected(Error(kNotReady));
  DialogRequest req;
  req.kind = DialogKind::kPickFolder;
  req.title = std::string(c.ui.dialogText().restore_target);
  return Json(host->RunDialog(req));
}

}  // namespace

void addArchiveRows(std::vector<BoundMethod>& m) {
  const auto C = kCatalogueClass, L = kLongClass, S = kFolderScanClass;
  m.push_back(row("ArchiveProject", kMarkCancelable | kMarkShell, L, archiveProject));
  m.push_back(row("PreviewArchiveExclusions", kMarkCancelable | kMarkShell, L, previewArchiveExclusions));
  m.push_back(
      row("EnsureProjectArchiveFolder", 0, C,
          Bind([](Call& c, const std::string& p) { return core(c).Archives().EnsureProjectArchiveFolder(c.ctx, p); },
               [](const std::string& dir) { return Json(dir); })));
  m.push_back(row("ArchiveManifest", 0, C,
                  Bind([](Call& c, const std::string& id) { return core(c).History().ArchiveManifest(c.ctx, id); },
                       ArchiveManifestView)));
  m.push_back(row("PreviewParts", kMarkBusy, L, previewParts));
  m.push_back(row("ArchiveFolder", kMarkBusy | kMarkTimed, S, [](Call& c, const Args& a) -> Result<Json> {
    Z_ASSIGN_OR_RETURN(auto args, folderArgs(a));
    Z_ASSIGN_OR_RETURN(auto r, core(c).Archives().ArchiveFolder(c.ctx, args.first, args.second));
    return ArchiveFolderView(r);
  }));
  m.push_back(row("ImportArchives", kMarkBusy, S, [](Call& c, const Args& a) -> Result<Json> {
    Z_ASSIGN_OR_RETURN(auto args, folderArgs(a));
    auto [r, st] = core(c).History().ImportArchives(c.ctx, args.first, args.second);
    Z_RETURN_IF_ERROR(st);
    return ImportReportView(r);
  }));
  m.push_back(row("RestoreArchiveRun", kMarkCancelable, L, restoreArchiveRun));
  m.push_back(row("PickRestoreFolder", kMarkShell, kNoTimeout, pickRestoreFolder));
  m.push_back(row("CheckArchiveTarget", 0, S,
                  Bind([](Call& c, const std::string& p,
                          const std::string& dir) { return core(c).Archives().CheckArchiveTarget(c.ctx, p, dir); },
                       ArchiveTargetCheckView)));
  m.push_back(row("Archives", kMarkTimed, C,
                  Bind([](Call& c, const std::string& p) -> Result<Reply> { return Archives(c.ctx, core(c), p); })));
}

}  // namespace zandoric::ui::bridge
