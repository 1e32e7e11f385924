#pragma once

// The worker's policy document "worker.json": whether it runs, how often, whether it
// verifies, which projects. Written by hand (or restored from another machine), so it is
// read as outside input: capped, strictly typed, nothing trailing.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "worker/loop.h"

namespace zandoric::worker {

// Largest policy document read.
inline constexpr size_t kMaxPolicyBytes = 1 << 20;

struct Policy {
  bool Enabled = false;
  std::string Interval;  // trimmed, never blank after loading
  bool Verify = false;
  std::vector<std::string> Projects;  // trimmed, blanks dropped, document order

  // The loop's settings; fails for an interval that does not parse or is not positive.
  Result<worker::Options> Options(std::optional<Logger> logger) const;
};

// Enabled, 15m0s, no verification, every project.
Policy DefaultPolicy();

// A missing file is the DefaultPolicy; any other read failure comes back unchanged; a bad
// document is "worker: policy: ..."; a bad interval "worker: policy interval ...".
Result<Policy> LoadPolicy(const std::filesystem::path& path);

// The worker program's -interval: above zero it replaces the policy's interval, zero and
// negative spans (the autostart entry may carry them) leave it.
void OverrideInterval(worker::Options& opts, Duration flag);

// Reads at most `cap` bytes of a regular file (a leading UTF-8 byte-order mark dropped).
// Larger: "file larger than <n>". Missing: the kErrNotExist error of the open.
Result<std::string> ReadSmallFile(const std::filesystem::path& path, size_t cap);

// The days the shared session journal keeps: "journal_days" of the desktop's ui.json in
// `dir` when it reads and lies in 10 to 60, else 30.
int JournalDays(const std::filesystem::path& dir);

}  // namespace zandoric::worker
