#pragma once

// The exchange file of cleanup templates and the report of its import. Members are named as
// their JSON keys; ToJson keeps the documented order and left-out members.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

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

}  // namespace zandoric::app
