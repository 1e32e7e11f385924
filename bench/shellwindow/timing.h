#pragma once

// The timing helpers of the project window's benchmarks.

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace zandoric::window {

inline double Ms(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace zandoric::window
