#include "cmd/zandoric-ui/bridge/cleanup.h"

#include "app/cleanup_fields.h"
#include "cmd/zandoric-ui/bridge/render.h"
#include "cmd/zandoric-ui/shell/args.h"

namespace zandoric::ui::bridge {

namespace {

Json optionalList(const domain::OptionalList& l) { return l ? NullWhenEmpty(*l, Identity) : Json(); }

Result<domain::OptionalList> optionalListKey(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return domain::OptionalList{};
  Z_ASSIGN_OR_RETURN(auto l, StringListKey(j, key));
  return domain::OptionalList(std::move(l));
}

}  // namespace

Json TrashTemplateView(const domain::TrashTemplate& t) {
  Json j = Json::object();
  j["id"] = t.id;
  j["name"] = t.name;
  j["patterns"] = optionalList(t.patterns);
  j["exclude"] = optionalList(t.exclude);
  j["builtin"] = t.builtin;
  return j;
}

Json TrashRuleView(const domain::TrashRule& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["action"] = r.action;
  j["target"] = r.target;
  j["pattern"] = r.pattern;
  j["scope"] = r.scope;
  j["neighbor"] = r.neighbor;
  j["priority"] = r.priority;
  j["enabled"] = r.enabled;
  return j;
}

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

Json TrashPreviewView(const app::TrashPreviewItem& f) {
  const size_t n = f.items.size();
  const size_t shown = std::min(n, kTrashPreviewItems);
  Json items = Json::array();
  for (size_t i = 0; i < shown; ++i) items.push_back(f.items[i].rel_path);
  Json j = Json::object();
  j["folder"] = f.folder.name;
  j["files"] = static_cast<int64_t>(n);
  j["bytes"] = f.total_bytes;
  j["supported"] = f.policy.supported;
  j["drive_type"] = f.policy.drive_type;
  j["filesystem"] = f.policy.filesystem;
  j["reason"] = f.policy.reason;
  j["items"] = std::move(items);
  j["more"] = static_cast<int64_t>(n - shown);
  PutUnlessEmpty(j, "error", f.error);
  return j;
}

Json TrashTemplateImportView(const app::TrashTemplateImportReport& r) { return app::FieldsJson(r, Front::kPage); }

}  // namespace zandoric::ui::bridge
