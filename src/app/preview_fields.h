#pragma once

// The keys of the looks before an archive run (the part split, the trash of a folder), for
// both front ends (app/fields.h). The command line gives the folder, the split and the bin's
// policy as documents; the page reads them flat, with a folder's name only.

#include <algorithm>
#include <cstddef>

#include "app/fields.h"
#include "app/previews.h"
#include "domain/record_fields.h"
#include "fsops/record_fields.h"

namespace zandoric::app {

// How many of a folder's trash items the page lists; it counts the rest.
inline constexpr size_t kTrashPreviewItems = 20;

template <typename Out>
void Fields(Out& o, const TrashPreviewItem& i, Front f) {
  if (f == Front::kCli) {
    o.object("folder", [&](auto& v) { Fields(v, i.folder, f); });
    Json items;
    if (!i.items.empty()) {
      items = Json::array();
      for (const fsops::TrashItem& t : i.items) items.push_back(fsops::TrashItemToJson(t));
    }
    o.put("items", std::move(items));
    o.put("total_bytes", i.total_bytes);
    o.put("policy", fsops::RecyclePolicyToJson(i.policy));
  } else {
    const size_t n = i.items.size();
    const size_t shown = std::min(n, kTrashPreviewItems);
    o.put("folder", i.folder.name);
    o.put("files", static_cast<int64_t>(n));
    o.put("bytes", i.total_bytes);
    o.put("supported", i.policy.supported);
    o.put("drive_type", i.policy.drive_type);
    o.put("filesystem", i.policy.filesystem);
    o.put("reason", i.policy.reason);
    Json items = Json::array();
    for (size_t k = 0; k < shown; ++k) items.push_back(i.items[k].rel_path);
    o.put("items", std::move(items));
    o.put("more", static_cast<int64_t>(n - shown));
  }
  o.put("error", i.error, Empty::kOmit);
}

template <typename Out>
void Fields(Out& o, const FolderPartsPreview& p, Front f) {
  if (f == Front::kCli) {
    o.object("folder", [&](auto& v) { Fields(v, p.folder, f); });
    o.object("preview", [&](auto& v) { Fields(v, p.preview, f); });
  } else {
    o.put("folder", p.folder.name);
    Fields(o, p.preview, f);
  }
  o.put("error", p.error, Empty::kOmit);
}

// The page has neither the project nor the part size; its empty warnings are null.
template <typename Out>
void Fields(Out& o, const PartsPreviewBatch& b, Front f) {
  const bool cli = f == Front::kCli;
  if (cli) {
    o.object("project", [&](auto& v) { Fields(v, b.project, f); });
    o.put("path", b.path);
    o.put("part_size", b.part_size);
  }
  o.rows("folders", b.folders, FieldsFor(f), Empty::kNull);
  o.put("total_parts", b.total_parts);
  o.put("warnings", b.warnings, EmptyFor(f, Empty::kOmit, Empty::kNull));
}

}  // namespace zandoric::app
