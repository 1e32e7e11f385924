#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.h"

namespace zandoric::bench {

struct CorpusStats {
  int64_t files = 0;
  int64_t bytes = 0;
};

// Writes a deterministic tree like an automation project under dir: many small XML and
// text files, medium binaries that compress moderately, already-compressed files (images,
// zips), a few large files, nested folders and Cyrillic names. About sizeMB megabytes.
Result<CorpusStats> WriteCorpus(const std::filesystem::path& dir, int64_t sizeMB, uint64_t seed);

}  // namespace zandoric::bench
