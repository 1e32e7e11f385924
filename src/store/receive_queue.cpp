// The queue of archives a project is to receive from its storages.

#include "store/internal/codec.h"
#include "store/internal/db.h"
#include "store/store.h"

namespace zandoric::store {
namespace {

// Reads columns by position, so the SELECT that feeds it must list them in exactly this order, id
// at 0 through updated_at at 10. Text and integers are taken as they are; only the two time
// columns can make the scan return an error.
Result<domain::PendingReceive> ScanPendingReceive(const Row& r) {
  domain::PendingReceive p;
  p.id = r.Text(0);
  p.project_id = r.Text(1);
  p.run_id = r.Text(2);
  p.name = r.Text(3);
  p.folder = r.Text(4);
  p.sources = r.Text(5);
  p.status = r.Text(6);
  p.attempts = r.Int(7);
  p.error = r.Text(8);
  Z_ASSIGN_OR_RETURN(p.created_at, r.Time(9));
  Z_ASSIGN_OR_RETURN(p.updated_at, r.Time(10));
  return p;
}

}  // namespace

// The conflict target is the pair of project and run. Queuing a run again overwrites its row,
// status and attempts included, but leaves the stored id and created_at, so item.id may not be the
// id in the table afterwards. An id already used by another run is outside that target and makes
// the insert fail.
Status Store::EnqueuePendingReceive(const Context& ctx, const domain::PendingReceive& item) {
  return db_->With(ctx, [&](Conn& c) {
    return c.Exec(
        "INSERT INTO pending_receives (id, project_id, run_id, name, folder, sources, status, attempts, "
        "error, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (project_id, run_id) DO UPDATE SET name = excluded.name, folder = excluded.folder, "
        "sources = excluded.sources, status = excluded.status, attempts = excluded.attempts, "
        "error = excluded.error, updated_at = excluded.updated_at",
        {item.id, item.project_id, item.run_id, item.name, item.folder, item.sources, item.status, item.attempts,
         item.error, item.created_at, item.updated_at});
  });
}

// Returns items of every status, oldest first by created_at, and an empty list when the project
// has none.
Result<std::vector<domain::PendingReceive>> Store::PendingReceivesForProject(const Context& ctx,
                                                                             const std::string& project_id) {
  return db_->With(ctx, [&](Conn& c) -> Result<std::vector<domain::PendingReceive>> {
    std::vector<domain::PendingReceive> out;
    Z_RETURN_IF_ERROR(
        c.Query("SELECT id, project_id, run_id, name, folder, sources, status, attempts, error, created_at, "
                "updated_at FROM pending_receives WHERE project_id = ? ORDER BY created_at",
                {project_id}, [&](const Row& r) -> Status {
                  // A time that does not parse leaves the callback with the error before anything
                  // is appended.
                  Z_ASSIGN_OR_RETURN(auto p, ScanPendingReceive(r));
                  out.push_back(std::move(p));
                  return Ok();
                }));
    return out;
  });
}

// Finds the row by id alone and does not look at its current status. The attempts value replaces
// the stored one rather than adding to it, so the caller does the counting. An id that matches no
// row still gives Ok.
Status Store::UpdatePendingReceive(const Context& ctx, const std::string& id, const std::string& status,
                                   const std::string& error, int64_t attempts, const Time& at) {
  return db_->With(ctx, [&](Conn& c) {
    return c.Exec("UPDATE pending_receives SET status = ?, error = ?, attempts = ?, updated_at = ? WHERE id = ?",
                  {status, error, attempts, at, id});
  });
}

// Returns how many rows changed. Attempts stay as they were, so the count carries over into the
// next try.
Result<int64_t> Store::RetryFailedReceives(const Context& ctx, const std::string& project_id) {
  return db_->With(ctx, [&](Conn& c) {
    return c.ExecChanges(
        "UPDATE pending_receives SET status = 'pending', error = '', updated_at = ? "
        "WHERE project_id = ? AND status = 'failed'",
        {Time::Now(), project_id});
  });
}

// A running item is left alone, since it is not in the list of statuses. Error and attempts
// survive the cancel.
Result<int64_t> Store::CancelPendingReceives(const Context& ctx, const std::string& project_id) {
  return db_->With(ctx, [&](Conn& c) {
    return c.ExecChanges(
        "UPDATE pending_receives SET status = 'canceled', updated_at = ? "
        "WHERE project_id = ? AND status IN ('pending', 'failed')",
        {Time::Now(), project_id});
  });
}

// Failed rows are not deleted, which keeps them available to RetryFailedReceives.
Result<int64_t> Store::ClearFinishedReceives(const Context& ctx, const std::string& project_id) {
  return db_->With(ctx, [&](Conn& c) {
    return c.ExecChanges("DELETE FROM pending_receives WHERE project_id = ? AND status IN ('done', 'canceled')",
                         {project_id});
  });
}

// Counts the same two statuses that CancelPendingReceives would change, so running items are not
// included.
Result<int64_t> Store::CountPendingReceives(const Context& ctx, const std::string& project_id) {
  return db_->With(ctx, [&](Conn& c) -> Result<int64_t> {
    int64_t n = 0;
    Z_RETURN_IF_ERROR(
        c.QueryRow("SELECT COUNT(*) FROM pending_receives WHERE project_id = ? AND status IN ('pending', 'failed')",
                   {project_id}, [&](const Row& r) -> Status {
                     n = r.Int(0);
                     return Ok();
                   }));
    return n;
  });
}

}  // namespace zandoric::store
