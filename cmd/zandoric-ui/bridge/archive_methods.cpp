// The rows of the archive methods and the archive history list.

#include "base/unicode.h"
#include "cmd/zandoric-ui/bridge/archives.h"
#include "cmd/zandoric-ui/bridge/progress.h"
#include "cmd/zandoric-ui/bridge/render.h"
#include "cmd/zandoric-ui/bridge/rows.h"

namespace zandoric::ui::bridge {
namespace {

// The page's archive request: the project and the options; the folder refs, source path and
// template stay empty.
struct ArchiveRequest {
  std::string ref;
  app::ArchiveOptions opts;
};

}  // namespace
}  // namespace zandoric::ui::bridge

namespace zandoric::ui {

// ReadKeys gets references to the fields, so it fills q in place; a key of the wrong type ends the
// read before any archive call. Progress is not among the keys, because archiveProject sets it.
template <>
struct RecordReader<bridge::ArchiveRequest> {
  static Result<bridge::ArchiveRequest> Read(const nlohmann::json& r) {
    bridge::ArchiveRequest q;
    app::ArchiveOptions& o = q.opts;
    Z_RETURN_IF_ERROR(
        ReadKeys(r, Key{"ref", q.ref}, Key{"folder_ids", o.FolderIDs}, Key{"level", o.Level}, Key{"note", o.Note},
                 Key{"machine_alias", o.MachineAlias}, Key{"trash_patterns", o.TrashPatterns},
                 Key{"trash_exclude", o.TrashExclude}, Key{"ignore_patterns", o.IgnorePatterns},
                 Key{"part_size", o.PartSize}, Key{"out_dir", o.OutDir}, Key{"trash_keep", o.TrashKeep},
                 Key{"trash_delete", o.TrashDelete}, Key{"trash_delete_confirmed", o.TrashDeleteConfirmed}));
    // A field of spaces counts as not filled in: "   " becomes "", and an empty OutDir means the
    // project's default archive folder. This has to follow ReadKeys, which writes the field.
    o.OutDir = TrimSpace(o.OutDir);
    return q;
  }
};

// {verify}
template <>
struct RecordReader<app::ArchiveFolderOptions> {
  static Result<app::ArchiveFolderOptions> Read(const nlohmann::json& o) {
    app::ArchiveFolderOptions opts;
    Z_RETURN_IF_ERROR(ReadKeys(o, Key{"verify", opts.verify}));
    return opts;
  }
};

// The restore's options: {partial}.
template <>
struct RecordReader<fsops::RestoreOptions> {
  // The page's key is "partial" while the field is allow_partial. The progress callback is not
  // read here; restoreArchiveRun adds it.
  static Result<fsops::RestoreOptions> Read(const nlohmann::json& o) {
    fsops::RestoreOptions opts;
    Z_RETURN_IF_ERROR(ReadKeys(o, Key{"partial", opts.allow_partial}));
    return opts;
  }
};

}  // namespace zandoric::ui

