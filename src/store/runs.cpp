/*
 * Keeps the rows of archive runs, of their copies in storages and of hub stagings, and answers the
 * queries made over them. Full-row reads pair a shared column list with a scan function that takes
 * the columns by position, while summaries carry their own SELECT and scanner side by side.
 * Lookups by a list of ids drop duplicates, go through the list in chunks on one connection and
 * gather the rows into one set or map. Writes that must know whether a row matched go through a
 * helper returning the number of changed rows. A run has to be recorded before its copies, since a
 * copy refers to it.
 */
#include "store/internal/codec.h"
#include "store/internal/db.h"
#include "store/internal/query_util.h"
#include "store/internal/run_rows.h"
#include "store/store.h"

namespace zandoric::store {
namespace {

// The order here is a contract with scanRun, which reads positions 0 (id) to 16 (trash_path): a
// column put in the middle shifts every later index there.
constexpr std::string_view kRunSelect =
    "SELECT id, project_id, project_folder_id, batch_id, status, level, archive_path, "
    "manifest_path, size_bytes, sha256, files, parts, created_at, note, error, trash_status, "
    "trash_path FROM archive_runs";

// Every copy read goes through this column order.
constexpr std::string_view kCopySelect =
    "SELECT c.id, c.run_id, c.storage_id, c.dest, c.status, c.files, c.size_bytes, c.error, "
    "c.attempts, c.created_at, c.updated_at FROM archive_copies c";

// The quarantine states that still wait for the user's decision.
constexpr std::string_view kUndecidedTrash = "('pending', 'recycle_failed', 'kept', 'delete_failed')";

// Reads rows selected by kRunSelect. Only the time at position 12 can fail to convert; the error
// then ends the scan with the fields after it unfilled, so the run must not be used.
Status scanRun(const Row& r, domain::ArchiveRun& run) {
  run.id = r.Text(0);
  run.project_id = r.Text(1);
  run.project_folder_id = r.Text(2);
  run.batch_id = r.Text(3);
  run.status = r.Text(4);
  run.level = r.Text(5);
  run.archive_path = r.Text(6);
  run.manifest_path = r.Text(7);
  run.size_bytes = r.Int(8);
  run.sha256 = r.Text(9);
  run.files = r.Int(10);
  run.parts = r.Int(11);
  Z_ASSIGN_OR_RETURN(run.created_at, r.Time(12));
  run.note = r.Text(13);
  run.error = r.Text(14);
  run.trash_status = r.Text(15);
  run.trash_path = r.Text(16);
  return Ok();
}

// Reads rows selected by kCopySelect, by position: 0 is the copy's id, 9 and 10 are the two times,
// either of which can fail to convert.
Status scanCopyRow(const Row& r, domain::ArchiveCopy& c) {
  c.id = r.Text(0);
  c.run_id = r.Text(1);
  c.storage_id = r.Text(2);
  c.dest = r.Text(3);
  c.status = r.Text(4);
  c.files = r.Int(5);
  c.size_bytes = r.Int(6);
  c.error = r.Text(7);
  c.attempts = r.Int(8);
  Z_ASSIGN_OR_RETURN(c.created_at, r.Time(9));
  Z_ASSIGN_OR_RETURN(c.updated_at, r.Time(10));
  return Ok();
}

// The tail follows straight after the FROM clause, so it may begin with a JOIN as well as a WHERE:
// kRunSelect with "WHERE id = ?" ends in "FROM archive_runs WHERE id = ?". Tails for kCopySelect
// use its alias c.
std::string sql(std::string_view head, std::string_view tail) {
  std::string s(head);
  s.push_back(' ');
  s.append(tail);
  return s;
}

// Runs one statement and gives the number of rows it changed, which is how callers tell a missing
// row from a successful write.
Result<int64_t> changes(Db& db, const Context& ctx, std::string_view sql, const Params& p) {
  return db.With(ctx, [&](Conn& c) { return c.ExecChanges(sql, p); });
}

}  // namespace

// Works on the caller's connection, so it can be part of a larger transaction, as in
// FinishArchiveRun. The 17 values are bound by position in the order of the column list. The part
// count goes through storedParts instead of run.parts, so the stored row may differ from the
// argument: a run with 0 parts is stored with 1.
Status insertArchiveRun(Conn& c, const domain::ArchiveRun& run) {
  return c.Exec(
      "INSERT INTO archive_runs (id, project_id, project_folder_id, batch_id, status, level, "
      "archive_path, manifest_path, size_bytes, sha256, files, parts, created_at, note, error, "
      "trash_status, trash_path) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {run.id, run.project_id, run.project_folder_id, run.batch_id, run.status, run.level, run.archive_path,
       run.manifest_path, run.size_bytes, run.sha256, run.files, storedParts(run), run.created_at, run.note, run.error,
       run.trash_status, run.trash_path});
}

