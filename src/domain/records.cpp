/*
 * Turns the catalogue's records into JSON and back. Records that have a Fields template are
 * written through FieldsJson in the command line's form, the others key by key here. To read an
 * object, Guarded checks its type and hands a Members reader to a lambda, which chains one call
 * for each key; the C++ type of the target picks the Read overload, and nested records come back
 * through FromJson. The first failure stops further reads and travels up as an Error, with the
 * keys on its way added. Writer and reader name their keys separately, so a new member must be
 * added to both.
 */
#include "domain/records.h"
#include "base/json.h"
#include "domain/record_fields.h"

#include <limits>
#include <utility>

#include <fmt/format.h>

namespace zandoric::domain {
namespace {

// ---- writing ----

Json TimeJson(const Time& t) { return FormatRFC3339Nano(t); }

// Keeps an absent list apart from an empty one: absent gives null, present but empty gives []. The
// OptionalList reader below restores the same difference.
Json ListJson(const OptionalList& list) {
  if (!list) return nullptr;
  return Json(*list);
}

template <class R>
Json RecordsJson(const std::vector<R>& items) {
  // Starts as an array because a default Json is null, and an empty vector would then be written
  // as null.
  Json a = Json::array();
  for (const R& item : items) a.push_back(ToJson(item));
  return a;
}

// ---- reading ----

Error Located(std::string_view key, const Error& cause) { return Wrap(fmt::format("{}: ", key), cause); }

// The message names the JSON type found, so a list in place of a record reads "want an object, got
// array".
Status WantObject(const Json& j) {
  if (j.is_object()) return Ok();
  return std::unexpected(Errorf("json: want an object, got {}", j.type_name()));
}

// These four plain overloads win over the nested-record template further down, which would
// otherwise take strings, numbers, flags and times and look for a FromJson for them.
Status Read(const Json& j, std::string_view key, std::string& out) { return JsonGet(j, key, out); }
Status Read(const Json& j, std::string_view key, int64_t& out) { return JsonGet(j, key, out); }
Status Read(const Json& j, std::string_view key, bool& out) { return JsonGet(j, key, out); }
Status Read(const Json& j, std::string_view key, Time& out) { return JsonGet(j, key, out); }

// Three cases: a missing key leaves out as it was, null makes it absent, and anything else must
// read as a string list. An empty array therefore gives a present, empty list.
Status Read(const Json& j, std::string_view key, OptionalList& out) {
  const Json* m = JsonMember(j, key);
  if (m == nullptr) return Ok();
  if (m->is_null()) {
    out.reset();
    return Ok();
  }
  // Read into a local first, so that a failure leaves the caller's list unchanged.
  StringList list;
  Z_RETURN_IF_ERROR(JsonGet(j, key, list));
  out = std::move(list);
  return Ok();
}

// Follows the same three cases as the optional list: missing keeps the old value, null resets it,
// anything else must be a time.
Status Read(const Json& j, std::string_view key, std::optional<Time>& out) {
  const Json* m = JsonMember(j, key);
  if (m == nullptr) return Ok();
  if (m->is_null()) {
    out.reset();
    return Ok();
  }
  Time t;
  Z_RETURN_IF_ERROR(JsonGet(j, key, t));
  out = t;
  return Ok();
}

// A nested record (an object, or the bounds array); null leaves it as it was.
template <class R>
Status Read(const Json& j, std::string_view key, R& out) {
  // The JSON type is not checked here, because it depends on the record: Bounds wants an array,
  // the others an object, and each FromJson checks its own.
  const Json* m = JsonMember(j, key);
  if (m == nullptr || m->is_null()) return Ok();
  auto st = FromJson(*m, out);
  // Adds the key at this level, so an error deep in a record tells which member it came from.
  if (!st) return std::unexpected(Located(key, st.error()));
  return Ok();
}

// An array of records into a fresh list.
template <class R>
Status ReadArray(const Json& m, std::string_view key, std::vector<R>& out) {
  // This must come before size() and the index loop, since an object has a size too but cannot be
  // read by position.
  if (!m.is_array()) {
    return std::unexpected(Errorf("json: {}: want an array, got {}", key, m.type_name()));
  }
  std::vector<R> items;
  items.reserve(m.size());
  for (size_t i = 0; i < m.size(); ++i) {
    // A new value for each element, so a key missing in one element gets its default and not what
    // the element before it held.
    R item{};
    auto st = FromJson(m[i], item);
    // The index counts from 0: a failure in the third element of "views" is located as "views[2]".
    if (!st) return std::unexpected(Located(fmt::format("{}[{}]", key, i), st.error()));
    items.push_back(std::move(item));
  }
  // Replaces the old list only after every element was read; on a failure above, out still holds
  // what it had.
  out = std::move(items);
  return Ok();
}

// Partial ordering prefers this overload to the nested-record one for a vector. The vector has no
// absent state, so null and [] both end as an empty list, while a missing key keeps the present
// one.
template <class R>
Status Read(const Json& j, std::string_view key, std::vector<R>& out) {
  const Json* m = JsonMember(j, key);
  if (m == nullptr) return Ok();
  if (m->is_null()) {
    out.clear();
    return Ok();
  }
  return ReadArray(*m, key, out);
}

// Unlike the plain vector, this one tells null from []: null resets the optional, and [] gives a
// present list without elements.
template <class R>
Status Read(const Json& j, std::string_view key, std::optional<std::vector<R>>& out) {
  const Json* m = JsonMember(j, key);
  if (m == nullptr) return Ok();
  if (m->is_null()) {
    out.reset();
    return Ok();
  }
  std::vector<R> items;
  Z_RETURN_IF_ERROR(ReadArray(*m, key, items));
  out = std::move(items);
  return Ok();
}

// Reads an object whose member names are data, such as the paths of path_views, and not fixed
// keys. Null clears the map and a missing key keeps it.
template <class R>
Status Read(const Json& j, std::string_view key, std::map<std::string, R>& out) {
  const Json* m = JsonMember(j, key);
  if (m == nullptr) return Ok();
  if (m->is_null()) {
    out.clear();
    return Ok();
  }
  if (!m->is_object()) {
    return std::unexpected(Errorf("json: {}: want an object, got {}", key, m->type_name()));
  }
  // The new map takes the place of the old one as a whole; entries of the two are never merged,
  // and a failure keeps the old map.
  std::map<std::string, R> items;
  for (const auto& [name, value] : m->items()) {
    R item{};
    auto st = FromJson(value, item);
    // Dumping the name as JSON puts it in quotes and escapes it, so a backslash in a path is shown
    // doubled and the end of the name stays clear within the brackets.
    if (!st) return std::unexpected(Located(fmt::format("{}[{}]", key, Json(name).dump()), st.error()));
    items[name] = std::move(item);
  }
  out = std::move(items);
  return Ok();
}

// Reads members in turn and keeps the first failure.
class Members {
 public:
  // Keeps a reference and no copy, so the JSON must outlive the reader. Guarded ensures this by
  // using it only during its own call.
  explicit Members(const Json& j) : j_(j) {}

