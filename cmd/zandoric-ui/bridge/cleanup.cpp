/*
 * Translates the cleanup records of the core into JSON for the page, and the page's JSON back into
 * a trash rule or a project policy. The outbound views hand the record to FieldsJson with the page
 * front, so their keys come from the field headers. The two inbound readers name their keys here
 * and return an error as soon as a value cannot be read.
 */
#include "cmd/zandoric-ui/bridge/cleanup.h"

#include "app/cleanup_fields.h"
#include "app/preview_fields.h"
#include "cmd/zandoric-ui/bridge/render.h"
#include "cmd/zandoric-ui/shell/args.h"
#include "domain/record_fields.h"

namespace zandoric::ui::bridge {

namespace {

// Absent and null both give the default OptionalList. A present list is wrapped even when it is
// empty, so a policy can tell "none of its own" from "its own, with nothing in it".
Result<domain::OptionalList> optionalListKey(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return domain::OptionalList{};
  Z_ASSIGN_OR_RETURN(auto l, StringListKey(j, key));
  return domain::OptionalList(std::move(l));
}

}  // namespace

Json TrashTemplateView(const domain::TrashTemplate& t) { return FieldsJson(t, Front::kPage); }

Json TrashRuleView(const domain::TrashRule& r) { return FieldsJson(r, Front::kPage); }

Result<domain::TrashRule> TrashRuleFromView(const nlohmann::json& j) {
  domain::TrashRule r;
  Z_RETURN_IF_ERROR(ReadKeys(j, Key{"id", r.id}, Key{"action", r.action}, Key{"target", r.target},
                             Key{"pattern", r.pattern}, Key{"scope", r.scope}, Key{"neighbor", r.neighbor},
                             Key{"priority", r.priority}, Key{"enabled", r.enabled}));
  return r;
}

Result<domain::ProjectPolicy> ProjectPolicyFromView(const nlohmann::json& j) {
  domain::ProjectPolicy p;
  Z_ASSIGN_OR_RETURN(p.trash_patterns, optionalListKey(j, "trash_patterns"));
  Z_ASSIGN_OR_RETURN(p.trash_exclude, optionalListKey(j, "trash_exclude"));
  Z_ASSIGN_OR_RETURN(p.ignore_patterns, optionalListKey(j, "ignore_patterns"));
  return p;
}

Json PendingTrashView(const app::PendingTrashView& p) { return app::FieldsJson(p, Front::kPage); }

Json TrashPreviewView(const app::TrashPreviewItem& f) { return app::FieldsJson(f, Front::kPage); }

Json TrashTemplateImportView(const app::TrashTemplateImportReport& r) { return app::FieldsJson(r, Front::kPage); }

}  // namespace zandoric::ui::bridge
