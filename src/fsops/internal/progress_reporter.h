#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "fsops/progress.h"

namespace zandoric::fsops {

// Reports a build's progress: files count when their entry is written; at most one report
// per 100 ms, except the first, the last file, part starts and the end.
class ProgressReporter {
 public:
  using Clock = std::chrono::steady_clock;
  ProgressReporter(ProgressFunc fn, int64_t totalFiles, int64_t totalBytes, int parts);

  void FileDone(int64_t size);
  void PartStarted(int index);
  void Finish() { Emit(true); }
  void Emit(bool force);
  const Progress& State() const { return p_; }

 private:
  ProgressFunc fn_;
  Progress p_;
  std::optional<Clock::time_point> last_;
};

}  // namespace zandoric::fsops
