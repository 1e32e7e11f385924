#include <string>
#include <vector>

#include "app/app.h"
#include "app/internal/normalize.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "fsops/rules.h"

namespace zandoric::app {

Result<domain::Project> App::trashProject(const Context& ctx, std::string_view ref) const {
  Z_ASSIGN_OR_RETURN(auto found, resolveExisting(ctx, ref));
  return std::move(found.project);
}

Result<std::vector<domain::TrashRule>> App::ListTrashRules(const Context& ctx, std::string_view ref) const {
  Z_ASSIGN_OR_RETURN(domain::Project project, trashProject(ctx, ref));
  return Store->TrashRules(ctx, project.id);
}

Result<domain::TrashRule> App::SaveTrashRule(const Context& ctx, std::string_view ref,
                                             const domain::TrashRule& rule) const {
  Z_ASSIGN_OR_RETURN(domain::Project project, trashProject(ctx, ref));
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
  out.updated_at = now();
  if (!TrimSpace(rule.id).empty()) {
    Z_ASSIGN_OR_RETURN(auto stored, Store->TrashRuleByID(ctx, project.id, rule.id));
    if (!stored) return std::unexpected(Errorf("trash: правило {} не найдено", Quote(rule.id)));
    out.id = rule.id;
    out.created_at = stored->created_at;
    Z_RETURN_IF_ERROR(Store->UpdateTrashRule(ctx, out));
    return out;
  }
  out.id = newID();
  out.created_at = out.updated_at;
  Z_RETURN_IF_ERROR(Store->AddTrashRule(ctx, out));
  return out;
}

Status App::DeleteTrashRule(const Context& ctx, std::string_view ref, std::string_view id) const {
  Z_ASSIGN_OR_RETURN(domain::Project project, trashProject(ctx, ref));
  return Store->DeleteTrashRule(ctx, project.id, id);
}

}  // namespace zandoric::app