  // Returns itself so that calls can be chained. After a failure the remaining calls do nothing,
  // so the error reported is the first in the order of the chain, not in the order of the JSON
  // text. Targets read before the failure keep their new values.
  template <class T>
  Members& operator()(std::string_view key, T& out) {
    if (!err_) {
      auto st = Read(j_, key, out);
      if (!st) err_ = st.error();
    }
    return *this;
  }

  // Ends a chain by turning the kept error, if there is one, into the Status that the lambda
  // returns. Without this call a failure would stay inside the reader.
  Status Done() const {
    if (err_) return std::unexpected(*err_);
    return Ok();
  }

 private:
  const Json& j_;
  std::optional<Error> err_;
};

// Readers never let a library exception escape.
template <class F>
Status Guarded(const Json& j, F&& read) {
  // The type check and the whole chain run inside the try, nested FromJson calls included, so an
  // exception from any depth becomes an Error here. The lambda gets its own Members, which starts
  // without an error.
  try {
    Z_RETURN_IF_ERROR(WantObject(j));
    return read(Members(j));
  } catch (const std::exception& e) {
    return std::unexpected(Errorf("json: {}", e.what()));
  }
}

Status ReadInt32(const Json& v, int32_t& out) {
  // Unsigned values must be tested first, because is_number_integer is true for them as well. Read
  // as int64_t, 18446744073709551615 would turn into -1 and pass the range check.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    // 2147483647 is the largest value let through; 2147483648 is refused, where a bare cast would
    // make it negative.
    if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
      return std::unexpected(Errorf("json: bounds: {} out of range", u));
    }
    out = static_cast<int32_t>(u);
    return Ok();
  }
  // Parsed negative numbers arrive here, and so do signed integers put into the Json by code. The
  // lowest accepted value is -2147483648.
  if (v.is_number_integer()) {
    const int64_t s = v.get<int64_t>();
    if (s < std::numeric_limits<int32_t>::min() || s > std::numeric_limits<int32_t>::max()) {
      return std::unexpected(Errorf("json: bounds: {} out of range", s));
    }
    out = static_cast<int32_t>(s);
    return Ok();
  }
  // Numbers with a fraction or exponent are stored as floating point and end here, so 120.0 is
  // refused although its value is whole.
  return std::unexpected(Errorf("json: bounds: want an integer, got {}", v.type_name()));
}

}  // namespace

