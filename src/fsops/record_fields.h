#pragma once

// The keys of the archive records that the command line and the page both show (base/json_out.h):
// the part split's preview, an archive's manifest details and a restore's result. The page
// reads an empty list as null where the command line writes [] or leaves it out.

#include "base/json_out.h"
#include "fsops/inventory.h"
#include "fsops/parts.h"
#include "fsops/restore.h"

namespace zandoric::fsops {

template <typename Out>
void Fields(Out& o, const PartPreview& p, Front f) {
  o.put("index", p.index);
  o.put("size_bytes", p.size_bytes);
  o.put("files", p.files);
  o.put("names", p.names, EmptyFor(f, Empty::kWrite, Empty::kNull));
  o.put("more", p.more, Empty::kOmit);
}

// The page reads a folder's split flat, without the part sizes.
template <typename Out>
void Fields(Out& o, const PartsPreview& p, Front f) {
  const bool cli = f == Front::kCli;
  if (!cli) o.put("files", p.files);
  o.put("parts", p.parts);
  if (cli) o.put("files", p.files);
  o.put("part_size", p.part_size);
  o.put("total_bytes", p.total_bytes);
  o.put("largest_part", p.largest_part);
  if (cli) o.put("part_sizes", p.part_sizes);
  o.rows("part_items", p.part_items, FieldsFor(f), EmptyFor(f, Empty::kWrite, Empty::kNull));
}

template <typename Out>
void Fields(Out& o, const ManifestPart& p, Front) {
  o.put("index", p.index);
  o.put("name", p.name);
  o.put("size_bytes", p.size_bytes);
  o.put("sha256", p.sha256);
  o.put("files", p.files);
}

template <typename Out>
void Fields(Out& o, const ManifestFile& m, Front) {
  o.put("path", m.path);
  o.put("size_bytes", m.size_bytes);
  o.put("part", m.part, Empty::kOmit);
}

template <typename Out>
void Fields(Out& o, const ManifestDetails& d, Front f) {
  o.put("kind", d.kind);
  o.put("run_id", d.run_id);
  o.put("workspace", d.workspace);
  o.put("project_folder", d.project_folder);
  o.put("machine", d.machine);
  o.put("machine_alias", d.machine_alias, Empty::kOmit);
  o.put("created_at", d.created_at);
  o.put("archive", d.archive);
  o.put("size_bytes", d.size_bytes);
  o.put("sha256", d.sha256);
  o.put("files", d.files);
  o.put("parts", d.parts);
  o.put("note_file", d.note_file, Empty::kOmit);
  o.rows("part_list", d.part_list, FieldsFor(f), Empty::kOmit);
  o.rows("file_list", d.file_list, FieldsFor(f), EmptyFor(f, Empty::kWrite, Empty::kNull));
  o.put("warnings", d.warnings, Empty::kOmit);
}

// The page reads the target without the source.
template <typename Out>
void Fields(Out& o, const RestoreResult& r, Front f) {
  const bool cli = f == Front::kCli;
  o.put("target", r.target);
  if (cli) o.put("source", r.source);
  o.put("files", r.files);
  o.put("size_bytes", r.size_bytes);
  o.put("parts", r.parts);
  o.put("total_parts", r.total_parts);
  const Empty empty = EmptyFor(f, Empty::kOmit, Empty::kNull);
  o.put("missing_parts", r.missing_parts, empty);
  o.put("warnings", r.warnings, empty);
}

}  // namespace zandoric::fsops
