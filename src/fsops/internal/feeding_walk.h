#pragma once

// The archiver's walk on a thread of its own, feeding the packer as it goes: every file is
// looked at once, and the totals for progress are known when the walk ends.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "fsops/build.h"
#include "fsops/internal/archive_common.h"
#include "fsops/internal/pack.h"

namespace zandoric::fsops {

class FeedingWalk {
 public:
  FeedingWalk(const Context& ctx, const std::filesystem::path& source, const Options& opts, CompressionLevel level)
      : walk_(ctx, source, opts, level), thread_([this] { Run(); }) {}
  ~FeedingWalk();
  FeedingWalk(const FeedingWalk&) = delete;
  FeedingWalk& operator=(const FeedingWalk&) = delete;

  // The next file in walk order, nothing at the walk's end, or its error.
  Result<std::optional<PackFile>> Next();
  // Waits for the walk's end: its error, or success with the totals below set.
  Status Wait();
  int64_t files() const { return files_; }
  int64_t bytes() const { return bytes_; }
  std::vector<Exclusion> TakeSkipped() { return std::move(skipped_); }

 private:
  void Run();

  ArchiveWalk walk_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<PackFile> queue_;
  bool done_ = false;
  bool stop_ = false;
  std::optional<Error> err_;
  int64_t files_ = 0;
  int64_t bytes_ = 0;
  std::vector<Exclusion> skipped_;
  std::thread thread_;  // last: started once everything it uses exists
};

}  // namespace zandoric::fsops
