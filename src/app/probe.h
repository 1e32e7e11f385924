#pragma once

// The bounded stat that callers outside the services use to look at a file on a share that
// may stop answering (the rest of the bounded calls are the services' own).


#include <chrono>
#include <filesystem>
#include <vector>

#include "base/error.h"
#include "platform/stat.h"

namespace zandoric::app {

// "ресурс не отвечает": no idle slot, or the bound expired.
extern const Error kErrResourceTimeout;

// The bound every caller of the services passes.
inline constexpr std::chrono::seconds kResourceProbeBound{12};

// stat of path, following links.
Result<struct stat> statBounded(const std::filesystem::path& path,
                                std::chrono::nanoseconds bound);

// stat of each path, following links, in one bounded call: the bound covers them all, and
// each path has its own outcome. Cheaper than a bounded call per path for many paths of one
// folder.
Result<std::vector<Result<struct stat>>> statAllBounded(const std::vector<std::filesystem::path>& paths,
                                                        std::chrono::nanoseconds bound);

}  // namespace zandoric::app
