#pragma once

// The moments a build or restore reaches its stages, printed after the run when
// ZANDORIC_BENCH_TIMELINE is set: for each stage the first and last time it was reached,
// in seconds from the start, and how often.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "fsops/build.h"

namespace zandoric::bench {

class StageTimeline {
 public:
  using Clock = std::chrono::steady_clock;
  StageTimeline() : on_(std::getenv("ZANDORIC_BENCH_TIMELINE") != nullptr) {
    if (!on_) return;
    fsops::SetBuildStageHook([this](std::string_view stage) { Mark(stage); });
  }
  ~StageTimeline() {
    if (on_) fsops::SetBuildStageHook(nullptr);
  }
  StageTimeline(const StageTimeline&) = delete;
  StageTimeline& operator=(const StageTimeline&) = delete;

  void Start() { t0_ = Clock::now(); }
  void Mark(std::string_view stage) {
    double t = std::chrono::duration<double>(Clock::now() - t0_).count();
    std::lock_guard lk(mu_);
    auto [it, fresh] = stages_.try_emplace(std::string(stage), Seen{t, t, 0});
    it->second.last = t;
    it->second.count++;
  }
  // Call once the run is over (no thread marks any more).
  void Print() {
    if (!on_) return;
    std::multimap<double, std::pair<std::string, Seen>> byFirst;
    for (const auto& [name, s] : stages_) byFirst.emplace(s.first, std::make_pair(name, s));
    for (const auto& [t, e] : byFirst) {
      const Seen& s = e.second;
      if (s.count == 1) {
        std::fprintf(stderr, "stage %-20s %8.3f s\n", e.first.c_str(), s.first);
      } else {
        std::fprintf(stderr, "stage %-20s %8.3f .. %8.3f s (%lld times)\n", e.first.c_str(), s.first, s.last,
                     static_cast<long long>(s.count));
      }
    }
  }

 private:
  struct Seen {
    double first, last;
    long long count;
  };
  bool on_;
  Clock::time_point t0_ = Clock::now();
  std::mutex mu_;
  std::map<std::string, Seen> stages_;
};

}  // namespace zandoric::bench
