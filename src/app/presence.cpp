/*
 * Builds the presence matrix of one project: a column for each storage, a row for each successful
 * run and a state in each cell. ArchivePresence first gathers the columns, local ones from a check
 * or from stored contents and remote ones from the hub, and then looks every run id up in every
 * column. Trouble with one storage or with the hub becomes a warning, while failing to resolve the
 * project, list its storages or list its runs ends the call with an error.
 */
#include "app/presence.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/distribution.h"
#include "app/hub.h"
#include "app/hub_fields.h"
#include "app/internal/distribution.h"
#include "app/internal/workspaces.h"
#include "base/json.h"
#include "base/unicode.h"

namespace zandoric::app {
namespace {

// A column and what it holds: run id to the archive's path inside the storage.
struct Column {
  PresenceStorage storage;
  std::map<std::string, std::string> contents;
};

// An archive without a path is left out, so its run counts as not found in that column. For a
// repeated run id emplace keeps the first path: r1 at "a/x.zip" and then at "b/x.zip" gives
// "a/x.zip".
std::map<std::string, std::string> contentsOf(const std::vector<domain::StorageArchive>& archives) {
  std::map<std::string, std::string> m;
  for (const auto& a : archives) {
    if (!a.rel_path.empty()) m.emplace(a.run_id, a.rel_path);
  }
  return m;
}

}  // namespace

Json ToJson(const PresenceStorage& s) { return FieldsJson(s, Front::kCli); }

Json ToJson(const PresenceLocation& l) { return FieldsJson(l, Front::kCli); }

Json ToJson(const PresenceRun& r) { return FieldsJson(r, Front::kCli); }

Json ToJson(const ArchivePresenceReport& r) { return FieldsJson(r, Front::kCli); }

Result<ArchivePresenceReport> Distribution::ArchivePresence(const Context& ctx, std::string_view ref,
                                                            const ArchivePresenceOptions& opts) const {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  const domain::Project& project = found.project;
  Z_ASSIGN_OR_RETURN(auto storages, core.Store.Storages(ctx, project.id));

  ArchivePresenceReport rep;
  rep.project = project;
  rep.checked_at = core.Now();
  const int64_t limit = opts.limit < 1 ? kPresenceRuns : opts.limit;
  const std::string self = core.DisplayName();

  std::vector<Column> columns;
  for (const domain::Storage& s : storages) {
    // The full check: its summary, snapshot and copy marks are recorded as CheckStorages does.
    const StorageCheck check = checkStorage(core, ctx, opts.verify, project, s);
    Column col;
    col.storage.id = s.id;
    col.storage.label = s.label;
    col.storage.path = s.path;
    col.storage.machine = self;
    // A folder that exists but whose check failed is not reachable either, so its gaps read
    // "unknown" rather than "missing".
    col.storage.reachable = check.exists && check.error.empty();
    col.storage.checked_at = rep.checked_at;
    col.storage.error = check.error;
    if (col.storage.reachable) {
      col.contents = contentsOf(check.archives);
    } else {
      // Disabled storages come this way too: their check has no error, so no warning is
      // added, and what the last check stored is shown.
      auto stored = core.Store.StorageArchives(ctx, s.id);
      // A failed read keeps the column with empty contents, which turns its cells to "unknown".
      if (!stored) {
        rep.warnings.push_back(s.label + ": " + stored.error().Text());
      } else {
        col.contents = contentsOf(*stored);
        col.storage.snapshot = !stored->empty();
        col.storage.checked_at = s.last_checked_at;
        if (!check.error.empty()) rep.warnings.push_back(s.label + ": " + check.error);
      }
    }
    columns.push_back(std::move(col));
  }

  // A blank hub path means local columns only, without a warning.
  if (!TrimSpace(project.hub_path).empty()) {
    auto hub = Hub(core).ReadHub(ctx, ref);
    if (!hub) {
      rep.warnings.push_back("hub: " + hub.error().Text());
    } else {
      for (const HubMachineState& m : hub->machines) {
        // Byte for byte: a name differing only in letter case is another machine.
        if (m.machine == self) continue;
        for (const HubStorageSnapshot& s : m.storages) {
          Column col;
          // The machine name keeps equal storage ids of two machines apart, as in "hub:PC2:s9" and
          // "hub:pc-01:s9".
          col.storage.id = "hub:" + m.machine + ":" + s.id;
          col.storage.label = s.label;
          col.storage.path = s.path;
          col.storage.machine = m.machine;
          col.storage.remote = true;
          col.storage.reachable = s.reachable;
          col.storage.snapshot = true;
          col.storage.checked_at = m.checked_at;
          col.storage.error = s.error;
          col.contents = contentsOf(s.archives);
          columns.push_back(std::move(col));
        }
      }
    }
  }

  Z_ASSIGN_OR_RETURN(auto runs, core.Store.ArchiveRuns(ctx, project.id, limit));
  // Locations are later filled in this same order, so locations[i] of a row belongs to
  // storages[i].
  for (const auto& c : columns) rep.storages.push_back(c.storage);
  std::set<std::string> folders_seen;
  for (const store::ArchiveRunSummary& r : runs) {
    // Skipping before the insert below keeps a failed run from taking its folder's newest mark.
    if (r.status != "ok") continue;
    PresenceRun row;
    row.run_id = r.run_id;
    row.archive = lastPathElement(r.archive_path);
    row.folder = r.folder_name;
    row.created_at = r.created_at;
    row.files = r.files;
    row.parts = r.parts;
    row.size_bytes = r.size_bytes;
    // True for the first run seen of a folder name, which relies on runs arriving newest first:
    // f1, f1, f2 gives true, false, true.
    row.newest = folders_seen.insert(r.folder_name).second;
    for (const Column& c : columns) {
      PresenceLocation loc;
      loc.storage_id = c.storage.id;
      loc.label = c.storage.label;
      loc.machine = c.storage.machine;
      // Contents are looked up before reachability, so an unplugged storage still shows "present"
      // for what was stored. "missing" needs a reachable local column, because only a fresh scan
      // can prove absence.
      if (auto it = c.contents.find(r.run_id); it != c.contents.end()) {
        loc.state = "present";
        loc.rel_path = it->second;
      } else if (!c.storage.reachable || c.storage.remote) {
        loc.state = "unknown";
      } else {
        loc.state = "missing";
      }
      row.locations.push_back(std::move(loc));
    }
    rep.runs.push_back(std::move(row));
  }
  return rep;
}

}  // namespace zandoric::app