// ---- Bounds, HubRetention ----

Json ToJson(const Bounds& v) { return Json::array({v.left, v.top, v.right, v.bottom}); }

// The order is left, top, right, bottom, as ToJson writes it: [120,120,1120,780] gives left 120
// and bottom 780. Guarded is not used, since it would turn down an array.
Status FromJson(const Json& j, Bounds& out) {
  if (!j.is_array() || j.size() != 4) {
    return std::unexpected(Errorf("json: bounds: want an array of four integers, got {}", j.dump()));
  }
  // Filled aside, so a bad fourth number does not leave out with three new edges and one old.
  Bounds b;
  Z_RETURN_IF_ERROR(ReadInt32(j[0], b.left));
  Z_RETURN_IF_ERROR(ReadInt32(j[1], b.top));
  Z_RETURN_IF_ERROR(ReadInt32(j[2], b.right));
  Z_RETURN_IF_ERROR(ReadInt32(j[3], b.bottom));
  out = b;
  return Ok();
}

Json ToJson(const HubRetention& v) { return FieldsJson(v, Front::kCli); }

Status FromJson(const Json& j, HubRetention& out) {
  // A missing hub_retention never gets here; the nested reader returns before it calls this.
  return Guarded(j, [&](Members f) { return f("enabled", out.enabled)("keep", out.keep)("days", out.days).Done(); });
}

// ---- Project and its rows ----

Json ToJson(const Project& v) { return FieldsJson(v, Front::kCli); }

// Reads the command line's keys. The page's form cannot be read back in full: it spreads the
// retention over flat keys such as hub_retention_enabled, which no call here asks for. Keys that
// are not named in the chain are ignored. A missing or null hub_retention leaves the caller's
// retention as it was, so defaults set beforehand survive.
Status FromJson(const Json& j, Project& out) {
  return Guarded(j, [&](Members f) {
    return f("id", out.id)("title", out.title)("alias", out.alias)("status", out.status)("hub_path", out.hub_path)(
               "folder_profile", out.folder_profile)("archive_name_mode", out.archive_name_mode)(
               "archive_level", out.archive_level)("archive_part_size", out.archive_part_size)(
               "archive_out_dir", out.archive_out_dir)("workspace_warning", out.workspace_warning)(
               "workspace_warning_name", out.workspace_warning_name)("hub_retention", out.hub_retention)(
               "pinboard_id", out.pinboard_id)("pintable_id", out.pintable_id)("sort_order", out.sort_order)(
               "created_at", out.created_at)("updated_at", out.updated_at)
        .Done();
  });
}

Json ToJson(const ProjectLocation& v) {
  // Built key by key because this record has no Fields template, and so no separate form for the
  // page. The keys must match those in the reader below.
  Json j = Json::object();
  j["project_id"] = v.project_id;
  j["machine_id"] = v.machine_id;
  j["path"] = v.path;
  j["is_primary"] = v.is_primary;
  j["last_seen"] = TimeJson(v.last_seen);
  return j;
}

Status FromJson(const Json& j, ProjectLocation& out) {
  return Guarded(j, [&](Members f) {
    return f("project_id", out.project_id)("machine_id", out.machine_id)("path", out.path)(
               "is_primary", out.is_primary)("last_seen", out.last_seen)
        .Done();
  });
}

Json ToJson(const ProjectFolder& v) { return FieldsJson(v, Front::kCli); }

// The markers keep their absent state through writing and reading, because the command line's form
// writes null for absent and [] for empty.
Status FromJson(const Json& j, ProjectFolder& out) {
  return Guarded(j, [&](Members f) {
    return f("id", out.id)("project_id", out.project_id)("rel_path", out.rel_path)("name", out.name)(
               "version", out.version)("state", out.state)("markers", out.markers)(
               "archive_selected", out.archive_selected)("last_seen", out.last_seen)
        .Done();
  });
}

