/*
 * Gathers the waiting work of every listed project into one report and turns it into JSON.
 * Attention takes the projects in listing order, asks the store for each kind of work and appends
 * the counts above zero, then sums the total in a second pass. The first store call that fails
 * ends the whole report with its error, so no partial list comes back.
 */
#include "app/attention.h"

#include "app/workspaces.h"
#include "base/json.h"

namespace zandoric::app {

Json ToJson(const AttentionItem& v) {
  Json j = Json::object();
  j["kind"] = v.kind;
  j["count"] = v.count;
  j["project_id"] = v.project_id;
  j["project_title"] = v.project_title;
  if (!v.workspace.empty()) j["workspace"] = v.workspace;
  j["pane"] = v.pane;
  if (v.deferred) j["deferred"] = true;
  return j;
}

Json ToJson(const AttentionReport& v) {
  // Made as an array up front, so a report without items prints [] and not null.
  Json items = Json::array();
  for (const AttentionItem& it : v.items) items.push_back(ToJson(it));
  Json j = Json::object();
  j["items"] = std::move(items);
  j["total"] = v.total;
  return j;
}

Result<AttentionReport> Maintenance::Attention(const Context& ctx) const {
  Z_ASSIGN_OR_RETURN(auto projects, Projects(core).ListProjects(ctx));
  AttentionReport out;
  for (const store::ProjectSummary& s : projects) {
    const domain::Project& p = s.project;
    auto add = [&](std::string kind, int64_t count, std::string pane, bool deferred, std::string workspace = {}) {
      // A count of zero adds no item, so a project with nothing waiting does not appear at all.
      if (count <= 0) return;
      out.items.push_back(
          AttentionItem{std::move(kind), count, p.id, p.title, std::move(workspace), std::move(pane), deferred});
    };
    Z_ASSIGN_OR_RETURN(auto copies, core.Store.PendingCopiesForProject(ctx, p.id));
    add("copies", static_cast<int64_t>(copies.size()), "queue", false);
    Z_ASSIGN_OR_RETURN(int64_t receives, core.Store.CountPendingReceives(ctx, p.id));
    add("receives", receives, "queue", false);
    Z_ASSIGN_OR_RETURN(int64_t failed, core.Store.CountArchiveRunsByStatus(ctx, p.id, "failed"));
    add("failed", failed, "archive", false);
    Z_ASSIGN_OR_RETURN(auto storages, core.Store.Storages(ctx, p.id));
    int64_t broken = 0;
    for (const domain::Storage& st : storages) {
      // A disabled storage is passed over even while it holds an error.
      if (st.enabled && !st.last_error.empty()) ++broken;
    }
    add("storage", broken, "storages", true);
    if (!p.workspace_warning.empty()) add("names", 1, "folders", false, p.workspace_warning_name);
  }
  for (const AttentionItem& it : out.items) {
    if (!it.deferred) out.total += it.count;
  }
  return out;
}

}  // namespace zandoric::app
