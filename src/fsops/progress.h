#pragma once

#include <cstdint>
#include <functional>

namespace zandoric::fsops {

// A build's progress as its callback receives it.
struct Progress {
  int64_t files = 0;
  int64_t total_files = 0;
  int64_t bytes = 0;
  int64_t total_bytes = 0;
  int part = 0;
  int parts = 0;
};

using ProgressFunc = std::function<void(const Progress&)>;

}  // namespace zandoric::fsops
