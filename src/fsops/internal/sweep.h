#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace zandoric::fsops {

// Deletes stale temporary files of archive builds and set copies in folder: names of
// isStaleTempName, at least 30 s old, and only when no live process holds their lock.
void cleanupStaleTemps(const std::filesystem::path& folder);
bool isStaleTempName(std::string_view name);

// Free and total bytes of the volume holding path.
Result<std::pair<uint64_t, uint64_t>> diskFree(const std::filesystem::path& path);

}  // namespace zandoric::fsops
