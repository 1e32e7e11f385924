/*
 * Renders storages, deliveries and hub reports as JSON for the page. Most views pass a record to
 * its field writers and return a tree, whereas DeliveryView writes its text directly. Delivery is
 * the one function here that gathers data: it takes the report from the core, checks the archive
 * files alongside, and passes both to DeliveryView.
 */
#include "cmd/zandoric-ui/bridge/distribution.h"

#include <optional>

#include "app/distribution_fields.h"
#include "app/hub_fields.h"
#include "base/json_out.h"
#include "cmd/zandoric-ui/bridge/archives.h"
#include "cmd/zandoric-ui/bridge/render.h"
#include "domain/record_fields.h"
#include "store/summary_fields.h"

namespace zandoric::ui::bridge {

// The kind and the file system are given apart from the record, so a caller can supply values that
// were not stored with it.
Json StorageView(const domain::Storage& s, std::string_view kind, std::string_view filesystem) {
  TreeOut o{ObjectFor(12)};
  domain::Fields(o, s, Front::kPage, kind, filesystem);
  return std::move(o.j);
}

// Uses the stored kind but asks the core for the file system of the path on each call.
Json storageView(const app::App& a, const domain::Storage& s) {
  return StorageView(s, s.kind, a.Core().FilesystemOf(s.path));
}

Json StorageCheckView(const app::StorageCheck& c) { return app::FieldsJson(c, Front::kPage); }

Json StorageChecksView(const app::StorageCheckReport& r) { return app::FieldsJson(r, Front::kPage); }

Json StorageSyncView(const app::StorageSyncReport& r) { return app::FieldsJson(r, Front::kPage); }

Json PendingReceiveView(const domain::PendingReceive& p) { return FieldsJson(p, Front::kPage); }

Json StorageReceiveView(const app::StorageReceiveReport& r) { return app::FieldsJson(r, Front::kPage); }

Json StoragePullView(const app::StoragePullReport& r) { return app::FieldsJson(r, Front::kPage); }

Json SyncCopyView(const app::SyncCopyItem& i) { return app::FieldsJson(i, Front::kPage); }

Json SyncCopiesView(const app::SyncCopiesReport& r) { return app::FieldsJson(r, Front::kPage); }

Json SyncAllView(const app::SyncAllReport& r) { return app::FieldsJson(r, Front::kPage); }

Json ArchiveCopyView(const domain::ArchiveCopy& c) {
  TreeOut o{ObjectFor(10)};
  domain::Fields(o, c, Front::kPage);
  return std::move(o.j);
}

Json PendingCopyView(const store::PendingCopySummary& p) {
  TreeOut o{ObjectFor(9)};
  store::Fields(o, p, Front::kPage);
  return std::move(o.j);
}

// file_exists runs parallel to r.archives by index. A shorter or empty vector is allowed: the runs
// beyond its end are written as having no file.
Reply DeliveryView(const app::DeliveryReport& r, const std::string& checked_at, const std::vector<bool>& file_exists) {
  // About a row's length with a few copies, and room for the rest.
  JsonWriter w(r.archives.size() * 1024 + r.storages.size() * 384 + r.pending.size() * 384 + 256);
  TextOut o{w};
  w.BeginObject();
  w.Key("archives").BeginArray();
  for (size_t i = 0; i < r.archives.size(); ++i) {
    const auto& d = r.archives[i];
    w.BeginObject();
    // Writes into the object already opened, so the copies and the hub part below become keys of
    // the same row.
    WriteArchiveRun(w, d.run, CarriedTime(d.run.created_at), i < file_exists.size() && file_exists[i], checked_at);
    // The copy records take the place of the count, after the pending count.
    o.put("pending_copies", d.run.pending_copies);
    o.rows("copies", d.copies, FieldsFor(Front::kPage));
    // Without a hub record the key is left out, not written as null.
    if (d.hub) o.object("hub", [&](TextOut& h) { domain::Fields(h, *d.hub, Front::kPage); });
    w.EndObject();
  }
  w.EndArray();
  o.rows("storages", r.storages, FieldsFor(Front::kPage));
  o.rows("pending", r.pending, FieldsFor(Front::kPage));
  o.put("hub_path", r.project.hub_path);
  w.EndObject();
  return Reply::Text(w.Take());
}

Json HubRetentionView(const domain::HubRetention& r) { return FieldsJson(r, Front::kPage); }

Json hubMachineView(const app::HubMachineState& s) { return app::FieldsJson(s, Front::kPage); }

Json HubReadView(const app::HubReadReport& r) { return app::FieldsJson(r, Front::kPage); }

Json HubStageView(const app::HubStageReport& r) { return app::FieldsJson(r, Front::kPage); }

Json HubPullView(const app::HubPullReport& r, const std::map<std::string, store::ArchiveInfo>& names) {
  TreeOut o{Json::object()};
  app::Fields(o, r, Front::kPage, [&](TreeOut& v, const app::HubPullItem& i) {
    // An empty run id skips the lookup, and an id missing from the map is treated alike: both give
    // an empty name.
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
  // The callback receives the runs while the core is still working. Paths are collected in run
  // order, and DeliveryView matches the results by position, so the report has to list its
  // archives in that same order.
  Z_ASSIGN_OR_RETURN(auto report,
                     a.Distribution().Delivery(ctx, project, [&](const std::vector<store::ArchiveRunSummary>& runs) {
                       std::vector<std::string> paths;
                       paths.reserve(runs.size());
                       for (const auto& r : runs) paths.push_back(r.archive_path);
                       looks.emplace(ctx, paths);
                     }));
  // Taken before waiting for the looks, so the time shown does not include that wait.
  const std::string checked = UTCTime(a.Core().Now());
  // If the callback never ran there are no looks, and the empty vector makes any archive in the
  // report show as not found.
  const std::vector<bool> found = looks ? looks->Finish() : std::vector<bool>();
  return DeliveryView(report, checked, found);
}

}  // namespace zandoric::ui::bridge
