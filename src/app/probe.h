#pragma once

// The bounded stat that callers outside the services use to look at a file on a share that
// may stop answering (the rest of the bounded calls are the services' own).

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/stat.h"

namespace zandoric::app {

// "ресурс не отвечает": no idle slot, or the bound expired.
extern const Error kErrResourceTimeout;

// The bound every caller of the services passes.
inline constexpr std::chrono::seconds kResourceProbeBound{12};

// stat of path, following links.
Result<struct stat> statBounded(const std::filesystem::path& path, std::chrono::nanoseconds bound);

// stat of each path, following links, in one bounded call: the bound covers them all, and
// each path has its own outcome. Cheaper than a bounded call per path for many paths of one
// folder, above all when the paths of a folder come one after another.
Result<std::vector<Result<struct stat>>> statAllBounded(const std::vector<std::string>& paths,
                                                        std::chrono::nanoseconds bound);

// statAllBounded for a caller that shares the pool with other callers' looks. While every
// slot is busy it tries again every millisecond: a try that found no slot started nothing,
// and is no sign of a dead share however long it took. It gives the timeout error once
// giveUp comes or ctx ends; a look that found a slot is waited for until giveUp.
Result<std::vector<Result<struct stat>>> statAllWaitingForSlot(const Context& ctx,
                                                               const std::vector<std::string>& paths,
                                                               std::chrono::steady_clock::time_point giveUp);

// statAllBounded in two halves: the looks start at once on a free slot of the pool, and Wait
// takes their outcome, so that the caller's own work in between overlaps them. Without a free
// slot nothing starts (Started false) and Wait gives the timeout error at once, as the bounded
// call does.
class StatAllStarted {
 public:
  explicit StatAllStarted(const std::vector<std::string>& paths);
  ~StatAllStarted();
  StatAllStarted(StatAllStarted&&) noexcept;
  StatAllStarted& operator=(StatAllStarted&&) noexcept;

  bool Started() const;
  // The outcome within bound from now; a second Wait gives the timeout error.
  Result<std::vector<Result<struct stat>>> Wait(std::chrono::nanoseconds bound);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zandoric::app
