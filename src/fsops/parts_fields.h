#pragma once

// The keys of the part split's preview for both front ends (base/json_out.h): the page reads
// an empty list as null and a folder's split flat, without the part sizes.

#include "base/json_out.h"
#include "fsops/parts.h"

namespace zandoric::fsops {

template <typename Out>
void Fields(Out& o, const PartPreview& p, Front f) {
  o.put("index", p.index);
  o.put("size_bytes", p.size_bytes);
  o.put("files", p.files);
  o.put("names", p.names, EmptyFor(f, Empty::kWrite, Empty::kNull));
  o.put("more", p.more, Empty::kOmit);
}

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

}  // namespace zandoric::fsops
