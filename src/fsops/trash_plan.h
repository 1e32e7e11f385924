#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "fsops/rules.h"

namespace zandoric::fsops {

// The quarantine root inside a project folder; one run folder per cleanup under it.
inline constexpr std::string_view kQuarantineDirName = "_Zandoric_quarantine";

// One planned piece of trash: a file (or a link, as the link) or a whole folder.
struct TrashItem {
  std::string rel_path;  // relative to the plan's root, '/' separators
  int64_t size = 0;      // a file's own size; for a folder the sum of all non-folders under it
  bool dir = false;      // left out of the JSON when false
};

Json TrashItemToJson(const TrashItem& item);
Result<TrashItem> TrashItemFromJson(const Json& j);

struct TrashPlan {
  std::filesystem::path root;     // absolute, cleaned
  std::filesystem::path run_dir;  // root / "_Zandoric_quarantine" / run id
  std::vector<TrashItem> items;   // sorted by rel_path in byte order
  int64_t total_bytes = 0;
  std::vector<std::string> patterns;  // the delete masks as passed in
};

// Plans the trash of a project folder: the rules plus one delete rule per pattern, with the
// service folders and the exclude masks never trash. Nothing on disk changes; links are
// judged as themselves and never entered. A plan the quarantine record could not hold
// exactly fails as CheckRecordable does.
Result<TrashPlan> PlanTrashWithRules(const std::filesystem::path& root, std::string_view runID,
                                     const std::vector<std::string>& patterns, const std::vector<std::string>& exclude,
                                     const RuleSet& rules);

// Whether the quarantine record can hold the plan's paths byte for byte: the root, the run
// folder and every item's relative path must be UTF-8 (the record is JSON). Fails with
// "trash: путь не в кодировке UTF-8: %q" or "trash: имя не в кодировке UTF-8: %q" naming
// the path.
Status CheckRecordable(const TrashPlan& plan);

// PlanTrashWithRules with plain masks only.
Result<TrashPlan> PlanTrash(const std::filesystem::path& root, std::string_view runID,
                            const std::vector<std::string>& patterns, const std::vector<std::string>& exclude);

// True for a TIA Portal project file name such as "Plant.ap17".
bool IsTIAProjectFile(std::string_view name);

// A run id is non-empty ASCII letters, digits, '-' and '_'.
bool ValidRunID(std::string_view runID);

}  // namespace zandoric::fsops
