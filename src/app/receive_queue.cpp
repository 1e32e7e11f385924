// The receive queue: runs found on storages, queued in the catalogue and received one after
// another by the storage pull, with a lasting record of each outcome.

#include <set>

#include "app/distribution.h"
#include "app/distribution_fields.h"
#include "app/internal/distribution.h"
#include "app/internal/workspaces.h"
#include "base/json.h"
#include "base/unicode.h"

namespace zandoric::app {

namespace {

// (failure text, success).
std::pair<std::string, bool> receiveOutcome(const Result<StoragePullReport>& pull) {
  // A failed pull comes first, because its report can be read only when the result holds a value.
  if (!pull) return {pull.error().Text(), false};
  // No failures is not yet success: with failed 0 and existing 1 the outcome is {"", true}, but
  // with all four counts at 0 nothing was found on a storage, and the item must fail with a text
  // that says so.
  if (pull->failed == 0) {
    if (pull->copied > 0 || pull->imported > 0 || pull->existing > 0) return {"", true};
    return {"архив не найден ни в одном хранилище", false};
  }
  // One failed archive fails the item even when others were copied. The first warning becomes its
  // text, and the fixed text stands in when the pull left none.
  if (!pull->warnings.empty()) return {pull->warnings.front(), false};
  return {"не удалось забрать", false};
}

}  // namespace

Json ToJson(const ReceiveProgress& p) { return FieldsJson(p, Front::kCli); }

Json ToJson(const StorageReceiveReport& r) { return FieldsJson(r, Front::kCli); }

// Compares the storages anew rather than relying on the ids passed in, so an id that is not among
// the candidates is left out without an error. The count returned can therefore be smaller than
// run_ids.
Result<int64_t> Distribution::EnqueueStorageArchives(const Context& ctx, std::string_view ref,
                                                     const std::vector<std::string>& run_ids) const {
  Z_ASSIGN_OR_RETURN(auto cmp, CompareStorageArchives(ctx, ref));
  // Repeated ids collapse in the set, and an empty list selects every candidate.
  const std::set<std::string> wanted(run_ids.begin(), run_ids.end());
  // Taken once, so all items of one call carry the same creation time.
  const Time at = Time::Now();
  int64_t queued = 0;
  for (const auto& c : cmp.candidates) {
    if (!wanted.empty() && !wanted.contains(c.run_id)) continue;
    domain::PendingReceive item;
    item.id = core.NewID();
    item.project_id = cmp.project.id;
    item.run_id = c.run_id;
    item.name = c.name;
    item.folder = c.folder;
    for (const auto& s : c.sources) {
      // The separator goes in only once something is there: labels "A" and "B" give "A, B".
      if (!item.sources.empty()) item.sources += ", ";
      item.sources += s.label;
    }
    item.status = "pending";
    item.created_at = item.updated_at = at;
    // A store error ends the call without a count, and the items handed over before it are not
    // taken back here.
    if (auto st = core.Store.EnqueuePendingReceive(ctx, item); !st) return std::unexpected(st.error());
    ++queued;
  }
  return queued;
}

Result<std::vector<domain::PendingReceive>> Distribution::PendingReceives(const Context& ctx,
                                                                          std::string_view ref) const {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  return core.Store.PendingReceivesForProject(ctx, found.project.id);
}

Reported<StorageReceiveReport> Distribution::ProcessStorageReceives(const Context& ctx, std::string_view ref) const {
  return ProcessStorageReceivesWith(ctx, ref, {});
}

// The report travels beside the status, so an early return still hands over the counts and
// warnings gathered so far. A failed pull is recorded on its item and the loop goes on; an ended
// context or one of the checked store calls failing stops the whole processing.
Reported<StorageReceiveReport> Distribution::ProcessStorageReceivesWith(
    const Context& ctx, std::string_view ref, const ProcessStorageReceivesOptions& opts) const {
  StorageReceiveReport report;
  auto found = resolveExisting(core, ctx, ref);
  if (!found) return {std::move(report), std::unexpected(found.error())};
  // The queue is read once, so items added while the loop runs wait for the next call.
  auto queue = core.Store.PendingReceivesForProject(ctx, found->project.id);
  if (!queue) return {std::move(report), std::unexpected(queue.error())};
  std::vector<domain::PendingReceive> items;
  for (auto& i : *queue) {
    // An item still marked "running" was broken off in an earlier processing, and taking it again
    // keeps it from being stuck in that state.
    if (i.status == "pending" || i.status == "running") items.push_back(std::move(i));
  }
  const auto total = static_cast<int64_t>(items.size());
  report.project = found->project;
  // Every item's import hashes the whole archive folder: the files that stay as they were
  // are read once for the whole processing.
  fsops::DigestMemo own;
  // A caller's memo outlives this call and can spare reads across several; otherwise the local one
  // serves this processing alone.
  fsops::DigestMemo* memo = opts.Digests ? opts.Digests : &own;
  auto emit = [&](ReceiveProgress p) {
    if (opts.OnProgress) opts.OnProgress(p);
  };
  for (int64_t j = 0; j < total; ++j) {
    const auto& item = items[static_cast<size_t>(j)];
    // Checked before the item is marked, so that an ended context leaves the remaining items as
    // they were.
    if (auto err = ctx.Err()) return {std::move(report), std::unexpected(*err)};
    // The second value counts finished items and the third is the position from 1: the second of
    // five items starts as 5, 1, 2.
    const auto at = [&](std::string phase, int64_t done) {
      return ReceiveProgress{total, done, j + 1, item.name, item.folder, item.sources, std::move(phase), 0, 0, ""};
    };
    emit(at("start", j));

    ++report.processed;
    const int64_t attempts = item.attempts + 1;
    // The attempt is stored before the work, so one that is broken off still counts.
    if (auto st = core.Store.UpdatePendingReceive(ctx, item.id, "running", "", attempts, Time::Now()); !st) {
      return {std::move(report), st};
    }
    emit(at("verify", j));
    // A run the catalogue already has needs no pull, which spares the copying and the import.
    auto known = core.Store.ArchiveRunByID(ctx, item.run_id);
    if (!known) return {std::move(report), std::unexpected(known.error())};
    if (*known) {
      ++report.succeeded;
      emit(at("done", j));
      (void)core.Store.UpdatePendingReceive(ctx, item.id, "done", "", attempts, Time::Now());
      continue;
    }
    emit(at("lookup", j));
    // Stays empty without a listener, so the pull gets no callback at all.
    StoragePullProgressFunc relay;
    if (opts.OnProgress) {
      relay = [&](const StoragePullProgress& p) {
        ReceiveProgress r = at(p.phase, j);
        r.source = p.source;
        r.bytes_done = p.bytes_done;
        r.bytes_total = p.bytes_total;
        emit(r);
      };
    }
    // One run id per pull, so that the counts and warnings in its report belong to this item
    // alone.
    auto pull = pullStorageArchives(core, ctx, ref, {item.run_id}, relay, memo);
    auto [failure, ok] = receiveOutcome(pull);
    if (ok) {
      // The pull counts what it copied; the import may still have skipped the set. Only a
      // run now in this project's history is received.
      auto got = core.Store.ArchiveRunByID(ctx, item.run_id);
      if (!got) return {std::move(report), std::unexpected(got.error())};
      if (!*got || (*got)->project_id != found->project.id) {
        ok = false;
        // The report may be read here because ok was true, which receiveOutcome gives only for a
        // pull that holds a value.
        failure = pull->warnings.empty() ? std::string("не удалось забрать") : pull->warnings.front();
      }
    }
    // Tested a second time because the history check above can turn a success into a failure.
    if (ok) {
      ++report.succeeded;
      emit(at("done", j + 1));
      // The run is already in the history if this write fails. Should the item still read
      // "running", the next processing takes it again and finishes it at the lookup by run id,
      // without another pull.
      if (auto st = core.Store.UpdatePendingReceive(ctx, item.id, "done", "", attempts, Time::Now()); !st) {
        return {std::move(report), st};
      }
      continue;
    }
    ++report.failed;
    report.warnings.push_back(item.name + ": " + failure);
    ReceiveProgress f = at("failed", j);
    f.error = failure;
    emit(f);
    (void)core.Store.UpdatePendingReceive(ctx, item.id, "failed", failure, attempts, Time::Now());
  }
  // Sent for an empty queue too, then with a total of 0, so a listener gets an end event whenever
  // the loop runs through.
  emit(ReceiveProgress{total, total, 0, "", "", "", "done-all", 0, 0, ""});
  return {std::move(report), Ok()};
}

// As in the two methods below, a ref that does not resolve returns its error before the queue is
// touched.
Result<int64_t> Distribution::RetryStorageReceives(const Context& ctx, std::string_view ref) const {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  return core.Store.RetryFailedReceives(ctx, found.project.id);
}

Result<int64_t> Distribution::CancelStorageReceives(const Context& ctx, std::string_view ref) const {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  return core.Store.CancelPendingReceives(ctx, found.project.id);
}

Result<int64_t> Distribution::ClearFinishedStorageReceives(const Context& ctx, std::string_view ref) const {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  return core.Store.ClearFinishedReceives(ctx, found.project.id);
}

}  // namespace zandoric::app
