// The rows of the storage, receive, copy, delivery, hub and synchronisation methods.

#include "cmd/zandoric-ui/bridge/archives.h"
#include "cmd/zandoric-ui/bridge/distribution.h"
#include "cmd/zandoric-ui/bridge/progress.h"
#include "cmd/zandoric-ui/bridge/render.h"
#include "cmd/zandoric-ui/bridge/rows.h"

namespace zandoric::ui {

// Reads the flags object of SetStorageFlags. Further keys in the object do not make the read fail:
// the tests send an "extra" key beside these two and still see the flags stored.
template <>
struct RecordReader<app::StorageFlags> {
  static Result<app::StorageFlags> Read(const nlohmann::json& o) {
    app::StorageFlags f;
    // A wrong value ends the read here, so half-filled flags are never handed back.
    Z_RETURN_IF_ERROR(ReadKeys(o, Key{"enabled", f.enabled}, Key{"copy_enabled", f.copy_enabled}));
    return f;
  }
};
template <>
struct RecordReader<app::StorageCheckOptions> {
  static Result<app::StorageCheckOptions> Read(const nlohmann::json& o) {
    app::StorageCheckOptions opts;
    Z_RETURN_IF_ERROR(ReadKeys(o, Key{"verify", opts.verify}));
    return opts;
  }
};
// Reads only what the caller may choose. The progress callback in the same options has no key
// here; syncAll sets it on its own copy.
template <>
struct RecordReader<app::SyncAllOptions> {
  static Result<app::SyncAllOptions> Read(const nlohmann::json& req) {
    app::SyncAllOptions o;
    Z_RETURN_IF_ERROR(
        ReadKeys(req, Key{"verify", o.verify}, Key{"run_ids", o.run_ids}, Key{"storage_ids", o.storage_ids}));
    return o;
  }
};
template <>
struct RecordReader<domain::HubRetention> {
  static Result<domain::HubRetention> Read(const nlohmann::json& o) {
    domain::HubRetention r;
    Z_RETURN_IF_ERROR(ReadKeys(o, Key{"enabled", r.enabled}, Key{"keep", r.keep}, Key{"days", r.days}));
    return r;
  }
};
// Only verify and limit are taken from the object, both through one ReadKeys call, so an error in
// either fails the whole read.
template <>
struct RecordReader<app::ArchivePresenceOptions> {
  static Result<app::ArchivePresenceOptions> Read(const nlohmann::json& o) {
    app::ArchivePresenceOptions opts;
    Z_RETURN_IF_ERROR(ReadKeys(o, Key{"verify", opts.verify}, Key{"limit", opts.limit}));
    return opts;
  }
};

}  // namespace zandoric::ui

