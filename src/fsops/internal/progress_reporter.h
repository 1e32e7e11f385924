#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "fsops/progress.h"

namespace zandoric::fsops {

// Callbacks hear at most one report per this interval, besides the forced ones.
inline constexpr std::chrono::milliseconds kProgressInterval{100};

// The one progress throttle: the first report passes, then at most one per
// kProgressInterval; a forced one always passes (and starts the interval anew).
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  bool Pass(bool force) {
    auto now = Clock::now();
    if (!force && last_ && now - *last_ < kProgressInterval) return false;
    last_ = now;
    return true;
  }

 private:
  std::optional<Clock::time_point> last_;
};

// Reports a build's progress: files count when their entry is written; at most one report
// per 100 ms, except the first, the last file, part starts and the end.
class ProgressReporter {
 public:
  ProgressReporter(ProgressFunc fn, int64_t totalFiles, int64_t totalBytes, int parts);

  void FileDone(int64_t size);
  void PartStarted(int index);
  // The number of parts as far as it is known (a part set learns its count only at the end);
  // reported with the next report.
  void SetParts(int parts) { p_.parts = parts; }
  void Finish() { Emit(true); }
  void Emit(bool force);
  const Progress& State() const { return p_; }

 private:
  ProgressFunc fn_;
  Progress p_;
  ProgressThrottle throttle_;
};

}  // namespace zandoric::fsops
