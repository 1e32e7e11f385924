#pragma once

// The exchange file of cleanup templates and the report of its import. Members are named as
// their JSON keys; ToJson keeps the documented order and left-out members.

#include <string>
#include <string_view>
#include <vector>

#include "app/archive_options.h"
#include "app/core.h"
#include "app/previews.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json_fwd.h"

namespace zandoric::app {

inline constexpr std::string_view kTrashTemplateSchema = "zandoric.trash-templates/1";

struct TrashTemplateEntry {
  std::string name;
  std::vector<std::string> patterns;
  std::vector<std::string> exclude;  // left out when empty
};
Json ToJson(const TrashTemplateEntry& e);

struct TrashTemplateFile {
  std::string schema;
  std::vector<TrashTemplateEntry> templates;  // [] when none
};
Json ToJson(const TrashTemplateFile& f);
// The document as another machine wrote it: member names in any letter case, unknown ones
// ignored, a value of the wrong type anywhere an error.
Result<TrashTemplateFile> TrashTemplateFileFromJson(const JsonDoc& j);

struct TrashTemplateImportReport {
  std::vector<std::string> imported;  // null when none
  std::vector<std::string> skipped;   // left out when empty
};
Json ToJson(const TrashTemplateImportReport& r);

// A template name as users and files give it: trimmed, the marks " (свой)", " (custom)" and
// "（自定义）" that the desktop page adds cut off from its end, as often as they occur.
std::string normalizeTrashTemplateName(std::string_view name);

// The cleanup of a run (previews, pending quarantines), its rules and the shared templates.
class Cleanup {
 public:
  explicit Cleanup(const Core& c) : core(c) {}

  // What the cleanup would move out of each selected folder, with each volume's recycle
  // bin; moves nothing.
  Result<TrashPreview> PreviewTrash(const Context& ctx, std::string_view ref, const ArchiveOptions& opts) const;
  // The runs whose quarantine waits for a decision, newest first.
  Result<std::vector<PendingTrashView>> PendingTrash(const Context& ctx, std::string_view ref) const;
  // Send the quarantine to the recycle bin, keep it, or put its files back; the new status
  // is written only after the files moved.
  Status RetryTrash(const Context& ctx, std::string_view run_id) const;
  Status KeepTrash(const Context& ctx, std::string_view run_id) const;
  // A run killed after its row went in and before its quarantine folder was made moved
  // nothing: its restore puts nothing back and ends the quarantine's listing.
  Result<TrashRestoreReport> RestoreTrash(const Context& ctx, std::string_view run_id) const;
  Result<std::vector<domain::TrashRule>> ListTrashRules(const Context& ctx, std::string_view ref) const;
  // Normalises and stores the rule (a new one without id); returns it as stored.
  Result<domain::TrashRule> SaveTrashRule(const Context& ctx, std::string_view ref,
                                          const domain::TrashRule& rule) const;
  Status DeleteTrashRule(const Context& ctx, std::string_view ref, std::string_view id) const;
  // The built-in templates followed by the stored ones.
  Result<std::vector<domain::TrashTemplate>> ListTrashTemplates(const Context& ctx, std::string_view ref) const;
  // Updates the stored template of that name (in any letter case) or adds one.
  Result<domain::TrashTemplate> SaveTrashTemplate(const Context& ctx, std::string_view ref, std::string_view name,
                                                  const std::vector<std::string>& patterns,
                                                  const std::vector<std::string>& exclude) const;
  Status DeleteTrashTemplate(const Context& ctx, std::string_view ref, std::string_view id) const;
  Result<TrashTemplateFile> ExportTrashTemplates(const Context& ctx, std::string_view ref) const;
  // Writes the exchange file through a locked ".part" beside it, renamed over the path.
  Result<TrashTemplateFile> ExportTrashTemplatesFile(const Context& ctx, std::string_view ref,
                                                     std::string_view path) const;
  // Adds the file's templates whose names are not taken. After a bad entry the report of
  // the entries before it comes back with the error.
  Reported<TrashTemplateImportReport> ImportTrashTemplatesFile(const Context& ctx, std::string_view ref,
                                                               std::string_view path) const;

 private:
  const Core& core;
};

}  // namespace zandoric::app
