#pragma once

#include <cstdint>
#include <functional>

namespace zandoric::fsops {

// A build's progress as its callback receives it.
struct Progress {
  int64_t Files = 0;
  int64_t TotalFiles = 0;
  int64_t Bytes = 0;
  int64_t TotalBytes = 0;
  int Part = 0;
  int Parts = 0;
};

using ProgressFunc = std::function<void(const Progress&)>;

}  // namespace zandoric::fsops
