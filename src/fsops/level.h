#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zandoric::fsops {

// The compression of an archive by name, as projects and requests carry it: "store",
// "fast", "normal" (or empty), "max".
using Level = std::string;

// A level once parsed; the value is the deflate level number.
enum class CompressionLevel : int { kStore = 0, kFast = 1, kNormal = 6, kMax = 9 };

// The level of a name; names match exactly. Any other text fails with
// "неизвестный уровень сжатия %q".
Result<CompressionLevel> ParseLevel(std::string_view level);
// The deflate level number (0, 1, 6, 9).
inline int DeflateNumber(CompressionLevel l) { return static_cast<int>(l); }

// The extensions stored without compression when a request gives no list of its own.
const std::vector<std::string>& DefaultStoreExt();

}  // namespace zandoric::fsops
