/*
 * Brings one project fully up to date and turns the options and the result into JSON and journal
 * counters. The steps fill in one shared report; a failing step adds a warning and lets the next
 * one run. The call ends early in two cases: the project cannot be resolved, or the copy send
 * fails while the context is done. These ends and the normal one pass through the same closure, so
 * a call that returns records one sync_all event.
 */
#include "app/distribution.h"

#include <chrono>

#include "app/distribution_fields.h"
#include "app/hub.h"
#include "app/internal/journal_hooks.h"
#include "app/internal/workspaces.h"
#include "base/json.h"

namespace zandoric::app {

Json ToJson(const SyncAllOptions& o) {
  Json j = Json::object();
  j["verify"] = o.verify;
  if (!o.run_ids.empty()) j["run_ids"] = o.run_ids;
  if (!o.storage_ids.empty()) j["storage_ids"] = o.storage_ids;
  return j;
}

Json ToJson(const SyncAllReport& r) { return FieldsJson(r, Front::kCli); }

std::map<std::string, int64_t> syncAllNumbers(const SyncAllReport& r) {
  std::map<std::string, int64_t> n;
  n["warnings"] = static_cast<int64_t>(r.warnings.size());
  // An absent pull leaves its three keys out, so zeros mean a pull that ran and moved nothing.
  if (r.pulled) {
    n["hub_pulled"] = r.pulled->pulled;
    n["hub_existing"] = r.pulled->existing;
    n["hub_failed"] = r.pulled->failed;
  }
  n["queued"] = r.backfill.queued;
  n["copies_synced"] = r.copies.synced;
  n["copies_failed"] = r.copies.failed;
  if (r.storages) n["storages_checked"] = static_cast<int64_t>(r.storages->storages.size());
  if (r.published) n["hub_published"] = 1;
  return n;
}

Reported<SyncAllReport> Distribution::SyncAll(const Context& ctx, std::string_view ref,
                                              const SyncAllOptions& opts) const {
  const auto started = std::chrono::steady_clock::now();
  SyncAllReport rep;
  // Captures rep by reference, so the event and the returned copy hold what the steps had filled
  // in when it is called.
  auto finish = [&](Status st) -> std::pair<SyncAllReport, Status> {
    journal::Event ev;
    ev.action = "sync_all";
    // The title is still empty when the lookup failed; the caller's own reference is journalled
    // then.
    ev.project = rep.project.title.empty() ? std::string(ref) : rep.project.title;
    ev.project_id = rep.project.id;
    ev.result = st ? "ok" : "error";
    if (!st) ev.error = st.error().Text();
    ev.duration_ms = journalDuration(started);
    ev.numbers = syncAllNumbers(rep);
    core.Record(std::move(ev));
    return {rep, std::move(st)};
  };

  auto found = resolveExisting(core, ctx, ref);
  if (!found) return finish(std::unexpected(found.error()));
  rep.project = found->project;
  // Not trimmed: a hub path of blanks is still a path the user set.
  const bool hub = !rep.project.hub_path.empty();

  if (hub) {
    auto pulled = Hub(core).PullHub(ctx, ref);
    if (pulled) {
      rep.pulled = std::move(*pulled);
    } else {
      rep.warnings.push_back("hub pull: " + pulled.error().Text());
    }
  }

  {
    EnqueueCopiesOptions eo;
    eo.RunIDs = opts.run_ids;
    eo.StorageIDs = opts.storage_ids;
    auto [backfill, st] = EnqueueCopiesForRuns(ctx, ref, eo);
    // Taken over even when st is an error, which keeps the counts and warnings gathered before it.
    rep.backfill = backfill;
    for (const auto& w : backfill.warnings) rep.warnings.push_back(w);
    if (!st) rep.warnings.push_back("очередь копий: " + st.error().Text());
  }

  {
    SyncCopiesOptions so;
    so.RunIDs = opts.run_ids;
    so.StorageIDs = opts.storage_ids;
    so.OnProgress = opts.OnProgress;
    auto [copies, st] = SyncPendingCopiesWith(ctx, ref, so);
    if (st) {
      rep.copies = std::move(copies);
    } else if (ctx.Done()) {
      // Cancellation skips the storage check and the publication; rep.copies keeps its initial
      // value.
      return finish(std::move(st));
    } else {
      rep.warnings.push_back("копии: " + st.error().Text());
    }
  }

  {
    StorageCheckOptions co;
    co.verify = opts.verify;
    auto [check, st] = CheckStorages(ctx, ref, co);
    if (st) {
      rep.storages = std::move(check);
    } else {
      rep.warnings.push_back("хранилища: " + st.error().Text());
    }
  }

  if (hub) {
    auto published = Hub(core).PublishHub(ctx, ref);
    if (published) {
      rep.published = std::move(*published);
    } else {
      rep.warnings.push_back("hub publish: " + published.error().Text());
    }
  }
  // Warnings do not make the status an error: callers must read rep.warnings to learn of failed
  // steps.
  return finish(Ok());
}

}  // namespace zandoric::app
