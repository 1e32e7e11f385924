/*
 * Takes the junk that delete masks and rules match in a project folder out of the way of an
 * archive run, and later settles what happens to it. prepareTrash merges masks and rules, plans
 * the matches and moves them into a quarantine directory; the quarantine it returns then goes to
 * restoreTrash, deleteQuarantine or recycleQuarantine. A TrashReport is filled along the way and
 * holds the outcome even when a step fails. The last two also write the status to the store, under
 * a context that ignores cancellation. The exclusion helpers list what was deleted or ignored,
 * with a reason for each path.
 */
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "app/archive.h"
#include "app/archive_fields.h"
#include "app/internal/archive.h"
#include "app/internal/normalize.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "fsops/quarantine.h"
#include "fsops/scan_excluded.h"
#include "fsops/trash_plan.h"

namespace zandoric::app {

// Absent values show in two ways: a zero deleted count and empty status, path, items or error drop
// their key, while policy and recycle stay as null. A reader can therefore rely on those two keys
// being present.
Json ToJson(const TrashReport& r) {
  Json j = Json::object();
  j["requested"] = r.requested;
  j["matched"] = r.matched;
  if (r.deleted != 0) j["deleted"] = r.deleted;
  j["bytes"] = r.bytes;
  if (!r.status.empty()) j["status"] = r.status;
  if (!r.quarantine_path.empty()) j["quarantine_path"] = r.quarantine_path;
  j["policy"] = r.policy ? fsops::RecyclePolicyToJson(*r.policy) : Json(nullptr);
  j["recycle"] = r.recycle ? fsops::RecycleInfoToJson(*r.recycle) : Json(nullptr);
  if (!r.items.empty()) {
    Json items = Json::array();
    for (const auto& it : r.items) items.push_back(fsops::TrashItemToJson(it));
    j["items"] = std::move(items);
  }
  if (!r.error.empty()) j["error"] = r.error;
  return j;
}

// Both sides are compared trimmed and in lower case, so " *.TMP" in the delete list clashes with
// "*.tmp" in the ignore list. Only equal masks clash: "*.tmp" and "a*.tmp" pass although they can
// match the same file.
Status validatePolicyOverlap(const std::vector<std::string>& trash, const std::vector<std::string>& ignore) {
  std::unordered_set<std::string> ignored;
  for (const std::string& m : ignore) {
    std::string k = ToLower(TrimSpace(m));
    // Blank ignore masks are dropped, so a blank delete mask cannot clash with one.
    if (!k.empty()) ignored.insert(std::move(k));
  }
  for (const std::string& m : trash) {
    if (ignored.contains(ToLower(TrimSpace(m)))) {
      return std::unexpected(Errorf("шаблон {} не может быть одновременно в удалении и игноре", Quote(m)));
    }
  }
  return Ok();
}

// The caller chooses the status for success; a failure is reported as kTrashRestored with the
// error text. quarantine_path is set on success alone.
Result<fsops::Quarantine> quarantineTrash(std::string_view status, const fsops::TrashPlan& plan, TrashReport& report) {
  auto q = fsops::ApplyQuarantine(plan);
  if (!q) {
    report.status = kTrashRestored;
    report.error = q.error().Text();
    return std::unexpected(q.error());
  }
  report.status = status;
  report.quarantine_path = q->run_dir.string();
  return q;
}

// A failure comes back together with whatever the report held by then, so the caller can still
// show the counts. An Ok status does not mean that something moved: no masks, no matches and an
// unsupported recycle bin also end in Ok, with no quarantine set here.
Reported<PreparedTrash> prepareTrash(const Core& core, const Context& ctx, const std::filesystem::path& folder,
                                     std::string_view run_id, const ArchiveOptions& opts, const fsops::RuleSet& rules,
                                     const BeforeQuarantineFunc& before) {
  PreparedTrash out;
  // Moves out away, so its result must be returned at once and neither out nor rep used
  // afterwards.
  auto fail = [&](Error e) { return std::pair{std::move(out), Status(std::unexpected(std::move(e)))}; };
  auto masks = trashPatterns(core, ctx, opts.TrashPatterns, opts.TrashTemplate, opts.TrashExclude);
  if (!masks) return fail(masks.error());
  const auto& [patterns, exclude] = *masks;
  // Runs on the expanded masks, so a mask that came from the template is checked against the
  // ignore list too.
  if (auto st = validatePolicyOverlap(patterns, opts.IgnorePatterns); !st) return fail(st.error());
  // Only the ignore masks are merged into the rules here; the delete masks go to the planner as a
  // separate argument.
  auto extended = rules.WithLegacy({}, opts.IgnorePatterns);
  if (!extended) return fail(extended.error());
  if (patterns.empty() && !extended->HasDelete()) return {std::move(out), Ok()};

  TrashReport& rep = out.report;
  rep.requested = true;
  auto plan = fsops::PlanTrashWithRules(folder, run_id, patterns, exclude, *extended);
  if (!plan) return fail(plan.error());
  // Filled before any file moves, so a later refusal or a failed move still reports what was
  // matched.
  rep.matched = static_cast<int64_t>(plan->items.size());
  rep.bytes = plan->total_bytes;
  rep.items = plan->items;
  if (plan->items.empty()) {
    rep.status = kTrashNone;
    return {std::move(out), Ok()};
  }
  rep.policy = core.RecyclePolicyFor(folder);
  const bool usable = rep.policy->supported;

  // The choice made here decides whether files move at all. Permanent deletion and keeping do not
  // need a working recycle bin; without either option an unsupported bin skips the collection and
  // leaves the files in place.
  std::string_view status;
  if (opts.TrashDelete) {
    if (opts.TrashKeep) return fail(Error("trash: нельзя одновременно удалять и оставлять мусор"));
    if (!opts.TrashDeleteConfirmed) return fail(Error("trash: безвозвратное удаление требует подтверждения"));
    status = kTrashPending;
  } else if (opts.TrashKeep) {
    status = kTrashKept;
  } else if (usable) {
    status = kTrashPending;
  } else {
    rep.status = kTrashSkipped;
    rep.error = "сбор мусора пропущен: " + rep.policy->reason;
    return {std::move(out), Ok()};
  }

  // The caller records the run before anything moves, so that a process killed from here on
  // still leaves a row that names the quarantine.
  if (before) {
    if (auto st = before(status, plan->run_dir.string()); !st) return fail(st.error());
    // Set before the move, so that a failed quarantine still tells the caller that the run is
    // already recorded.
    out.recorded = true;
  }
  auto q = quarantineTrash(status, *plan, rep);
  if (!q) return fail(q.error());
  out.quarantine = std::move(*q);
  // Not a failure: the files are kept in quarantine as asked, and the error field only carries the
  // reason why the bin is unavailable.
  if (opts.TrashKeep && !opts.TrashDelete && !usable) rep.error = "корзина недоступна: " + rep.policy->reason;
  return {std::move(out), Ok()};
}

// Without a quarantine there is nothing to put back and the report stays untouched. When Restore
// fails, quarantine_path is kept so that the report still names the directory.
Status restoreTrash(const std::optional<fsops::Quarantine>& q, TrashReport& report) {
  if (!q) return Ok();
  if (auto st = q->Restore(); !st) {
    report.status = kTrashRestoreFailed;
    report.error = st.error().Text();
    return std::unexpected(Wrap("вернуть карантин: ", st.error()));
  }
  report.status = kTrashRestored;
  report.quarantine_path.clear();
  report.error.clear();
  return Ok();
}

// Returns nothing; callers read the outcome from report.status. The run changes in step with the
// store after a successful delete, so if the status write fails the run keeps its former values
// while the report shows the deleted count and the error.
void deleteQuarantine(const Core& core, const Context& ctx, const fsops::Quarantine& q, domain::ArchiveRun& run,
                      TrashReport& report) {
  // The files may already be gone when the caller cancels, so the status write must not be
  // cancelled with it.
  const Context record = WithoutCancel(ctx);
  if (auto st = q.Delete(); !st) {
    report.status = kTrashDeleteFailed;
    report.error = "удалить карантин: " + st.error().Text();
    run.trash_status = kTrashDeleteFailed;
    run.trash_path = q.run_dir.string();
    (void)core.Store.SetArchiveTrashStatus(record, run.id, run.trash_status, run.trash_path);
    return;
  }
  report.status = kTrashDeleted;
  report.deleted = report.matched;
  report.quarantine_path.clear();
  if (auto st = core.Store.SetArchiveTrashStatus(record, run.id, kTrashDeleted, ""); !st) {
    report.status = kTrashDeleteFailed;
    report.error = "удалено, но статус не обновлён: " + st.error().Text();
    return;
  }
  run.trash_status = kTrashDeleted;
  run.trash_path.clear();
}

// A failed recycle is not returned as an error: it is logged, put in the report and stored as
// kTrashRecycleFailed. The returned error means that the store write failed, joined with the
// recycle error if there was one.
Status recycleQuarantine(const Core& core, const Context& ctx, domain::ArchiveRun& run, TrashReport& report,
                         const fsops::Quarantine& q) {
  std::optional<Error> recycleErr;
  auto info = q.Recycle(ctx, core.Recycler());
  if (!info) {
    recycleErr = info.error();
    report.status = kTrashRecycleFailed;
    report.error = info.error().Text();
    core.Log().Warn("recycle failed", {Attr("project", run.project_id), Attr("folder", run.project_folder_id),
                                       Attr("error", info.error())});
  } else {
    report.status = kTrashRecycled;
    report.recycle = *info;
    report.error.clear();
  }
  auto st = core.Store.SetArchiveTrashStatus(WithoutCancel(ctx), run.id, report.status, report.quarantine_path);
  if (!st) return std::unexpected(*Join({st.error(), recycleErr}));
  // The run as the catalogue now holds it.
  run.trash_status = report.status;
  run.trash_path = report.quarantine_path;
  return Ok();
}

// Paths are given forward slashes whatever the platform, so "sub\a.tmp" is listed as "sub/a.tmp".
// The list is taken by value and returned with the new entries at its end.
std::vector<ArchiveExclusion> appendDeleteExclusions(std::vector<ArchiveExclusion> out, std::string_view folder,
                                                     const std::vector<fsops::TrashItem>& items) {
  for (const fsops::TrashItem& it : items) {
    std::string p = it.rel_path;
    std::replace(p.begin(), p.end(), '\\', '/');
    out.push_back({std::string(folder), std::move(p), it.dir, "delete"});
  }
  return out;
}

Json ToJson(const ArchiveExclusion& e) { return FieldsJson(e, Front::kCli); }

Result<std::vector<ArchiveExclusion>> scanIgnoreExclusions(const Context& ctx, const std::filesystem::path& source_dir,
                                                           std::string_view folder, const ArchiveOptions& opts,
                                                           const fsops::RuleSet& rules) {
  Z_ASSIGN_OR_RETURN(fsops::RuleSet extended, rules.WithLegacy({}, opts.IgnorePatterns));
  // Nothing can be left out without an ignore mask or rule: spare the walk of the folder.
  const auto& all = extended.Rules();
  if (std::none_of(all.begin(), all.end(), [](const fsops::Rule& r) { return r.action == fsops::kActionIgnore; })) {
    // The short way out still reports a cancelled context, as a caller would expect from the walk.
    Z_RETURN_IF_ERROR(ctx.Check());
    return std::vector<ArchiveExclusion>{};
  }
  Z_ASSIGN_OR_RETURN(auto found, fsops::ScanExcluded(ctx, source_dir, std::nullopt, opts.IgnorePatterns, extended));
  std::vector<ArchiveExclusion> out;
  out.reserve(found.size());
  for (auto& e : found) out.push_back({std::string(folder), std::move(e.path), e.dir, std::move(e.reason)});
  return out;
}

}  // namespace zandoric::app
