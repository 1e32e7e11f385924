#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "fsops/rules.h"

namespace zandoric::fsops {

// An entry that an archive of the folder would leave out.
struct Exclusion {
  std::string path;  // relative to the scanned folder, '/' separators
  bool dir = false;
  std::string reason;  // "ignore"
};

Json ExclusionToJson(const Exclusion& e);
Result<Exclusion> ExclusionFromJson(const Json& j);

// Walks root with the archiver's tree filter and lists what it would skip for ignore masks
// and ignore rules, sorted by path. Service folders are skipped silently.
Result<std::vector<Exclusion>> ScanExcluded(const Context& ctx, const std::filesystem::path& root,
                                            const std::optional<std::vector<std::string>>& excludeDirs,
                                            const std::vector<std::string>& ignore, const RuleSet& rules);

// From the archiver's request record (only exclude_dirs, ignore and rules matter).
template <class Options>
Result<std::vector<Exclusion>> ScanExcluded(const Context& ctx, const std::filesystem::path& root,
                                            const Options& opts) {
  return ScanExcluded(ctx, root, opts.exclude_dirs, opts.ignore, opts.rules);
}

}  // namespace zandoric::fsops
