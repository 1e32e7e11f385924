// Storages compared with the catalogue, and the runs found only there copied into the
// archive folder and imported.

#include <algorithm>
#include <map>

#include "app/distribution.h"
#include "app/distribution_fields.h"
#include "app/internal/archive.h"
#include "app/internal/distribution.h"
#include "app/internal/history.h"
#include "app/internal/probe.h"
#include "app/internal/workspaces.h"
#include "base/json.h"
#include "base/unicode.h"
#include "fsops/copy_set.h"
#include "fsops/inventory.h"
#include "platform/fs.h"
#include "platform/stat.h"

namespace zandoric::app {

namespace {

// Oldest first; a stable insertion sort, so equal times keep their order of discovery.
void sortStorageCandidates(std::vector<StorageSyncCandidate>& c) {
  for (size_t i = 1; i < c.size(); ++i) {
    // The strict comparison stops at equal times, which is what keeps the sort stable: times 5,
    // 3a, 3b become 3a, 5, 3b and then 3a, 3b, 5, with 3b never passing 3a.
    for (size_t j = i; j > 0 && c[j].created_at < c[j - 1].created_at; --j) std::swap(c[j], c[j - 1]);
  }
}

// Serves both for one source and for a whole candidate. Warnings may come with ok set: a candidate
// copied from its second source still carries the reason the first one failed.
struct SourceOutcome {
  bool ok = false;
  std::vector<std::string> warnings;
};

// Copies one source's set into dest and fills error only when ok stays false. The caller decides
// whether another source is tried.
SourceOutcome copyStorageSource(const Context& ctx, const StorageSyncCandidate& c, const StorageSyncSource& s,
                                const std::filesystem::path& from, const std::filesystem::path& dest,
                                const StoragePullProgressFunc& progress, std::string& error) {
  SourceOutcome out;
  fsops::CopyProgressFunc relay;
  // Without a listener relay stays empty and goes to the copier that way. It captures by
  // reference, so it must not outlive this call.
  if (progress) {
    relay = [&](const fsops::CopyProgress& p) {
      progress({c.run_id, c.name, s.label, "copy", p.bytes_done, p.bytes_total});
    };
  }
  auto copied = fsops::CopyArchiveSetWithProgress(ctx, from, dest, relay);
  if (copied) {
    // A set the copier found complete at the destination put nothing in place.
    const int64_t bytes = copied->committed > 0 ? copied->size_bytes : 0;
    if (progress) progress({c.run_id, c.name, s.label, "copy-done", bytes, bytes});
    out.ok = true;
    out.warnings = copied->warnings;
    return out;
  }
  // A failed copy is still a success if the destination verifies against the source, since the set
  // is then already there. It is announced with zero bytes and the copy error is dropped; when
  // verification fails too, the copy error is the one reported.
  if (auto v = fsops::VerifyCopySet(ctx, from, dest); v) {
    if (progress) progress({c.run_id, c.name, s.label, "copy-done", 0, 0});
    out.ok = true;
    return out;
  }
  error = copied.error().Text();
  return out;
}

// Tries the sources in their order and stops at the first success. Each failure before it becomes
// a warning; ok stays false only when no source worked.
SourceOutcome copyStorageCandidate(const Context& ctx, const StorageSyncCandidate& c,
                                   const std::filesystem::path& archive_dir, const StoragePullProgressFunc& progress) {
  SourceOutcome out;
  for (const auto& s : c.sources) {
    // The storage is the archive folder itself, so the files are in place. This counts as copied,
    // without any progress event, because the caller imports only when something was copied.
    if (samePath(s.path, archive_dir.string())) {
      out.ok = true;
      return out;
    }
    // The manifest path is preferred as the handle of the set; the first archive path stands in
    // for it when there is none.
    std::string from = s.manifest_path;
    if (from.empty() && !s.archive_paths.empty()) from = s.archive_paths.front();
    if (from.empty()) {
      out.warnings.push_back(c.name + ": у источника " + s.label + " нет пути к файлам");
      continue;
    }
    std::string error;
    auto one = copyStorageSource(ctx, c, s, from, archive_dir, progress, error);
    out.warnings.insert(out.warnings.end(), one.warnings.begin(), one.warnings.end());
    if (one.ok) {
      out.ok = true;
      return out;
    }
    out.warnings.push_back(c.name + " (" + s.label + "): " + error);
  }
  return out;
}

}  // namespace

Json ToJson(const StorageSyncSource& s) { return FieldsJson(s, Front::kCli); }

Json ToJson(const StorageSyncCandidate& c) { return FieldsJson(c, Front::kCli); }

Json ToJson(const StorageSyncReport& r) { return FieldsJson(r, Front::kCli); }

Json ToJson(const StoragePullReport& r) { return FieldsJson(r, Front::kCli); }

// Only source is left out when empty. The "import" event belongs to no single run and so carries
// an empty run_id and name.
Json ToJson(const StoragePullProgress& p) {
  Json j = Json::object();
  j["run_id"] = p.run_id;
  j["name"] = p.name;
  if (!p.source.empty()) j["source"] = p.source;
  j["phase"] = p.phase;
  j["bytes_done"] = p.bytes_done;
  j["bytes_total"] = p.bytes_total;
  return j;
}

// Returns the report together with a status. An unreachable or badly scanned storage costs only a
// warning, while cancellation or a failing catalogue query ends the comparison; candidates are
// then still empty, as they are moved in at the very end.
Reported<StorageSyncReport> compareStorageArchives(const Core& core, const Context& ctx,
                                                   const domain::Project& project) {
  StorageSyncReport report;
  auto storages = core.Store.Storages(ctx, project.id);
  if (!storages) return {std::move(report), std::unexpected(storages.error())};
  report.project = project;
  report.checked_at = Time::Now();
  std::vector<StorageSyncCandidate> found;
  // Run id to index in found. Indexes survive the growth of the vector where pointers would not,
  // but sorting would make them wrong, so it waits until the last set is placed.
  std::map<std::string, size_t> by_run;
  for (const auto& s : *storages) {
    if (auto err = ctx.Err()) return {std::move(report), std::unexpected(*err)};
    if (!s.enabled) continue;
    // A dead share must not hold the comparison: the first touch is bounded.
    auto st = statBounded(s.path, kResourceProbeBound);
    if (!st || !S_ISDIR(st->st_mode)) {
      report.warnings.push_back(s.label + ": папка недоступна");
      continue;
    }
    auto inv = fsops::ScanArchiveFolder(ctx, s.path, {.verify_hash = false, .recursive = true});
    if (!inv) {
      report.warnings.push_back(s.label + ": " + inv.error().Text());
      continue;
    }
    // A scan that could not list every folder may miss sets: no candidate from it.
    if (!inv->complete) {
      std::string why = inv->problems.empty() ? std::string("обход папки не завершён") : inv->problems.front();
      report.warnings.push_back(s.label + ": " + why);
      continue;
    }
    for (const auto& set : inv->ours) {
      if (!set.valid || TrimSpace(set.run_id).empty()) continue;
      // With neither a project id nor a workspace there is nothing to match the set to a project
      // by.
      if (set.project_id.empty() && TrimSpace(set.workspace).empty()) continue;
      const int cls = projectIdentityMatch(set, project);
      if (cls != kIdentityOwn && cls != kIdentitySeparator) continue;
      // Looked up by run id alone, so a run the catalogue holds under any project is no candidate.
      auto known = core.Store.ArchiveRunByID(ctx, set.run_id);
      if (!known) return {std::move(report), std::unexpected(known.error())};
      if (*known) continue;
      // The first copy of a run claims the next index and supplies the candidate's details; later
      // copies only add a source. A run in storages A and B gets index 0 from A, then B's emplace
      // returns that same 0 and appends to it.
      auto [it, fresh] = by_run.emplace(set.run_id, found.size());
      if (fresh) {
        StorageSyncCandidate c;
        c.run_id = set.run_id;
        c.name = set.name;
        c.folder = set.project_folder;
        c.created_at = set.created_at;
        c.size_bytes = set.size_bytes;
        c.files = set.files;
        c.parts = set.parts;
        found.push_back(std::move(c));
      }
      found[it->second].sources.push_back({s.id, s.label, s.path, set.archive_paths, set.manifest_path, set.note_path});
    }
  }
  sortStorageCandidates(found);
  report.candidates = std::move(found);
  return {std::move(report), Ok()};
}

Result<StorageSyncReport> Distribution::CompareStorageArchives(const Context& ctx, std::string_view ref) const {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  auto [report, st] = compareStorageArchives(core, ctx, found.project);
  if (!st) return std::unexpected(st.error());
  return std::move(report);
}

Result<StoragePullReport> Distribution::PullStorageArchives(const Context& ctx, std::string_view ref,
                                                            const std::vector<std::string>& run_ids) const {
  return PullStorageArchivesWithProgress(ctx, ref, run_ids, nullptr);
}

Result<StoragePullReport> Distribution::PullStorageArchivesWithProgress(const Context& ctx, std::string_view ref,
                                                                        const std::vector<std::string>& run_ids,
                                                                        const StoragePullProgressFunc& progress) const {
  return pullStorageArchives(core, ctx, ref, run_ids, progress, nullptr);
}

// Compares afresh, copies the chosen candidates one by one, then imports once for all of them.
// Empty run_ids means every candidate; memo may be null, as the public methods pass it.
Result<StoragePullReport> pullStorageArchives(const Core& core, const Context& ctx, std::string_view ref,
                                              const std::vector<std::string>& run_ids,
                                              const StoragePullProgressFunc& progress, fsops::DigestMemo* memo) {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  auto [cmp, cst] = compareStorageArchives(core, ctx, found.project);
  if (!cst) return std::unexpected(cst.error());
  StoragePullReport report;
  report.project = found.project;
  Z_ASSIGN_OR_RETURN(auto dir, archiveFolder(core, ctx, found.path, found.project));
  Z_RETURN_IF_ERROR(platform::MkdirAll(dir, 0755));
  for (const auto& c : cmp.candidates) {
    // Ids that are not among the candidates are passed over silently and do not count as
    // requested.
    if (!run_ids.empty() && std::find(run_ids.begin(), run_ids.end(), c.run_id) == run_ids.end()) continue;
    ++report.requested;
    if (c.sources.empty()) {
      ++report.failed;
      report.warnings.push_back(c.name + ": нет доступного источника");
      continue;
    }
    auto out = copyStorageCandidate(ctx, c, dir, progress);
    report.warnings.insert(report.warnings.end(), out.warnings.begin(), out.warnings.end());
    if (out.ok) {
      ++report.copied;
    } else {
      ++report.failed;
    }
  }
  if (report.copied > 0) {
    if (progress) progress({"", "", "", "import", 0, 0});
    auto [imp, ist] = importArchives(core, ctx, found.project.id, true, true, memo);
    if (ist) {
      report.imported = imp.imported;
      report.existing = imp.existing;
      report.warnings.insert(report.warnings.end(), imp.warnings.begin(), imp.warnings.end());
    } else {
      // A failed import does not fail the pull: with 3 runs requested and copied, the report says
      // copied 3 and failed 1. So copied and failed can add up to more than requested.
      ++report.failed;
      report.warnings.push_back("импорт истории: " + ist.error().Text());
    }
  }
  return report;
}

}  // namespace zandoric::app