// A plain insert with no conflict clause: a broken constraint, such as a folder that does not
// exist, comes back as an error and no row is written.
Status Store::RecordArchiveRun(const Context& ctx, const domain::ArchiveRun& run) {
  return db_->With(ctx, [&](Conn& c) { return insertArchiveRun(c, run); });
}

Result<std::optional<domain::ArchiveRun>> Store::ArchiveRunByID(const Context& ctx, std::string_view id) {
  return lookupRow<domain::ArchiveRun>(*db_, ctx, sql(kRunSelect, "WHERE id = ?"), {id}, scanRun);
}

// Narrows a list of ids to the runs that exist and belong to the project. Unknown ids and runs of
// other projects are left out without an error, so the caller has to compare the result with what
// it asked for.
Result<std::set<std::string>> Store::ProjectRunIDsAmong(const Context& ctx, std::string_view project_id,
                                                        const std::vector<std::string>& ids) {
  std::set<std::string> out;
  if (ids.empty()) return out;
  const std::vector<std::string> unique = uniqueIDs(ids);
  Z_RETURN_IF_ERROR(db_->With(ctx, [&](Conn& c) -> Status {
    return forEachChunk(unique, [&](std::span<const std::string> chunk) {
      Params p = idParams(chunk);
      // The project's placeholder comes after the IN list, so its value must be bound last: a
      // chunk of three ids makes four parameters.
      p.emplace_back(project_id);
      return c.Query("SELECT id FROM archive_runs WHERE id IN (" + Placeholders(chunk.size()) + ") AND project_id = ?",
                     p, [&](const Row& r) -> Status {
                       out.insert(r.Text(0));
                       return Ok();
                     });
    });
  }));
  return out;
}

// Lists the newest runs of a project with the name and state of their folder. The id breaks ties
// between equal creation times, so the cut at the limit falls in the same place on each call. The
// order is repeated in the outer SELECT because SQL does not promise that the order inside a WITH
// clause survives it.
Result<std::vector<ArchiveRunSummary>> Store::ArchiveRuns(const Context& ctx, std::string_view project_id,
                                                          int64_t limit) {
  // Zero or a negative limit means the default page; SQLite itself would take a negative LIMIT as
  // no limit at all.
  if (limit <= 0) limit = 50;
  // The page of runs is cut first, so the copy counts are made for the listed runs only.
  static constexpr std::string_view kSQL =
      "WITH page AS MATERIALIZED ("
      "SELECT r.id, r.project_id, r.project_folder_id, f.name AS folder_name, "
      "f.state AS folder_state, r.status, r.level, r.parts, r.files, r.size_bytes, r.created_at, "
      "r.archive_path, r.manifest_path, r.note "
      "FROM archive_runs r JOIN project_folders f ON f.id = r.project_folder_id "
      "WHERE r.project_id = ? ORDER BY r.created_at DESC, r.id DESC LIMIT ?) "
      "SELECT page.*, "
      "(SELECT COUNT(*) FROM archive_copies c WHERE c.run_id = page.id), "
      "(SELECT COUNT(*) FROM archive_copies c WHERE c.run_id = page.id AND c.status = 'pending') "
      "FROM page ORDER BY page.created_at DESC, page.id DESC";
  return listRows<ArchiveRunSummary>(*db_, ctx, kSQL, {project_id, limit},
                                     [](const Row& r, ArchiveRunSummary& s) -> Status {
                                       s.run_id = r.Text(0);
                                       s.project_id = r.Text(1);
                                       s.project_folder_id = r.Text(2);
                                       s.folder_name = r.Text(3);
                                       s.folder_state = r.Text(4);
                                       s.status = r.Text(5);
                                       s.level = r.Text(6);
                                       s.parts = r.Int(7);
                                       s.files = r.Int(8);
                                       s.size_bytes = r.Int(9);
                                       Z_ASSIGN_OR_RETURN(s.created_at, r.Time(10));
                                       s.archive_path = r.Text(11);
                                       s.manifest_path = r.Text(12);
                                       s.note = r.Text(13);
                                       // page.* gives 14 columns, 0 to 13, so the two counts are
                                       // at 14 and 15; a column added to the page moves both. The
                                       // second counts only 'pending' copies, not 'failed' ones,
                                       // unlike PendingCopiesForProject.
                                       s.copies = r.Int(14);
                                       s.pending_copies = r.Int(15);
                                       return Ok();
                                     });
}

