#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "fsops/rules.h"

namespace zandoric::fsops {

// The quarantine root inside a project folder; one run folder per cleanup under it.
inline constexpr std::string_view kQuarantineDirName = "_Zandoric_quarantine";

// One planned piece of trash: a file (or a link, as the link) or a whole folder.
struct TrashItem {
  std::string RelPath;  // relative to the plan's Root, '/' separators
  int64_t Size = 0;     // a file's own size; for a folder the sum of all non-folders under it
  bool Dir = false;     // left out of the JSON when false
};

Json TrashItemToJson(const TrashItem& item);
Result<TrashItem> TrashItemFromJson(const Json& j);

struct TrashPlan {
  std::filesystem::path Root;    // absolute, cleaned
  std::filesystem::path RunDir;  // Root / "_Zandoric_quarantine" / run id
  std::vector<TrashItem> Items;  // sorted by RelPath in byte order
  int64_t TotalBytes = 0;
  std::vector<std::string> Patterns;  // the delete masks as passed in
};

// Plans the trash of a project folder: the rules plus one delete rule per pattern, with the
// service folders and the exclude masks never trash. Nothing on disk changes; links are
// judged as themselves and never entered.
Result<TrashPlan> PlanTrashWithRules(const std::filesystem::path& root, std::string_view runID,
                                     const std::vector<std::string>& patterns,
                                     const std::vector<std::string>& exclude, const RuleSet& rules);

// PlanTrashWithRules with plain masks only.
Result<TrashPlan> PlanTrash(const std::filesystem::path& root, std::string_view runID,
                            const std::vector<std::string>& patterns,
                            const std::vector<std::string>& exclude);

// True for a TIA Portal project file name such as "Plant.ap17".
bool isTIAProjectFile(std::string_view name);

// A run id is non-empty ASCII letters, digits, '-' and '_'.
bool validRunID(std::string_view runID);

}  // namespace zandoric::fsops
