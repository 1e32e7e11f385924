#pragma once

// Running a checked plan: the entries are extracted on worker threads while the archives'
// digests are computed on threads of their own; the failure reported is the one a strictly
// sequential restore would meet first, however the work interleaves.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <tuple>

#include "base/context.h"
#include "base/error.h"
#include "fsops/internal/restore_plan.h"
#include "fsops/restore.h"

namespace zandoric::fsops {

// Part order, step, entry order.
using FailureRank = std::tuple<int, int, int64_t>;

// Steps of one archive in the order their failures are reported.
enum RestoreStep { kStepStatus = 0, kStepSize = 1, kStepDigest = 2, kStepNames = 3, kStepSpace = 4, kStepExtract = 5 };

class RestoreFailures {
 public:
  void Add(FailureRank r, Error e);
  bool Failed() const { return failed_.load(std::memory_order_relaxed); }
  std::optional<Error> First() const;
  std::optional<FailureRank> FirstRank() const;

 private:
  mutable std::mutex mu_;
  std::optional<std::pair<FailureRank, Error>> first_;
  std::atomic<bool> failed_{false};
};

// Hashes, in order, the archives whose digest check a sequential restore would meet before
// the first failure found so far, so that the same error is reported.
void settleDigests(const Context& ctx, const RestorePlan& plan, RestoreFailures& fails);

// Checks the declared total against the free space, then extracts every entry, making the
// plan's folders under the staging folder (relative to its descriptor) as their files need
// them, and settles each archive's directory readings. Returns the first failure.
Status executePlan(const Context& ctx, RestorePlan& plan, int stagingFd, const std::filesystem::path& staging,
                   RestoreFailures& fails, const RestoreOptions& opts, int64_t totalFiles);

}  // namespace zandoric::fsops