Json ToJson(const LayoutEntry& v) {
  // Every key is written even when its value is empty or zero, so a reader finds the full set.
  Json j = Json::object();
  j["id"] = v.id;
  j["project_id"] = v.project_id;
  j["role"] = v.role;
  j["pattern"] = v.pattern;
  j["rel_path"] = v.rel_path;
  j["label"] = v.label;
  j["order"] = v.order;
  j["visible"] = v.visible;
  return j;
}

Status FromJson(const Json& j, LayoutEntry& out) {
  return Guarded(j, [&](Members f) {
    return f("id", out.id)("project_id", out.project_id)("role", out.role)("pattern", out.pattern)(
               "rel_path", out.rel_path)("label", out.label)("order", out.order)("visible", out.visible)
        .Done();
  });
}

// ---- window state ----

Json ToJson(const WindowColumn& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["width"] = v.width;
  return j;
}

Status FromJson(const Json& j, WindowColumn& out) {
  // Runs once for each element of a view's columns; ReadArray adds the index to an error from
  // here.
  return Guarded(j, [&](Members f) { return f("id", out.id)("width", out.width).Done(); });
}

Json ToJson(const WindowSort& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["descending"] = v.descending;
  return j;
}

Status FromJson(const Json& j, WindowSort& out) {
  return Guarded(j, [&](Members f) { return f("id", out.id)("descending", out.descending).Done(); });
}

Json ToJson(const WindowView& v) {
  Json j = Json::object();
  j["mode"] = v.mode;
  j["icon_size"] = v.icon_size;
  // Empty columns and sort are left out altogether, not written as []. The reader takes a missing
  // key as no change, so both stay empty in a fresh view.
  if (!v.columns.empty()) j["columns"] = RecordsJson(v.columns);
  if (!v.sort.empty()) j["sort"] = RecordsJson(v.sort);
  return j;
}

// Views inside a window state are read into fresh values, so missing columns or sort end up empty.
// A direct caller that passes a used view keeps its old lists in that case.
Status FromJson(const Json& j, WindowView& out) {
  return Guarded(j, [&](Members f) {
    return f("mode", out.mode)("icon_size", out.icon_size)("columns", out.columns)("sort", out.sort).Done();
  });
}

Json ToJson(const WindowState& v) { return FieldsJson(v, Front::kCli); }

// Uses most of the Read overloads at once: bounds is a nested record in array form, views an
// optional array and path_views a map by path. The writer leaves out an empty path_views and an
// unset closed_at, and a missing key changes nothing, so start from a fresh WindowState to get
// them empty.
Status FromJson(const Json& j, WindowState& out) {
  return Guarded(j, [&](Members f) {
    return f("project_id", out.project_id)("machine_id", out.machine_id)("bounds", out.bounds)("tabs", out.tabs)(
               "active_tab", out.active_tab)("views", out.views)("path_views", out.path_views)(
               "restore_on_start", out.restore_on_start)("closed_at", out.closed_at)
        .Done();
  });
}

Json ToJson(const ProjectPolicy& v) {
  Json j = Json::object();
  // Each of the three lists can be absent on its own: null stands for no list, [] for a list that
  // is present with nothing in it.
  j["trash_patterns"] = ListJson(v.trash_patterns);
  j["trash_exclude"] = ListJson(v.trash_exclude);
  j["ignore_patterns"] = ListJson(v.ignore_patterns);
  j["updated_at"] = TimeJson(v.updated_at);
  return j;
}

Status FromJson(const Json& j, ProjectPolicy& out) {
  return Guarded(j, [&](Members f) {
    return f("trash_patterns", out.trash_patterns)("trash_exclude", out.trash_exclude)(
               "ignore_patterns", out.ignore_patterns)("updated_at", out.updated_at)
        .Done();
  });
}

// ---- archives and storages ----

Json ToJson(const ArchiveRun& v) {
  // Nothing is left out here: a run without an error or a note still has both keys, with empty
  // strings.
  Json j = Json::object();
  j["id"] = v.id;
  j["project_id"] = v.project_id;
  j["project_folder_id"] = v.project_folder_id;
  j["batch_id"] = v.batch_id;
  j["status"] = v.status;
  j["level"] = v.level;
  j["archive_path"] = v.archive_path;
  j["manifest_path"] = v.manifest_path;
  j["size_bytes"] = v.size_bytes;
  j["sha256"] = v.sha256;
  j["files"] = v.files;
  j["parts"] = v.parts;
  j["created_at"] = TimeJson(v.created_at);
  j["note"] = v.note;
  j["error"] = v.error;
  j["trash_status"] = v.trash_status;
  j["trash_path"] = v.trash_path;
  return j;
}

