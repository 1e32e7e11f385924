#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace zandoric::fsops {

// The age from which an unlocked temporary counts as abandoned.
inline constexpr std::chrono::seconds kStaleTempAge{30};

// SweepStaleTemps (build.h) with kStaleTempAge, its failures ignored: the sweep every build
// and copy runs on its destination folder first.
void cleanupStaleTemps(const std::filesystem::path& folder);
bool isStaleTempName(std::string_view name);

// Free and total bytes of the volume holding path.
Result<std::pair<uint64_t, uint64_t>> diskFree(const std::filesystem::path& path);

}  // namespace zandoric::fsops
