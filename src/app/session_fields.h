#pragma once

// The keys of the window sessions, for both front ends (app/fields.h). The page lists the
// sessions as the command line does, with their times in whole seconds; a session's windows
// and a capture are the command line's alone.

#include "app/fields.h"
#include "app/sessions.h"
#include "domain/record_fields.h"

namespace zandoric::app {

template <typename Out>
void Fields(Out& o, const SessionSummary& s, Front f) {
  o.put("id", s.id);
  o.put("label", s.label);
  o.put("created_at", TimeFor(f, s.created_at));
  o.put("window_count", s.window_count);
  o.put("missing", s.missing);
  o.put("project_titles", s.project_titles);
  o.put("startup", s.startup);
  o.put("pinned", s.pinned);
}

template <typename Out>
void Fields(Out& o, const SessionWindowView& w, Front f) {
  o.put("project_id", w.project_id);
  o.put("title", w.title);
  o.put("path", w.path);
  o.put("sort_order", w.sort_order);
  o.put("bounds", domain::ToJson(w.bounds));
  o.put("tabs", domain::OptionalListFor(f, w.tabs));
  o.put("active_tab", w.active_tab);
  o.put("available", w.available);
}

template <typename Out>
void Fields(Out& o, const SessionDetail& d, Front f) {
  o.object("session", [&](auto& v) { Fields(v, d.session, f); });
  o.rows("windows", d.windows, FieldsFor(f));
}

template <typename Out>
void Fields(Out& o, const CaptureResult& r, Front) {
  o.put("session", domain::ToJson(r.session));
  o.put("created", r.created);
}

}  // namespace zandoric::app
