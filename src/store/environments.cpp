// The machines that have opened the catalogue.

#include <string_view>

#include <fmt/format.h>

#include "base/quote.h"
#include "store/internal/codec.h"
#include "store/internal/db.h"
#include "store/store.h"

namespace zandoric::store {
namespace {

// The id of the best row matching `condition` (a fixed text with one placeholder): the one
// seen last, and of those the one inserted last.
Result<std::optional<std::string>> BestEnvironmentID(Db& db, const Context& ctx, std::string_view condition,
                                                     const std::string& arg) {
  // The search runs inside one With callback, and a search that matches nothing is a success with
  // an empty id, not an error.
  return db.With(ctx, [&](Conn& c) -> Result<std::optional<std::string>> {
    std::optional<std::string> id;
    // The condition is pasted into the SQL text, so it must stay a fixed text from this file; the
    // value sought is only ever bound as a parameter.
    Z_RETURN_IF_ERROR(c.QueryRow(
        fmt::format("SELECT id FROM environments WHERE {} ORDER BY last_seen_at DESC, rowid DESC LIMIT 1", condition),
        {arg}, [&](const Row& r) -> Status {
          id = r.Text(0);
          return Ok();
        }));
    return id;
  });
}

}  // namespace

// An unknown id gives an empty optional with success. An error means that the query failed or that
// a stored time could not be read.
Result<std::optional<domain::Environment>> Store::Environment(const Context& ctx, const std::string& id) {
  return db_->With(ctx, [&](Conn& c) -> Result<std::optional<domain::Environment>> {
    std::optional<domain::Environment> out;
    Z_RETURN_IF_ERROR(
        c.QueryRow("SELECT id, hostname, display_name, hardware_hash, created_at, last_seen_at FROM environments "
                   "WHERE id = ?",
                   {id}, [&](const Row& r) -> Status {
                     domain::Environment e;
                     e.id = r.Text(0);
                     e.hostname = r.Text(1);
                     e.display_name = r.Text(2);
                     e.hardware_hash = r.Text(3);
                     // Either time can fail to parse. The row reaches out only after both have
                     // been read, so a half-filled record is never returned.
                     Z_ASSIGN_OR_RETURN(e.created_at, r.Time(4));
                     Z_ASSIGN_OR_RETURN(e.last_seen_at, r.Time(5));
                     out = std::move(e);
                     return Ok();
                   }));
    return out;
  });
}

// Finds the id first and then reads the full row by it, in two separate With calls. A row deleted
// in between therefore comes back as not found.
Result<std::optional<domain::Environment>> Store::EnvironmentByHardware(const Context& ctx,
                                                                        const std::string& fingerprint) {
  // Rows may carry an empty hash, and without the second test an empty fingerprint would match all
  // of them.
  Z_ASSIGN_OR_RETURN(auto id, BestEnvironmentID(*db_, ctx, "hardware_hash = ?1 AND hardware_hash <> ''", fingerprint));
  if (!id) return std::nullopt;
  return Environment(ctx, *id);
}

Result<std::optional<domain::Environment>> Store::EnvironmentByHostname(const Context& ctx,
                                                                        const std::string& hostname) {
  // NOCASE folds ASCII letters only: Workstation-7 finds WORKSTATION-7, but Cyrillic names must
  // match in case too. An empty host name finds nothing.
  Z_ASSIGN_OR_RETURN(auto id,
                     BestEnvironmentID(*db_, ctx, "hostname = ?1 COLLATE NOCASE AND hostname <> ''", hostname));
  if (!id) return std::nullopt;
  return Environment(ctx, *id);
}

Status Store::CreateEnvironment(const Context& ctx, const domain::Environment& env) {
  const Time created = env.created_at.IsZero() ? Time::Now() : env.created_at;
  // Falls back to the creation time rather than reading the clock again, so a new row with neither
  // time given has two equal times.
  const Time seen = env.last_seen_at.IsZero() ? created : env.last_seen_at;
  return db_->With(ctx, [&](Conn& c) {
    // An id already present keeps its row unchanged and the call still succeeds, so success does
    // not prove that a row was added.
    return c.Exec(
        "INSERT OR IGNORE INTO environments (id, hostname, display_name, hardware_hash, created_at, "
        "last_seen_at) VALUES (?, ?, ?, ?, ?, ?)",
        {env.id, env.hostname, env.display_name, env.hardware_hash, created, seen});
  });
}

Status Store::TouchEnvironment(const Context& ctx, const std::string& id, const std::string& hostname,
                               const std::string& fingerprint, const Time& seen_at) {
  return db_->With(ctx, [&](Conn& c) -> Status {
    // Numbered placeholders let one bound value serve both the test and the assignment. An empty
    // host name or fingerprint keeps the stored one, while the last-seen time is always replaced.
    Z_ASSIGN_OR_RETURN(int64_t n, c.ExecChanges("UPDATE environments SET "
                                                "hostname = CASE WHEN ?1 <> '' THEN ?1 ELSE hostname END, "
                                                "hardware_hash = CASE WHEN ?2 <> '' THEN ?2 ELSE hardware_hash END, "
                                                "last_seen_at = ?3 WHERE id = ?4",
                                                {hostname, fingerprint, seen_at, id}));
    // SQLite counts rows matched by the WHERE clause even when their values stay the same, so zero
    // means that the id is absent.
    if (n == 0) return std::unexpected(Errorf("environment {} not found", Quote(id)));
    return Ok();
  });
}

}  // namespace zandoric::store