Status FromJson(const Json& j, ArchiveRun& out) {
  return Guarded(j, [&](Members f) {
    return f("id", out.id)("project_id", out.project_id)("project_folder_id", out.project_folder_id)(
               "batch_id", out.batch_id)("status", out.status)("level", out.level)("archive_path", out.archive_path)(
               "manifest_path", out.manifest_path)("size_bytes", out.size_bytes)("sha256", out.sha256)(
               "files", out.files)("parts", out.parts)("created_at", out.created_at)("note", out.note)(
               "error", out.error)("trash_status", out.trash_status)("trash_path", out.trash_path)
        .Done();
  });
}

Json ToJson(const ArchiveCopy& v) { return FieldsJson(v, Front::kCli); }

// Expects run_id in the copy itself. Only the command line's form has it, as the page's copies
// stand under their run.
Status FromJson(const Json& j, ArchiveCopy& out) {
  return Guarded(j, [&](Members f) {
    return f("id", out.id)("run_id", out.run_id)("storage_id", out.storage_id)("dest", out.dest)("status", out.status)(
               "files", out.files)("size_bytes", out.size_bytes)("error", out.error)("attempts", out.attempts)(
               "created_at", out.created_at)("updated_at", out.updated_at)
        .Done();
  });
}

Json ToJson(const HubStage& v) { return FieldsJson(v, Front::kCli); }

// As with copies, run_id is present in the command line's form only.
Status FromJson(const Json& j, HubStage& out) {
  return Guarded(j, [&](Members f) {
    return f("run_id", out.run_id)("target_machine", out.target_machine)("storage_id", out.storage_id)("created_at",
                                                                                                       out.created_at)
        .Done();
  });
}

Json ToJson(const Storage& v) { return FieldsJson(v, Front::kCli); }

// The kind read here is the record's own, which the command line's form writes; the page's form
// carries the kind its caller supplied. The page's filesystem key is not read.
Status FromJson(const Json& j, Storage& out) {
  return Guarded(j, [&](Members f) {
    return f("id", out.id)("project_id", out.project_id)("label", out.label)("path", out.path)("kind", out.kind)(
               "enabled", out.enabled)("copy_enabled", out.copy_enabled)("copy_locked", out.copy_locked)(
               "created_at", out.created_at)("updated_at", out.updated_at)("last_checked_at", out.last_checked_at)(
               "last_error", out.last_error)("last_our_archives", out.last_our_archives)("last_mismatched",
                                                                                         out.last_mismatched)
        .Done();
  });
}

Json ToJson(const StorageArchive& v) {
  Json j = Json::object();
  j["run_id"] = v.run_id;
  j["name"] = v.name;
  j["rel_path"] = v.rel_path;
  // Both times are written with their fraction of a second, created_at here and seen_at below.
  j["created_at"] = TimeJson(v.created_at);
  j["files"] = v.files;
  j["parts"] = v.parts;
  j["size_bytes"] = v.size_bytes;
  j["seen_at"] = TimeJson(v.seen_at);
  return j;
}

Status FromJson(const Json& j, StorageArchive& out) {
  return Guarded(j, [&](Members f) {
    return f("run_id", out.run_id)("name", out.name)("rel_path", out.rel_path)("created_at", out.created_at)(
               "files", out.files)("parts", out.parts)("size_bytes", out.size_bytes)("seen_at", out.seen_at)
        .Done();
  });
}

// ---- cleanup ----

Json ToJson(const TrashTemplate& v) { return FieldsJson(v, Front::kCli); }

// Patterns and exclude each come back absent from null and present from [], just as the command
// line's form writes them.
Status FromJson(const Json& j, TrashTemplate& out) {
  return Guarded(j, [&](Members f) {
    return f("id", out.id)("name", out.name)("patterns", out.patterns)("exclude", out.exclude)("builtin", out.builtin)(
               "created_at", out.created_at)("updated_at", out.updated_at)
        .Done();
  });
}

Json ToJson(const TrashRule& v) { return FieldsJson(v, Front::kCli); }

// The project, the builtin mark and the times come from the command line's form; the page's form
// of a rule has none of them.
Status FromJson(const Json& j, TrashRule& out) {
  return Guarded(j, [&](Members f) {
    return f("id", out.id)("project_id", out.project_id)("action", out.action)("target", out.target)(
               "pattern", out.pattern)("scope", out.scope)("neighbor", out.neighbor)("priority", out.priority)(
               "enabled", out.enabled)("builtin", out.builtin)("created_at", out.created_at)("updated_at",
                                                                                             out.updated_at)
        .Done();
  });
}

