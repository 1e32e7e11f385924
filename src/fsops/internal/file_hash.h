#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace zandoric::fsops {

// SHA-256 (64 lower-case hexadecimal digits) and size of a file, read in 1 MiB blocks with
// the context checked before each block.
struct FileDigest {
  std::string sha256;
  int64_t size = 0;
};
Result<FileDigest> hashFile(const Context& ctx, const std::filesystem::path& path);
// The same for the file open at fd, read from its start with positional reads; errors name
// path.
Result<FileDigest> hashFd(const Context& ctx, int fd, const std::filesystem::path& path);

// Digests compared without regard to letter case.
bool sameDigest(std::string_view a, std::string_view b);

}  // namespace zandoric::fsops
