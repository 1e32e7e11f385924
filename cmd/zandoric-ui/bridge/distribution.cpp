#include "cmd/zandoric-ui/bridge/distribution.h"

#include <optional>

#include "cmd/zandoric-ui/bridge/archives.h"
#include "cmd/zandoric-ui/bridge/render.h"

namespace zandoric::ui::bridge {

Json StorageView(const domain::Storage& s, std::string_view kind, std::string_view filesystem) {
  Json j = Json::object();
  j["id"] = s.id;
  j["label"] = s.label;
  j["path"] = s.path;
  j["kind"] = std::string(kind);
  j["filesystem"] = std::string(filesystem);
  j["enabled"] = s.enabled;
  j["copy_enabled"] = s.copy_enabled;
  j["copy_locked"] = s.copy_locked;
  j["last_checked_at"] = EmptyWhenZero(s.last_checked_at, CarriedTime);
  j["last_error"] = s.last_error;
  j["last_our_archives"] = s.last_our_archives;
  j["last_mismatched"] = s.last_mismatched;
  return j;
}

Json storageView(const app::App& a, const domain::Storage& s) { return StorageView(s, s.kind, a.Core().FilesystemOf(s.path)); }

Json StorageCheckView(const app::StorageCheck& c) {
  Json j = Json::object();
  j["label"] = c.storage.label;
  j["path"] = c.storage.path;
  j["exists"] = c.exists;
  j["filesystem"] = c.filesystem;
  j["matched"] = c.matched;
  j["mismatched"] = c.mismatched;
  j["unknown"] = c.unknown;
  j["foreign_files"] = c.foreign_files;
  j["warnings"] = NullWhenEmpty(c.warnings, Identity);
  j["error"] = c.error;
  return j;
}

Json StorageChecksView(const app::StorageCheckReport& r) {
  Json j = Json::object();
  j["storages"] = NullWhenEmpty(r.storages, StorageCheckView);
  j["warnings"] = NullWhenEmpty(r.warnings, Identity);
  return j;
}

Json StorageSyncView(const app::StorageSyncReport& r) {
  Json j = Json::object();
  j["candidates"] = NullWhenEmpty(r.candidates, [](const app::StorageSyncCandidate& c) {
    Json v = Json::object();
    v["run_id"] = c.run_id;
    v["name"] = c.name;
    v["folder"] = c.folder;
    v["created_at"] = RawTime(c.created_at);
    v["size_bytes"] = c.size_bytes;
    v["files"] = c.files;
    v["parts"] = c.parts;
    v["sources"] = NullWhenEmpty(c.sources, [](const app::StorageSyncSource& s) {
      Json o = Json::object();
      o["storage_id"] = s.storage_id;
      o["label"] = s.label;
      o["path"] = s.path;
      o["archive_paths"] = NullWhenEmpty(s.archive_paths, Identity);
      o["manifest_path"] = s.manifest_path;
      PutUnlessEmpty(o, "note_path", s.note_path);
      return o;
    });
    return v;
  });
  j["warnings"] = NullWhenEmpty(r.warnings, Identity);
  return j;
}

Json PendingReceiveView(const domain::PendingReceive& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["run_id"] = p.run_id;
  j["name"] = p.name;
  j["folder"] = p.folder;
  j["sources"] = p.sources;
  j["status"] = p.status;
  j["attempts"] = p.attempts;
  j["error"] = p.error;
  j["created_at"] = RawTime(p.created_at);
  return j;
}

Json StorageReceiveView(const app::StorageReceiveReport& r) {
  Json j = Json::object();
  j["processed"] = r.processed;
  j["succeeded"] = r.succeeded;
  j["failed"] = r.failed;
  j["warnings"] = NullWhenEmpty(r.warnings, Identity);
  return j;
}

Json StoragePullView(const app::StoragePullReport& r) {
  Json j = Json::object();
  j["requested"] = r.requested;
  j["copied"] = r.copied;
  j["imported"] = r.imported;
  j["existing"] = r.existing;
  j["failed"] = r.failed;
  j["warnings"] = NullWhenEmpty(r.warnings, Identity);
  return j;
}

Json SyncCopyView(const app::SyncCopyItem& i) {
  Json j = Json::object();
  j["copy_id"] = i.copy_id;
  j["storage_id"] = i.storage_id;
  j["folder"] = i.folder;
  j["dest"] = i.dest;
  j["status"] = i.status;
  PutUnlessEmpty(j, "already_present", i.already_present);
  j["error"] = i.error;
  j["files"] = i.files;
  j["size_bytes"] = i.size_bytes;
  j["warnings"] = NullWhenEmpty(i.warnings, Identity);
  return j;
}

Json SyncCopiesView(const app::SyncCopiesReport& r) {
  Json j = Json::object();
  j["project"] = r.project.title;
  j["items"] = NullWhenEmpty(r.items, SyncCopyView);
  j["synced"] = r.synced;
  j["failed"] = r.failed;
  return j;
}

Json SyncAllView(const app::SyncAllReport& r) {
  Json j = Json::object();
  const app::HubPullReport* pull = r.pulled ? &*r.pulled : nullptr;
  const app::HubCleanupSummary* clean = pull && pull->cleanup ? &*pull->cleanup : nullptr;
  j["pulled"] = pull ? pull->pulled : 0;
  j["pulled_existing"] = pull ? pull->existing : 0;
  j["pulled_failed"] = pull ? pull->failed : 0;
  j["pulled_cleaned"] = clean ? clean->removed : 0;
  j["pulled_clean_failed"] = clean ? clean->failed : 0;
  j["pulled_freed_bytes"] = clean ? clean->freed_bytes : 0;
  j["backfill_queued"] = r.backfill.queued;
  j["backfill_existing"] = r.backfill.existing;
  j["backfill_skipped"] = r.backfill.skipped;
  j["copies_synced"] = r.copies.synced;
  j["copies_failed"] = r.copies.failed;
  j["copies"] = NullWhenEmpty(r.copies.items, SyncCopyView);
  j["storages"] = r.storages ? static_cast<int64_t>(r.storages->storages.size()) : 0;
  j["storage_items"] = r.storages ? NullWhenEmpty(r.storages->storages, StorageCheckView) : Json();
  j["published"] = r.published.has_value();
  j["warnings"] = NullWhenEmpty(r.warnings, Identity);
  return j;
}

Json ArchiveCopyView(domain::ArchiveCopy c) {
  Json j = ObjectFor(10);
  PutNew(j, "id", std::move(c.id));
  PutNew(j, "storage_id", std::move(c.storage_id));
  PutNew(j, "dest", std::move(c.dest));
  PutNew(j, "status", std::move(c.status));
  PutNew(j, "files", c.files);
  PutNew(j, "size_bytes", c.size_bytes);
  PutNew(j, "error", std::move(c.error));
  PutNew(j, "attempts", c.attempts);
  PutNew(j, "created_at", CarriedTime(c.created_at));
  PutNew(j, "updated_at", CarriedTime(c.updated_at));
  return j;
}

Json PendingCopyView(store::PendingCopySummary p) {
  Json j = ObjectFor(9);
  PutNew(j, "copy_id", std::move(p.copy_id));
  PutNew(j, "run_id", std::move(p.run_id));
  PutNew(j, "storage_id", std::move(p.storage_id));
  PutNew(j, "folder", std::move(p.folder_name));
  PutNew(j, "dest", std::move(p.dest));
  PutNew(j, "status", std::move(p.status));
  PutNew(j, "error", std::move(p.error));
  PutNew(j, "attempts", p.attempts);
  PutNew(j, "created_at", CarriedTime(p.created_at));
  return j;
}

Json DeliveryView(app::DeliveryReport r, const std::string& checked_at, const std::vector<bool>& file_exists) {
  // Room for all four keys keeps the long lists from being copied whole.
  Json j = ObjectFor(4);
  Json archives = Json::array();
  archives.get_ref<Json::array_t&>().reserve(r.archives.size());
  for (size_t i = 0; i < r.archives.size(); ++i) {
    auto& d = r.archives[i];
    Json v = ObjectFor(17);
    const int64_t pending = d.run.pending_copies;
    std::string created_at = CarriedTime(d.run.created_at);
    PutArchiveRun(v, std::move(d.run), std::move(created_at), i < file_exists.size() && file_exists[i], checked_at);
    // The copy records take the place of the count, after the pending count.
    PutNew(v, "pending_copies", pending);
    PutNew(v, "copies", RowList(std::move(d.copies), ArchiveCopyView));
    if (d.hub) {
      PutNew(v, "hub", Json{{"target_machine", d.hub->target_machine},
                            {"storage_id", d.hub->storage_id},
                            {"created_at", CarriedTime(d.hub->created_at)}});
    }
    archives.push_back(std::move(v));
  }
  PutNew(j, "archives", std::move(archives));
  PutNew(j, "storages", RowList(r.storages, [](const domain::Storage& s) { return StorageView(s, "", ""); }));
  PutNew(j, "pending", RowList(std::move(r.pending), PendingCopyView));
  PutNew(j, "hub_path", std::move(r.project.hub_path));
  return j;
}

Json HubRetentionView(const domain::HubRetention& r) {
  Json j = Json::object();
  j["enabled"] = r.enabled;
  j["keep"] = r.keep;
  j["days"] = r.days;
  return j;
}

Json hubMachineView(const app::HubMachineState& s) {
  Json j = Json::object();
  j["machine"] = s.machine;
  j["project_id"] = s.project_id;
  j["checked_at"] = CarriedTime(s.checked_at);
  j["storages"] = NullWhenEmpty(s.storages, [](const app::HubStorageSnapshot& st) {
    Json v = Json::object();
    v["id"] = st.id;
    v["label"] = st.label;
    v["path"] = st.path;
    v["enabled"] = st.enabled;
    v["reachable"] = st.reachable;
    v["snapshot"] = st.snapshot;
    v["checked_at"] = EmptyWhenZero(st.checked_at, CarriedTime);
    v["error"] = st.error;
    v["archives"] = static_cast<int64_t>(st.archives.size());
    return v;
  });
  return j;
}

Json HubReadView(const app::HubReadReport& r) {
  Json j = Json::object();
  j["machines"] = NullWhenEmpty(r.machines, hubMachineView);
  j["warnings"] = NullWhenEmpty(r.warnings, Identity);
  return j;
}

Json HubStageView(const app::HubStageReport& r) {
  Json j = Json::object();
  j["target_machine"] = r.delivery.target_machine;
  j["storage_label"] = r.delivery.storage_label;
  j["inbox_dir"] = r.inbox_dir;
  j["existing"] = r.existing;
  return j;
}

Json HubPullView(const app::HubPullReport& r, const std::map<std::string, store::ArchiveInfo>& names) {
  Json j = Json::object();
  j["pulled"] = r.pulled;
  j["existing"] = r.existing;
  j["failed"] = r.failed;
  j["items"] = NullWhenEmpty(r.items, [&](const app::HubPullItem& i) {
    Json v = Json::object();
    v["run_id"] = i.run_id;
    auto it = i.run_id.empty() ? names.end() : names.find(i.run_id);
    v["archive"] = it == names.end() ? std::string() : it->second.name;
    v["folder"] = i.folder;
    v["dest"] = i.dest;
    v["status"] = i.status;
    v["error"] = i.error;
    v["files"] = i.files;
    v["size_bytes"] = i.size_bytes;
    return v;
  });
  if (r.cleanup) {
    j["cleanup"] = Json{{"removed", r.cleanup->removed}, {"failed", r.cleanup->failed},
                        {"freed_bytes", r.cleanup->freed_bytes}};
  }
  return j;
}

// The core's report without its project, with the page's times and a null for no warnings.
Json hubCleanupView(const app::HubCleanupReport& r) {
  Json j = app::ToJson(r);
  j.erase("project");
  j["items"] = NullWhenEmpty(r.items, [](const app::HubCleanupItem& i) {
    Json v = app::ToJson(i);
    v["done_at"] = CarriedTime(i.done_at);
    return v;
  });
  j["warnings"] = NullWhenEmpty(r.warnings, Identity);
  return j;
}

Json PresenceReportView(const app::ArchivePresenceReport& r) {
  Json j = Json::object();
  j["checked_at"] = CarriedTime(r.checked_at);
  j["storages"] = NullWhenEmpty(r.storages, [](const app::PresenceStorage& s) {
    Json v = Json::object();
    v["id"] = s.id;
    v["label"] = s.label;
    v["path"] = s.path;
    v["machine"] = s.machine;
    v["remote"] = s.remote;
    v["reachable"] = s.reachable;
    v["snapshot"] = s.snapshot;
    v["checked_at"] = EmptyWhenZero(s.checked_at, CarriedTime);
    v["error"] = s.error;
    return v;
  });
  j["runs"] = NullWhenEmpty(r.runs, [](const app::PresenceRun& run) {
    Json v = Json::object();
    v["run_id"] = run.run_id;
    v["archive"] = run.archive;
    v["folder"] = run.folder;
    v["created_at"] = CarriedTime(run.created_at);
    v["files"] = run.files;
    v["parts"] = run.parts;
    v["size_bytes"] = run.size_bytes;
    v["newest"] = run.newest;
    v["locations"] = NullWhenEmpty(run.locations, [](const app::PresenceLocation& l) {
      return Json{{"storage_id", l.storage_id}, {"label", l.label}, {"machine", l.machine}, {"state", l.state},
                  {"rel_path", l.rel_path}};
    });
    return v;
  });
  j["warnings"] = NullWhenEmpty(r.warnings, Identity);
  return j;
}

Result<Json> Delivery(const Context& ctx, const app::App& a, std::string_view project) {
  // The looks start as soon as the runs are read, so that they run while the core gathers
  // the rest and the view is built; their answers are filled in after.
  std::optional<ArchiveLooks> looks;
  Z_ASSIGN_OR_RETURN(auto report,
                     a.Distribution().Delivery(ctx, project, [&](const std::vector<store::ArchiveRunSummary>& runs) {
                       std::vector<std::string> paths;
                       paths.reserve(runs.size());
                       for (const auto& r : runs) paths.push_back(r.archive_path);
                       looks.emplace(ctx, paths);
                     }));
  const std::string checked = UTCTime(a.Core().Now());
  Json view = DeliveryView(std::move(report), checked, {});
  if (!looks) return view;
  const std::vector<bool> found = looks->Finish();
  Json& rows = view.get_ref<Json::object_t&>().front().second;  // "archives"
  for (size_t i = 0; i < found.size() && i < rows.size(); ++i) rows[i]["file_exists"] = bool(found[i]);
  return view;
}

}  // namespace zandoric::ui::bridge