// Oldest first, with the id as the tie-breaker, so that runs created at the same moment keep a
// fixed order.
Result<std::vector<domain::ArchiveRun>> Store::SuccessfulRunsForProject(const Context& ctx,
                                                                        std::string_view project_id) {
  return listRows<domain::ArchiveRun>(
      *db_, ctx, sql(kRunSelect, "WHERE project_id = ? AND status = 'ok' ORDER BY created_at ASC, id ASC"),
      {project_id}, scanRun);
}

// A run is listed only while its state is one of kUndecidedTrash and its quarantine path is not
// empty; changing either through SetArchiveTrashStatus takes it off the list. The states are
// joined into the text as SQL literals from a constant, while the project id is bound.
Result<std::vector<TrashRunSummary>> Store::PendingTrashRuns(const Context& ctx, std::string_view project_id) {
  const std::string q =
      "SELECT r.id, r.project_id, r.project_folder_id, f.name, r.created_at, r.trash_status, "
      "r.trash_path FROM archive_runs r JOIN project_folders f ON f.id = r.project_folder_id "
      "WHERE r.project_id = ? AND r.trash_status IN " +
      std::string(kUndecidedTrash) + " AND r.trash_path <> '' ORDER BY r.created_at DESC";
  return listRows<TrashRunSummary>(*db_, ctx, q, {project_id}, [](const Row& r, TrashRunSummary& s) -> Status {
    s.run_id = r.Text(0);
    s.project_id = r.Text(1);
    s.project_folder_id = r.Text(2);
    s.folder_name = r.Text(3);
    Z_ASSIGN_OR_RETURN(s.created_at, r.Time(4));
    s.trash_status = r.Text(5);
    s.trash_path = r.Text(6);
    return Ok();
  });
}

// State and path are written together, so the caller must pass the path again even when only the
// state changes; an empty one erases it.
Status Store::SetArchiveTrashStatus(const Context& ctx, std::string_view run_id, std::string_view status,
                                    std::string_view path) {
  Z_ASSIGN_OR_RETURN(int64_t n,
                     changes(*db_, ctx, "UPDATE archive_runs SET trash_status = ?, trash_path = ? WHERE id = ?",
                             {status, path, run_id}));
  // SQLite counts a matched row as changed even when the new values equal the old ones, so zero
  // means that there is no such run.
  if (n == 0) return std::unexpected(Errorf("archive run {} не найден", run_id));
  return Ok();
}

Result<bool> Store::FolderHasRuns(const Context& ctx, std::string_view folder_id) {
  return db_->With(ctx, [&](Conn& c) -> Result<bool> {
    bool has = false;
    // EXISTS gives exactly one row, 0 or 1, so the callback sets the answer for a folder with no
    // runs too, and the search ends at the first run found.
    Z_RETURN_IF_ERROR(c.QueryRow("SELECT EXISTS (SELECT 1 FROM archive_runs WHERE project_folder_id = ?)", {folder_id},
                                 [&](const Row& r) -> Status {
                                   has = r.Bool(0);
                                   return Ok();
                                 }));
    return has;
  });
}