// ---- board ----

Json ToJson(const Binder& v) { return FieldsJson(v, Front::kCli); }

// A binder is the top of the board and has no parent key. The page's page_count is a count passed
// in for display, so it is not read back.
Status FromJson(const Json& j, Binder& out) {
  return Guarded(j, [&](Members f) {
    return f("id", out.id)("name", out.name)("comment", out.comment)("sort_order", out.sort_order)(
               "created_at", out.created_at)("updated_at", out.updated_at)
        .Done();
  });
}

Json ToJson(const Pintable& v) { return FieldsJson(v, Front::kCli); }

// binder_id names the parent record, and boardKeys writes it right after the id. The page's
// group_count is not read.
Status FromJson(const Json& j, Pintable& out) {
  return Guarded(j, [&](Members f) {
    return f("id", out.id)("binder_id", out.binder_id)("name", out.name)("comment", out.comment)(
               "sort_order", out.sort_order)("created_at", out.created_at)("updated_at", out.updated_at)
        .Done();
  });
}

Json ToJson(const Pinboard& v) { return FieldsJson(v, Front::kCli); }

// The same shape one level lower: pintable_id names the parent, and project_count is not read.
Status FromJson(const Json& j, Pinboard& out) {
  return Guarded(j, [&](Members f) {
    return f("id", out.id)("pintable_id", out.pintable_id)("name", out.name)("comment", out.comment)(
               "sort_order", out.sort_order)("created_at", out.created_at)("updated_at", out.updated_at)
        .Done();
  });
}

// ---- sessions, machines, receive queue ----

Json ToJson(const Session& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["label"] = v.label;
  j["created_at"] = TimeJson(v.created_at);
  j["pinned"] = v.pinned;
  return j;
}

// Short as it is, it goes through Guarded too, so a wrong type comes back as an Error and not as
// an exception.
Status FromJson(const Json& j, Session& out) {
  return Guarded(j, [&](Members f) {
    return f("id", out.id)("label", out.label)("created_at", out.created_at)("pinned", out.pinned).Done();
  });
}

Json ToJson(const SessionWindow& v) {
  Json j = Json::object();
  j["session_id"] = v.session_id;
  j["project_id"] = v.project_id;
  j["sort_order"] = v.sort_order;
  // Written as the array of four numbers, which the reader takes back through the nested-record
  // overload; null there would keep the bounds the caller had.
  j["bounds"] = ToJson(v.bounds);
  // Null for absent tabs and [] for none open, a difference the reader keeps.
  j["tabs"] = ListJson(v.tabs);
  j["active_tab"] = v.active_tab;
  return j;
}

Status FromJson(const Json& j, SessionWindow& out) {
  return Guarded(j, [&](Members f) {
    return f("session_id", out.session_id)("project_id", out.project_id)("sort_order", out.sort_order)(
               "bounds", out.bounds)("tabs", out.tabs)("active_tab", out.active_tab)
        .Done();
  });
}

Json ToJson(const Environment& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["hostname"] = v.hostname;
  j["display_name"] = v.display_name;
  j["hardware_hash"] = v.hardware_hash;
  j["created_at"] = TimeJson(v.created_at);
  j["last_seen_at"] = TimeJson(v.last_seen_at);
  return j;
}

// On failure the members ahead of the bad one are already set, so the result should be used only
// when the Status is good.
Status FromJson(const Json& j, Environment& out) {
  return Guarded(j, [&](Members f) {
    return f("id", out.id)("hostname", out.hostname)("display_name", out.display_name)(
               "hardware_hash", out.hardware_hash)("created_at", out.created_at)("last_seen_at", out.last_seen_at)
        .Done();
  });
}

Json ToJson(const PendingReceive& v) { return FieldsJson(v, Front::kCli); }

// created_at is written with its fraction in both forms, while project_id and updated_at are in
// the command line's form only.
Status FromJson(const Json& j, PendingReceive& out) {
  return Guarded(j, [&](Members f) {
    return f("id", out.id)("project_id", out.project_id)("run_id", out.run_id)("name", out.name)("folder", out.folder)(
               "sources", out.sources)("status", out.status)("attempts", out.attempts)("error", out.error)(
               "created_at", out.created_at)("updated_at", out.updated_at)
        .Done();
  });
}

}  // namespace zandoric::domain
