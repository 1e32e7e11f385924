#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zandoric::fsops {

// The compression of an archive by name: "store", "fast", "normal" (or empty), "max".
using Level = std::string;

// The deflate level number of a level name (0, 1, 6, 9); names match exactly. Any other
// text fails with "неизвестный уровень сжатия %q".
Result<int> deflateLevel(std::string_view level);

// The extensions stored without compression when a request gives no list of its own.
const std::vector<std::string>& DefaultStoreExt();

}  // namespace zandoric::fsops