Result<bool> Store::RecordCopyIfMissing(const Context& ctx, const domain::ArchiveCopy& copy) {
  // OR IGNORE covers the id, (run, dest) and (run, storage) uniqueness rules, not the
  // reference to the run: a copy of an unknown run still fails.
  Z_ASSIGN_OR_RETURN(
      int64_t n, changes(*db_, ctx,
                         "INSERT OR IGNORE INTO archive_copies (id, run_id, storage_id, dest, status, files, "
                         "size_bytes, error, attempts, created_at, updated_at) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         {copy.id, copy.run_id, copy.storage_id, copy.dest, copy.status, copy.files, copy.size_bytes,
                          copy.error, copy.attempts, copy.created_at, copy.updated_at}));
  // False means that nothing was inserted. A row that was already there keeps its own status,
  // error and attempts, so repeating the call does not reset a copy's progress.
  return n > 0;
}

Result<std::optional<domain::ArchiveCopy>> Store::CopyByID(const Context& ctx, std::string_view id) {
  return lookupRow<domain::ArchiveCopy>(*db_, ctx, sql(kCopySelect, "WHERE c.id = ?"), {id}, scanCopyRow);
}

// Oldest copy first; copies with the same creation time have no fixed order among themselves.
Result<std::vector<domain::ArchiveCopy>> Store::CopiesForRun(const Context& ctx, std::string_view run_id) {
  return listRows<domain::ArchiveCopy>(*db_, ctx, sql(kCopySelect, "WHERE c.run_id = ? ORDER BY c.created_at ASC"),
                                       {run_id}, scanCopyRow);
}

// A copy row holds no project id, so the project is matched through its run. The column list names
// its columns through c, which keeps id, status and created_at unambiguous beside the joined
// table.
Result<std::vector<domain::ArchiveCopy>> Store::CopiesForStorage(const Context& ctx, std::string_view project_id,
                                                                 std::string_view storage_id) {
  return listRows<domain::ArchiveCopy>(
      *db_, ctx,
      sql(kCopySelect,
          "JOIN archive_runs r ON r.id = c.run_id WHERE r.project_id = ? AND c.storage_id = ? "
          "ORDER BY c.created_at ASC"),
      {project_id, storage_id}, scanCopyRow);
}

// Groups the copies by run id. A run without copies gets no entry, so callers should look it up
// with find or contains and not expect an empty list.
Result<std::map<std::string, std::vector<domain::ArchiveCopy>>> Store::CopiesForRuns(
    const Context& ctx, const std::vector<std::string>& run_ids) {
  std::map<std::string, std::vector<domain::ArchiveCopy>> out;
  if (run_ids.empty()) return out;
  // Each run lands in exactly one chunk, so its copies keep their order by creation.
  const std::vector<std::string> ids = uniqueIDs(run_ids);
  Z_RETURN_IF_ERROR(db_->With(ctx, [&](Conn& c) -> Status {
    return forEachChunk(ids, [&](std::span<const std::string> chunk) {
      return c.Query(
          sql(kCopySelect, "WHERE c.run_id IN (" + Placeholders(chunk.size()) + ") ORDER BY c.created_at ASC"),
          idParams(chunk), [&](const Row& r) -> Status {
            domain::ArchiveCopy cp;
            Z_RETURN_IF_ERROR(scanCopyRow(r, cp));
            // The key is a copy of its own because cp is moved from in the next statement, run_id
            // included.
            std::string key = cp.run_id;
            out[std::move(key)].push_back(std::move(cp));
            return Ok();
          });
    });
  }));
  return out;
}

