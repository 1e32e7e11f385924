#pragma once

// The value records passed between the catalogue, the services and the front ends. Members
// are named as their JSON keys and catalogue columns and declared in JSON member order.
//
// JSON form: `Json ToJson(const R&)` writes every member in order, leaving out the members
// marked "omitempty" below when they are empty; a list held as std::optional is written as
// `null` when absent and `[]` when present but empty. `Status FromJson(const Json&, R&)`
// reads an object into `out`: unknown keys are ignored, an absent member leaves that member
// of `out` as it was, `null` clears an optional list, a time or a map; a member of the wrong
// JSON type is an error and `out` may then be partly filled. `FromJson<R>(json)` reads into
// a fresh record.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "base/time.h"

namespace zandoric::domain {

using StringList = std::vector<std::string>;
// A list that can be absent (written `null`) as well as empty (written `[]`).
using OptionalList = std::optional<StringList>;

// A window rectangle; JSON: [left, top, right, bottom].
struct Bounds {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const Bounds&) const = default;
};

struct HubRetention {
  bool enabled = false;
  int64_t keep = 0;  // newest deliveries kept
  int64_t days = 0;  // minimum age in days
  bool operator==(const HubRetention&) const = default;
};

struct Project {
  std::string id;
  std::string title;
  std::string alias;
  std::string status;
  std::string hub_path;
  std::string folder_profile;
  std::string archive_name_mode;
  std::string archive_level;           // omitempty
  int64_t archive_part_size = 0;       // omitempty; bytes, 0: one single archive
  std::string archive_out_dir;         // of the requesting machine's location row
  std::string workspace_warning;       // omitempty
  std::string workspace_warning_name;  // omitempty; column workspace_warning_workspace
  HubRetention hub_retention;
  std::string pinboard_id;
  std::string pintable_id;
  int64_t sort_order = 0;
  Time created_at;
  Time updated_at;
  bool operator==(const Project&) const = default;
};

struct ProjectLocation {
  std::string project_id;
  std::string machine_id;
  std::string path;
  bool is_primary = false;
  Time last_seen;
  bool operator==(const ProjectLocation&) const = default;
};

struct ProjectFolder {
  std::string id;
  std::string project_id;
  std::string rel_path;
  std::string name;
  std::string version;
  std::string state;
  OptionalList markers;
  bool archive_selected = false;
  Time last_seen;
  bool operator==(const ProjectFolder&) const = default;
};

struct LayoutEntry {
  int64_t id = 0;  // assigned by the catalogue
  std::string project_id;
  std::string role;
  std::string pattern;
  std::string rel_path;
  std::string label;
  int64_t order = 0;  // column ord
  bool visible = false;
  bool operator==(const LayoutEntry&) const = default;
};

struct WindowColumn {
  std::string id;
  int64_t width = 0;
  bool operator==(const WindowColumn&) const = default;
};

struct WindowSort {
  std::string id;
  bool descending = false;
  bool operator==(const WindowSort&) const = default;
};

struct WindowView {
  int64_t mode = 0;
  int64_t icon_size = 0;
  std::vector<WindowColumn> columns;  // omitempty
  std::vector<WindowSort> sort;       // omitempty
  bool operator==(const WindowView&) const = default;
};

struct WindowState {
  std::string project_id;
  std::string machine_id;
  Bounds bounds;
  OptionalList tabs;
  int64_t active_tab = 0;
  std::optional<std::vector<WindowView>> views;
  std::map<std::string, WindowView> path_views;  // omitempty
  bool restore_on_start = false;
  std::optional<Time> closed_at;  // omitempty; absent while open or never closed
  bool operator==(const WindowState&) const = default;
};

// Keyed by the project id, which is not a member.
struct ProjectPolicy {
  OptionalList trash_patterns;
  OptionalList trash_exclude;
  OptionalList ignore_patterns;
  Time updated_at;
  bool operator==(const ProjectPolicy&) const = default;
};

struct ArchiveRun {
  std::string id;
  std::string project_id;
  std::string project_folder_id;
  std::string batch_id;
  std::string status;
  std::string level;
  std::string archive_path;
  std::string manifest_path;
  int64_t size_bytes = 0;
  std::string sha256;
  int64_t files = 0;
  int64_t parts = 0;
  Time created_at;
  std::string note;
  std::string error;
  std::string trash_status;
  std::string trash_path;
  bool operator==(const ArchiveRun&) const = default;
};

struct ArchiveCopy {
  std::string id;
  std::string run_id;
  std::string storage_id;
  std::string dest;
  std::string status;
  int64_t files = 0;
  int64_t size_bytes = 0;
  std::string error;
  int64_t attempts = 0;
  Time created_at;
  Time updated_at;
  bool operator==(const ArchiveCopy&) const = default;
};

struct HubStage {
  std::string run_id;
  std::string target_machine;
  std::string storage_id;
  Time created_at;
  bool operator==(const HubStage&) const = default;
};

