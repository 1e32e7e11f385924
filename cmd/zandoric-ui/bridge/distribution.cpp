#include "cmd/zandoric-ui/bridge/distribution.h"

#include <optional>

#include "app/distribution_fields.h"
#include "app/hub_fields.h"
#include "base/json_out.h"
#include "cmd/zandoric-ui/bridge/archives.h"
#include "cmd/zandoric-ui/bridge/render.h"

namespace zandoric::ui::bridge {

namespace {

// The keys of a storage row, of a copy record and of a queued copy, in the page's order. A
// copy or a queued copy is an rvalue for a document (its texts move in) and a const lvalue
// for text; a storage is always read in place.
template <typename Out>
void storageKeys(Out& o, const domain::Storage& s, std::string_view kind, std::string_view filesystem) {
  o.put("id", s.id);
  o.put("label", s.label);
  o.put("path", s.path);
  o.put("kind", std::string(kind));
  o.put("filesystem", std::string(filesystem));
  o.put("enabled", s.enabled);
  o.put("copy_enabled", s.copy_enabled);
  o.put("copy_locked", s.copy_locked);
  o.put("last_checked_at", EmptyWhenZero(s.last_checked_at, CarriedTime));
  o.put("last_error", s.last_error);
  o.put("last_our_archives", s.last_our_archives);
  o.put("last_mismatched", s.last_mismatched);
}

template <typename Out, typename C>
void copyKeys(Out& o, C&& c) {
  o.put("id", std::forward<C>(c).id);
  o.put("storage_id", std::forward<C>(c).storage_id);
  o.put("dest", std::forward<C>(c).dest);
  o.put("status", std::forward<C>(c).status);
  o.put("files", c.files);
  o.put("size_bytes", c.size_bytes);
  o.put("error", std::forward<C>(c).error);
  o.put("attempts", c.attempts);
  o.put("created_at", CarriedTime(c.created_at));
  o.put("updated_at", CarriedTime(c.updated_at));
}

template <typename Out, typename P>
void pendingKeys(Out& o, P&& p) {
  o.put("copy_id", std::forward<P>(p).copy_id);
  o.put("run_id", std::forward<P>(p).run_id);
  o.put("storage_id", std::forward<P>(p).storage_id);
  o.put("folder", std::forward<P>(p).folder_name);
  o.put("dest", std::forward<P>(p).dest);
  o.put("status", std::forward<P>(p).status);
  o.put("error", std::forward<P>(p).error);
  o.put("attempts", p.attempts);
  o.put("created_at", CarriedTime(p.created_at));
}

// A list of objects written as text, each by keys.
template <typename T, typename F>
void writeRows(JsonWriter& w, const char* key, const std::vector<T>& rows, F keys) {
  w.Key(key).BeginArray();
  for (const T& r : rows) {
    w.BeginObject();
    keys(r);
    w.EndObject();
  }
  w.EndArray();
}

}  // namespace

Json StorageView(const domain::Storage& s, std::string_view kind, std::string_view filesystem) {
  TreeOut o{ObjectFor(12)};
  storageKeys(o, s, kind, filesystem);
  return std::move(o.j);
}

Json storageView(const app::App& a, const domain::Storage& s) {
  return StorageView(s, s.kind, a.Core().FilesystemOf(s.path));
}

Json StorageCheckView(const app::StorageCheck& c) { return app::FieldsJson(c, Front::kPage); }

Json StorageChecksView(const app::StorageCheckReport& r) { return app::FieldsJson(r, Front::kPage); }

Json StorageSyncView(const app::StorageSyncReport& r) { return app::FieldsJson(r, Front::kPage); }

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

Json StorageReceiveView(const app::StorageReceiveReport& r) { return app::FieldsJson(r, Front::kPage); }

Json StoragePullView(const app::StoragePullReport& r) { return app::FieldsJson(r, Front::kPage); }

Json SyncCopyView(const app::SyncCopyItem& i) { return app::FieldsJson(i, Front::kPage); }

Json SyncCopiesView(const app::SyncCopiesReport& r) { return app::FieldsJson(r, Front::kPage); }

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
  TreeOut o{ObjectFor(10)};
  copyKeys(o, std::move(c));
  return std::move(o.j);
}