// Both 'pending' and 'failed' count as unfinished here, the same pair that the DeletePendingCopies
// methods remove. The archive path comes from the run and the destination from the copy.
Result<std::vector<PendingCopySummary>> Store::PendingCopiesForProject(const Context& ctx,
                                                                       std::string_view project_id) {
  return listRows<PendingCopySummary>(
      *db_, ctx,
      "SELECT c.id, c.run_id, c.storage_id, r.project_folder_id, f.name, r.archive_path, c.dest, "
      "c.status, c.error, c.attempts, c.created_at FROM archive_copies c "
      "JOIN archive_runs r ON r.id = c.run_id "
      "JOIN project_folders f ON f.id = r.project_folder_id "
      "WHERE r.project_id = ? AND c.status IN ('pending', 'failed') ORDER BY c.created_at ASC",
      {project_id}, [](const Row& r, PendingCopySummary& s) -> Status {
        s.copy_id = r.Text(0);
        s.run_id = r.Text(1);
        s.storage_id = r.Text(2);
        s.project_folder_id = r.Text(3);
        s.folder_name = r.Text(4);
        s.archive_path = r.Text(5);
        s.dest = r.Text(6);
        s.status = r.Text(7);
        s.error = r.Text(8);
        s.attempts = r.Int(9);
        Z_ASSIGN_OR_RETURN(s.created_at, r.Time(10));
        return Ok();
      });
}

// Records the outcome of one attempt: each call adds one to attempts, whatever the status, so a
// copy that failed twice and then succeeded through this method has 3 more than at the start. The
// error, file count and size are replaced as well, so an empty error on success clears the
// previous one.
Status Store::SetCopyStatus(const Context& ctx, std::string_view id, std::string_view status, std::string_view error,
                            int64_t files, int64_t size_bytes) {
  Z_ASSIGN_OR_RETURN(int64_t n, changes(*db_, ctx,
                                        "UPDATE archive_copies SET status = ?, error = ?, files = ?, "
                                        "size_bytes = ?, attempts = attempts + 1, updated_at = ? WHERE id = ?",
                                        {status, error, files, size_bytes, Time::Now(), id}));
  if (n == 0) return std::unexpected(Errorf("копия {} не найдена", id));
  return Ok();
}

// Turns a copy from 'ok' to 'failed', which brings it back into PendingCopiesForProject. The
// status test is part of the UPDATE, so a copy whose status has changed meanwhile is left alone;
// that case and an unknown id both return success. Attempts are not raised, since nothing was
// tried.
Status Store::MarkCopyFileMissing(const Context& ctx, std::string_view id, std::string_view error) {
  return db_->With(ctx, [&](Conn& c) {
    return c.Exec(
        "UPDATE archive_copies SET status = 'failed', error = ?, updated_at = ? "
        "WHERE id = ? AND status = 'ok'",
        {error, Time::Now(), id});
  });
}

// Deleting a copy that does not exist is a success, so the call can be repeated.
Status Store::DeleteCopy(const Context& ctx, std::string_view id) {
  return db_->With(ctx, [&](Conn& c) { return c.Exec("DELETE FROM archive_copies WHERE id = ?", {id}); });
}

// Removes the unfinished copies of all the project's runs and returns how many went; copies with
// other statuses, such as 'ok', stay, and so do the runs.
Result<int64_t> Store::DeletePendingCopiesForProject(const Context& ctx, std::string_view project_id) {
  return changes(*db_, ctx,
                 "DELETE FROM archive_copies WHERE status IN ('pending', 'failed') "
                 "AND run_id IN (SELECT id FROM archive_runs WHERE project_id = ?)",
                 {project_id});
}

Result<int64_t> Store::DeletePendingCopiesForStorage(const Context& ctx, std::string_view project_id,
                                                     std::string_view storage_id) {
  return changes(*db_, ctx,
                 "DELETE FROM archive_copies WHERE status IN ('pending', 'failed') "
                 "AND storage_id = ? "
                 "AND run_id IN (SELECT id FROM archive_runs WHERE project_id = ?)",
                 {storage_id, project_id});
}

// Keeps one row per run: staging the run again replaces the target machine, the storage and the
// time, so the earlier target is not remembered. The conflict clause relies on run_id being unique
// in the table.
Status Store::RecordHubStage(const Context& ctx, std::string_view run_id, std::string_view target_machine,
                             std::string_view storage_id) {
  return db_->With(ctx, [&](Conn& c) {
    return c.Exec(
        "INSERT INTO hub_stagings (run_id, target_machine, storage_id, created_at) "
        "VALUES (?, ?, ?, ?) ON CONFLICT (run_id) DO UPDATE SET "
        "target_machine = excluded.target_machine, storage_id = excluded.storage_id, "
        "created_at = excluded.created_at",
        {run_id, target_machine, storage_id, Time::Now()});
  });
}