struct Storage {
  std::string id;
  std::string project_id;
  std::string label;
  std::string path;
  std::string kind;
  bool enabled = false;
  bool copy_enabled = false;
  bool copy_locked = false;  // omitempty; computed, never stored
  Time created_at;
  Time updated_at;
  Time last_checked_at;  // zero when never checked
  std::string last_error;
  int64_t last_our_archives = 0;
  int64_t last_mismatched = 0;
  bool operator==(const Storage&) const = default;
};

// The storage id column is not a member.
struct StorageArchive {
  std::string run_id;
  std::string name;
  std::string rel_path;
  Time created_at;
  int64_t files = 0;
  int64_t parts = 0;
  int64_t size_bytes = 0;
  Time seen_at;
  bool operator==(const StorageArchive&) const = default;
};

struct TrashTemplate {
  std::string id;
  std::string name;
  OptionalList patterns;
  OptionalList exclude;
  bool builtin = false;  // no column
  Time created_at;
  Time updated_at;
  bool operator==(const TrashTemplate&) const = default;
};

struct TrashRule {
  std::string id;
  std::string project_id;
  std::string action;
  std::string target;
  std::string pattern;
  std::string scope;
  std::string neighbor;
  int64_t priority = 0;
  bool enabled = false;
  bool builtin = false;  // no column
  Time created_at;
  Time updated_at;
  bool operator==(const TrashRule&) const = default;
};

struct Binder {
  std::string id;
  std::string name;
  std::string comment;
  int64_t sort_order = 0;
  Time created_at;
  Time updated_at;
  bool operator==(const Binder&) const = default;
};

// A page of a binder.
struct Pintable {
  std::string id;
  std::string binder_id;
  std::string name;
  std::string comment;
  int64_t sort_order = 0;
  Time created_at;
  Time updated_at;
  bool operator==(const Pintable&) const = default;
};

// A group of projects on a page.
struct Pinboard {
  std::string id;
  std::string pintable_id;
  std::string name;
  std::string comment;
  int64_t sort_order = 0;
  Time created_at;
  Time updated_at;
  bool operator==(const Pinboard&) const = default;
};

struct Session {
  std::string id;
  std::string label;
  Time created_at;
  bool pinned = false;
  bool operator==(const Session&) const = default;
};

struct SessionWindow {
  std::string session_id;
  std::string project_id;
  int64_t sort_order = 0;
  Bounds bounds;
  OptionalList tabs;
  int64_t active_tab = 0;
  bool operator==(const SessionWindow&) const = default;
};

struct Environment {
  std::string id;  // the machine id
  std::string hostname;
  std::string display_name;
  std::string hardware_hash;
  Time created_at;
  Time last_seen_at;
  bool operator==(const Environment&) const = default;
};

struct PendingReceive {
  std::string id;
  std::string project_id;
  std::string run_id;
  std::string name;
  std::string folder;
  std::string sources;  // source names joined by ", "
  std::string status;
  int64_t attempts = 0;
  std::string error;
  Time created_at;
  Time updated_at;
  bool operator==(const PendingReceive&) const = default;
};

#define ZANDORIC_DOMAIN_JSON_(R) \
  Json ToJson(const R& v);       \
  Status FromJson(const Json& j, R& out);

ZANDORIC_DOMAIN_JSON_(Bounds)
ZANDORIC_DOMAIN_JSON_(HubRetention)
ZANDORIC_DOMAIN_JSON_(Project)
ZANDORIC_DOMAIN_JSON_(ProjectLocation)
ZANDORIC_DOMAIN_JSON_(ProjectFolder)
ZANDORIC_DOMAIN_JSON_(LayoutEntry)
ZANDORIC_DOMAIN_JSON_(WindowColumn)
ZANDORIC_DOMAIN_JSON_(WindowSort)
ZANDORIC_DOMAIN_JSON_(WindowView)
ZANDORIC_DOMAIN_JSON_(WindowState)
ZANDORIC_DOMAIN_JSON_(ProjectPolicy)
ZANDORIC_DOMAIN_JSON_(ArchiveRun)
ZANDORIC_DOMAIN_JSON_(ArchiveCopy)
ZANDORIC_DOMAIN_JSON_(HubStage)
ZANDORIC_DOMAIN_JSON_(Storage)
ZANDORIC_DOMAIN_JSON_(StorageArchive)
ZANDORIC_DOMAIN_JSON_(TrashTemplate)
ZANDORIC_DOMAIN_JSON_(TrashRule)
ZANDORIC_DOMAIN_JSON_(Binder)
ZANDORIC_DOMAIN_JSON_(Pintable)
ZANDORIC_DOMAIN_JSON_(Pinboard)
ZANDORIC_DOMAIN_JSON_(Session)
ZANDORIC_DOMAIN_JSON_(SessionWindow)
ZANDORIC_DOMAIN_JSON_(Environment)
ZANDORIC_DOMAIN_JSON_(PendingReceive)

#undef ZANDORIC_DOMAIN_JSON_

// Reads a fresh record: FromJson<Project>(json).
template <class R>
Result<R> FromJson(const Json& j) {
  R out{};
  Z_RETURN_IF_ERROR(FromJson(j, out));
  return out;
}

}  // namespace zandoric::domain
