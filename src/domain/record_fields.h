#pragma once

// The keys of the catalogue's records for both front ends (base/json_out.h): ToJson is the
// command line's form (and the documents the services keep), the desktop page's views ask
// for Front::kPage, which leaves out what a view does not show and gives times in whole
// seconds.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_out.h"
#include "domain/records.h"

namespace zandoric::domain {

// A list that can be absent: null then; the page reads an empty one as null too.
inline Json OptionalListFor(Front f, const OptionalList& l) {
  if (!l || (f == Front::kPage && l->empty())) return Json();
  return Json(*l);
}

template <typename Out>
void Fields(Out& o, const HubRetention& r, Front) {
  o.put("enabled", r.enabled);
  o.put("keep", r.keep);
  o.put("days", r.days);
}

// What the page shows beside a project: its workspace folder on this machine, its present
// folders and its archives.
struct ProjectPlace {
  std::string_view path;
  int64_t folder_count = 0;
  std::string_view last_archive;
  int64_t archive_count = 0;
};

// The page reads the retention flat and the project's place in the stead of its alias,
// warnings and times.
template <typename Out>
void Fields(Out& o, const Project& p, Front f, const ProjectPlace& place = {}) {
  const bool cli = f == Front::kCli;
  o.put("id", p.id);
  o.put("title", p.title);
  if (cli) {
    o.put("alias", p.alias);
  } else {
    o.put("path", place.path);
    o.put("folder_count", place.folder_count);
  }
  o.put("status", p.status);
  o.put("hub_path", p.hub_path);
  o.put("folder_profile", p.folder_profile);
  o.put("archive_name_mode", p.archive_name_mode);
  o.put("archive_level", p.archive_level, Empty::kOmit);
  o.put("archive_part_size", p.archive_part_size, Empty::kOmit);
  o.put("archive_out_dir", p.archive_out_dir);
  if (cli) {
    o.put("workspace_warning", p.workspace_warning, Empty::kOmit);
    o.put("workspace_warning_name", p.workspace_warning_name, Empty::kOmit);
    o.object("hub_retention", [&](auto& r) { Fields(r, p.hub_retention, f); });
  } else {
    o.put("hub_retention_enabled", p.hub_retention.enabled);
    o.put("hub_retention_keep", p.hub_retention.keep);
    o.put("hub_retention_days", p.hub_retention.days);
  }
  o.put("pinboard_id", p.pinboard_id);
  o.put("pintable_id", p.pintable_id);
  o.put("sort_order", p.sort_order);
  if (cli) {
    o.put("created_at", TimeFor(f, p.created_at));
    o.put("updated_at", TimeFor(f, p.updated_at));
  } else {
    o.put("last_archive", place.last_archive);
    o.put("archive_count", place.archive_count);
  }
}

// The folders the page counts as there: every one but the missing.
inline int64_t PresentFolders(const std::vector<ProjectFolder>& folders) {
  int64_t n = 0;
  for (const auto& f : folders) n += f.state != "missing";
  return n;
}

// The page reads a folder in its own order, without its project and time; its markers are
// a service list, null when there are none.
template <typename Out>
void Fields(Out& o, const ProjectFolder& d, Front f) {
  const bool cli = f == Front::kCli;
  o.put("id", d.id);
  if (cli) o.put("project_id", d.project_id);
  if (!cli) o.put("name", d.name);
  o.put("rel_path", d.rel_path);
  if (cli) o.put("name", d.name);
  o.put("version", d.version);
  o.put("state", d.state);
  if (cli) o.put("markers", OptionalListFor(f, d.markers));
  o.put("archive_selected", d.archive_selected);
  if (cli) {
    o.put("last_seen", TimeFor(f, d.last_seen));
  } else {
    o.put("markers", OptionalListFor(f, d.markers));
  }
}

// The page reads the window's place and tabs only.
template <typename Out>
void Fields(Out& o, const WindowState& w, Front f) {
  const bool cli = f == Front::kCli;
  if (cli) {
    o.put("project_id", w.project_id);
    o.put("machine_id", w.machine_id);
  }
  o.put("bounds", ToJson(w.bounds));
  o.put("tabs", w.tabs ? Json(*w.tabs) : Json());
  o.put("active_tab", w.active_tab);
  if (!cli) return;
  Json views;
  if (w.views) {
    views = Json::array();
    for (const WindowView& v : *w.views) views.push_back(ToJson(v));
  }
  o.put("views", std::move(views));
  if (!w.path_views.empty()) {
    Json m = Json::object();
    for (const auto& [path, view] : w.path_views) m[path] = ToJson(view);
    o.put("path_views", std::move(m));
  }
  o.put("restore_on_start", w.restore_on_start);
  if (w.closed_at) o.put("closed_at", TimeFor(f, *w.closed_at));
}

// The page's copies stand under their run.
template <typename Out>
void Fields(Out& o, const ArchiveCopy& c, Front f) {
  o.put("id", c.id);
  if (f == Front::kCli) o.put("run_id", c.run_id);
  o.put("storage_id", c.storage_id);
  o.put("dest", c.dest);
  o.put("status", c.status);
  o.put("files", c.files);
  o.put("size_bytes", c.size_bytes);
  o.put("error", c.error);
  o.put("attempts", c.attempts);
  o.put("created_at", TimeFor(f, c.created_at));
  o.put("updated_at", TimeFor(f, c.updated_at));
}

// The page's delivery stands under its run.
template <typename Out>
void Fields(Out& o, const HubStage& s, Front f) {
  if (f == Front::kCli) o.put("run_id", s.run_id);
  o.put("target_machine", s.target_machine);
  o.put("storage_id", s.storage_id);
  o.put("created_at", TimeFor(f, s.created_at));
}

// The page reads the kind and file system it is given (a delivery's list gives none), the
// lock always, and a check time that is "" when never checked; it has no project or times
// of the row.
template <typename Out>
void Fields(Out& o, const Storage& s, Front f, std::string_view kind = {}, std::string_view filesystem = {}) {
  const bool cli = f == Front::kCli;
  o.put("id", s.id);
  if (cli) o.put("project_id", s.project_id);
  o.put("label", s.label);
  o.put("path", s.path);
  o.put("kind", cli ? std::string_view(s.kind) : kind);
  if (!cli) o.put("filesystem", filesystem);
  o.put("enabled", s.enabled);
  o.put("copy_enabled", s.copy_enabled);
  o.put("copy_locked", s.copy_locked, EmptyFor(f, Empty::kOmit, Empty::kWrite));
  if (cli) {
    o.put("created_at", TimeFor(f, s.created_at));
    o.put("updated_at", TimeFor(f, s.updated_at));
  }
  o.put("last_checked_at", TimeOrNeverFor(f, s.last_checked_at));
  o.put("last_error", s.last_error);
  o.put("last_our_archives", s.last_our_archives);
  o.put("last_mismatched", s.last_mismatched);
}

// The page has no project or update time; both read the time with its fraction.
template <typename Out>
void Fields(Out& o, const PendingReceive& r, Front f) {
  const bool cli = f == Front::kCli;
  o.put("id", r.id);
  if (cli) o.put("project_id", r.project_id);
  o.put("run_id", r.run_id);
  o.put("name", r.name);
  o.put("folder", r.folder);
  o.put("sources", r.sources);
  o.put("status", r.status);
  o.put("attempts", r.attempts);
  o.put("error", r.error);
  o.put("created_at", FormatRFC3339Nano(r.created_at));
  if (cli) o.put("updated_at", TimeFor(f, r.updated_at));
}

// A template's lists are null when absent; the page reads an empty one as null too, and has
// no times.
template <typename Out>
void Fields(Out& o, const TrashTemplate& t, Front f) {
  o.put("id", t.id);
  o.put("name", t.name);
  o.put("patterns", OptionalListFor(f, t.patterns));
  o.put("exclude", OptionalListFor(f, t.exclude));
  o.put("builtin", t.builtin);
  if (f == Front::kPage) return;
  o.put("created_at", TimeFor(f, t.created_at));
  o.put("updated_at", TimeFor(f, t.updated_at));
}

// The page's rules stand under their project: no project, mark of a built-in rule or times.
template <typename Out>
void Fields(Out& o, const TrashRule& r, Front f) {
  const bool cli = f == Front::kCli;
  o.put("id", r.id);
  if (cli) o.put("project_id", r.project_id);
  o.put("action", r.action);
  o.put("target", r.target);
  o.put("pattern", r.pattern);
  o.put("scope", r.scope);
  o.put("neighbor", r.neighbor);
  o.put("priority", r.priority);
  o.put("enabled", r.enabled);
  if (!cli) return;
  o.put("builtin", r.builtin);
  o.put("created_at", TimeFor(f, r.created_at));
  o.put("updated_at", TimeFor(f, r.updated_at));
}

// The board's records (a binder, its tables, their boards), each under the record its parent
// key names (none for a binder): the page reads how many rows stand in one (count) in the
// stead of its times.
template <typename Out, typename R>
void boardKeys(Out& o, const R& r, const char* parent_key, const std::string* parent, Front f, const char* count_key,
               int64_t count) {
  o.put("id", r.id);
  if (parent) o.put(parent_key, *parent);
  o.put("name", r.name);
  o.put("comment", r.comment);
  o.put("sort_order", r.sort_order);
  if (f == Front::kPage) {
    o.put(count_key, count);
    return;
  }
  o.put("created_at", TimeFor(f, r.created_at));
  o.put("updated_at", TimeFor(f, r.updated_at));
}

template <typename Out>
void Fields(Out& o, const Binder& b, Front f, int64_t page_count = 0) {
  boardKeys(o, b, nullptr, nullptr, f, "page_count", page_count);
}

template <typename Out>
void Fields(Out& o, const Pintable& p, Front f, int64_t group_count = 0) {
  boardKeys(o, p, "binder_id", &p.binder_id, f, "group_count", group_count);
}

template <typename Out>
void Fields(Out& o, const Pinboard& g, Front f, int64_t project_count = 0) {
  boardKeys(o, g, "pintable_id", &g.pintable_id, f, "project_count", project_count);
}

}  // namespace zandoric::domain
