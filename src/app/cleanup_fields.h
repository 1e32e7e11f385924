#pragma once

// The keys of the cleanup records, for both front ends (app/fields.h); the two read them
// alike.

#include "app/fields.h"
#include "app/previews.h"
#include "app/trash_templates.h"

namespace zandoric::app {

template <typename Out>
void Fields(Out& o, const PendingTrashView& v, Front) {
  o.put("run_id", v.run_id);
  o.put("folder", v.folder);
  o.put("created_at", v.created_at);
  o.put("status", v.status);
  o.put("path", v.path);
  o.put("available", v.available);
}

template <typename Out>
void Fields(Out& o, const TrashTemplateImportReport& r, Front) {
  o.put("imported", r.imported, Empty::kNull);
  o.put("skipped", r.skipped, Empty::kOmit);
}

}  // namespace zandoric::app
