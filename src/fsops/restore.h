#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "fsops/progress.h"

namespace zandoric::fsops {

// A restore's progress: the builder's six counters. For a part set, Bytes counts the part
// files finished before plus the bytes written from the parts in work, and TotalBytes is 0.
using RestoreProgress = Progress;

struct RestoreOptions {
  bool allow_partial = false;  // restore a part set from the parts that are there
  // Called on the caller's thread, at most once per 100 ms plus the first and the last.
  std::function<void(const RestoreProgress&)> progress;
  // Extraction threads; 0 uses every core. The restored tree never depends on it.
  int threads = 0;
};

struct RestoreResult {
  std::string target;
  std::string source;
  int64_t files = 0;
  int64_t size_bytes = 0;
  int parts = 0;
  int total_parts = 0;
  std::vector<int> missing_parts;     // left out when empty
  std::vector<std::string> warnings;  // left out when empty
};

Json RestoreResultToJson(const RestoreResult& r);

// "restore: missing part": wrapped in the error of a part-set restore that cannot read a
// listed part.
extern const Error kErrMissingPart;

// Restores the set that path names (a manifest, a part list, or an archive with its sidecar
// beside it) into target, which must be absent or an empty folder. Every archive is checked
// against its recorded size and digest, every entry name and mode before anything is
// written; the result is staged beside the target and renamed into place only when all of
// it succeeded, so the target receives the whole set or stays as it was.
Result<RestoreResult> Restore(const Context& ctx, const std::filesystem::path& path,
                              const std::filesystem::path& target, const RestoreOptions& opts);

inline Result<RestoreResult> RestorePathWithOptions(const Context& ctx, const std::filesystem::path& path,
                                                    const std::filesystem::path& target, const RestoreOptions& opts) {
  return Restore(ctx, path, target, opts);
}

}  // namespace zandoric::fsops
