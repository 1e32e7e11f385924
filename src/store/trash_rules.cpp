/*
 * Keeps trash templates and the trash rules of each project in the catalogue. Writers encode
 * pattern lists as JSON text before they touch the database, and the scan functions decode them
 * again. Readers join a column constant with their own WHERE or ORDER BY and pass the matching
 * scan function to listRows or lookupRow. A template is addressed by ID alone, a rule by project
 * and ID together, so a rule cannot be reached through another project.
 */
#include "store/internal/codec.h"
#include "store/internal/db.h"
#include "store/internal/query_util.h"
#include "store/store.h"

namespace zandoric::store {
namespace {

// The column order is a contract with scanTrashTemplate, which reads by position: patterns is 2
// and updated_at is 5. The text stops after the table name so that readers can append their own
// clauses.
constexpr std::string_view kTemplateColumns =
    "SELECT id, name, patterns, exclude, created_at, updated_at FROM trash_templates";
// scanTrashRule reads these by position, with enabled at 8 and the two times at 9 and 10; a column
// added in the middle shifts all that follow.
constexpr std::string_view kRuleColumns =
    "SELECT id, project_id, action, target, pattern, scope, neighbor, priority, enabled, "
    "created_at, updated_at FROM trash_rules";

// Built-in templates and rules never reach the catalogue, so a stored one is never built in.
Status scanTrashTemplate(const Row& r, domain::TrashTemplate& t) {
  t.id = r.Text(0);
  t.name = r.Text(1);
  // A stored text that is not a list, such as the JSON string "x", ends the scan with an error,
  // and one such row fails the whole TrashTemplates call.
  Z_ASSIGN_OR_RETURN(t.patterns, r.Strings(2));
  Z_ASSIGN_OR_RETURN(t.exclude, r.Strings(3));
  Z_ASSIGN_OR_RETURN(t.created_at, r.Time(4));
  Z_ASSIGN_OR_RETURN(t.updated_at, r.Time(5));
  t.builtin = false;
  return Ok();
}

Status scanTrashRule(const Row& r, domain::TrashRule& t) {
  t.id = r.Text(0);
  t.project_id = r.Text(1);
  t.action = r.Text(2);
  t.target = r.Text(3);
  t.pattern = r.Text(4);
  t.scope = r.Text(5);
  t.neighbor = r.Text(6);
  t.priority = r.Int(7);
  t.enabled = r.Bool(8);
  t.builtin = false;
  Z_ASSIGN_OR_RETURN(t.created_at, r.Time(9));
  Z_ASSIGN_OR_RETURN(t.updated_at, r.Time(10));
  return Ok();
}

}  // namespace

// An unset list and an empty one are stored as different texts, so the difference survives a round
// trip. The builtin flag has no column and is dropped.
Status Store::AddTrashTemplate(const Context& ctx, const domain::TrashTemplate& t) {
  Z_ASSIGN_OR_RETURN(std::string patterns, encodeJSON(t.patterns));
  Z_ASSIGN_OR_RETURN(std::string exclude, encodeJSON(t.exclude));
  return db_->With(ctx, [&](Conn& c) {
    return c.Exec(
        "INSERT INTO trash_templates (id, name, patterns, exclude, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {t.id, t.name, patterns, exclude, t.created_at, t.updated_at});
  });
}

// Encodes all rows before the transaction starts, so an encoding error returns with nothing
// written and the transaction covers the inserts alone.
Status Store::AddTrashTemplates(const Context& ctx, const std::vector<domain::TrashTemplate>& ts) {
  std::vector<Params> rows;
  rows.reserve(ts.size());
  for (const auto& t : ts) {
    Z_ASSIGN_OR_RETURN(std::string patterns, encodeJSON(t.patterns));
    Z_ASSIGN_OR_RETURN(std::string exclude, encodeJSON(t.exclude));
    rows.push_back({t.id, t.name, patterns, exclude, t.created_at, t.updated_at});
  }
  return db_->InTx(ctx, [&](Conn& c) {
    return c.ExecEach(
        "INSERT INTO trash_templates (id, name, patterns, exclude, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        rows);
  });
}

Status Store::UpdateTrashTemplate(const Context& ctx, const domain::TrashTemplate& t) {
  Z_ASSIGN_OR_RETURN(std::string patterns, encodeJSON(t.patterns));
  Z_ASSIGN_OR_RETURN(std::string exclude, encodeJSON(t.exclude));
  return db_->With(ctx, [&](Conn& c) {
    // An UPDATE that matches no row is no error in SQL; expectAffected turns it into a "не
    // найдено" error that begins with the given noun. created_at is not in the SET list, so the
    // value in t is ignored.
    return expectAffected(c.ExecChanges("UPDATE trash_templates SET name = ?, patterns = ?, exclude = ?, "
                                        "updated_at = ? WHERE id = ?",
                                        {t.name, patterns, exclude, t.updated_at, t.id}),
                          "шаблон мусора");
  });
}

Result<std::vector<domain::TrashTemplate>> Store::TrashTemplates(const Context& ctx) {
  // No collation is named here, so an order that ignores ASCII case has to come from the
  // definition of the name column.
  return listRows<domain::TrashTemplate>(*db_, ctx, std::string(kTemplateColumns) + " ORDER BY name", {},
                                         scanTrashTemplate);
}

// An unknown ID is a success that holds an empty optional; an error means that the query or the
// scan failed.
Result<std::optional<domain::TrashTemplate>> Store::TrashTemplateByID(const Context& ctx, std::string_view id) {
  return lookupRow<domain::TrashTemplate>(*db_, ctx, std::string(kTemplateColumns) + " WHERE id = ?", {id},
                                          scanTrashTemplate);
}

// Succeeds also when the ID does not exist, so deleting twice is no error, unlike DeleteTrashRule.
Status Store::DeleteTrashTemplate(const Context& ctx, std::string_view id) {
  return db_->With(ctx, [&](Conn& c) { return c.Exec("DELETE FROM trash_templates WHERE id = ?", {id}); });
}

// Checks nothing itself: a bad action or target, an unknown project or a repeated ID comes back as
// the database's constraint error.
Status Store::AddTrashRule(const Context& ctx, const domain::TrashRule& r) {
  return db_->With(ctx, [&](Conn& c) {
    return c.Exec(
        "INSERT INTO trash_rules (id, project_id, action, target, pattern, scope, neighbor, "
        "priority, enabled, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {r.id, r.project_id, r.action, r.target, r.pattern, r.scope, r.neighbor, r.priority, r.enabled, r.created_at,
         r.updated_at});
  });
}

// project_id stands in the WHERE and not in the SET, so an update cannot move a rule; with the
// wrong project it matches no row and fails as not found.
Status Store::UpdateTrashRule(const Context& ctx, const domain::TrashRule& r) {
  return db_->With(ctx, [&](Conn& c) {
    return expectAffected(c.ExecChanges("UPDATE trash_rules SET action = ?, target = ?, pattern = ?, scope = ?, "
                                        "neighbor = ?, priority = ?, enabled = ?, updated_at = ? "
                                        "WHERE project_id = ? AND id = ?",
                                        {r.action, r.target, r.pattern, r.scope, r.neighbor, r.priority, r.enabled,
                                         r.updated_at, r.project_id, r.id}),
                          "правило мусора");
  });
}

// Higher priority comes first, and older rules win a tie: priorities 0 created at 20, 0 created at
// 10 and 10 come out as 10, then the older 0, then the newer. Rules equal in both have no fixed
// order.
Result<std::vector<domain::TrashRule>> Store::TrashRules(const Context& ctx, std::string_view project_id) {
  return listRows<domain::TrashRule>(
      *db_, ctx, std::string(kRuleColumns) + " WHERE project_id = ? ORDER BY priority DESC, created_at ASC",
      {project_id}, scanTrashRule);
}

// An ID that exists under another project gives an empty optional, just like an unknown one.
Result<std::optional<domain::TrashRule>> Store::TrashRuleByID(const Context& ctx, std::string_view project_id,
                                                              std::string_view id) {
  return lookupRow<domain::TrashRule>(*db_, ctx, std::string(kRuleColumns) + " WHERE project_id = ? AND id = ?",
                                      {project_id, id}, scanTrashRule);
}

// The project is part of the match, so an ID from another project deletes nothing and is reported
// as not found.
Status Store::DeleteTrashRule(const Context& ctx, std::string_view project_id, std::string_view id) {
  return db_->With(ctx, [&](Conn& c) {
    return expectAffected(c.ExecChanges("DELETE FROM trash_rules WHERE project_id = ? AND id = ?", {project_id, id}),
                          "правило мусора");
  });
}

}  // namespace zandoric::store
