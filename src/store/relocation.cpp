#include <algorithm>

#include "base/unicode.h"
#include "store/internal/codec.h"
#include "store/internal/db.h"
#include "store/internal/lexical_path.h"
#include "store/store.h"

namespace zandoric::store {
namespace {

// Rows are addressed by rowid while rebasing: the cheapest lookup the engine has.
struct storagePath {
  int64_t id;
  std::string path;
};

struct runPaths {
  int64_t id;
  std::string archive;
  std::string manifest;
  std::string bin;  // the quarantine folder
};

struct copyDest {
  int64_t id;
  std::string dest;
};

// Reads the whole result set before the caller changes any of the rows it came from.
template <class R, class F>
Result<std::vector<R>> collectRows(Conn& c, std::string_view sql, const Params& p, F&& read) {
  std::vector<R> out;
  Z_RETURN_IF_ERROR(c.Query(sql, p, [&](const Row& r) -> Status {
    out.push_back(read(r));
    return Ok();
  }));
  return out;
}

// The stored value rebased, when it lay under the old root and the rebased text differs.
std::optional<std::string> rebased(const PathRebaser& rebaser, const std::string& stored) {
  std::optional<std::string> m = rebaser.Map(stored);
  if (m && *m == stored) return std::nullopt;
  return m;
}

// How the rows of one table are rewritten. Almost every stored path is clean and moves by
// swapping the old root for the new one; those rows are named by rowid in a JSON list of
// integers and swapped by one statement. The others carry their computed values.
struct Rewrites {
  std::string swap_rowids = "[";  // JSON array, closed by swapList()
  size_t swaps = 0;
  std::vector<Params> explicit_rows;