namespace zandoric::ui::bridge {

namespace {

// The request is const, so the options are copied before the progress callback goes in.
// ArchiveProject returns a batch and a status side by side, and the batch is rendered only when
// the status is good.
Result<Json> archiveProject(Call& c, const ArchiveRequest& req) {
  app::ArchiveOptions opts = req.opts;
  // The emitter is a local of this function, so it outlives the ArchiveProject call during which
  // the callback built from it is used.
  ProgressEmitter events(c.ui, "archive-progress");
  opts.Progress = EmitArchiveProgress(events);
  auto [batch, st] = core(c).Archives().ArchiveProject(c.ctx, req.ref, std::move(opts));
  // Flushed before the status is examined, so this happens after a failed or canceled run too.
  // Moving it below the check would skip it on those paths.
  events.Flush();
  Z_RETURN_IF_ERROR(st);
  return ArchiveResultViews(batch);
}

// The output folder plays no part in what gets excluded. Clearing it lets the preview work while
// the page holds a folder that does not exist. No progress callback is set, so no events are sent.
Result<Json> previewArchiveExclusions(Call& c, const ArchiveRequest& req) {
  app::ArchiveOptions opts = req.opts;
  opts.OutDir.clear();
  Z_ASSIGN_OR_RETURN(auto ex, core(c).Archives().PreviewArchiveExclusions(c.ctx, req.ref, opts));
  return RowList(ex, ArchiveExcludedView);
}

// Takes plain arguments instead of the request record; the parameter order is the order in which
// the page passes them. Options not set here keep their defaults.
Result<Json> previewParts(Call& c, const std::string& ref, const std::vector<std::string>& folders,
                          const std::string& level, int64_t part_size, const std::vector<std::string>& ignore) {
  app::ArchiveOptions o;
  o.FolderIDs = folders;
  o.Level = level;
  o.PartSize = part_size;
  o.IgnorePatterns = ignore;
  auto [batch, st] = core(c).Archives().PreviewParts(c.ctx, ref, o);
  Z_RETURN_IF_ERROR(st);
  return PartsPreviewView(batch);
}

// Built like archiveProject: copy the options, attach the callback, run, flush, then look at the
// status. Of the report only its result part reaches the page.
Result<Json> restoreArchiveRun(Call& c, const std::string& run, const std::string& target,
                               const fsops::RestoreOptions& given) {
  fsops::RestoreOptions opts = given;
  ProgressEmitter events(c.ui, "restore-progress");
  opts.progress = EmitRestoreProgress(events);
  auto [report, st] = core(c).History().RestoreArchiveWith(c.ctx, run, target, opts);
  events.Flush();
  Z_RETURN_IF_ERROR(st);
  return RestoreResultView(report.result);
}

// Without a host there is no window to show a dialog in, so the call answers kNotReady instead of
// following a null pointer.
Result<Json> pickRestoreFolder(Call& c) {
  Host* host = c.ui.host();
  if (!host) return std::unexpected(Error(kNotReady));
  DialogRequest req;
  req.kind = DialogKind::kPickFolder;
  req.title = std::string(c.ui.dialogText().restore_target);
  return Json(host->RunDialog(req));
}

}  // namespace

// Each row ties the name the page calls to its marks, its time class and a bound function. Bind
// with one function expects it to build the reply itself; with two, the second renders the value
// that the first returns. Renaming a row breaks the page's calls.
void addArchiveRows(std::vector<BoundMethod>& m) {
  const auto C = kCatalogueClass, L = kLongClass, S = kFolderScanClass;
  // The cancelable mark is what lets cancelActiveOperation reach a running archive or restore;
  // rows marked only busy are not offered to it.
  m.push_back(row("ArchiveProject", kMarkCancelable | kMarkShell, L, Bind(archiveProject)));
  m.push_back(row("PreviewArchiveExclusions", kMarkCancelable | kMarkShell, L, Bind(previewArchiveExclusions)));
  // The result is a bare path, so the second function only wraps the string as JSON.
  m.push_back(
      row("EnsureProjectArchiveFolder", 0, C,
          Bind([](Call& c, const std::string& p) { return core(c).Archives().EnsureProjectArchiveFolder(c.ctx, p); },
               [](const std::string& dir) { return Json(dir); })));
  m.push_back(row("ArchiveManifest", 0, C,
                  Bind([](Call& c, const std::string& id) { return core(c).History().ArchiveManifest(c.ctx, id); },
                       ArchiveManifestView)));
  m.push_back(row("PreviewParts", kMarkBusy, L, Bind(previewParts)));
  m.push_back(row("ArchiveFolder", kMarkBusy | kMarkTimed, S,
                  Bind([](Call& c, const std::string& p,
                          const app::ArchiveFolderOptions& o) { return core(c).Archives().ArchiveFolder(c.ctx, p, o); },
                       ArchiveFolderView)));
  m.push_back(row("ImportArchives", kMarkBusy, S,
                  Bind([](Call& c, const std::string& p,
                          const app::ArchiveFolderOptions& o) { return core(c).History().ImportArchives(c.ctx, p, o); },
                       ImportReportView)));
  m.push_back(row("RestoreArchiveRun", kMarkCancelable, L, Bind(restoreArchiveRun)));
  // No time limit, because the dialog stays open for as long as the user takes to choose.
  m.push_back(row("PickRestoreFolder", kMarkShell, kNoTimeout, Bind(pickRestoreFolder)));
  m.push_back(row("CheckArchiveTarget", 0, S,
                  Bind([](Call& c, const std::string& p,
                          const std::string& dir) { return core(c).Archives().CheckArchiveTarget(c.ctx, p, dir); },
                       ArchiveTargetCheckView)));
  // This Archives is the bridge's free function, not the core's accessor of the same name used
  // above. It returns a finished Reply, so no view function is given.
  m.push_back(row("Archives", kMarkTimed, C,
                  Bind([](Call& c, const std::string& p) -> Result<Reply> { return Archives(c.ctx, core(c), p); })));
}

}  // namespace zandoric::ui::bridge
