#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json_fwd.h"
#include "fsops/build.h"

namespace zandoric::fsops {

struct PartPreview {
  int64_t index = 0;
  int64_t size_bytes = 0;
  int64_t files = 0;
  std::vector<std::string> names;  // the first 20 entry names
  int64_t more = 0;                // left out when 0
};

struct PartsPreview {
  int64_t parts = 0;
  int64_t files = 0;
  int64_t part_size = 0;
  int64_t total_bytes = 0;
  int64_t largest_part = 0;
  std::vector<int64_t> part_sizes;
  std::vector<PartPreview> part_items;
};

Json PartPreviewToJson(const PartPreview& p);
Json PartsPreviewToJson(const PartsPreview& p);

// Plans a part set without writing anything; only level, store_ext, exclude_dirs, ignore,
// rules and part_size matter.
Result<PartsPreview> PlanParts(const Context& ctx, const std::filesystem::path& sourceDir, const Options& opts);

}  // namespace zandoric::fsops
