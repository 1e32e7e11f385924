// The rows of the cleanup methods and of the storage eject.

#include "base/unicode.h"
#include "cmd/zandoric-ui/bridge/cleanup.h"
#include "cmd/zandoric-ui/bridge/eject.h"
#include "cmd/zandoric-ui/bridge/render.h"
#include "cmd/zandoric-ui/bridge/rows.h"

namespace zandoric::ui {

// Lets a bound handler take a TrashRule as a plain parameter: the argument's JSON object goes
// through TrashRuleFromView. The specialization has to be declared ahead of the Bind calls below
// that need it.
template <>
struct RecordReader<domain::TrashRule> {
  static Result<domain::TrashRule> Read(const nlohmann::json& o) { return bridge::TrashRuleFromView(o); }
};
// Serves SetProjectPolicy the same way, so an omitted list reaches the handler as unset.
template <>
struct RecordReader<domain::ProjectPolicy> {
  static Result<domain::ProjectPolicy> Read(const nlohmann::json& o) { return bridge::ProjectPolicyFromView(o); }
};

}  // namespace zandoric::ui

namespace zandoric::ui::bridge {

namespace {

constexpr const char* kTemplateFileName = "zandoric-trash-templates.json";

FileFilter jsonFilter() { return FileFilter{"JSON", "*.json"}; }

// The dialog's choice; "" when cancelled. The call's time starts only after it.
Result<std::string> askTemplateFile(Call& c, DialogKind kind) {
  // With no host there is nobody to show a dialog, so the call ends with kNotReady before a
  // request is built.
  Host* host = c.ui.host();
  if (!host) return std::unexpected(Error(kNotReady));
  DialogRequest req;
  req.kind = kind;
  const auto texts = c.ui.dialogText();
  req.title = std::string(kind == DialogKind::kSaveFile ? texts.template_export : texts.template_import);
  if (kind == DialogKind::kSaveFile) req.default_name = kTemplateFileName;
  req.filters.push_back(jsonFilter());
  const std::string chosen = host->RunDialog(req);
  // An answer of nothing but spaces counts as cancelled. A real path goes back exactly as chosen,
  // untrimmed, since a file name may begin or end with a space.
  return TrimSpace(chosen).empty() ? std::string() : chosen;
}

// Gives back the written path, or "" when the dialog was cancelled, in which case the core is not
// called.
Result<Json> exportTrashTemplates(Call& c, const std::string& p) {
  Z_ASSIGN_OR_RETURN(std::string path, askTemplateFile(c, DialogKind::kSaveFile));
  if (path.empty()) return Json("");
  // The row runs without a timeout because a dialog can stay open for any length of time. The
  // catalogue limit therefore starts here, after the choice, and covers just the file work.
  auto [ctx, done] = c.ui.opContext(kCatalogueClass);
  auto r = core(c).Cleanup().ExportTrashTemplatesFile(ctx, p, path);
  // Called ahead of the error check so that the operation is closed on failure as well as on
  // success.
  done();
  Z_RETURN_IF_ERROR(r);
  return Json(path);
}

// Has two result shapes: a cancelled dialog gives "canceled" with a null "imported", while a
// finished import gives the report's own view, which has no "canceled" key.
Result<Json> importTrashTemplates(Call& c, const std::string& p) {
  Z_ASSIGN_OR_RETURN(std::string path, askTemplateFile(c, DialogKind::kOpenFile));
  if (path.empty()) return Json{{"canceled", true}, {"imported", nullptr}};
  auto [ctx, done] = c.ui.opContext(kCatalogueClass);
  // The report and the status come back as a pair; when the status is an error the report is
  // dropped.
  auto [r, st] = core(c).Cleanup().ImportTrashTemplatesFile(ctx, p, path);
  done();
  Z_RETURN_IF_ERROR(st);
  return TrashTemplateImportView(r);
}

// The masks come with the call instead of from a saved template, so the page can preview a list it
// has not stored. It runs on the call's own context, so the row's time class bounds it.
Result<Json> previewTrash(Call& c, const std::string& p, const std::vector<std::string>& folders,
                          const std::vector<std::string>& patterns, const std::vector<std::string>& exclude) {
  app::ArchiveOptions o;
  o.FolderIDs = folders;
  o.TrashPatterns = patterns;
  o.TrashExclude = exclude;
  Z_ASSIGN_OR_RETURN(auto r, core(c).Cleanup().PreviewTrash(c.ctx, p, o));
  return RowList(r.folders, TrashPreviewView);
}

}  // namespace

// Adds one row per method that the page can call by name. Bind decodes the JSON arguments in the
// order of the handler's parameters after Call&, so reordering parameters changes the contract
// with the page. A second argument to Bind is the view applied to the handler's result.
void addCleanupRows(std::vector<BoundMethod>& m) {
  const auto C = kCatalogueClass, L = kLongClass, S = kFolderScanClass;
  m.push_back(row("TrashTemplates", 0, C,
                  Bind([](Call& c, const std::string& p) { return core(c).Cleanup().ListTrashTemplates(c.ctx, p); },
                       [](const auto& rows) { return RowList(rows, TrashTemplateView); })));
  m.push_back(
      row("SaveTrashTemplate", 0, C,
          Bind([](Call& c, const std::string& p, const std::string& name, const std::vector<std::string>& patterns,
                  const std::vector<std::string>& exclude) -> Result<Json> {
            Z_ASSIGN_OR_RETURN(auto t, core(c).Cleanup().SaveTrashTemplate(c.ctx, p, name, patterns, exclude));
            return TrashTemplateView(t);
          })));
  m.push_back(row("DeleteTrashTemplate", 0, C, Bind([](Call& c, const std::string& p, const std::string& id) {
                    return core(c).Cleanup().DeleteTrashTemplate(c.ctx, p, id);
                  })));
  // The two file rows carry the shell mark and no timeout; their helpers open their own timed
  // context once the dialog has closed.
  m.push_back(row("ExportTrashTemplates", kMarkShell, kNoTimeout,
                  Bind([](Call& c, const std::string& p) -> Result<Json> { return exportTrashTemplates(c, p); })));
  m.push_back(row("ImportTrashTemplates", kMarkShell, kNoTimeout,
                  Bind([](Call& c, const std::string& p) -> Result<Json> { return importTrashTemplates(c, p); })));
  m.push_back(row("TrashRules", 0, C,
                  Bind([](Call& c, const std::string& p) { return core(c).Cleanup().ListTrashRules(c.ctx, p); },
                       [](const auto& rows) { return RowList(rows, TrashRuleView); })));
  m.push_back(row("SaveTrashRule", 0, C,
                  Bind([](Call& c, const std::string& p,
                          const domain::TrashRule& rule) { return core(c).Cleanup().SaveTrashRule(c.ctx, p, rule); },
                       TrashRuleView)));
  m.push_back(row("DeleteTrashRule", 0, C, Bind([](Call& c, const std::string& p, const std::string& id) {
                    return core(c).Cleanup().DeleteTrashRule(c.ctx, p, id);
                  })));
  // Needs neither a project nor the core: the check is a static function over the two lists, so
  // the Call goes unused.
  m.push_back(row("ValidateTrashMasks", 0, kNoTimeout,
                  Bind([](Call&, const std::vector<std::string>& patterns, const std::vector<std::string>& exclude) {
                    return app::Projects::ValidateTrashMasks(patterns, exclude);
                  })));
  m.push_back(row("ProjectPolicy", 0, C,
                  Bind([](Call& c, const std::string& p) { return core(c).Projects().ProjectPolicy(c.ctx, p); },
                       [](const domain::ProjectPolicy& pol) { return domain::ToJson(pol); })));
  m.push_back(row(
      "SetProjectPolicy", 0, C,
      Bind([](Call& c, const std::string& p,
              const domain::ProjectPolicy& policy) { return core(c).Projects().SetProjectPolicy(c.ctx, p, policy); },
           [](const domain::ProjectPolicy& pol) { return domain::ToJson(pol); })));
  m.push_back(row("PendingTrash", 0, C,
                  Bind([](Call& c, const std::string& p) { return core(c).Cleanup().PendingTrash(c.ctx, p); },
                       [](const auto& rows) { return RowList(rows, PendingTrashView); })));
  // Retry and restore get the long class, while keep, between them, stays in the catalogue class.
  // These three take a single id and no project.
  m.push_back(row("RetryTrash", 0, L,
                  Bind([](Call& c, const std::string& id) { return core(c).Cleanup().RetryTrash(c.ctx, id); })));
  m.push_back(row("KeepTrash", 0, C,
                  Bind([](Call& c, const std::string& id) { return core(c).Cleanup().KeepTrash(c.ctx, id); })));
  // What the restore returns is discarded: the page gets an empty answer on success and the error
  // otherwise.
  m.push_back(row("RestoreTrash", 0, L, Bind([](Call& c, const std::string& id) -> Result<Json> {
                    Z_ASSIGN_OR_RETURN(auto r, core(c).Cleanup().RestoreTrash(c.ctx, id));
                    (void)r;
                    return none();
                  })));
  m.push_back(row("PreviewTrash", 0, S, Bind(previewTrash)));
  // No context from the call is passed to the eject, and the row sets no timeout, so its length is
  // not bounded here.
  m.push_back(row("EjectStorage", 0, kNoTimeout, Bind([](Call& c, const std::string& path) -> Result<Json> {
                    Z_RETURN_IF_ERROR(EjectStorage(core(c), path));
                    return none();
                  })));
}

}  // namespace zandoric::ui::bridge