  void AddSwap(int64_t rowid) {
    if (swaps++ > 0) swap_rowids.push_back(',');
    swap_rowids.append(std::to_string(rowid));
  }
  std::string swapList() const { return swap_rowids + "]"; }
};

// Writes rows with their values through "UPDATE ... FROM (VALUES (?, ...), ...) AS v", cut
// into chunks within the placeholder limit of one statement. `lead` are the parameters that
// come before the VALUES list in the statement text.
Status updateFromValues(Conn& c, std::string_view head, std::string_view tail, const Params& lead, size_t width,
                        const std::vector<Params>& rows) {
  const size_t per_chunk = std::max<size_t>(1, (kMaxInList - lead.size()) / width);
  const std::string tuple = "(" + Placeholders(width) + ")";
  for (size_t i = 0; i < rows.size(); i += per_chunk) {
    const size_t n = std::min(per_chunk, rows.size() - i);
    std::string sql(head);
    sql.append(" FROM (VALUES ");
    Params p = lead;
    p.reserve(lead.size() + n * width);
    for (size_t k = 0; k < n; ++k) {
      if (k > 0) sql.push_back(',');
      sql.append(tuple);
      p.insert(p.end(), rows[i + k].begin(), rows[i + k].end());
    }
    sql.append(") AS v ");
    sql.append(tail);
    Z_RETURN_IF_ERROR(c.Exec(sql, p));
  }
  return Ok();
}

// One path column of a table whose rows have an updated_at column.
Status rewritePathColumn(Conn& c, std::string_view table, std::string_view column, const PathRebaser& rebaser,
                         const Rewrites& w, const Time& at) {
  if (w.swaps > 0) {
    // substr and length both count characters, and the old root ends where a "/" or the
    // text ends, so the cut falls exactly after the old root's bytes.
    Z_RETURN_IF_ERROR(c.Exec(fmt::format("UPDATE {0} SET {1} = ?1 || substr({1}, length(?2) + 1), updated_at = ?3 "
                                         "WHERE rowid IN (SELECT value FROM json_each(?4))",
                                         table, column),
                             {rebaser.newRoot(), rebaser.oldRoot(), at, w.swapList()}));
  }
  return updateFromValues(c, fmt::format("UPDATE {0} SET {1} = v.column2, updated_at = ?", table, column),
                          fmt::format("WHERE {}.rowid = v.column1", table), {at}, 2, w.explicit_rows);
}

Status rebase(Conn& c, std::string_view project_id, std::string_view old_root, std::string_view new_root,
              const Time& at) {
  const PathRebaser rebaser(old_root, new_root);
  // Sorts one stored path into the swap list or the explicit rows; false when it stays.
  auto plan = [&](Rewrites& w, int64_t rowid, const std::string& stored) {
    auto m = rebased(rebaser, stored);
    if (!m) return;
    if (rebaser.PrefixSwap(stored, *m)) {
      w.AddSwap(rowid);
    } else {
      w.explicit_rows.push_back({rowid, std::move(*m)});
    }
  };

  Z_ASSIGN_OR_RETURN(auto storages,
                     collectRows<storagePath>(c, "SELECT rowid, path FROM project_storages WHERE project_id = ?",
                                              {project_id}, [](const Row& r) {
                                                return storagePath{r.Int(0), r.Text(1)};
                                              }));
  Rewrites storage_moves;
  for (const storagePath& s : storages) plan(storage_moves, s.id, s.path);
  Z_RETURN_IF_ERROR(rewritePathColumn(c, "project_storages", "path", rebaser, storage_moves, at));

  Z_ASSIGN_OR_RETURN(auto runs, collectRows<runPaths>(c,
                                                      "SELECT rowid, archive_path, manifest_path, trash_path "
                                                      "FROM archive_runs WHERE project_id = ?",
                                                      {project_id}, [](const Row& r) {
                                                        return runPaths{r.Int(0), r.Text(1), r.Text(2), r.Text(3)};
                                                      }));
  // A written run gets each moved path, and its other paths trimmed of white space.
  Rewrites archive_swaps, manifest_swaps, bin_swaps, written;
  for (const runPaths& r : runs) {
    auto a = rebased(rebaser, r.archive);
    auto m = rebased(rebaser, r.manifest);
    auto b = rebased(rebaser, r.bin);
    if (!a && !m && !b) continue;
    auto swappable = [&](const std::string& stored, const std::optional<std::string>& moved) {
      return moved ? rebaser.PrefixSwap(stored, *moved) : TrimSpace(stored) == stored;
    };
    if (swappable(r.archive, a) && swappable(r.manifest, m) && swappable(r.bin, b)) {
      if (a) archive_swaps.AddSwap(r.id);
      if (m) manifest_swaps.AddSwap(r.id);
      if (b) bin_swaps.AddSwap(r.id);
      written.AddSwap(r.id);
      continue;
    }
    written.explicit_rows.push_back(
        {r.id, a ? *a : TrimSpace(r.archive), m ? *m : TrimSpace(r.manifest), b ? *b : TrimSpace(r.bin)});
  }
  if (written.swaps > 0) {
    Z_RETURN_IF_ERROR(
        c.Exec("UPDATE archive_runs SET "
               "archive_path = CASE WHEN rowid IN (SELECT value FROM json_each(?1)) "
               "THEN ?4 || substr(archive_path, length(?5) + 1) ELSE archive_path END, "
               "manifest_path = CASE WHEN rowid IN (SELECT value FROM json_each(?2)) "
               "THEN ?4 || substr(manifest_path, length(?5) + 1) ELSE manifest_path END, "
               "trash_path = CASE WHEN rowid IN (SELECT value FROM json_each(?3)) "
               "THEN ?4 || substr(trash_path, length(?5) + 1) ELSE trash_path END "
               "WHERE rowid IN (SELECT value FROM json_each(?6))",
               {archive_swaps.swapList(), manifest_swaps.swapList(), bin_swaps.swapList(), rebaser.newRoot(),
                rebaser.oldRoot(), written.swapList()}));
  }
  Z_RETURN_IF_ERROR(updateFromValues(c,
                                     "UPDATE archive_runs SET archive_path = v.column2, manifest_path = v.column3, "
                                     "trash_path = v.column4",
                                     "WHERE archive_runs.rowid = v.column1", {}, 4, written.explicit_rows));

  Z_ASSIGN_OR_RETURN(auto copies, collectRows<copyDest>(c,
                                                        "SELECT c.rowid, c.dest FROM archive_copies c "
                                                        "JOIN archive_runs r ON r.id = c.run_id WHERE r.project_id = ?",
                                                        {project_id}, [](const Row& r) {
                                                          return copyDest{r.Int(0), r.Text(1)};
                                                        }));
  Rewrites copy_moves;
  for (const copyDest& cp : copies) plan(copy_moves, cp.id, cp.dest);
  return rewritePathColumn(c, "archive_copies", "dest", rebaser, copy_moves, at);
}

}  // namespace

Status Store::RebindProjectLocation(const Context& ctx, std::string_view project_id, std::string_view machine_id,
                                    std::string_view old_path, std::string_view new_path,
                                    std::string_view archive_out_dir, std::string_view new_title, const Time& at) {
  return db_->InTx(ctx, [&](Conn& c) -> Status {
    Z_RETURN_IF_ERROR(
        c.Exec("INSERT INTO project_locations (project_id, machine_id, path, is_primary, last_seen, "
               "archive_out_dir) VALUES (?, ?, ?, 1, ?, ?) "
               "ON CONFLICT (project_id, machine_id) DO UPDATE SET path = excluded.path, "
               "archive_out_dir = excluded.archive_out_dir, last_seen = excluded.last_seen",
               {project_id, machine_id, new_path, at, archive_out_dir}));
    const bool moved =
        !TrimSpace(old_path).empty() && !TrimSpace(new_path).empty() && CleanPath(old_path) != CleanPath(new_path);
    if (moved) Z_RETURN_IF_ERROR(rebase(c, project_id, old_path, new_path, at));
    if (!TrimSpace(new_title).empty()) {
      Z_RETURN_IF_ERROR(
          c.Exec("UPDATE projects SET title = ?, updated_at = ? WHERE id = ?", {new_title, at, project_id}));
    }
    return Ok();
  });
}

}  // namespace zandoric::store