// Gives the latest staging of each run by run id; runs that were never staged have no entry.
Result<std::map<std::string, domain::HubStage>> Store::HubStagesForRuns(const Context& ctx,
                                                                        const std::vector<std::string>& run_ids) {
  std::map<std::string, domain::HubStage> out;
  if (run_ids.empty()) return out;
  const std::vector<std::string> ids = uniqueIDs(run_ids);
  Z_RETURN_IF_ERROR(db_->With(ctx, [&](Conn& c) -> Status {
    return forEachChunk(ids, [&](std::span<const std::string> chunk) {
      return c.Query(
          "SELECT run_id, target_machine, storage_id, created_at FROM hub_stagings "
          "WHERE run_id IN (" +
              Placeholders(chunk.size()) + ")",
          idParams(chunk), [&](const Row& r) -> Status {
            // The time is left empty at first because reading it can fail, and that error has to
            // be returned before the value goes into the map.
            domain::HubStage h{r.Text(0), r.Text(1), r.Text(2), {}};
            Z_ASSIGN_OR_RETURN(h.created_at, r.Time(3));
            std::string key = h.run_id;
            out.insert_or_assign(std::move(key), std::move(h));
            return Ok();
          });
    });
  }));
  return out;
}

// The copies go first because they refer to the run, and both deletes share a transaction, so a
// failure of the second does not leave a run stripped of its copies. False means that there was no
// such run.
Result<bool> Store::DeleteArchiveRun(const Context& ctx, std::string_view run_id) {
  return db_->InTx(ctx, [&](Conn& c) -> Result<bool> {
    Z_RETURN_IF_ERROR(c.Exec("DELETE FROM archive_copies WHERE run_id = ?", {run_id}));
    Z_ASSIGN_OR_RETURN(int64_t n, c.ExecChanges("DELETE FROM archive_runs WHERE id = ?", {run_id}));
    return n > 0;
  });
}

// Deletes without looking for runs and reports success even when no project matched;
// DeleteProjectWithoutRuns is the guarded form. What happens to rows that refer to the project is
// up to the foreign keys of the schema.
Status Store::DeleteProject(const Context& ctx, std::string_view project_id) {
  return db_->With(ctx, [&](Conn& c) { return c.Exec("DELETE FROM projects WHERE id = ?", {project_id}); });
}

// The test for runs and the delete are one statement, so no run can be recorded between them.
// False covers two cases, an unknown project and one that still has runs.
Result<bool> Store::DeleteProjectWithoutRuns(const Context& ctx, std::string_view project_id) {
  Z_ASSIGN_OR_RETURN(int64_t n, changes(*db_, ctx,
                                        "DELETE FROM projects WHERE id = ? AND NOT EXISTS "
                                        "(SELECT 1 FROM archive_runs WHERE project_id = ?)",
                                        {project_id, project_id}));
  return n > 0;
}

// Each folder is deleted by its own statement with no transaction around the loop. Folders that
// have runs, and unknown ids, are passed over: of three folders where the second has a run, the
// count is 2.
std::pair<int64_t, Status> Store::DeleteProjectFoldersWithoutRuns(const Context& ctx,
                                                                  const std::vector<std::string>& folder_ids) {
  int64_t deleted = 0;
  for (const std::string& id : folder_ids) {
    auto n = changes(*db_, ctx,
                     "DELETE FROM project_folders WHERE id = ? AND NOT EXISTS "
                     "(SELECT 1 FROM archive_runs WHERE project_folder_id = ?)",
                     {id, id});
    // The first error ends the loop, but the folders deleted before it stay deleted, so their
    // count is returned beside the error.
    if (!n) return {deleted, std::unexpected(n.error())};
    deleted += *n;
  }
  return {deleted, Ok()};
}

}  // namespace zandoric::store
