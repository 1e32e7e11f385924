/*
 * Reads and writes the catalogue's projects with their locations, folders, layout and policies,
 * and reads facts of their archive runs. The Store methods get a connection through With, InTx or
 * InReadTx, and helpers taking a Conn work on it, so finding an id and loading its project share
 * one connection. Full project rows come from one SELECT text and one scan function, which must
 * agree on column order. Paths and output folders belong to a machine, so the reads that return
 * them take a machine id. A project lookup without a match gives an empty result, not an error.
 */
#include <unordered_map>

#include "base/json.h"
#include "base/unicode.h"
#include "store/internal/codec.h"
#include "store/internal/db.h"
#include "store/internal/lexical_path.h"
#include "store/internal/query_util.h"
#include "store/store.h"

namespace zandoric::store {
namespace {

// The column order is a contract with scanLocatedProject, which reads by position. The machine
// test stands in the ON clause: in a WHERE it would drop projects that have no location on that
// machine, whereas here they stay and get empty texts. Its "?" comes before the one a caller
// appends, so the machine id must be the first parameter.
constexpr std::string_view kProjectSelect =
    "SELECT p.id, p.title, p.alias, p.status, p.hub_path, p.folder_profile, "
    "p.archive_name_mode, p.archive_level, p.archive_part_size, p.workspace_warning, "
    "p.workspace_warning_workspace, p.hub_retention_enabled, p.hub_retention_keep, "
    "p.hub_retention_days, p.pinboard_id, p.pintable_id, p.sort_order, p.created_at, "
    "p.updated_at, COALESCE(l.path, ''), COALESCE(l.archive_out_dir, '') "
    "FROM projects p "
    "LEFT JOIN project_locations l ON l.project_id = p.id AND l.machine_id = ? ";

// Reads the 21 columns of kProjectSelect by position, 0 to 20; a column added in the middle shifts
// all numbers after it. The last two come from the joined location, not from the project row.
Status scanLocatedProject(const Row& r, LocatedProject& out) {
  domain::Project& p = out.project;
  p.id = r.Text(0);
  p.title = r.Text(1);
  p.alias = r.Text(2);
  p.status = r.Text(3);
  p.hub_path = r.Text(4);
  p.folder_profile = r.Text(5);
  p.archive_name_mode = r.Text(6);
  p.archive_level = r.Text(7);
  p.archive_part_size = r.Int(8);
  p.workspace_warning = r.Text(9);
  p.workspace_warning_name = r.Text(10);
  p.hub_retention = {r.Bool(11), r.Int(12), r.Int(13)};
  p.pinboard_id = r.Text(14);
  p.pintable_id = r.Text(15);
  p.sort_order = r.Int(16);
  // A time that cannot be read fails the row, and with it the whole query.
  Z_ASSIGN_OR_RETURN(p.created_at, r.Time(17));
  Z_ASSIGN_OR_RETURN(p.updated_at, r.Time(18));
  out.path = r.Text(19);
  p.archive_out_dir = r.Text(20);
  return Ok();
}

// Loads one project on a connection the caller already holds. An unknown id gives no value; a
// project without a location on the machine is still found, with an empty path.
Result<std::optional<LocatedProject>> projectIn(Conn& c, std::string_view id, std::string_view machine_id) {
  LocatedProject out;
  Z_ASSIGN_OR_RETURN(bool found, c.QueryRow(std::string(kProjectSelect) + "WHERE p.id = ?", {machine_id, id},
                                            [&](const Row& r) { return scanLocatedProject(r, out); }));
  if (!found) return std::nullopt;
  return out;
}

// A policy list read as JSON itself: unlike the list codec, an empty text is an error.
Result<domain::OptionalList> decodePolicyList(const std::string& text) {
  Z_ASSIGN_OR_RETURN(Json j, JsonParse(text));
  // JSON null means the list was not set, which differs from "[]", a list that is set and empty.
  if (j.is_null()) return std::nullopt;
  if (!j.is_array()) return std::unexpected(Errorf("json: cannot read {} as a list of texts", j.type_name()));
  domain::StringList out;
  out.reserve(j.size());
  for (const Json& e : j) {
    // One element of another type rejects the whole list: ["*.tmp", 3] is an error, not a list of
    // one.
    if (!e.is_string()) {
      return std::unexpected(Errorf("json: cannot read {} as a text of the list", e.type_name()));
    }
    out.push_back(e.get<std::string>());
  }
  return out;
}

// Common path of the setters that update one row of projects. The statement must end in a test on
// the id, so that the number of changed rows handed to expectAffected tells whether the project
// exists.
Status setProjectColumns(Db& db, const Context& ctx, std::string_view sql, Params p) {
  return db.With(ctx, [&](Conn& c) { return expectAffected(c.ExecChanges(sql, p), "проект"); });
}

}  // namespace

Result<std::optional<LocatedProject>> Store::Project(const Context& ctx, std::string_view id,
                                                     std::string_view machine_id) {
  return db_->With(ctx, [&](Conn& c) { return projectIn(c, id, machine_id); });
}

// Fetches the projects in several IN queries and gathers them in one map. Ids without a project
// are simply missing from the result, so callers must look up each id and not count on equal
// sizes.
Result<std::map<std::string, LocatedProject>> projectsByIDIn(Conn& c, const std::vector<std::string>& ids,
                                                             std::string_view machine_id) {
  std::map<std::string, LocatedProject> out;
  if (ids.empty()) return out;
  const std::vector<std::string> unique = uniqueIDs(ids);
  // The machine takes one parameter of the statement's limit.
  constexpr size_t kPerQuery = kMaxInList - 1;
  // Each round takes the next kPerQuery ids. Were kMaxInList 500, then 501 ids would go as 499 and
  // 2, and with the machine id the statements would carry 500 and 3 parameters.
  for (size_t i = 0; i < unique.size(); i += kPerQuery) {
    const size_t n = std::min(kPerQuery, unique.size() - i);
    // The machine id goes in first because its "?" stands in the join, ahead of the IN list.
    Params p{machine_id};
    for (size_t k = i; k < i + n; ++k) p.emplace_back(std::string_view(unique[k]));
    Z_RETURN_IF_ERROR(c.Query(std::string(kProjectSelect) + "WHERE p.id IN (" + Placeholders(n) + ")", p,
                              [&](const Row& r) -> Status {
                                LocatedProject lp;
                                Z_RETURN_IF_ERROR(scanLocatedProject(r, lp));
                                // The key is copied out beforehand because the next call moves lp,
                                // and the id inside it, away.
                                std::string key = lp.project.id;
                                out.insert_or_assign(std::move(key), std::move(lp));
                                return Ok();
                              }));
  }
  return out;
}

Result<std::map<std::string, LocatedProject>> Store::ProjectsByID(const Context& ctx,
                                                                  const std::vector<std::string>& ids,
                                                                  std::string_view machine_id) {
  // With no ids the answer is known, so no connection is asked for.
  if (ids.empty()) return std::map<std::string, LocatedProject>();
  return db_->With(ctx, [&](Conn& c) { return projectsByIDIn(c, ids, machine_id); });
}

// Compares case-folded titles in code, row by row, so "Alpha" and "ALPHA" both match "alpha". No
// match gives no value and several give kErrAmbiguousTitle; the full project is loaded only for a
// single match.
Result<std::optional<LocatedProject>> Store::ProjectByTitle(const Context& ctx, std::string_view title,
                                                            std::string_view machine_id) {
  return db_->With(ctx, [&](Conn& c) -> Result<std::optional<LocatedProject>> {
    const std::string want = FoldCase(title);
    std::vector<std::string> ids;
    // Ids are only collected here; the project is loaded after this query has ended.
    Z_RETURN_IF_ERROR(c.Query("SELECT id, title FROM projects", {}, [&](const Row& r) -> Status {
      if (FoldCase(r.Text(1)) == want) ids.push_back(r.Text(0));
      return Ok();
    }));
    if (ids.empty()) return std::nullopt;
    if (ids.size() > 1) return std::unexpected(kErrAmbiguousTitle);
    return projectIn(c, ids.front(), machine_id);
  });
}

// Finds the project whose folder on this machine is exactly the given path. Both sides are cleaned
// before the comparison, so a trailing "/" on either makes no difference; a path inside the
// project's folder does not match.
Result<std::optional<LocatedProject>> Store::ProjectByPath(const Context& ctx, std::string_view machine_id,
                                                           std::string_view path) {
  return db_->With(ctx, [&](Conn& c) -> Result<std::optional<LocatedProject>> {
    const std::string want = CleanPath(path);
    std::optional<std::string> id;
    Z_RETURN_IF_ERROR(c.Query("SELECT project_id, path FROM project_locations WHERE machine_id = ?", {machine_id},
                              [&](const Row& r) -> Status {
                                // The first matching row is kept. Returning Ok for the others lets
                                // the scan run to its end, as any other status would be an error.
                                if (!id && CleanPath(r.Text(1)) == want) id = r.Text(0);
                                return Ok();
                              }));
    if (!id) return std::nullopt;
    return projectIn(c, *id, machine_id);
  });
}

namespace {

// Builds the list in two passes on one connection: the first query fills the lines in display
// order, the second only raises archive_count. Both texts come from ListProjects, and the
// positions read here follow their column lists, which differ from kProjectSelect.
Result<std::vector<ProjectSummary>> listProjectsIn(Conn& c, std::string_view kProjects, std::string_view kOkRuns,
                                                   std::string_view machine_id) {
  std::vector<ProjectSummary> out;
  // Maps a project id to its position in out. Positions are kept rather than pointers because out
  // may move its elements while it grows.
  std::unordered_map<std::string, size_t> index;
  Z_RETURN_IF_ERROR(c.Query(kProjects, {machine_id}, [&](const Row& r) -> Status {
    ProjectSummary s;
    domain::Project& p = s.project;
    p.id = r.Text(0);
    p.title = r.Text(1);
    p.alias = r.Text(2);
    p.status = r.Text(3);
    p.pinboard_id = r.Text(4);
    p.pintable_id = r.Text(5);
    p.sort_order = r.Int(6);
    Z_ASSIGN_OR_RETURN(p.created_at, r.Time(7));
    Z_ASSIGN_OR_RETURN(p.updated_at, r.Time(8));
    p.workspace_warning = r.Text(9);
    p.workspace_warning_name = r.Text(10);
    s.path = r.Text(11);
    p.archive_out_dir = r.Text(12);
    s.folder_count = r.Int(13);
    s.last_archive = r.Text(14);
    // Must come before the push_back: out.size() is still the position this line will get, and s
    // has not been moved from.
    index.emplace(p.id, out.size());
    out.push_back(std::move(s));
    return Ok();
  }));
  std::string last;
  // Points into out, which holds because out no longer grows in the second pass.
  ProjectSummary* cur = nullptr;
  Z_RETURN_IF_ERROR(c.Query(kOkRuns, {}, [&](const Row& r) -> Status {
    std::string id = r.Text(0);
    // The map is searched only when the id changes from one row to the next. Rows A, A, B, A cause
    // three searches and still count A three times and B once, so the query needs no ORDER BY.
    if (cur == nullptr || id != last) {
      auto it = index.find(id);
      // A run whose project is not in the list gives null and is not counted. The id is remembered
      // all the same, so its following rows skip the search too.
      cur = it == index.end() ? nullptr : &out[it->second];
      last = std::move(id);
    }
    if (cur != nullptr) ++cur->archive_count;
    return Ok();
  }));
  return out;
}

}  // namespace

// Lists all projects, whatever their status, by sort_order and then title. NOCASE folds only ASCII
// letters, so Cyrillic titles that differ in case do not compare as equal.
Result<std::vector<ProjectSummary>> Store::ListProjects(const Context& ctx, std::string_view machine_id) {
  // The newest successful run of a project is found through the run index; counting the
  // successful runs needs every run's status, which one pass over the table gives far
  // faster than a lookup per indexed run.
  static constexpr std::string_view kProjects =
      "SELECT p.id, p.title, p.alias, p.status, p.pinboard_id, p.pintable_id, p.sort_order, "
      "p.created_at, p.updated_at, p.workspace_warning, p.workspace_warning_workspace, "
      "COALESCE(l.path, ''), COALESCE(l.archive_out_dir, ''), "
      "(SELECT COUNT(*) FROM project_folders f WHERE f.project_id = p.id AND f.state = 'active'), "
      "COALESCE((SELECT r.created_at FROM archive_runs r WHERE r.project_id = p.id "
      "AND r.status = 'ok' ORDER BY r.created_at DESC LIMIT 1), '') "
      "FROM projects p "
      "LEFT JOIN project_locations l ON l.project_id = p.id AND l.machine_id = ? "
      "ORDER BY p.sort_order, p.title COLLATE NOCASE";
  // NOT INDEXED forbids SQLite to use an index on this table, which forces the single pass. It
  // returns one row per successful run, so the counting is left to listProjectsIn.
  static constexpr std::string_view kOkRuns = "SELECT project_id FROM archive_runs NOT INDEXED WHERE status = 'ok'";
  // One read transaction: both statements see the same snapshot, so a run another process
  // writes between them is counted in neither or both.
  return db_->InReadTx(ctx, [&](Conn& c) { return listProjectsIn(c, kProjects, kOkRuns, machine_id); });
}

// The folders of one project in any state, by name. An unknown project gives an empty list, the
// same as a project without folders.
Result<std::vector<domain::ProjectFolder>> Store::Folders(const Context& ctx, std::string_view project_id) {
  return db_->With(ctx, [&](Conn& c) -> Result<std::vector<domain::ProjectFolder>> {
    std::vector<domain::ProjectFolder> out;
    Z_RETURN_IF_ERROR(
        c.Query("SELECT id, project_id, rel_path, name, version, state, markers, archive_selected, "
                "last_seen FROM project_folders WHERE project_id = ? ORDER BY name COLLATE NOCASE",
                {project_id}, [&](const Row& r) -> Status {
                  domain::ProjectFolder f;
                  f.id = r.Text(0);
                  f.project_id = r.Text(1);
                  f.rel_path = r.Text(2);
                  f.name = r.Text(3);
                  f.version = r.Text(4);
                  f.state = r.Text(5);
                  // Markers or a time that cannot be decoded fail the whole list, so a caller does
                  // not get a list with folders silently left out.
                  Z_ASSIGN_OR_RETURN(f.markers, r.Strings(6));
                  f.archive_selected = r.Bool(7);
                  Z_ASSIGN_OR_RETURN(f.last_seen, r.Time(8));
                  out.push_back(std::move(f));
                  return Ok();
                }));
    return out;
  });
}

// Entries come by ord, and entries with an equal ord by id, which keeps their order the same from
// call to call.
Result<std::vector<domain::LayoutEntry>> Store::Layout(const Context& ctx, std::string_view project_id) {
  return db_->With(ctx, [&](Conn& c) -> Result<std::vector<domain::LayoutEntry>> {
    std::vector<domain::LayoutEntry> out;
    Z_RETURN_IF_ERROR(
        c.Query("SELECT id, project_id, role, pattern, rel_path, label, ord, visible "
                "FROM layout_entries WHERE project_id = ? ORDER BY ord, id",
                {project_id}, [&](const Row& r) -> Status {
                  // Filled by position, so the columns of the SELECT must follow the member order
                  // of LayoutEntry.
                  out.push_back({r.Int(0), r.Text(1), r.Text(2), r.Text(3), r.Text(4), r.Text(5), r.Int(6), r.Bool(7)});
                  return Ok();
                }));
    return out;
  });
}

// Copies the raw texts out of the row first and decodes them after the query. A project without a
// policy row gets a default policy, not an error. Each list has its own error prefix, so the
// message tells which column is damaged.
Result<domain::ProjectPolicy> Store::ProjectPolicy(const Context& ctx, std::string_view project_id) {
  std::string trash, exclude, ignore, updated;
  auto found = db_->With(ctx, [&](Conn& c) {
    return c.QueryRow(
        "SELECT trash_patterns, trash_exclude, ignore_patterns, updated_at "
        "FROM project_policies WHERE project_id = ?",
        {project_id}, [&](const Row& r) -> Status {
          trash = r.Text(0);
          exclude = r.Text(1);
          ignore = r.Text(2);
          updated = r.Text(3);
          return Ok();
        });
  });
  if (!found) return std::unexpected(Wrap("project policy: ", found.error()));
  domain::ProjectPolicy out;
  if (!*found) return out;
  auto t = decodePolicyList(trash);
  if (!t) return std::unexpected(Wrap("project policy trash: ", t.error()));
  auto e = decodePolicyList(exclude);
  if (!e) return std::unexpected(Wrap("project policy exclude: ", e.error()));
  auto i = decodePolicyList(ignore);
  if (!i) return std::unexpected(Wrap("project policy ignore: ", i.error()));
  out.trash_patterns = std::move(*t);
  out.trash_exclude = std::move(*e);
  out.ignore_patterns = std::move(*i);
  // A damaged time does not make the policy unreadable.
  if (auto u = parseTime(updated)) out.updated_at = *u;
  return out;
}

// COUNT gives one row even when nothing matches, so an unknown project or status yields 0 and not
// an error.
Result<int64_t> Store::CountArchiveRunsByStatus(const Context& ctx, std::string_view project_id,
                                                std::string_view status) {
  return db_->With(ctx, [&](Conn& c) -> Result<int64_t> {
    int64_t n = 0;
    Z_RETURN_IF_ERROR(c.QueryRow("SELECT COUNT(*) FROM archive_runs WHERE project_id = ? AND status = ?",
                                 {project_id, status}, [&](const Row& r) -> Status {
                                   n = r.Int(0);
                                   return Ok();
                                 }));
    return n;
  });
}

// Looks up the runs by id in chunks and gathers them in a map ordered by id. Ids that name no run
// are missing from the result.
Result<std::map<std::string, ArchiveInfo>> Store::ArchiveInfoByIDs(const Context& ctx,
                                                                   const std::vector<std::string>& ids) {
  std::map<std::string, ArchiveInfo> out;
  if (ids.empty()) return out;
  const std::vector<std::string> unique = uniqueIDs(ids);
  Z_RETURN_IF_ERROR(db_->With(ctx, [&](Conn& c) -> Status {
    // The chunks may use the full kMaxInList here, since the ids are the only parameters;
    // projectsByIDIn has to leave room for the machine id.
    return forEachChunk(unique, [&](std::span<const std::string> chunk) {
      return c.Query("SELECT id, archive_path, created_at, status FROM archive_runs WHERE id IN (" +
                         Placeholders(chunk.size()) + ")",
                     idParams(chunk), [&](const Row& r) -> Status {
                       ArchiveInfo a;
                       a.id = r.Text(0);
                       // Only the last element of the path is given out; a run with an empty path
                       // gets the name ".".
                       a.name = BaseName(r.Text(1));
                       Z_ASSIGN_OR_RETURN(a.created_at, r.Time(2));
                       a.status = r.Text(3);
                       std::string key = a.id;
                       out.insert_or_assign(std::move(key), std::move(a));
                       return Ok();
                     });
    });
  }));
  return out;
}

// Inserts the project, its location, folders and layout within one InTx call; the first failure
// ends it with a prefix naming the step. The caller must fill project_id in the location, folders
// and entries, as they are written as given, while UpsertProjectFolders replaces an empty one.
Status Store::CreateProject(const Context& ctx, const domain::Project& project, const domain::ProjectLocation& location,
                            const std::vector<domain::ProjectFolder>& folders,
                            const std::vector<domain::LayoutEntry>& layout) {
  return db_->InTx(ctx, [&](Conn& c) -> Status {
    // Only these six columns are written. Other settings in project, such as the hub path or
    // archive level, are not stored here; they have setters of their own.
    if (auto s =
            c.Exec("INSERT INTO projects (id, title, alias, status, created_at, updated_at) "
                   "VALUES (?, ?, ?, ?, ?, ?)",
                   {project.id, project.title, project.alias, project.status, project.created_at, project.updated_at});
        !s) {
      return std::unexpected(Wrap("insert project: ", s.error()));
    }
    if (auto s =
            c.Exec("INSERT INTO project_locations (project_id, machine_id, path, is_primary, "
                   "last_seen) VALUES (?, ?, ?, ?, ?)",
                   {location.project_id, location.machine_id, location.path, location.is_primary, location.last_seen});
        !s) {
      return std::unexpected(Wrap("insert location: ", s.error()));
    }
    for (const domain::ProjectFolder& f : folders) {
      // Built once for both failures below, encoding the markers and inserting the row, so either
      // one names the folder.
      const std::string prefix = fmt::format("insert folder {}: ", f.name);
      auto markers = encodeJSON(f.markers);
      if (!markers) return std::unexpected(Wrap(prefix, markers.error()));
      if (auto s = c.Exec(
              "INSERT INTO project_folders (id, project_id, rel_path, name, version, "
              "state, markers, archive_selected, last_seen) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {f.id, f.project_id, f.rel_path, f.name, f.version, f.state, *markers, f.archive_selected, f.last_seen});
          !s) {
        return std::unexpected(Wrap(prefix, s.error()));
      }
    }
    for (const domain::LayoutEntry& e : layout) {
      // The id column is left out, so the table supplies the id that Layout later reads; an id set
      // in the entry has no effect.
      if (auto s = c.Exec("INSERT INTO layout_entries (project_id, role, pattern, rel_path, label, "
                          "ord, visible) VALUES (?, ?, ?, ?, ?, ?, ?)",
                          {e.project_id, e.role, e.pattern, e.rel_path, e.label, e.order, e.visible});
          !s) {
        return std::unexpected(Wrap(fmt::format("insert layout {}: ", e.role), s.error()));
      }
    }
    return Ok();
  });
}

// Stores the status text as given, without checking it against a list of known ones. As in the
// other project setters, updated_at moves even when the value is the same as before.
Status Store::SetProjectStatus(const Context& ctx, std::string_view project_id, std::string_view status) {
  return setProjectColumns(*db_, ctx, "UPDATE projects SET status = ?, updated_at = ? WHERE id = ?",
                           {status, Time::Now(), project_id});
}

Status Store::SetProjectHubPath(const Context& ctx, std::string_view project_id, std::string_view hub_path) {
  return db_->With(ctx, [&](Conn& c) -> Status {
    Z_ASSIGN_OR_RETURN(int64_t n, c.ExecChanges("UPDATE projects SET hub_path = ?, updated_at = ? WHERE id = ?",
                                                {hub_path, Time::Now(), project_id}));
    // The count is checked here instead of in setProjectColumns so that the message can name the
    // missing id.
    if (n == 0) return std::unexpected(Errorf("проект {} не найден", project_id));
    return Ok();
  });
}

// The switch and both limits go in one statement, so a reader does not see a new limit paired with
// an old switch. The values are not range-checked here.
Status Store::SetProjectHubRetention(const Context& ctx, std::string_view project_id,
                                     const domain::HubRetention& retention) {
  return setProjectColumns(*db_, ctx,
                           "UPDATE projects SET hub_retention_enabled = ?, hub_retention_keep = ?, "
                           "hub_retention_days = ?, updated_at = ? WHERE id = ?",
                           {retention.enabled, retention.keep, retention.days, Time::Now(), project_id});
}

Status Store::SetProjectFolderProfile(const Context& ctx, std::string_view project_id, std::string_view profile) {
  return setProjectColumns(*db_, ctx, "UPDATE projects SET folder_profile = ?, updated_at = ? WHERE id = ?",
                           {profile, Time::Now(), project_id});
}

Status Store::SetProjectArchiveNameMode(const Context& ctx, std::string_view project_id, std::string_view mode) {
  return setProjectColumns(*db_, ctx, "UPDATE projects SET archive_name_mode = ?, updated_at = ? WHERE id = ?",
                           {mode, Time::Now(), project_id});
}

// Writes level and part size together, so a caller changing just one must pass the current value
// of the other. ApplyArchiveOptionsToAll sets the same pair for every project.
Status Store::SetProjectArchiveOptions(const Context& ctx, std::string_view project_id, std::string_view level,
                                       int64_t part_size) {
  return setProjectColumns(*db_, ctx,
                           "UPDATE projects SET archive_level = ?, archive_part_size = ?, "
                           "updated_at = ? WHERE id = ?",
                           {level, part_size, Time::Now(), project_id});
}

// The second text goes to the column workspace_warning_workspace, which the reads return as
// workspace_warning_name. Both are replaced together, so a warning is not left beside the name
// from an earlier one.
Status Store::SetProjectWorkspaceWarning(const Context& ctx, std::string_view project_id, std::string_view warning,
                                         std::string_view workspace) {
  return setProjectColumns(*db_, ctx,
                           "UPDATE projects SET workspace_warning = ?, "
                           "workspace_warning_workspace = ?, updated_at = ? WHERE id = ?",
                           {warning, workspace, Time::Now(), project_id});
}

// There is no WHERE: every project row is overwritten, whatever its status, and all get the same
// updated_at. The result is the number of rows changed, and 0 for an empty table is not an error.
Result<int64_t> Store::ApplyArchiveOptionsToAll(const Context& ctx, std::string_view level, int64_t part_size) {
  return db_->With(ctx, [&](Conn& c) {
    return c.ExecChanges("UPDATE projects SET archive_level = ?, archive_part_size = ?, updated_at = ?",
                         {level, part_size, Time::Now()});
  });
}

// The row must match both ids, so a folder id that belongs to another project changes nothing. The
// project's own updated_at is left alone.
Status Store::SetProjectFolderState(const Context& ctx, std::string_view project_id, std::string_view folder_id,
                                    std::string_view state) {
  return db_->With(ctx, [&](Conn& c) {
    return expectAffected(c.ExecChanges("UPDATE project_folders SET state = ? WHERE project_id = ? AND id = ?",
                                        {state, project_id, folder_id}),
                          "папка проекта");
  });
}

// The choice made here outlasts a rescan, because UpsertProjectFolders leaves archive_selected out
// of its update.
Status Store::SetProjectFolderArchiveSelected(const Context& ctx, std::string_view project_id,
                                              std::string_view folder_id, bool selected) {
  return db_->With(ctx, [&](Conn& c) {
    return expectAffected(
        c.ExecChanges("UPDATE project_folders SET archive_selected = ? WHERE project_id = ? AND id = ?",
                      {selected, project_id, folder_id}),
        "папка проекта");
  });
}

// The folder is kept per machine, in the location row and not in the project. This only updates: a
// project with no location on the machine has no row to change, and none is created.
Status Store::SetProjectArchiveOutDir(const Context& ctx, std::string_view project_id, std::string_view machine_id,
                                      std::string_view dir) {
  return db_->With(ctx, [&](Conn& c) {
    return expectAffected(c.ExecChanges("UPDATE project_locations SET archive_out_dir = ? "
                                        "WHERE project_id = ? AND machine_id = ?",
                                        {dir, project_id, machine_id}),
                          "расположение проекта");
  });
}

// Adds folders or refreshes those already known by project and relative path. Folders missing from
// the list stay as they are, so a caller that wants them marked must do it separately. All rows
// are prepared before the transaction starts, so markers that cannot be encoded stop the call
// before anything is written.
Status Store::UpsertProjectFolders(const Context& ctx, std::string_view project_id,
                                   const std::vector<domain::ProjectFolder>& folders) {
  std::vector<Params> rows;
  rows.reserve(folders.size());
  for (const domain::ProjectFolder& f : folders) {
    auto markers = encodeJSON(f.markers);
    if (!markers) return std::unexpected(Wrap(fmt::format("markers {}: ", f.name), markers.error()));
    // A folder without a project id gets the one passed in; a folder that has its own keeps it.
    rows.push_back({f.id, f.project_id.empty() ? project_id : std::string_view(f.project_id), f.rel_path, f.name,
                    f.version, f.state, *markers, f.archive_selected, f.last_seen});
  }
  return db_->InTx(ctx, [&](Conn& c) -> Status {
    // A rescan refreshes what it finds and keeps what the user chose and what runs refer to.
    size_t failed = 0;
    // On a conflict the stored row keeps its id, name and archive_selected. If "a" is stored with
    // id "1" and arrives with id "2" and a new version, the row takes the version but stays "1".
    auto s = c.ExecEach(
        "INSERT INTO project_folders (id, project_id, rel_path, name, version, state, "
        "markers, archive_selected, last_seen) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (project_id, rel_path) DO UPDATE SET version = excluded.version, "
        "state = excluded.state, markers = excluded.markers, last_seen = excluded.last_seen",
        rows, &failed);
    // The index set by ExecEach also fits folders, because rows was filled from it in order, one
    // row per folder.
    if (!s) return std::unexpected(Wrap(fmt::format("upsert folder {}: ", folders[failed].name), s.error()));
    return Ok();
  });
}

// Replaces the whole policy of a project, creating its row on first use. The lists are encoded
// before the write, so an encoding failure leaves the stored policy untouched. The time stored is
// the current one; policy.updated_at is not used.
Status Store::SetProjectPolicy(const Context& ctx, std::string_view project_id, const domain::ProjectPolicy& policy) {
  if (TrimSpace(project_id).empty()) return std::unexpected(Error("project policy: empty project id"));
  // Stands in for a list that is not set: it is stored as an empty list, so the difference between
  // the two is not kept in the table.
  static const domain::StringList kEmpty;
  Z_ASSIGN_OR_RETURN(std::string trash, encodeJSON(policy.trash_patterns.value_or(kEmpty)));
  Z_ASSIGN_OR_RETURN(std::string exclude, encodeJSON(policy.trash_exclude.value_or(kEmpty)));
  Z_ASSIGN_OR_RETURN(std::string ignore, encodeJSON(policy.ignore_patterns.value_or(kEmpty)));
  return db_->With(ctx, [&](Conn& c) {
    return c.Exec(
        "INSERT INTO project_policies (project_id, trash_patterns, trash_exclude, "
        "ignore_patterns, updated_at) VALUES (?, ?, ?, ?, ?) "
        "ON CONFLICT (project_id) DO UPDATE SET trash_patterns = excluded.trash_patterns, "
        "trash_exclude = excluded.trash_exclude, ignore_patterns = excluded.ignore_patterns, "
        "updated_at = excluded.updated_at",
        {project_id, trash, exclude, ignore, Time::Now()});
  });
}

}  // namespace zandoric::store