Json PendingCopyView(store::PendingCopySummary p) {
  TreeOut o{ObjectFor(9)};
  pendingKeys(o, std::move(p));
  return std::move(o.j);
}

Reply DeliveryView(const app::DeliveryReport& r, const std::string& checked_at, const std::vector<bool>& file_exists) {
  // About a row's length with a few copies, and room for the rest.
  JsonWriter w(r.archives.size() * 1024 + r.storages.size() * 384 + r.pending.size() * 384 + 256);
  TextOut o{w};
  w.BeginObject();
  w.Key("archives").BeginArray();
  for (size_t i = 0; i < r.archives.size(); ++i) {
    const auto& d = r.archives[i];
    w.BeginObject();
    WriteArchiveRun(w, d.run, CarriedTime(d.run.created_at), i < file_exists.size() && file_exists[i], checked_at);
    // The copy records take the place of the count, after the pending count.
    o.put("pending_copies", d.run.pending_copies);
    writeRows(w, "copies", d.copies, [&](const domain::ArchiveCopy& c) { copyKeys(o, c); });
    if (d.hub) {
      w.Key("hub").BeginObject();
      o.put("target_machine", d.hub->target_machine);
      o.put("storage_id", d.hub->storage_id);
      o.put("created_at", CarriedTime(d.hub->created_at));
      w.EndObject();
    }
    w.EndObject();
  }
  w.EndArray();
  writeRows(w, "storages", r.storages, [&](const domain::Storage& s) { storageKeys(o, s, "", ""); });
  writeRows(w, "pending", r.pending, [&](const store::PendingCopySummary& p) { pendingKeys(o, p); });
  o.put("hub_path", r.project.hub_path);
  w.EndObject();
  return Reply::Text(w.Take());
}

Json HubRetentionView(const domain::HubRetention& r) {
  Json j = Json::object();
  j["enabled"] = r.enabled;
  j["keep"] = r.keep;
  j["days"] = r.days;
  return j;
}

Json hubMachineView(const app::HubMachineState& s) { return app::FieldsJson(s, Front::kPage); }

Json HubReadView(const app::HubReadReport& r) { return app::FieldsJson(r, Front::kPage); }

Json HubStageView(const app::HubStageReport& r) { return app::FieldsJson(r, Front::kPage); }

Json HubPullView(const app::HubPullReport& r, const std::map<std::string, store::ArchiveInfo>& names) {
  TreeOut o{Json::object()};
  app::Fields(o, r, Front::kPage, [&](TreeOut& v, const app::HubPullItem& i) {
    auto it = i.run_id.empty() ? names.end() : names.find(i.run_id);
    app::Fields(v, i, Front::kPage, it == names.end() ? std::string_view() : std::string_view(it->second.name));
  });
  return std::move(o.j);
}

Json hubCleanupView(const app::HubCleanupReport& r) { return app::FieldsJson(r, Front::kPage); }

Json PresenceReportView(const app::ArchivePresenceReport& r) { return app::FieldsJson(r, Front::kPage); }

Result<Reply> Delivery(const Context& ctx, const app::App& a, std::string_view project) {
  // The looks start as soon as the runs are read, so that they run while the core gathers
  // the rest; the view is written once they are in.
  std::optional<ArchiveLooks> looks;
  Z_ASSIGN_OR_RETURN(auto report,
                     a.Distribution().Delivery(ctx, project, [&](const std::vector<store::ArchiveRunSummary>& runs) {
                       std::vector<std::string> paths;
                       paths.reserve(runs.size());
                       for (const auto& r : runs) paths.push_back(r.archive_path);
                       looks.emplace(ctx, paths);
                     }));
  const std::string checked = UTCTime(a.Core().Now());
  const std::vector<bool> found = looks ? looks->Finish() : std::vector<bool>();
  return DeliveryView(report, checked, found);
}

}  // namespace zandoric::ui::bridge
