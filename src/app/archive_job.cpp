
/*
 * Archives the chosen folders of a project, one after another, and journals the outcome.
 * ArchiveProject settles the options, the folders and the destination, then calls archiveOne for
 * each folder and stops at the first failure. archiveOne may move files into a quarantine, builds
 * the archive, writes the run's row, then disposes of the quarantine and queues copies for the
 * storages. One run id ties the row, the quarantine and the archive together. The order protects
 * user files: a row names the quarantine before files move there, and they are deleted or recycled
 * only after the successful run is recorded.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/archive.h"
#include "app/archive_fields.h"
#include "app/internal/archive.h"
#include "app/internal/journal_hooks.h"
#include "app/internal/normalize.h"
#include "app/internal/workspaces.h"
#include "base/json.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "domain/id.h"
#include "fsops/build.h"
#include "platform/sys.h"
#include "storagekind/storagekind.h"

namespace zandoric::app {
namespace {

constexpr std::string_view kFat32SingleWarning =
    "FAT32: одиночный ZIP может превысить 4 ГиБ; выберите размер части меньше 4 ГиБ";

// An absolute rel replaces base altogether, as std::filesystem joins paths: "/a" and "/b" give
// "/b". selectSourceFolder therefore refuses a leading slash before it joins.
std::string joinPath(std::string_view base, std::string_view rel) {
  return (std::filesystem::path(base) / std::filesystem::path(rel)).string();
}

// The build refused a name that is already taken: the files there belong to someone else,
// so the failed run must not name them.
bool buildNameTaken(const Error& err) { return IsError(err, fsops::kErrSetExists); }

// realpath of p, or nothing when it cannot be resolved.
std::optional<std::string> realPath(const std::string& p) {
  // With a null buffer realpath allocates the result itself, so it is copied and freed here. It
  // fails for a path that does not exist.
  char* r = ::realpath(p.c_str(), nullptr);
  if (r == nullptr) return std::nullopt;
  std::string out(r);
  std::free(r);
  return out;
}

// The output folder lies in the folder being archived, by name or through a link.
bool outputInsideFolder(const std::string& out, const std::string& folder) {
  // The comparison by name comes first because it needs nothing on disk. The resolved paths then
  // catch a link leading into the folder; if either cannot be resolved, the answer by name stands.
  if (within(CleanPath(out), CleanPath(folder))) return true;
  auto ro = realPath(out);
  auto rf = realPath(folder);
  return ro && rf && within(*ro, *rf);
}

}  // namespace

// ---- Records ----

Json ToJson(const CopyReport& c) { return FieldsJson(c, Front::kCli); }

Json ToJson(const ArchiveItem& i) { return FieldsJson(i, Front::kCli); }

Json ToJson(const ArchiveBatch& b) { return FieldsJson(b, Front::kCli); }

// ---- Paths ----

bool samePath(std::string_view a, std::string_view b) { return CleanPath(a) == CleanPath(b); }

// Looks at the direct parent only: "/s/a.zip" is held by "/s" but not by "/". The manifest's path
// stands in when the run has no archive path, and a blank path on either side means no.
bool storageHoldsArchive(std::string_view storage_path, const domain::ArchiveRun& run) {
  std::string p = TrimSpace(run.archive_path);
  if (p.empty()) p = TrimSpace(run.manifest_path);
  if (p.empty() || TrimSpace(storage_path).empty()) return false;
  return samePath(storage_path, std::filesystem::path(p).parent_path().string());
}

// Only a dot after the last slash starts an extension. "/out.d/name.zip" and "/out.d/name" both
// give "/out.d/name.manifest.json"; without the slash test the second would be cut to "/out".
std::string plannedManifestPath(std::string_view archive_path) {
  std::string p(archive_path);
  const size_t slash = p.rfind('/');
  const size_t dot = p.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) p.resize(dot);
  return p + ".manifest.json";
}

// ---- Selection ----

Result<std::vector<domain::ProjectFolder>> selectArchiveFolders(const std::vector<domain::ProjectFolder>& folders,
                                                                const std::vector<std::string>& ids,
                                                                const std::vector<std::string>& refs) {
  std::vector<domain::ProjectFolder> out;
  // An explicit choice overrides the archive_selected marks. Ids must match exactly, references
  // ignore case and outer spaces, and one that matches nothing is passed over as long as some
  // folder is found. The result keeps the order of folders, with a folder named both ways listed
  // once. If only blank references are given, the call fails and does not fall back to the marks.
  if (!ids.empty() || !refs.empty()) {
    const std::set<std::string> idSet(ids.begin(), ids.end());
    std::set<std::string> refSet;
    for (const std::string& r : refs) {
      // A blank reference would match every folder without a version.
      if (std::string k = ToLower(TrimSpace(r)); !k.empty()) refSet.insert(std::move(k));
    }
    for (const auto& f : folders) {
      if (f.state == "legacy") continue;
      if (idSet.contains(f.id) || refSet.contains(ToLower(f.name)) ||
          (!f.version.empty() && refSet.contains(ToLower(f.version)))) {
        out.push_back(f);
      }
    }
    if (out.empty()) return std::unexpected(Error("выбранные папки проекта не найдены"));
    return out;
  }
  for (const auto& f : folders) {
    // The marks are narrower than an explicit choice: they also pass over missing folders, which
    // the branch above lets through.
    if (f.archive_selected && f.state != "missing" && f.state != "legacy") out.push_back(f);
  }
  if (out.empty()) return std::unexpected(Error("нет отмеченных папок для архивации"));
  return out;
}

// Project folders may nest, so the deepest one wins: for "src/app/x", "src/app" is chosen over
// "src". Comparing lengths is enough because each candidate contains the same target. On a tie the
// first stays.
std::optional<domain::ProjectFolder> longestContainingFolder(const std::vector<domain::ProjectFolder>& folders,
                                                             std::string_view workspace, std::string_view abs_path) {
  const domain::ProjectFolder* best = nullptr;
  size_t bestLen = 0;
  const std::string target = CleanPath(abs_path);
  for (const auto& f : folders) {
    const std::string fp = CleanPath(joinPath(workspace, f.rel_path));
    if (!within(target, fp)) continue;
    if (best == nullptr || fp.size() > bestLen) {
      best = &f;
      bestLen = fp.size();
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

// Makes a folder record for a path inside the workspace. It is a copy of the holding folder's
// record with only rel_path and name replaced, so the run is filed under the holder's id. For
// "src/app" held by "src", the name becomes "app".
Result<domain::ProjectFolder> selectSourceFolder(const std::vector<domain::ProjectFolder>& folders,
                                                 std::string_view workspace, std::string_view source_path) {
  const std::string clean = CleanPath(source_path);
  const std::string ws = CleanPath(workspace);
  // The path must be relative and lie below the workspace: the workspace itself, an absolute path
  // and "../x" are all refused before the disk is touched.
  if (clean.empty() || clean == "." || clean.starts_with("/") || !within(CleanPath(joinPath(ws, clean)), ws) ||
      clean == ".." || clean.starts_with("../")) {
    return std::unexpected(Errorf("недопустимая папка вкладки: {}", source_path));
  }
  const std::string abs = CleanPath(joinPath(ws, clean));
  struct stat st {};
  // The tab's own name is never followed: a link there could lead anywhere.
  if (platform::sys::Lstat(abs, &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(Errorf("папка вкладки не найдена: {}", source_path));
  }
  auto holder = longestContainingFolder(folders, ws, abs);
  if (!holder) return std::unexpected(Error("вкладка не входит в папку проекта"));
  domain::ProjectFolder f = *holder;
  f.rel_path = clean;
  const size_t slash = clean.rfind('/');
  f.name = slash == std::string::npos ? clean : clean.substr(slash + 1);
  return f;
}

Result<Selection> archiveSelection(const Core& core, const Context& ctx, std::string_view ref,
                                   const ArchiveOptions& opts) {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  if (TrimSpace(found.path).empty()) {
    return std::unexpected(Errorf("для проекта {} не задан путь на этой машине", Quote(found.project.title)));
  }
  Z_ASSIGN_OR_RETURN(auto all, core.Store.Folders(ctx, found.project.id));
  Z_ASSIGN_OR_RETURN(auto selected, selectArchiveFolders(all, opts.FolderIDs, opts.FolderRefs));
  // A source path replaces the folders selected above with a single one. Its holder is sought
  // among all the project's folders, not just the selected ones.
  if (const std::string src = TrimSpace(opts.SourcePath); !src.empty()) {
    Z_ASSIGN_OR_RETURN(auto one, selectSourceFolder(all, found.path, src));
    selected = {std::move(one)};
  }
  return Selection{found.path, std::move(selected), found.project};
}

std::vector<std::string> archiveBatchDestinations(const ArchiveBatch& batch) {
  std::vector<std::string> paths;
  for (const auto& i : batch.items) paths.push_back(i.run.archive_path);
  return journalUnique(paths);
}

// ---- One folder ----

std::vector<CopyReport> enqueueCopies(const Core& core, const Context& ctx, const domain::Project& project,
                                      const domain::ArchiveRun& run) {
  // The archive already exists at this point, so a cancelled job must still be able to queue its
  // copies.
  const Context record = WithoutCancel(ctx);
  auto storages = core.Store.Storages(record, project.id);
  // Without the list nothing is queued, but the error is only logged: the finished archive does
  // not fail over its copies.
  if (!storages) {
    core.Log().Error("list copy storages", {Attr("project", project.id), Attr("error", storages.error())});
    return {};
  }
  std::vector<CopyReport> out;
  for (const domain::Storage& s : *storages) {
    if (!s.copy_enabled || TrimSpace(s.path).empty()) continue;
    // The archive already lies in this storage, so a copy would have itself as its target.
    if (storageHoldsArchive(s.path, run)) continue;
    const Time at = core.Now();
    // Filled by position, so the values must follow the field order of domain::ArchiveCopy.
    domain::ArchiveCopy c{core.NewID(), run.id, s.id, s.path, "pending", 0, 0, "", 0, at, at};
    CopyReport rep;
    rep.id = c.id;
    rep.storage_id = s.id;
    rep.storage_label = s.label;
    rep.dest = s.path;
    rep.status = "pending";
    // Three outcomes: an error is reported with its text and the loop goes on to the next storage,
    // a new row is reported as pending, and a copy that was already recorded is left out of the
    // list.
    auto inserted = core.Store.RecordCopyIfMissing(record, c);
    if (!inserted) {
      rep.error = "не поставлено в очередь: " + inserted.error().Text();
      core.Log().Error("enqueue copy",
                       {Attr("archive", run.id), Attr("storage", s.id), Attr("error", inserted.error())});
      out.push_back(std::move(rep));
    } else if (*inserted) {
      out.push_back(std::move(rep));
    }
  }
  return out;
}

Reported<OneResult> archiveOne(const Core& core, const Context& ctx, const domain::Project& project,
                               std::string_view workspace, const domain::ProjectFolder& folder,
                               std::string_view out_dir, const ArchiveOptions& request, std::string_view batch_id,
                               std::string_view status_token) {
  OneResult res;
  // Moves res away, so its result has to be returned at once. The caller gets what was gathered up
  // to the failure along with the error.
  auto fail = [&](Error e) { return std::pair{std::move(res), Status(std::unexpected(std::move(e)))}; };
  // Scanning and building use ctx and can be cancelled; rows are written through record, so a
  // cancelled run still leaves a truthful row.
  const Context record = WithoutCancel(ctx);

  const std::string folderAbs = joinPath(workspace, folder.rel_path);
  // Checked before anything is created or moved: an archive written into the tree being packed
  // could be met by its own walk.
  if (outputInsideFolder(std::string(out_dir), folderAbs)) {
    return fail(Errorf("папка назначения не должна находиться внутри папки проекта: {}", folder.name));
  }
  const std::string runID = core.NewID();
  auto merged = withProjectPolicy(core, ctx, project.id, request);
  if (!merged) return fail(merged.error());
  // From here on opts is the request merged with the project's policy; reading request directly
  // would bypass that policy.
  const ArchiveOptions& opts = *merged;
  auto rules = trashRuleSet(core, ctx, project.id);
  if (!rules) return fail(rules.error());
  // Must run before prepareTrash, while the files that may go into the quarantine are still in
  // place to be listed.
  auto excluded = scanIgnoreExclusions(ctx, folderAbs, folder.name, opts, *rules);
  if (!excluded) return fail(excluded.error());
  res.excluded = std::move(*excluded);

  // Every run starts from the same record; a placeholder, the failure and the success differ
  // only in what they fill in.
  domain::ArchiveRun run;
  run.id = runID;
  run.project_id = project.id;
  run.project_folder_id = folder.id;
  run.batch_id = std::string(batch_id);
  run.level = opts.Level;
  run.created_at = core.Now();
  run.note = opts.Note;

  // Before files move into a quarantine, a row must exist that names it: a process killed
  // during the build (ending the desktop program ends its windows) would otherwise leave user
  // files where nothing lists or restores them.
  std::string quarantineDir;
  // Handed to prepareTrash to store the row that names the quarantine. The row is marked failed
  // from the start, so a process that dies midway leaves a run that reads as unfinished, and a
  // later FinishArchiveRun replaces that. The folder is also kept in quarantineDir for the
  // rollback branch below.
  auto before = [&](std::string_view status, const std::string& run_dir) -> Status {
    quarantineDir = run_dir;
    domain::ArchiveRun placeholder = run;
    placeholder.status = "failed";
    placeholder.error = kRunUnfinished;
    placeholder.trash_status = status;
    placeholder.trash_path = run_dir;
    return core.Store.RecordArchiveRun(record, placeholder);
  };
  auto [prepared, prepSt] = prepareTrash(core, ctx, folderAbs, runID, opts, *rules, before);
  res.trash = prepared.report;
  if (!prepSt) {
    // recorded tells whether the placeholder was written; without it there is no row to mend. When
    // the rollback was complete the row is removed, as it would name a quarantine with nothing in
    // it.
    if (prepared.recorded) {
      if (IsError(prepSt.error(), fsops::kErrQuarantineRollbackIncomplete)) {
        // Some files are still in the quarantine: the row keeps naming it.
        domain::ArchiveRun kept = run;
        kept.status = "failed";
        kept.error = prepSt.error().Text();
        kept.trash_status = kTrashPending;
        kept.trash_path = quarantineDir;
        (void)core.Store.FinishArchiveRun(record, kept);
      } else {
        (void)core.Store.DeleteArchiveRun(record, runID);
      }
    }
    return fail(prepSt.error());
  }
  std::optional<fsops::Quarantine>& q = prepared.quarantine;
  // Files moved into the quarantine are no longer there for the build's walk to meet, so they are
  // added to the exclusions here.
  res.excluded = appendDeleteExclusions(std::move(res.excluded), folder.name, res.trash.items);

  // The first name that is not blank goes into the file name: the alias from the options, then the
  // machine's name, then its id.
  std::string machineToken = TrimSpace(opts.MachineAlias);
  if (machineToken.empty()) machineToken = TrimSpace(core.MachineName);
  if (machineToken.empty()) machineToken = core.MachineID;
  const std::string name = archiveName(workspace, status_token, machineToken, runID, folder, project, core.Now());
  const std::string archivePath = joinPath(out_dir, name);

  fsops::Options bo;
  bo.project_id = project.id;
  bo.run_id = runID;
  // This is the project's title, not the workspace path passed to this function.
  // projectIdentityMatch compares a set's workspace with the title, so a path here would make the
  // project's archives look foreign by name.
  bo.workspace = project.title;
  bo.project_folder = folder.name;
  bo.machine = core.DisplayName();
  bo.machine_alias = TrimSpace(opts.MachineAlias);
  bo.level = opts.Level;
  bo.ignore = opts.IgnorePatterns;
  bo.rules = *rules;
  bo.note = opts.Note;
  bo.part_size = opts.PartSize;
  bo.progress = opts.Progress;
  auto built = fsops::Build(ctx, folderAbs, archivePath, bo);

  // Updated by id even without a placeholder: once the set is committed, a scan of the
  // folder running beside this job (the history list's quiet import) may record it first
  // under the same run id, and this job's own record must still win.
  auto writeRun = [&](const domain::ArchiveRun& r) -> Status { return core.Store.FinishArchiveRun(record, r); };

  if (!built) {
    // Files go back before the row is written, because trash_status and trash_path below are read
    // from res.trash and must describe the state after the restore.
    auto restored = restoreTrash(q, res.trash);
    const Error cause = *Join({built.error(), ErrorOf(restored)});
    core.Log().Error("archive failed",
                     {Attr("project", project.title), Attr("folder", folder.name), Attr("error", cause)});
    domain::ArchiveRun failed = run;
    failed.status = "failed";
    failed.created_at = core.Now();
    // When the name was taken both paths stay empty, so nothing that later follows this row can
    // reach another run's files.
    if (!buildNameTaken(built.error())) {
      failed.archive_path = archivePath;
      failed.manifest_path = plannedManifestPath(archivePath);
    }
    failed.error = cause.Text();
    failed.trash_status = res.trash.status;
    failed.trash_path = res.trash.quarantine_path;
    if (auto st = writeRun(failed); !st) {
      core.Log().Error("record failed archive", {Attr("error", st.error())});
      return fail(*Join({cause, st.error()}));
    }
    return fail(cause);
  }

  // What the walk met that no archive can hold is left out as visibly as what was ignored.
  for (fsops::Exclusion& e : built->skipped) {
    res.excluded.push_back({folder.name, std::move(e.path), e.dir, std::move(e.reason)});
  }

  domain::ArchiveRun ok = run;
  ok.status = "ok";
  ok.created_at = core.Now();
  ok.archive_path = built->archive_path;
  ok.manifest_path = built->manifest_path;
  // A set split into parts has its totals in part_set and leaves sha256 unset, since that single
  // hash belongs to one file; a plain ZIP takes its figures from the manifest and counts as one
  // part.
  if (built->part_set) {
    ok.size_bytes = built->part_set->size_bytes;
    ok.files = built->part_set->files;
    ok.parts = static_cast<int64_t>(built->part_set->parts.size());
  } else {
    ok.size_bytes = built->manifest.size_bytes;
    ok.sha256 = built->manifest.sha256;
    ok.files = built->manifest.files;
    ok.parts = 1;
  }
  ok.trash_status = res.trash.status;
  ok.trash_path = res.trash.quarantine_path;
  // The archive counts as done only once its row is stored. If that fails, the quarantined files
  // are put back, and the placeholder goes only if the restore worked; otherwise it must keep
  // naming the quarantine.
  if (auto st = writeRun(ok); !st) {
    auto restored = restoreTrash(q, res.trash);
    // The placeholder would name a quarantine that is no longer there.
    if (prepared.recorded && restored) (void)core.Store.DeleteArchiveRun(record, runID);
    return fail(*Join({st.error(), ErrorOf(restored)}));
  }
  res.run = ok;

  // Runs after the row is stored, because up to then a failure could still call for the files to
  // be restored. Deletion reports no status here, while a failed recycling fails the folder. A
  // quarantine marked kTrashKept is left as it is.
  if (q && opts.TrashDelete) {
    deleteQuarantine(core, ctx, *q, res.run, res.trash);
  } else if (q && !opts.TrashDelete && res.trash.status != kTrashKept) {
    if (auto st = recycleQuarantine(core, ctx, res.run, res.trash, *q); !st) return fail(st.error());
  }
  // Comes last since it needs the recorded run: its id for the copies and its path to skip the
  // storage that already holds the archive.
  res.copies = enqueueCopies(core, ctx, project, res.run);
  return {std::move(res), Ok()};
}

// ---- The job ----

Reported<ArchiveBatch> Archives::ArchiveProject(const Context& ctx, std::string_view ref, ArchiveOptions opts) const {
  // A steady clock keeps the journalled duration right even if the system time is changed during
  // the job.
  const auto started = std::chrono::steady_clock::now();
  ArchiveBatch batch;
  // Both success and failure return through here, so each call leaves one journal entry. It moves
  // batch into the result and must be the last step. Until batch.project is set, the entry names
  // the project by the caller's ref.
  auto finish = [&](Status st) {
    journal::Event ev;
    ev.action = "archive";
    ev.project = batch.project.title.empty() ? std::string(ref) : batch.project.title;
    ev.project_id = batch.project.id;
    for (const auto& i : batch.items) {
      if (!i.run.id.empty()) ev.runs.push_back(i.run.id);
    }
    ev.destinations = archiveBatchDestinations(batch);
    ev.result = st ? "ok" : "error";
    ev.duration_ms = journalDuration(started);
    // A failed job still reports what was finished: two folders with 3 and 4 files give folders 2
    // and files 7. A job that stopped before any item or warning gets no numbers.
    if (!batch.items.empty() || !batch.warnings.empty()) {
      int64_t files = 0, bytes = 0;
      for (const auto& i : batch.items) {
        files += i.run.files;
        bytes += i.run.size_bytes;
      }
      ev.numbers = {{"folders", static_cast<int64_t>(batch.items.size())},
                    {"files", files},
                    {"bytes", bytes},
                    {"warnings", static_cast<int64_t>(batch.warnings.size())}};
    }
    if (!st) ev.error = st.error().Text();
    core.Record(std::move(ev));
    return std::pair{std::move(batch), std::move(st)};
  };
  auto fail = [&](Error e) { return finish(std::unexpected(std::move(e))); };

  opts = normalizeArchiveOptions(opts);
  auto sel = archiveSelection(core, ctx, ref, opts);
  if (!sel) return fail(sel.error());
  auto dest = archiveDestDir(core, ctx, sel->path, opts.OutDir, sel->project);
  if (!dest) return fail(dest.error());
  // Leftover temporary files do not prevent a new archive, so a failed cleanup is only logged.
  if (auto st = cleanupStaleTemps(*dest, core.Now()); !st) {
    core.Log().Warn("cleanup stale archive temp files", {Attr("dir", *dest), Attr("error", st.error())});
  }
  if (opts.Level.empty()) opts.Level = "normal";
  const std::string statusToken = sel->project.status.empty() ? "act" : sel->project.status;
  batch.project = sel->project;
  batch.path = sel->path;
  batch.dest_dir = *dest;

  auto check = checkTargetForProject(core, ctx, *dest, sel->project);
  if (!check) return fail(check.error());
  // Added before the blocked test, so a refused job still shows the warnings that explain it.
  batch.warnings.insert(batch.warnings.end(), check->warnings.begin(), check->warnings.end());
  if (check->blocked) {
    return fail(Errorf("папка назначения содержит архивы другого проекта: {}", *dest));
  }
  const std::string fs = core.FilesystemOf(*dest);
  if (auto e = fat32PartSizeError(fs, opts.PartSize)) return fail(*e);
  // A part size of 0 means a single ZIP whose final size is not yet known, so this only warns;
  // fat32PartSizeError above has already had the chance to refuse the size.
  if (EqualFold(TrimSpace(fs), "FAT32") && opts.PartSize == 0) {
    batch.warnings.emplace_back(kFat32SingleWarning);
  }

  const std::string batchID = core.NewID();
  // Folders share one batch id but have a run each. The first failure ends the loop, and earlier
  // folders keep their archives and rows: if the second of three fails, batch holds one item and
  // the third is not started.
  for (const domain::ProjectFolder& f : sel->folders) {
    auto [one, st] = archiveOne(core, ctx, sel->project, sel->path, f, *dest, opts, batchID, statusToken);
    if (!st) return fail(Wrap(f.name + ": ", st.error()));
    batch.items.push_back(
        {f, std::move(one.run), std::move(one.trash), std::move(one.copies), std::move(one.excluded)});
  }
  return finish(Ok());
}

}  // namespace zandoric::app
