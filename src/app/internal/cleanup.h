#pragma once

#include "app/core.h"
#include "app/trash_templates.h"
#include "base/context.h"
#include "domain/records.h"

namespace zandoric::app {

// Steps of the operations, over the shared core.
// A run whose quarantine may be acted on, with its project folder on this machine.
struct TrashRunContext {
  std::string folder_path;
  domain::ArchiveRun run;
};
// allow_missing: a quarantine folder that is not there is no refusal.
Result<TrashRunContext> trashRunContext(const Core& core, const Context& ctx, std::string_view run_id,
                                        bool allow_missing = false);
// Cleanup rules of a project and the templates shared by all projects. The template
// operations resolve the reference too, although templates belong to no project.
Result<domain::Project> trashProject(const Core& core, const Context& ctx, std::string_view ref);
Reported<TrashTemplateImportReport> importTrashTemplates(const Core& core, const Context& ctx, std::string_view ref,
                                                         const TrashTemplateFile& doc);

}  // namespace zandoric::app