namespace zandoric::ui::bridge {

namespace {

// Lists the project's storages as panel rows. The app goes into the lambda because storageView
// asks each storage's volume for its file-system name as the row is built. A project without
// storages gives an empty array, not null.
Result<Json> storages(Call& c, const std::string& p) {
  Z_ASSIGN_OR_RETURN(auto list, core(c).Distribution().ListStorages(c.ctx, p));
  const app::App& a = core(c);
  return RowList(list, [&](const domain::Storage& s) { return storageView(a, s); });
}

// Works through the storage receives for both ProcessStorageReceives rows; progress decides
// whether events are emitted. Without it OnProgress stays unset and no emitter is built.
Result<Json> receives(Call& c, const std::string& p, bool progress) {
  app::ProcessStorageReceivesOptions o;
  // Declared outside the if so that the emitter lives through the whole run below and can still be
  // flushed after it.
  std::optional<ProgressEmitter> events;
  if (progress) {
    events.emplace(c.ui, "receive-progress");
    o.OnProgress = EmitStorageReceiveProgress(*events);
  }
  // The service gives back a report and a status together, so the two are taken apart here and the
  // status is tested only after the flush.
  auto [r, st] = core(c).Distribution().ProcessStorageReceivesWith(c.ctx, p, o);
  // Flushing before the status check sends on held-back progress for a failed run too; after the
  // check, an error would return past it.
  if (events) events->Flush();
  Z_RETURN_IF_ERROR(st);
  return StorageReceiveView(r);
}

// Runs the full synchronisation with "copy-progress" events. The request is const, so it is copied
// to attach the callback; verify, run_ids and storage_ids pass through as given.
Result<Json> syncAll(Call& c, const std::string& p, const app::SyncAllOptions& req) {
  app::SyncAllOptions o = req;
  ProgressEmitter events(c.ui, "copy-progress");
  o.OnProgress = EmitCopyProgress(events);
  auto [r, st] = core(c).Distribution().SyncAll(c.ctx, p, o);
  // As in receives, the flush precedes the status check, so both outcomes flush. On an error the
  // report is dropped and only the error is returned.
  events.Flush();
  Z_RETURN_IF_ERROR(st);
  return SyncAllView(r);
}

// Sends the queued copies of the project, only of run_ids when there are any.
Result<Json> sendCopies(Call& c, const std::string& p, const std::vector<std::string>& run_ids) {
  // The same event name as in syncAll, so a listener follows both kinds of sending in one way.
  ProgressEmitter events(c.ui, "copy-progress");
  app::SyncCopiesOptions o;
  o.RunIDs = run_ids;
  o.OnProgress = EmitCopyProgress(events);
  auto [r, st] = core(c).Distribution().SyncPendingCopiesWith(c.ctx, p, o);
  events.Flush();
  Z_RETURN_IF_ERROR(st);
  return SyncCopiesView(r);
}

// Queues copies for the chosen runs, then sends just those runs. ids must not be empty: sendCopies
// reads an empty list as the whole project's queue, so the SendSelectedCopies row carries the
// selectedRuns precheck.
Result<Json> sendSelectedCopies(Call& c, const std::string& p, const std::vector<std::string>& ids) {
  app::EnqueueCopiesOptions o;
  o.RunIDs = ids;
  // Only the status matters; the number sent comes from sendCopies. A run whose copy already waits
  // in the queue is still sent once: the tests start with one pending copy and get synced 1. If
  // queueing fails, nothing is sent.
  auto [queued, st] = core(c).Distribution().EnqueueCopiesForRuns(c.ctx, p, o);
  (void)queued;
  Z_RETURN_IF_ERROR(st);
  return sendCopies(c, p, ids);
}

// The refusal comes before the frame, so an empty choice takes no mark.
const auto selectedRuns = [](const std::string&, const std::vector<std::string>& ids) -> Status {
  // Takes the same arguments as sendSelectedCopies after the Call, the project being of no
  // interest here. One id is enough to pass; whether the run exists is left to the service.
  if (ids.empty()) return std::unexpected(Error("не выбраны архивы для отправки"));
  return Ok();
};

// Pulls the archives staged in the hub, then looks up their file names in one query for the view.
// The pull comes first because its items supply the run ids.
Result<Json> pullHub(Call& c, const std::string& p) {
  Z_ASSIGN_OR_RETURN(auto r, core(c).Hub().PullHub(c.ctx, p));
  std::vector<std::string> ids;
  // Items without a run id have nothing to be looked up by and are left out of the query, but they
  // stay in the report.
  for (const auto& i : r.items)
    if (!i.run_id.empty()) ids.push_back(i.run_id);
  std::map<std::string, store::ArchiveInfo> names;
  // With nothing to look up the query is skipped and names stays empty.
  if (!ids.empty()) {
    auto found = c.core->Store().ArchiveInfoByIDs(c.ctx, ids);
    if (found) {
      names = std::move(*found);
    } else {
      // The pull is already done, so a failed look-up is only logged. Returning the error would
      // present a finished pull as failed; instead the archive names come out blank.
      core(c).Core().Log().Warn("hub pull archive names", {Attr("error", found.error())});
    }
  }
  return HubPullView(r, names);
}

}  // namespace

// Appends the storage and receive rows. Each ties a method name to its marks, its class and a
// bound function. Where Bind gets a second argument, that turns the service's result into the
// reply value; functions already returning Result<Json> need none.
void addStorageRows(std::vector<BoundMethod>& m) {
  const auto C = kCatalogueClass, L = kLongClass;
  // The only row in this function with a mark; the others pass 0.
  m.push_back(row("Storages", kMarkTimed, C,
                  Bind([](Call& c, const std::string& p) -> Result<Json> { return storages(c, p); })));
  m.push_back(row(
      "AddStorage", 0, C,
      Bind([](Call& c, const std::string& p, const std::string& label, const std::string& path) -> Result<Json> {
        // Both options are true, so a new storage is in use and accepts copies from the start. A
        // refused path, such as a relative one, returns here as the error and no view is built.
        Z_ASSIGN_OR_RETURN(
            auto s, core(c).Distribution().AddStorageWith(c.ctx, p, label, path, app::AddStorageOptions{true, true}));
        return storageView(core(c), s);
      })));
  m.push_back(row("SetStorageFlags", 0, C,
                  Bind([](Call& c, const std::string& p, const std::string& id, const app::StorageFlags& f) {
                    return core(c).Distribution().SetStorageFlags(c.ctx, p, id, f);
                  })));
  // The service's number is passed on by integer as a plain JSON number.
  m.push_back(row("RemoveStorage", 0, C,
                  Bind([](Call& c, const std::string& p,
                          const std::string& id) { return core(c).Distribution().RemoveStorage(c.ctx, p, id); },
                       integer)));
  m.push_back(
      row("CompareStorageArchives", 0, L,
          Bind([](Call& c, const std::string& p) { return core(c).Distribution().CompareStorageArchives(c.ctx, p); },
               StorageSyncView)));
  // The reply is the count alone, widened to int64_t, not a list of what was queued.
  m.push_back(row("EnqueueStorageArchives", 0, L,
                  Bind([](Call& c, const std::string& p, const std::vector<std::string>& ids) -> Result<Json> {
                    Z_ASSIGN_OR_RETURN(int64_t n, core(c).Distribution().EnqueueStorageArchives(c.ctx, p, ids));
                    return Json(n);
                  })));
  m.push_back(row("PendingReceives", 0, L,
                  Bind([](Call& c, const std::string& p) { return core(c).Distribution().PendingReceives(c.ctx, p); },
                       [](const auto& rows) { return RowList(rows, PendingReceiveView); })));
  // This row and the next share receives and differ only in the flag, so a change there affects
  // both.
  m.push_back(row("ProcessStorageReceives", 0, L,
                  Bind([](Call& c, const std::string& p) -> Result<Json> { return receives(c, p, false); })));
  m.push_back(row("ProcessStorageReceivesWithProgress", 0, L,
                  Bind([](Call& c, const std::string& p) -> Result<Json> { return receives(c, p, true); })));
  m.push_back(
      row("RetryStorageReceives", 0, L,
          Bind([](Call& c, const std::string& p) { return core(c).Distribution().RetryStorageReceives(c.ctx, p); },
               integer)));
  m.push_back(
      row("CancelStorageReceives", 0, L,
          Bind([](Call& c, const std::string& p) { return core(c).Distribution().CancelStorageReceives(c.ctx, p); },
               integer)));
  m.push_back(row(
      "ClearFinishedStorageReceives", 0, L,
      Bind([](Call& c, const std::string& p) { return core(c).Distribution().ClearFinishedStorageReceives(c.ctx, p); },
           integer)));
  m.push_back(row("PullStorageArchives", 0, L,
                  Bind([](Call& c, const std::string& p, const std::vector<std::string>& ids) -> Result<Json> {
                    // The null callback means this pull emits no progress events, unlike the
                    // receives with progress.
                    Z_ASSIGN_OR_RETURN(auto r,
                                       core(c).Distribution().PullStorageArchivesWithProgress(c.ctx, p, ids, nullptr));
                    return StoragePullView(r);
                  })));
  m.push_back(
      row("CheckStorages", 0, L,
          Bind([](Call& c, const std::string& p,
                  const app::StorageCheckOptions& o) { return core(c).Distribution().CheckStorages(c.ctx, p, o); },
               StorageChecksView)));
}

// Appends the copy, delivery, hub and presence rows, in the same form as addStorageRows.
void addDeliveryRows(std::vector<BoundMethod>& m) {
  const auto C = kCatalogueClass, L = kLongClass;
  // The rows that send copies are marked busy and awake together; the hub rows that are marked
  // take busy alone. The tests check that both marks are held at every copy-progress event.
  const unsigned kSend = kMarkBusy | kMarkAwake;
  // syncAll already has the arguments and result Bind expects, so no lambda is needed.
  m.push_back(row("SyncAll", kSend, L, Bind(syncAll)));
  // Replies with the path from the returned project, not the argument: a path given with spaces
  // around it comes back trimmed.
  m.push_back(row(
      "SetHub", 0, C,
      Bind([](Call& c, const std::string& p, const std::string& dir) { return core(c).Hub().SetHub(c.ctx, p, dir); },
           [](const domain::Project& p) { return Json(p.hub_path); })));
  // The view is built from the returned project too, so the caller sees the retention as the
  // service holds it.
  m.push_back(row("SetHubRetention", 0, C,
                  Bind([](Call& c, const std::string& p,
                          const domain::HubRetention& r) { return core(c).Hub().SetHubRetention(c.ctx, p, r); },
                       [](const domain::Project& stored) { return HubRetentionView(stored.hub_retention); })));
  // Inspection and cleanup share one view, so both replies have the same keys, the removal
  // counters included.
  m.push_back(
      row("InspectHubInbox", 0, L,
          Bind([](Call& c, const std::string& p) { return core(c).Hub().InspectHubInbox(c.ctx, p); }, hubCleanupView)));
  m.push_back(
      row("CleanupHubInbox", 0, L,
          Bind([](Call& c, const std::string& p) { return core(c).Hub().CleanupHubInbox(c.ctx, p); }, hubCleanupView)));
  m.push_back(
      row("PublishHub", kMarkBusy, L,
          Bind([](Call& c, const std::string& p) { return core(c).Hub().PublishHub(c.ctx, p); }, hubMachineView)));
  m.push_back(row("ReadHub", kMarkBusy, L,
                  Bind([](Call& c, const std::string& p) { return core(c).Hub().ReadHub(c.ctx, p); }, HubReadView)));
  // The last argument may be the storage's label: the tests pass "USB" and get it back as
  // storage_label.
  m.push_back(row("StageHub", kMarkBusy, L,
                  Bind([](Call& c, const std::string& p, const std::string& run, const std::string& target,
                          const std::string& storage) -> Result<Json> {
                    Z_ASSIGN_OR_RETURN(auto r, core(c).Hub().StageHub(c.ctx, p, run, target, storage));
                    return HubStageView(r);
                  })));
  m.push_back(
      row("PullHub", kMarkBusy, L, Bind([](Call& c, const std::string& p) -> Result<Json> { return pullHub(c, p); })));
  m.push_back(
      row("ArchivePresence", 0, L,
          Bind([](Call& c, const std::string& p,
                  const app::ArchivePresenceOptions& o) { return core(c).Distribution().ArchivePresence(c.ctx, p, o); },
               PresenceReportView)));
  // Takes a run id where most rows here take a project; RetryCopy below takes a copy id.
  m.push_back(row("Copies", 0, C,
                  Bind([](Call& c, const std::string& run) { return core(c).Distribution().ListCopies(c.ctx, run); },
                       [](const auto& rows) { return RowList(rows, ArchiveCopyView); })));
  m.push_back(row("RetryCopy", 0, L,
                  Bind([](Call& c, const std::string& id) { return core(c).Distribution().RetryCopy(c.ctx, id); },
                       CopyReportView)));
  m.push_back(row("PendingCopies", 0, C,
                  Bind([](Call& c, const std::string& p) { return core(c).Distribution().ListPendingCopies(c.ctx, p); },
                       [](const auto& rows) { return RowList(rows, PendingCopyView); })));
  // Returns a Reply holding ready text instead of a Json document, since the overview can be long.
  m.push_back(row("Delivery", kMarkTimed, C,
                  Bind([](Call& c, const std::string& p) -> Result<Reply> { return Delivery(c.ctx, core(c), p); })));
  // The empty list selects every queued copy of the project.
  m.push_back(row("SyncPendingCopies", kSend, L,
                  Bind([](Call& c, const std::string& p) -> Result<Json> { return sendCopies(c, p, {}); })));
  // Built as a local because the precheck must be set before the row is moved into m; send is not
  // to be used after the move.
  BoundMethod send = row("SendSelectedCopies", kSend, L, Bind(sendSelectedCopies));
  send.precheck = BindCheck(selectedRuns);
  m.push_back(std::move(send));
  // Only the number of cancelled copies is replied, 0 when none were waiting.
  m.push_back(
      row("CancelPendingCopies", 0, C,
          Bind([](Call& c, const std::string& p) { return core(c).Distribution().CancelPendingCopies(c.ctx, p); },
               [](const app::CancelCopiesReport& r) { return Json(r.canceled); })));
}

}  // namespace zandoric::ui::bridge
