#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "fsops/copy_set.h"
#include "fsops/manifest.h"

namespace zandoric::fsops {

// Reads a manifest or part list (at most 16 MiB; the read error unchanged) and decodes it:
// "invalid JSON: %w".
Status readArchiveJSON(const std::filesystem::path& path, Manifest& out);
Status readArchiveJSON(const std::filesystem::path& path, PartSet& out);

// One file of a set.
struct copyItem {
  std::filesystem::path src;
  std::string name;          // in the destination
  std::string expectedSHA;   // empty: none recorded
  int64_t expectedSize = 0;  // 0 or less: none recorded
};

struct copyItems {
  std::vector<copyItem> items;
  std::vector<std::string> warnings;
};
Result<copyItems> archiveCopyItems(const std::filesystem::path& source);

namespace detail {
// The commit's rename, replaceable so tests can make one fail.
using RenameFunc = std::function<Status(const std::filesystem::path&, const std::filesystem::path&)>;
Result<CopyResult> copyArchiveSet(const Context& ctx, const std::filesystem::path& source,
                                  const std::filesystem::path& destDir, const CopyProgressFunc& onProgress,
                                  const RenameFunc& rename);
}  // namespace detail

}  // namespace zandoric::fsops
