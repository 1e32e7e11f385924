#pragma once

#include <cstdint>
#include <filesystem>

#include "base/context.h"
#include "base/error.h"

namespace zandoric::fsops {

// Reads the whole archive through libzip: the entry count must equal expected
// ("записей %d, ожидалось %d") and every entry must pass its CRC and size check.
// Entries are checked on up to `threads` threads (0: all cores).
Status verifyZip(const Context& ctx, const std::filesystem::path& path, int64_t expected,
                 int threads = 0);
// The same through the descriptor a builder wrote, never by a name another process could
// have replaced meanwhile; errors name shown.
Status verifyZip(const Context& ctx, int fd, const std::filesystem::path& shown, int64_t expected,
                 int threads = 0);

}  // namespace zandoric::fsops
