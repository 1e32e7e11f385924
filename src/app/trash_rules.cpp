/*
 * Lists, saves and deletes the junk rules of a project. Every operation first resolves the project
 * reference, so an unknown project fails before a rule is touched, and then works in the store by
 * the resolved project id. Saving normalises the rule before anything is written.
 */
#include <string>
#include <vector>

#include "app/internal/cleanup.h"
#include "app/internal/normalize.h"
#include "app/internal/workspaces.h"
#include "app/trash_templates.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "fsops/rules.h"

namespace zandoric::app {

Result<domain::Project> trashProject(const Core& core, const Context& ctx, std::string_view ref) {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(core, ctx, ref));
  return std::move(found.project);
}

Result<std::vector<domain::TrashRule>> Cleanup::ListTrashRules(const Context& ctx, std::string_view ref) const {
  Z_ASSIGN_OR_RETURN(domain::Project project, trashProject(core, ctx, ref));
  return core.Store.TrashRules(ctx, project.id);
}

// A blank id adds a rule; any other id must already exist in this project, or the call fails
// without creating it. The returned rule is the normalised form that was handed to the store.
Result<domain::TrashRule> Cleanup::SaveTrashRule(const Context& ctx, std::string_view ref,
                                                 const domain::TrashRule& rule) const {
  Z_ASSIGN_OR_RETURN(domain::Project project, trashProject(core, ctx, ref));
  auto n = fsops::NormalizeRule({rule.action, rule.target, rule.pattern, rule.scope, rule.neighbor, rule.priority});
  if (!n) return std::unexpected(Wrap("trash: ", n.error()));
  domain::TrashRule out;
  out.project_id = project.id;
  out.action = n->action;
  out.target = n->target;
  out.pattern = n->pattern;
  out.scope = n->scope;
  out.neighbor = n->neighbor;
  out.priority = rule.priority;
  out.enabled = rule.enabled;
  out.updated_at = core.Now();
  if (!TrimSpace(rule.id).empty()) {
    Z_ASSIGN_OR_RETURN(auto stored, core.Store.TrashRuleByID(ctx, project.id, rule.id));
    if (!stored) return std::unexpected(Errorf("trash: правило {} не найдено", Quote(rule.id)));
    out.id = rule.id;
    // Taken from the stored row, so a creation time sent by the caller has no effect.
    out.created_at = stored->created_at;
    Z_RETURN_IF_ERROR(core.Store.UpdateTrashRule(ctx, out));
    return out;
  }
  out.id = core.NewID();
  // Reuses the one clock reading, so a new rule has equal creation and update times.
  out.created_at = out.updated_at;
  Z_RETURN_IF_ERROR(core.Store.AddTrashRule(ctx, out));
  return out;
}

Status Cleanup::DeleteTrashRule(const Context& ctx, std::string_view ref, std::string_view id) const {
  Z_ASSIGN_OR_RETURN(domain::Project project, trashProject(core, ctx, ref));
  return core.Store.DeleteTrashRule(ctx, project.id, id);
}

}  // namespace zandoric::app
