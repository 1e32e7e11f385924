
/*
 * Checks a project's storage folders against the catalogue and records the outcome. CheckStorages
 * resolves the project and hands its storages one by one to checkStorage, which probes the path,
 * scans it for archive sets, sorts them by identity and lists those present. A completed scan then
 * feeds reconcileStorageCopies, which marks catalogue copies whose set is gone or damaged, and
 * replaces the snapshot. Trouble before that point goes through one exit that records the error
 * with zero counts, so an unreachable folder does not make copies look lost.
 */
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/distribution.h"
#include "app/internal/archive.h"
#include "app/internal/distribution.h"
#include "app/internal/probe.h"
#include "app/internal/workspaces.h"
#include "base/unicode.h"
#include "fsops/inventory.h"
#include "platform/stat.h"

namespace zandoric::app {

// Best effort: a store failure is logged, and the check's result still reaches the caller.
void recordStorageCheck(const Core& core, const Context& ctx, std::string_view storage_id, std::string_view error,
                        int64_t our_archives, int64_t mismatched) {
  auto st = core.Store.UpdateStorageCheck(ctx, std::string(storage_id), core.Now(), std::string(error), our_archives,
                                          mismatched);
  if (!st) {
    core.Log().Warn("update storage check", {Attr("storage", std::string(storage_id)), Attr("error", st.error())});
  }
}

// `present` must come from a complete scan, since a run id absent from it is taken as a lost file.
// A copy that cannot be marked is logged and skipped, so one bad row does not stop the others.
void reconcileStorageCopies(const Core& core, const Context& ctx, std::string_view project_id,
                            std::string_view storage_id, std::string_view storage_label,
                            const std::vector<domain::StorageArchive>& present,
                            const std::map<std::string, std::string>& damaged) {
  auto copies = core.Store.CopiesForStorage(ctx, project_id, storage_id);
  if (!copies) {
    core.Log().Warn("list storage copies", {Attr("storage", std::string(storage_id)), Attr("error", copies.error())});
    return;
  }
  std::set<std::string> there;
  for (const auto& a : present) {
    if (!a.run_id.empty()) there.insert(a.run_id);
  }
  int64_t marked = 0;
  for (const domain::ArchiveCopy& c : *copies) {
    // A valid set wins over a damaged one with the same run id, because `there` is tested first.
    // Copies in a status other than "ok" are left alone, so one already failed is not restored
    // here when its file returns.
    if (c.status != "ok" || there.contains(c.run_id)) continue;
    const auto broken = damaged.find(c.run_id);
    const std::string text = broken != damaged.end()
                                 ? fmt::format("для архива «{}» копия в хранилище «{}» не прошла проверку (запуск {})",
                                               broken->second, storage_label, c.run_id)
                                 : fmt::format("для архива «{}» файл отсутствует в хранилище «{}» (запуск {})",
                                               lastPathElement(c.dest), storage_label, c.run_id);
    if (auto st = core.Store.MarkCopyFileMissing(ctx, c.id, text); !st) {
      core.Log().Warn("mark copy missing", {Attr("copy", c.id), Attr("error", st.error())});
      continue;
    }
    ++marked;
  }
  if (marked > 0) {
    core.Log().Info("storage copies marked missing", {Attr("storage", std::string(storage_id)), Attr("count", marked)});
  }
}

StorageCheck checkStorage(const Core& core, const Context& ctx, bool verify, const domain::Project& project,
                          const domain::Storage& storage) {
  StorageCheck out;
  out.storage = storage;
  out.storage.kind = storageKind(storage.kind);
  // An alias, not a copy: it holds the recorded kind only until out.storage.kind is set to the
  // volume's kind further down. Comparisons with the old kind must come before that.
  const std::string& stored = out.storage.kind;
  if (!storage.enabled) {
    out.warnings.push_back("хранилище отключено");
    return out;
  }
  // Summary recorded, snapshot and copies left as the last good check saw them.
  auto unchecked = [&](std::string text) {
    out.error = text;
    out.warnings.push_back(std::move(text));
    recordStorageCheck(core, ctx, storage.id, out.error, 0, 0);
    return out;
  };

  // A dead network share can block a stat for long, hence the bounded probe. A timeout gets its
  // own text because the folder may well be there.
  auto st = statBounded(storage.path, kResourceProbeBound);
  if (!st) {
    if (IsError(st.error(), kErrResourceTimeout)) {
      return unchecked(fmt::format("папка не отвечает: {}; повторите проверку позже", storage.path));
    }
    return unchecked("папка недоступна: " + storage.path);
  }
  if (!S_ISDIR(st->st_mode)) return unchecked("папка недоступна: " + storage.path);

  // An unplugged drive or an unmounted share leaves its mount point behind as an empty folder
  // of the system disk: scanning it would report every copy gone. Only a folder that holds
  // this project's sets is the storage itself, moved by the user to another volume.
  const std::string kind = core.VolumeKindOf(storage.path);
  const bool known = kind == "local" || kind == "removable" || kind == "network";
  // Recorded "network" and found "local" means moved, so the scan must prove the folder. Recorded
  // "local" or "unknown" needs no proof, and a volume whose kind cannot be told neither raises
  // doubt nor overwrites the record.
  const bool moved = (stored == "removable" || stored == "network") && known && kind != stored;

  // The scan runs before the moved test because that test needs its sets. Its own error is
  // reported after it, so a moved folder that cannot be scanned reads as disconnected.
  auto inv = fsops::ScanArchiveFolder(ctx, storage.path, {.verify_hash = verify, .recursive = true});
  const bool scanned = inv && inv->complete;
  const ProjectRuns own_runs = scanned ? catalogueRuns(core, ctx, project.id, inv->ours) : ProjectRuns{};
  if (moved) {
    const bool holds = scanned && std::any_of(inv->ours.begin(), inv->ours.end(), [&](const auto& a) {
                         const int cls = projectIdentityMatch(a, project, own_runs);
                         return cls == kIdentityOwn || cls == kIdentitySeparator;
                       });
    if (!holds) return unchecked(storageDisconnectedText(storage.path));
  }
  // From here the folder counts as found: a scan error below still returns with `exists` set and
  // the new kind stored.
  out.exists = true;
  out.filesystem = core.FilesystemOf(storage.path);
  if (known && kind != stored) {
    if (auto up = core.Store.UpdateStorageKind(ctx, storage.id, kind); !up) {
      core.Log().Warn("update storage kind", {Attr("storage", storage.id), Attr("error", up.error())});
    }
    out.storage.kind = kind;
  }

  if (!inv) return unchecked("ошибка проверки: " + inv.error().Text());
  if (!inv->complete) {
    // A folder that could not be read is not an empty one.
    std::string why = inv->warnings.empty() ? std::string("обход прерван") : inv->warnings.back();
    return unchecked("ошибка проверки: " + why);
  }

  const IdentityStats s = archiveIdentityStats(inv->ours, project, own_runs);
  out.unknown = s.unknown;
  out.mismatched = s.mismatched;
  // Worked out by subtraction from all the sets scanned: 6 sets with 2 mismatched and 1 unknown
  // give 3. Damaged sets and repeats of a run id are in that base, so `matched` can exceed the
  // number of archives listed.
  out.matched = static_cast<int64_t>(inv->ours.size()) - s.mismatched - s.unknown;
  out.foreign_files = inv->foreign_files;

  out.warnings = inv->warnings;
  if (s.separator > 0) out.warnings.push_back(separatorIdentityWarning(inv->ours, s.separator, project, own_runs));
  if (s.confusable > 0) {
    out.warnings.push_back(confusableIdentityWarning(inv->ours, s.confusable, project, own_runs));
  }
  if (out.mismatched > 0) out.warnings.push_back(fmt::format("архивы другого проекта: {}", out.mismatched));
  if (out.unknown > 0) out.warnings.push_back(fmt::format("архивы без project_id/workspace: {}", out.unknown));
  if (out.matched == 0 && out.foreign_files > 0) {
    out.warnings.push_back("В хранилище нет архивов проекта, но есть чужие файлы");
  }

  // Only sets that passed the scan's checks are present. The first set of a run id in scan
  // order stands for it: the catalogue keeps one snapshot row per run.
  const Time seen = core.Now();
  std::set<std::string> runs;
  std::map<std::string, std::string> damaged;  // run id, archive name
  for (const fsops::ArchiveFile& a : inv->ours) {
    if (a.project_id.empty() && TrimSpace(a.workspace).empty()) continue;
    const int cls = projectIdentityMatch(a, project, own_runs);
    if (cls != kIdentityOwn && cls != kIdentitySeparator) continue;
    // The run id is not put in `runs` here, so a later valid set of the same run is still
    // accepted.
    if (!a.valid) {
      out.warnings.push_back(a.rel_path + ": архив не прошёл проверку");
      damaged.emplace(a.run_id, a.name);
      out.damaged.push_back(a.rel_path);
      continue;
    }
    if (!runs.insert(a.run_id).second) {
      out.warnings.push_back(fmt::format("повтор run id {}: {}", a.run_id, a.rel_path));
      continue;
    }
    out.archives.push_back({a.run_id, a.name, a.rel_path, a.created_at, a.files, a.parts, a.size_bytes, seen});
  }

  reconcileStorageCopies(core, ctx, project.id, storage.id, storage.label, out.archives, damaged);
  // On this path the snapshot call also writes the check summary that recordStorageCheck writes
  // for failed checks.
  if (auto saved = core.Store.SaveStorageSnapshot(ctx, storage.id, seen, "", out.matched, out.mismatched, out.archives);
      !saved) {
    core.Log().Warn("save storage snapshot", {Attr("storage", storage.id), Attr("error", saved.error())});
  }
  return out;
}

// The report travels beside the status, so storages checked before a cancellation still reach the
// caller. A storage's own trouble sits in its entry and does not fail the call.
Reported<StorageCheckReport> Distribution::CheckStorages(const Context& ctx, std::string_view ref,
                                                         const StorageCheckOptions& opts) const {
  StorageCheckReport rep;
  auto found = resolveExisting(core, ctx, ref);
  if (!found) return {rep, std::unexpected(found.error())};
  auto storages = core.Store.Storages(ctx, found->project.id);
  if (!storages) return {rep, std::unexpected(storages.error())};
  rep.project = found->project;
  rep.checked_at = core.Now();
  for (const domain::Storage& s : *storages) {
    if (auto e = ctx.Err()) return {rep, std::unexpected(*e)};
    StorageCheck c = checkStorage(core, ctx, opts.verify, rep.project, s);
    rep.warnings.insert(rep.warnings.end(), c.warnings.begin(), c.warnings.end());
    rep.storages.push_back(std::move(c));
  }
  return {rep, Ok()};
}

}  // namespace zandoric::app
