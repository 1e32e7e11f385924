/*
 * Restores one archive, or a set of zip parts, into a target folder by the names, sizes and
 * digests in its JSON sidecar. Restore picks restoreSingle or restoreParts by the ending of the
 * path. Both check the document, build a RestorePlan, prepare a RestoreTarget, run the plan into
 * its staging folder and call Commit last, so a failed check leaves the staged files uncommitted.
 * Planning errors are mostly gathered in RestoreFailures and handed to executePlan together with
 * the plan.
 */
#include "fsops/restore.h"

#include <algorithm>
#include <limits>

#include "base/json.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "fsops/internal/archive_common.h"
#include "fsops/internal/name_safety.h"
#include "fsops/internal/names.h"
#include "fsops/internal/restore_helpers.h"
#include "fsops/internal/restore_plan.h"
#include "fsops/internal/restore_run.h"
#include "fsops/internal/restore_target.h"
#include "fsops/internal/set_member.h"
#include "fsops/manifest.h"
#include "fsops/record_fields.h"
#include "platform/fs.h"
#include "platform/regular_file.h"

namespace zandoric::fsops {

// Placed among the causes next to the status error, so a caller can recognise an unavailable part
// without reading the text.
const Error kErrMissingPart("restore: missing part");

Json RestoreResultToJson(const RestoreResult& r) { return FieldsJson(r, Front::kCli); }

// A Stat that fails for any reason reads as "no file", and Restore then goes on to the next
// sidecar name or reports that none was found.
bool fileExists(const std::filesystem::path& path) {
  auto st = platform::Stat(path);
  if (st && st->type == platform::EntryType::kSymlink) {
    // A link is "something that is not a folder" here; reading it is refused later with
    // a clear error.
    return true;
  }
  return st && st->type != platform::EntryType::kDir;
}

// Takes copies because it sorts them. Order does not matter but repeats do: {a, a, b} and {a, b,
// b} differ although they hold the same names.
bool sameNames(std::vector<std::string> a, std::vector<std::string> b) {
  if (a.size() != b.size()) return false;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

namespace {

namespace fs = std::filesystem;

Error parseError(const fs::path& path, const Error& cause) {
  return WrapText(fmt::format("restore: разбор {}: {}", path.filename().string(), cause.Text()), cause);
}

// The front ends' common tail: the plan runs into a staging folder beside the target,
// which is moved into place only when everything succeeded.
Status runPlan(const Context& ctx, RestorePlan& plan, RestoreTarget& target, RestoreFailures& fails,
               const RestoreOptions& opts, int64_t totalFiles) {
  // fails may already hold errors from planning. Neither caller looks at it after this call, so
  // executePlan has to report those as well.
  return executePlan(ctx, plan, target.stagingFd(), target.staging(), fails, opts, totalFiles);
}

Result<RestoreResult> restoreSingle(const Context& ctx, const fs::path& manifestPath, const fs::path& target,
                                    const RestoreOptions& opts) {
  Z_ASSIGN_OR_RETURN(std::string text, readSetDocument(manifestPath));
  auto m = ParseManifest(text);
  if (!m) return std::unexpected(parseError(manifestPath, m.error()));
  if (m->schema != kManifestSchema) {
    return std::unexpected(Errorf("restore: неизвестная схема {}", Quote(m->schema)));
  }
  // A name that cleaning would change is refused, not corrected, because it is joined to the
  // manifest's folder below and must name exactly the file that was listed.
  auto clean = safeArchiveName(m->archive);
  if (m->archive.empty() || !clean || *clean != m->archive) {
    return std::unexpected(Errorf("restore: некорректное имя архива {}", Quote(m->archive)));
  }
  RestorePlan plan;
  plan.archives.push_back(std::make_unique<RestoreArchive>());
  RestoreArchive& a = *plan.archives.back();
  a.path = manifestPath.parent_path() / m->archive;
  a.name = m->archive;
  a.listed_size = m->size_bytes;
  a.sha256 = m->sha256;
  Z_ASSIGN_OR_RETURN(struct stat st, statSetMember(a.path));
  a.size = st.st_size;
  // A listed size of 0 counts as not recorded and skips this test; otherwise 480 bytes on disk
  // against 500 listed ends the restore here, before the costlier digest.
  if (m->size_bytes != 0 && a.size != m->size_bytes) {
    return std::unexpected(Errorf("restore: размер {}, в манифесте {}", a.size, m->size_bytes));
  }
  if (m->sha256.empty()) return std::unexpected(Error("restore: в манифесте нет SHA-256"));

  RestoreFailures fails;
  // Kept for later and not returned, so the target is still prepared. If that fails, the error of
  // the digest or of the target is returned in place of this one.
  if (auto p = planArchive(plan, 0, nullptr); !p) fails.Add({0, kStepNames, 0}, p.error());
  buildStage("restore-archive-planned");
  auto dest = RestoreTarget::Prepare(target);
  if (!dest) {
    // The digest is checked before the target is: a damaged archive reports the digest's
    // error, whatever the target.
    auto d = archiveDigest(ctx, a);
    if (!d) return std::unexpected(d.error());
    Z_RETURN_IF_ERROR(checkDigest(a, *d));
    return std::unexpected(dest.error());
  }
  Z_RETURN_IF_ERROR(runPlan(ctx, plan, *dest, fails, opts, static_cast<int64_t>(plan.entries.size())));
  int64_t files = static_cast<int64_t>(plan.entries.size());
  // Compared while the files are still in staging, so a wrong count returns before Commit.
  if (files != m->files) {
    return std::unexpected(Errorf("restore: файлов {}, в манифесте {}", files, m->files));
  }
  Z_RETURN_IF_ERROR(dest->Commit());
  RestoreResult r;
  r.target = dest->target().string();
  r.source = manifestPath.string();
  r.files = files;
  // The size of the archive file itself, not of the files taken out of it.
  r.size_bytes = a.size;
  r.parts = 1;
  r.total_parts = 1;
  return r;
}

// Returns the parts sorted by index, having made sure that the indexes run 1, 2, 3 without a gap
// and that each name is a plain zip name.
Result<std::vector<PartInfo>> checkedParts(const PartSet& set) {
  if (set.schema != kPartSetSchema) {
    return std::unexpected(Errorf("restore: неизвестная схема {}", Quote(set.schema)));
  }
  if (set.parts.empty()) return std::unexpected(Error("restore: список частей пуст"));
  std::vector<PartInfo> parts = set.parts;
  std::stable_sort(parts.begin(), parts.end(), [](const PartInfo& a, const PartInfo& b) { return a.index < b.index; });
  for (size_t k = 0; k < parts.size(); ++k) {
    // One comparison finds both gaps and repeats: indexes {1, 3} fail at k = 1 and report part 2,
    // and {1, 2, 2} fail at k = 2 and report part 3.
    if (parts[k].index != static_cast<int64_t>(k + 1)) {
      return std::unexpected(Errorf("restore: пропущена часть {}", k + 1));
    }
    const std::string& n = parts[k].name;
    auto clean = safeArchiveName(n);
    if (n.empty() || !clean || *clean != n || !ToLower(n).ends_with(".zip")) {
      return std::unexpected(Errorf("restore: некорректное имя части {}", Quote(shownName(n))));
    }
  }
  return parts;
}

Result<RestoreResult> restoreParts(const Context& ctx, const fs::path& listPath, const fs::path& target,
                                   const RestoreOptions& opts) {
  Z_ASSIGN_OR_RETURN(std::string text, readSetDocument(listPath));
  auto set = ParsePartSet(text);
  if (!set) return std::unexpected(parseError(listPath, set.error()));
  Z_ASSIGN_OR_RETURN(std::vector<PartInfo> parts, checkedParts(*set));

  RestorePlan plan;
  plan.total_parts = static_cast<int>(parts.size());
  RestoreFailures fails;
  std::vector<int> missing;
  std::vector<std::string> warnings;
  int64_t expectedTotal = 0;
  // Counts the files of every listed part, including parts that later turn out to be missing, so a
  // partial restore may extract fewer than this total.
  for (const auto& p : parts) expectedTotal += static_cast<int64_t>(p.files.size());
  fs::path folder = listPath.parent_path();
  // Every part is examined before the target is touched: only a regular file is a part.
  for (size_t k = 0; k < parts.size(); ++k) {
    const PartInfo& p = parts[k];
    auto a = std::make_unique<RestoreArchive>();
    a->path = folder / p.name;
    a->name = p.name;
    a->index = static_cast<int>(p.index);
    // The position in the sorted list, counted from 0, while index counts from 1. Failures are
    // filed under it.
    a->order = static_cast<int>(k);
    a->listed_size = p.size_bytes;
    a->sha256 = p.sha256;
    a->single = false;
    a->listed_files = p.files;
    auto st = statSetMember(a->path);
    if (!st) {
      // Only a part that does not exist may be skipped, and only with allow_partial. A part that
      // is there but cannot be used stops the restore even then.
      if (IsError(st.error(), platform::kErrNotExist) && opts.allow_partial) {
        missing.push_back(a->index);
        warnings.push_back(fmt::format("часть {} отсутствует: {}", a->index, p.name));
        continue;
      }
      fails.Add({a->order, kStepStatus, 0},
                Error(fmt::format("{}: часть {} недоступна: {}", kErrMissingPart.Text(), a->index, st.error().Text()),
                      {kErrMissingPart, st.error()}));
      break;
    }
    a->size = st->st_size;
    // Skipped parts get no entry here, so a place in plan.archives is not the part's order: with
    // part 2 of 3 missing, part 3 stands at place 1 but keeps order 2.
    plan.archives.push_back(std::move(a));
  }
  if (fails.Failed()) {
    // A bad target is reported ahead of the missing part. Nothing will be extracted, so the target
    // is only checked and not prepared.
    Z_RETURN_IF_ERROR(RestoreTarget::Check(target));
    return std::unexpected(*fails.First());
  }
  // Reached only with allow_partial when every listed part was missing, as the list itself cannot
  // be empty after checkedParts.
  if (plan.archives.empty()) {
    Z_RETURN_IF_ERROR(RestoreTarget::Check(target));
    return std::unexpected(Error("restore: нет ни одной доступной части"));
  }
  Z_ASSIGN_OR_RETURN(RestoreTarget dest, RestoreTarget::Prepare(target));

  for (size_t ai = 0; ai < plan.archives.size(); ++ai) {
    RestoreArchive& a = *plan.archives[ai];
    // Unlike in restoreSingle, a listed size of 0 gets no exemption: the sizes have to agree.
    if (a.size != a.listed_size) {
      fails.Add({a.order, kStepSize, 0}, Errorf("restore: {} размер {}, в списке {}", a.name, a.size, a.listed_size));
      break;
    }
    std::vector<std::string> names;
    // The first failure ends the planning, but the parts planned so far stay in the plan and
    // runPlan is still called with the failure on record.
    if (auto st = planArchive(plan, ai, &names); !st) {
      fails.Add({a.order, kStepNames, 0}, st.error());
      break;
    }
    // Compares the names found in the archive with those in the list, so a valid zip holding other
    // files does not pass as this part.
    if (!sameNames(names, a.listed_files)) {
      fails.Add({a.order, kStepNames, 1}, Errorf("restore: состав {} не совпадает со списком", a.name));
      break;
    }
  }
  Z_RETURN_IF_ERROR(runPlan(ctx, plan, dest, fails, opts, expectedTotal));
  int64_t files = static_cast<int64_t>(plan.entries.size());
  int64_t size = 0;
  for (const auto& a : plan.archives) size += a->size;
  // The set's count is compared only when no part is missing; a partial restore states both
  // numbers in a warning instead.
  if (missing.empty()) {
    if (files != set->files) {
      return std::unexpected(Errorf("restore: файлов {}, в комплекте {}", files, set->files));
    }
  } else {
    std::string list;
    // Joins the indexes with spaces, so missing parts 2 and 5 appear as [2 5].
    for (size_t i = 0; i < missing.size(); ++i) list += (i ? " " : "") + std::to_string(missing[i]);
    warnings.push_back(
        fmt::format("комплект неполный: нет частей [{}]; извлечено {} из {} файлов", list, files, set->files));
  }
  Z_RETURN_IF_ERROR(dest.Commit());
  RestoreResult r;
  r.target = dest.target().string();
  r.source = listPath.string();
  r.files = files;
  r.size_bytes = size;
  // parts counts the archives used and total_parts those listed: one missing out of three gives 2
  // and 3.
  r.parts = static_cast<int>(plan.archives.size());
  r.total_parts = static_cast<int>(parts.size());
  r.missing_parts = std::move(missing);
  r.warnings = std::move(warnings);
  return r;
}

}  // namespace

// Endings are compared in lower case, but the path itself is passed on as given.
Result<RestoreResult> Restore(const Context& ctx, const std::filesystem::path& path,
                              const std::filesystem::path& target, const RestoreOptions& opts) {
  std::string lower = ToLower(path.string());
  if (lower.ends_with(".parts.json")) return restoreParts(ctx, path, target, opts);
  if (lower.ends_with(".manifest.json")) return restoreSingle(ctx, path, target, opts);
  if (lower.ends_with(".zip")) {
    // The part list is looked for before the manifest, and when found it is restored as a whole,
    // so naming a single zip of a set brings back the full set and not that part alone.
    fs::path list = partSetPathFor(path.string());
    if (fileExists(list)) return restoreParts(ctx, list, target, opts);
    fs::path manifest = manifestPathFor(path.string());
    if (fileExists(manifest)) return restoreSingle(ctx, manifest, target, opts);
    return std::unexpected(Errorf("restore: sidecar-манифест не найден: {}", path.string()));
  }
  return std::unexpected(Errorf("restore: неизвестный тип: {}", path.string()));
}

}  // namespace zandoric::fsops
