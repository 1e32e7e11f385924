#pragma once

// The keys of the archive records, for both front ends (app/fields.h).

#include <cstddef>
#include <string_view>

#include "app/archive.h"
#include "app/fields.h"
#include "app/history.h"
#include "domain/records.h"
#include "fsops/inventory.h"

namespace zandoric::app {

// The page leaves out the storage's label: its copies stand under their storage.
template <typename Out>
void Fields(Out& o, const CopyReport& c, Front f) {
  o.put("id", c.id);
  o.put("storage_id", c.storage_id);
  if (f == Front::kCli) o.put("storage_label", c.storage_label);
  o.put("dest", c.dest);
  o.put("status", c.status);
  o.put("already_present", c.already_present, Empty::kOmit);
  o.put("files", c.files);
  o.put("size_bytes", c.size_bytes);
  o.put("error", c.error, Empty::kOmit);
  o.put("warnings", c.warnings, Empty::kOmit);
}

template <typename Out>
void Fields(Out& o, const ArchiveExclusion& e, Front) {
  o.put("folder", e.folder);
  o.put("path", e.path);
  o.put("dir", e.dir, Empty::kOmit);
  o.put("reason", e.reason);
}

// The command line gives the project and the inventory as documents; the page has its
// project already and reads the inventory's counts flat, after the report's own.
template <typename Out>
void Fields(Out& o, const ArchiveFolderReport& r, Front f) {
  const bool cli = f == Front::kCli;
  if (cli) o.put("project", domain::ToJson(r.project));
  o.put("path", r.path);
  if (cli) o.put("inventory", fsops::ArchiveInventoryToJson(r.inventory));
  o.put("mismatched", r.mismatched);
  o.put("unknown", r.unknown);
  if (cli) return;
  const auto& inv = r.inventory;
  o.put("exists", inv.exists);
  o.put("our_archives", inv.our_archives);
  o.put("valid_archives", inv.valid_archives);
  o.put("sidecars", inv.sidecars);
  o.put("foreign_files", inv.foreign_files);
  o.put("total_files", inv.total_files);
  o.put("total_bytes", inv.total_bytes);
  o.put("free_bytes", inv.free_bytes);
  o.put("volume_bytes", inv.volume_bytes);
  o.put("problems", inv.problems, Empty::kNull);
  o.put("warnings", inv.warnings, Empty::kNull);
}

// The page reads the counts only; its empty warnings are null.
template <typename Out>
void Fields(Out& o, const ImportReport& r, Front f) {
  if (f == Front::kCli) {
    o.put("project", domain::ToJson(r.project));
    o.put("path", r.path);
    o.put("inventory", fsops::ArchiveInventoryToJson(r.inventory));
  }
  o.put("imported", r.imported);
  o.put("existing", r.existing);
  o.put("skipped", r.skipped);
  o.put("warnings", r.warnings, EmptyFor(f, Empty::kOmit, Empty::kNull));
}

// A folder's row. The page's rows stand alone, one per archived folder: each carries the
// batch's destination and warnings (b), the run's and the trash's keys flat, and a list of
// copies even when empty; the command line's items stand in their batch, with the folder,
// the run and the trash as documents.
template <typename Out>
void Fields(Out& o, const ArchiveItem& i, Front f, const ArchiveBatch* b = nullptr) {
  const bool cli = f == Front::kCli;
  if (cli) {
    o.put("folder", domain::ToJson(i.folder));
    o.put("run", domain::ToJson(i.run));
    o.put("trash", ToJson(i.trash));
  } else {
    const std::string_view path = i.run.archive_path;
    const size_t slash = path.rfind('/');
    o.put("folder", i.folder.name);
    o.put("archive", slash == std::string_view::npos ? path : path.substr(slash + 1));
    o.put("dest_dir", b->dest_dir);
    o.put("size_bytes", i.run.size_bytes);
    o.put("files", i.run.files);
    o.put("parts", i.run.parts);
    o.put("trash_status", i.trash.status);
    o.put("trash_matched", i.trash.matched);
    o.put("trash_bytes", i.trash.bytes);
    o.put("trash_error", i.trash.error);
    o.put("trash_path", i.trash.quarantine_path);
    o.put("run_id", i.run.id);
  }
  o.rows("copies", i.copies, FieldsFor(f), EmptyFor(f, Empty::kNull, Empty::kWrite));
  o.rows("excluded", i.excluded, FieldsFor(f), Empty::kOmit);
  if (!cli) o.put("warnings", b->warnings, Empty::kOmit);
}

// The command line's batch; the page lists its items' rows alone (ArchiveRowsJson).
template <typename Out>
void Fields(Out& o, const ArchiveBatch& b, Front f) {
  o.put("project", domain::ToJson(b.project));
  o.put("path", b.path);
  o.put("dest_dir", b.dest_dir);
  o.rows(
      "items", b.items, [&](auto& row, const ArchiveItem& i) { Fields(row, i, f, &b); }, Empty::kNull);
  o.put("warnings", b.warnings, Empty::kOmit);
}

// The page's rows of a batch, one per archived folder: always a list.
inline Json ArchiveRowsJson(const ArchiveBatch& b) {
  Json rows = Json::array();
  rows.get_ref<Json::array_t&>().reserve(b.items.size());
  for (const ArchiveItem& i : b.items) {
    TreeOut o{Json::object()};
    Fields(o, i, Front::kPage, &b);
    rows.push_back(std::move(o.j));
  }
  return rows;
}

}  // namespace zandoric::app
