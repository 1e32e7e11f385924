#pragma once

// The keys of the hub and archive presence records, for both front ends (app/fields.h). The
// command line's are the hub's own documents (a machine file is written from its ToJson):
// times with their fraction, the project as a document, empty lists and errors left out. The
// page has its project already, reads times in whole seconds and an empty list as null.

#include <string_view>

#include "app/distribution_records.h"
#include "app/fields.h"
#include "app/hub.h"
#include "app/presence.h"
#include "base/time.h"
#include "domain/records.h"

namespace zandoric::app {

// An archive a storage of a machine file holds.
template <typename Out>
void HubArchiveFields(Out& o, const domain::StorageArchive& a) {
  o.put("run_id", a.run_id);
  o.put("name", a.name);
  o.put("rel_path", a.rel_path);
  o.put("created_at", FormatRFC3339Nano(a.created_at));
  o.put("files", a.files);
  o.put("parts", a.parts);
  o.put("size_bytes", a.size_bytes);
  o.put("seen_at", FormatRFC3339Nano(a.seen_at));
}

// The page counts the storage's archives.
template <typename Out>
void Fields(Out& o, const HubStorageSnapshot& s, Front f) {
  const bool cli = f == Front::kCli;
  o.put("id", s.id);
  o.put("label", s.label);
  o.put("path", s.path);
  o.put("enabled", s.enabled);
  o.put("reachable", s.reachable);
  o.put("snapshot", s.snapshot);
  o.put("checked_at", TimeOrNeverFor(f, s.checked_at));
  o.put("error", s.error);
  if (cli) {
    o.rows(
        "archives", s.archives, [](auto& a, const domain::StorageArchive& x) { HubArchiveFields(a, x); }, Empty::kNull);
  } else {
    o.put("archives", static_cast<int64_t>(s.archives.size()));
  }
}

template <typename Out>
void Fields(Out& o, const HubMachineState& s, Front f) {
  const bool cli = f == Front::kCli;
  if (cli) o.put("schema", s.schema);
  o.put("machine", s.machine);
  if (cli) {
    o.put("machine_id", s.machine_id);
    o.put("project_key", s.project_key);
  }
  o.put("project_id", s.project_id);
  if (cli) o.put("project_title", s.project_title);
  o.put("checked_at", TimeFor(f, s.checked_at));
  o.rows("storages", s.storages, FieldsFor(f), Empty::kNull);
}

template <typename Out>
void Fields(Out& o, const HubReadReport& r, Front f) {
  o.rows("machines", r.machines, FieldsFor(f), Empty::kNull);
  o.put("warnings", r.warnings, EmptyFor(f, Empty::kOmit, Empty::kNull));
}

// The page reads the delivery's target and storage only.
template <typename Out>
void Fields(Out& o, const HubStageReport& r, Front f) {
  if (f == Front::kCli) {
    o.put("delivery", ToJson(r.delivery));
  } else {
    o.put("target_machine", r.delivery.target_machine);
    o.put("storage_label", r.delivery.storage_label);
  }
  o.put("inbox_dir", r.inbox_dir);
  o.put("existing", r.existing);
}

template <typename Out>
void Fields(Out& o, const HubCleanupSummary& s, Front) {
  o.put("removed", s.removed);
  o.put("failed", s.failed);
  o.put("freed_bytes", s.freed_bytes);
}

// archive: the run's archive name, which the page shows and the catalogue gives.
template <typename Out>
void Fields(Out& o, const HubPullItem& i, Front f, std::string_view archive = {}) {
  const bool cli = f == Front::kCli;
  o.put("run_id", i.run_id);
  if (!cli) o.put("archive", archive);
  o.put("folder", i.folder);
  o.put("dest", i.dest);
  if (cli) {
    o.put("source_machine", i.source_machine, Empty::kOmit);
    o.put("storage_label", i.storage_label, Empty::kOmit);
  }
  o.put("status", i.status);
  o.put("error", i.error, EmptyFor(f, Empty::kOmit, Empty::kWrite));
  o.put("files", i.files);
  o.put("size_bytes", i.size_bytes);
}

// The items are written by items(o, item); the page gives theirs the archive names. The
// page reads no warnings here.
template <typename Out, typename Items>
void Fields(Out& o, const HubPullReport& r, Front f, Items&& items) {
  const bool cli = f == Front::kCli;
  if (cli) o.put("project", domain::ToJson(r.project));
  o.put("pulled", r.pulled);
  o.put("existing", r.existing);
  o.put("failed", r.failed);
  o.rows("items", r.items, items, Empty::kNull);
  if (r.cleanup) o.put("cleanup", FieldsJson(*r.cleanup, f));
  if (cli) o.put("warnings", r.warnings, Empty::kOmit);
}
template <typename Out>
void Fields(Out& o, const HubPullReport& r, Front f) {
  Fields(o, r, f, FieldsFor(f));
}

template <typename Out>
void Fields(Out& o, const HubCleanupItem& i, Front f) {
  o.put("run_id", i.run_id);
  o.put("folder", i.folder);
  o.put("done_at", TimeFor(f, i.done_at));
  o.put("age_days", i.age_days);
  o.put("size_bytes", i.size_bytes);
  o.put("status", i.status);
  o.put("error", i.error, Empty::kOmit);
}

template <typename Out>
void Fields(Out& o, const HubCleanupReport& r, Front f) {
  if (f == Front::kCli) o.put("project", domain::ToJson(r.project));
  o.put("scanned", r.scanned);
  o.put("pending", r.pending);
  o.put("partial", r.partial);
  o.put("delivered", r.delivered);
  o.put("kept", r.kept);
  o.put("skipped", r.skipped);
  o.put("eligible", r.eligible);
  o.put("eligible_bytes", r.eligible_bytes);
  o.put("removed", r.removed);
  o.put("failed", r.failed);
  o.put("freed_bytes", r.freed_bytes);
  o.rows("items", r.items, FieldsFor(f), Empty::kNull);
  o.put("warnings", r.warnings, EmptyFor(f, Empty::kOmit, Empty::kNull));
}

template <typename Out>
void Fields(Out& o, const PresenceStorage& s, Front f) {
  o.put("id", s.id);
  o.put("label", s.label);
  o.put("path", s.path);
  o.put("machine", s.machine);
  o.put("remote", s.remote);
  o.put("reachable", s.reachable);
  o.put("snapshot", s.snapshot);
  o.put("checked_at", TimeOrNeverFor(f, s.checked_at));
  o.put("error", s.error, EmptyFor(f, Empty::kOmit, Empty::kWrite));
}

template <typename Out>
void Fields(Out& o, const PresenceLocation& l, Front f) {
  o.put("storage_id", l.storage_id);
  o.put("label", l.label);
  o.put("machine", l.machine);
  o.put("state", l.state);
  o.put("rel_path", l.rel_path, EmptyFor(f, Empty::kOmit, Empty::kWrite));
}

template <typename Out>
void Fields(Out& o, const PresenceRun& r, Front f) {
  o.put("run_id", r.run_id);
  o.put("archive", r.archive);
  o.put("folder", r.folder);
  o.put("created_at", TimeFor(f, r.created_at));
  o.put("files", r.files);
  o.put("parts", r.parts);
  o.put("size_bytes", r.size_bytes);
  o.put("newest", r.newest);
  o.rows("locations", r.locations, FieldsFor(f), Empty::kNull);
}

template <typename Out>
void Fields(Out& o, const ArchivePresenceReport& r, Front f) {
  if (f == Front::kCli) o.put("project", domain::ToJson(r.project));
  o.put("checked_at", TimeFor(f, r.checked_at));
  o.rows("storages", r.storages, FieldsFor(f), Empty::kNull);
  o.rows("runs", r.runs, FieldsFor(f), Empty::kNull);
  o.put("warnings", r.warnings, EmptyFor(f, Empty::kOmit, Empty::kNull));
}

}  // namespace zandoric::app
