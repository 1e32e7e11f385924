#pragma once

// The keys of the storage check, the storage comparison, pull and receive, and the copy sync
// records, for both front ends (app/fields.h). The command line gives the project and the
// storage as documents and leaves empty lists and errors out; the page has its project
// already, names a storage by label and path, and reads an empty list as null.

#include "app/distribution.h"
#include "app/distribution_records.h"
#include "app/fields.h"
#include "app/storage_sync.h"
#include "base/time.h"
#include "domain/records.h"

namespace zandoric::app {

template <typename Out>
void Fields(Out& o, const StorageCheck& c, Front f) {
  const bool cli = f == Front::kCli;
  if (cli) {
    o.put("storage", domain::ToJson(c.storage));
  } else {
    o.put("label", c.storage.label);
    o.put("path", c.storage.path);
  }
  o.put("exists", c.exists);
  o.put("filesystem", c.filesystem);
  o.put("matched", c.matched);
  o.put("mismatched", c.mismatched);
  o.put("unknown", c.unknown);
  o.put("foreign_files", c.foreign_files);
  if (cli) {
    Json archives = Json::array();
    for (const auto& a : c.archives) archives.push_back(domain::ToJson(a));
    o.put("archives", std::move(archives));
  }
  o.put("warnings", c.warnings, EmptyFor(f, Empty::kWrite, Empty::kNull));
  o.put("error", c.error, EmptyFor(f, Empty::kOmit, Empty::kWrite));
}

template <typename Out>
void Fields(Out& o, const StorageCheckReport& r, Front f) {
  if (f == Front::kCli) {
    o.put("project", domain::ToJson(r.project));
    o.put("checked_at", FormatRFC3339Nano(r.checked_at));
  }
  o.rows("storages", r.storages, FieldsFor(f), Empty::kNull);
  o.put("warnings", r.warnings, EmptyFor(f, Empty::kOmit, Empty::kNull));
}

template <typename Out>
void Fields(Out& o, const StorageSyncSource& s, Front f) {
  o.put("storage_id", s.storage_id);
  o.put("label", s.label);
  o.put("path", s.path);
  o.put("archive_paths", s.archive_paths, EmptyFor(f, Empty::kWrite, Empty::kNull));
  o.put("manifest_path", s.manifest_path);
  o.put("note_path", s.note_path, Empty::kOmit);
}

template <typename Out>
void Fields(Out& o, const StorageSyncCandidate& c, Front f) {
  o.put("run_id", c.run_id);
  o.put("name", c.name);
  o.put("folder", c.folder);
  o.put("created_at", FormatRFC3339Nano(c.created_at));
  o.put("size_bytes", c.size_bytes);
  o.put("files", c.files);
  o.put("parts", c.parts);
  o.rows("sources", c.sources, FieldsFor(f), Empty::kNull);
}

template <typename Out>
void Fields(Out& o, const StorageSyncReport& r, Front f) {
  if (f == Front::kCli) {
    o.put("project", domain::ToJson(r.project));
    o.put("checked_at", FormatRFC3339Nano(r.checked_at));
  }
  o.rows("candidates", r.candidates, FieldsFor(f), Empty::kNull);
  o.put("warnings", r.warnings, EmptyFor(f, Empty::kOmit, Empty::kNull));
}

template <typename Out>
void Fields(Out& o, const StoragePullReport& r, Front f) {
  if (f == Front::kCli) o.put("project", domain::ToJson(r.project));
  o.put("requested", r.requested);
  o.put("copied", r.copied);
  o.put("imported", r.imported);
  o.put("existing", r.existing);
  o.put("failed", r.failed);
  o.put("warnings", r.warnings, EmptyFor(f, Empty::kOmit, Empty::kNull));
}

template <typename Out>
void Fields(Out& o, const StorageReceiveReport& r, Front f) {
  if (f == Front::kCli) o.put("project", domain::ToJson(r.project));
  o.put("processed", r.processed);
  o.put("succeeded", r.succeeded);
  o.put("failed", r.failed);
  o.put("warnings", r.warnings, EmptyFor(f, Empty::kOmit, Empty::kNull));
}

// The page's progress events carry every key, empty or not.
template <typename Out>
void Fields(Out& o, const ReceiveProgress& p, Front f) {
  const Empty text = EmptyFor(f, Empty::kOmit, Empty::kWrite);
  o.put("total", p.total);
  o.put("done", p.done);
  o.put("index", p.index);
  o.put("name", p.name, text);
  o.put("folder", p.folder, text);
  o.put("source", p.source, text);
  o.put("phase", p.phase);
  o.put("bytes_done", p.bytes_done);
  o.put("bytes_total", p.bytes_total);
  o.put("error", p.error, text);
}

// The page's rows stand under their run: no run id.
template <typename Out>
void Fields(Out& o, const SyncCopyItem& i, Front f) {
  const bool cli = f == Front::kCli;
  o.put("copy_id", i.copy_id);
  if (cli) o.put("run_id", i.run_id);
  o.put("storage_id", i.storage_id);
  o.put("folder", i.folder);
  o.put("dest", i.dest);
  o.put("status", i.status);
  o.put("already_present", i.already_present, Empty::kOmit);
  o.put("error", i.error, EmptyFor(f, Empty::kOmit, Empty::kWrite));
  o.put("files", i.files);
  o.put("size_bytes", i.size_bytes);
  o.put("warnings", i.warnings, EmptyFor(f, Empty::kOmit, Empty::kNull));
}

// The page names the project by its title.
template <typename Out>
void Fields(Out& o, const SyncCopiesReport& r, Front f) {
  if (f == Front::kCli) {
    o.put("project", domain::ToJson(r.project));
  } else {
    o.put("project", r.project.title);
  }
  o.rows("items", r.items, FieldsFor(f), Empty::kNull);
  o.put("synced", r.synced);
  o.put("failed", r.failed);
}

// The command line gives each step's report; the page reads their counts flat (zero for a step
// that did not run), the copies and the checked storages as rows, and whether the machine's
// state was published.
template <typename Out>
void Fields(Out& o, const SyncAllReport& r, Front f) {
  if (f == Front::kCli) {
    o.put("project", domain::ToJson(r.project));
    if (r.pulled) o.put("pulled", ToJson(*r.pulled));
    o.put("backfill", ToJson(r.backfill));
    o.object("copies", [&](auto& v) { Fields(v, r.copies, f); });
    if (r.storages) o.object("storages", [&](auto& v) { Fields(v, *r.storages, f); });
    if (r.published) o.put("published", ToJson(*r.published));
    o.put("warnings", r.warnings, Empty::kOmit);
    return;
  }
  const HubPullReport* pull = r.pulled ? &*r.pulled : nullptr;
  const HubCleanupSummary* clean = pull && pull->cleanup ? &*pull->cleanup : nullptr;
  o.put("pulled", pull ? pull->pulled : 0);
  o.put("pulled_existing", pull ? pull->existing : 0);
  o.put("pulled_failed", pull ? pull->failed : 0);
  o.put("pulled_cleaned", clean ? clean->removed : 0);
  o.put("pulled_clean_failed", clean ? clean->failed : 0);
  o.put("pulled_freed_bytes", clean ? clean->freed_bytes : 0);
  o.put("backfill_queued", r.backfill.queued);
  o.put("backfill_existing", r.backfill.existing);
  o.put("backfill_skipped", r.backfill.skipped);
  o.put("copies_synced", r.copies.synced);
  o.put("copies_failed", r.copies.failed);
  o.rows("copies", r.copies.items, FieldsFor(f), Empty::kNull);
  o.put("storages", r.storages ? static_cast<int64_t>(r.storages->storages.size()) : 0);
  if (r.storages) {
    o.rows("storage_items", r.storages->storages, FieldsFor(f), Empty::kNull);
  } else {
    o.put("storage_items", nullptr);
  }
  o.put("published", r.published.has_value());
  o.put("warnings", r.warnings, Empty::kNull);
}

}  // namespace zandoric::app
