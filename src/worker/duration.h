#pragma once

// Duration text: the worker policy's interval, every -interval flag and the autostart entry.
// "1h30m", "2m30.5s", ".5s", "-0"; units ns, us, µs, μs, ms, s, m, h; a lone 0 needs none.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/flags.h"

namespace zandoric::worker {

using Duration = std::chrono::nanoseconds;

// Reads duration text; errors read `time: invalid duration "x"` (or "unknown unit").
Result<Duration> ParseDuration(std::string_view text);

// 15m0s, 1h0m0s, 1m30s, 1.5s, 500ms, 0s, -5m0s.
std::string FormatDuration(Duration d);

// A -interval flag: holds a span, shows and reads duration text.
class DurationFlag : public FlagValue {
 public:
  explicit DurationFlag(Duration* target) : target_(target) {}
  Status Set(std::string_view text) override;
  std::string String() const override { return FormatDuration(*target_); }
  std::string TypeName() const override { return "duration"; }

 private:
  Duration* target_;
};

}  // namespace zandoric::worker
