#include "store/internal/db.h"
#include "store/internal/run_rows.h"
#include "store/store.h"

namespace zandoric::store {

// A run whose row went in before its build (so that a killed process still leaves a row that
// lists its quarantine) gets its final record here: every column but the id is replaced. When
// no row matched (it was never inserted, or a clean-up removed it meanwhile) the record is
// inserted, so the outcome is never lost. One write transaction, so no reader sees a half.
Status Store::FinishArchiveRun(const Context& ctx, const domain::ArchiveRun& run) {
  const int64_t parts = storedParts(run);
  return db_->InTx(ctx, [&](Conn& c) -> Status {
    Z_ASSIGN_OR_RETURN(int64_t n,
                       c.ExecChanges("UPDATE archive_runs SET project_id = ?, project_folder_id = ?, batch_id = ?, "
                                     "status = ?, level = ?, archive_path = ?, manifest_path = ?, size_bytes = ?, "
                                     "sha256 = ?, files = ?, parts = ?, created_at = ?, note = ?, error = ?, "
                                     "trash_status = ?, trash_path = ? WHERE id = ?",
                                     {run.project_id, run.project_folder_id, run.batch_id, run.status, run.level,
                                      run.archive_path, run.manifest_path, run.size_bytes, run.sha256, run.files, parts,
                                      run.created_at, run.note, run.error, run.trash_status, run.trash_path, run.id}));
    if (n > 0) return Ok();
    return insertArchiveRun(c, run);
  });
}

}  // namespace zandoric::store
