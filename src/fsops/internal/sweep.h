#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"

namespace zandoric::fsops {

// The age from which an unlocked temporary counts as abandoned.
inline constexpr std::chrono::seconds kStaleTempAge{30};

// SweepStaleTemps (build.h) with kStaleTempAge, its failures ignored: the sweep every build
// and copy runs on its destination folder first.
void cleanupStaleTemps(const std::filesystem::path& folder);

// Before a build writes the document at path: a pending one a dead build left under its
// temporary name is settled now, whatever its age (no live writer ever shows its document
// unlocked with content), so that the files it vouches for are not orphaned when the new
// build takes the temporary name over.
Status settlePendingDocument(const Context& ctx, const std::filesystem::path& path);
bool isStaleTempName(std::string_view name);

// Free and total bytes of the volume holding path.
Result<std::pair<uint64_t, uint64_t>> diskFree(const std::filesystem::path& path);

}  // namespace zandoric::fsops
