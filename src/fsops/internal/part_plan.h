#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "fsops/build.h"
#include "fsops/internal/pack.h"

namespace zandoric::fsops {

// One file planned into a part.
struct PartEntry {
  PackFile file;            // name is the entry name (rel)
  int64_t compressed = 0;   // estimated bytes of the entry's data
};

struct PartPlan {
  std::vector<size_t> entries;  // indexes into the planned entries, walk order
  int64_t size = 0;
};

// Splits entries into parts of estimated size below partSize (whole files, walk order).
std::vector<PartPlan> planParts(const std::vector<PartEntry>& entries, int64_t partSize);

// The part-set half of Build.
Result<BuildResult> buildParts(const Context& ctx, const std::filesystem::path& sourceDir,
                               const std::filesystem::path& destPath, const Options& opts);

}  // namespace zandoric::fsops
