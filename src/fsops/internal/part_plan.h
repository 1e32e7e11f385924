#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "fsops/build.h"
#include "fsops/internal/pack.h"

namespace zandoric::fsops {

// One file planned into a part.
struct PartEntry {
  PackFile file;           // name is the entry name (rel)
  int64_t compressed = 0;  // estimated bytes of the entry's data
};

struct PartPlan {
  std::vector<size_t> entries;  // indexes into the planned entries, walk order
  int64_t size = 0;
};

// The estimate of an entry's data: a stored or (as the walk saw it) empty file counts its
// size and is never read for it; any other counts its compressed size.
inline int64_t partEstimate(const PackFile& f, uint64_t compressed) {
  return f.store || f.size == 0 ? f.size : static_cast<int64_t>(compressed);
}

// What an entry costs in its part's estimate.
inline int64_t partCost(const PackFile& f, int64_t estimate) {
  return 2 * static_cast<int64_t>(f.name.size()) + estimate;
}

// The greedy cut, one entry at a time in walk order. The cut before an entry depends only on
// the entries before it and its own cost, so a builder can decide it the moment an entry's
// compressed size is known and planParts gives the same parts.
class PartCutter {
 public:
  explicit PartCutter(int64_t partSize) : partSize_(partSize) {}
  // Adds an entry of the given cost; true when it begins a part (the first entry does).
  bool Add(int64_t cost) {
    const bool begins = count_ == 0 || partSize_ < sum_ + cost + 1280;
    if (begins) {
      closed_ = sum_;
      sum_ = 0;
      count_ = 0;
    }
    sum_ += cost + 256;
    count_++;
    return begins;
  }
  // The estimate of the part the last beginning Add closed.
  int64_t Closed() const { return closed_; }
  // The estimate of the part being filled.
  int64_t Current() const { return sum_; }

 private:
  int64_t partSize_;
  int64_t sum_ = 0;
  int64_t closed_ = 0;
  size_t count_ = 0;
};

// Splits entries into parts of estimated size below partSize (whole files, walk order).
std::vector<PartPlan> planParts(const std::vector<PartEntry>& entries, int64_t partSize);

// The part-set half of Build.
Result<BuildResult> buildParts(const Context& ctx, const std::filesystem::path& sourceDir,
                               const std::filesystem::path& destPath, const Options& opts);

}  // namespace zandoric::fsops
