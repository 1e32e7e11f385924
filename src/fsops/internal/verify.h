#pragma once

#include <cstdint>
#include <filesystem>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "fsops/internal/pack.h"

namespace zandoric::fsops {

// Reads the whole archive through libzip: the entry count must equal expected
// ("записей %d, ожидалось %d") and every entry must pass its CRC and size check.
// Entries are checked on up to `threads` threads (0: all cores).
Status verifyZip(const Context& ctx, const std::filesystem::path& path, int64_t expected, int threads = 0);
// Where the writer cut deflated entries into independently compressed pieces, by entry
// index: their pieces are inflated side by side, each from an empty window, which decodes
// the same bytes as one pass when every piece ends on a block boundary (checked); an entry
// whose pieces do not check out is inflated again in one pass, whose verdict holds.
using EntryPieces = std::unordered_map<size_t, std::vector<DeflatePiece>>;

// The same through the descriptor a builder wrote, never by a name another process could
// have replaced meanwhile; errors name shown.
Status verifyZip(const Context& ctx, int fd, const std::filesystem::path& shown, int64_t expected, int threads = 0,
                 const EntryPieces& pieces = {});

}  // namespace zandoric::fsops
