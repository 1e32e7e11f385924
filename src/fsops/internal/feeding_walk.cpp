/*
 * A background thread moves the walk's files into a queue, and Next hands them out in the same
 * order, blocking while it is empty.
 */
#include "fsops/internal/feeding_walk.h"

namespace zandoric::fsops {

FeedingWalk::~FeedingWalk() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  thread_.join();
}

Result<std::optional<PackFile>> FeedingWalk::Next() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return !queue_.empty() || done_; });
  if (!queue_.empty()) {
    PackFile f = std::move(queue_.front());
    queue_.pop_front();
    return std::optional<PackFile>(std::move(f));
  }
  // Looked at only once the queue is drained, so files found before a failure still come out
  // first.
  if (err_) return std::unexpected(*err_);
  return std::optional<PackFile>();
}

Status FeedingWalk::Wait() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return done_; });
  if (err_) return std::unexpected(*err_);
  return Ok();
}

void FeedingWalk::Run() {
  for (;;) {
    auto f = walk_.Next();
    if (f && !*f) buildStage("walk-done");
    std::lock_guard lk(mu_);
    if (!f || !*f || stop_) {
      if (!f) err_ = f.error();
      if (f && !*f) skipped_ = walk_.TakeSkipped();
      // Set under the same lock as the error, so woken waiters see both.
      done_ = true;
      cv_.notify_all();
      return;
    }
    files_++;
    bytes_ += (*f)->size;
    queue_.push_back(std::move(**f));
    cv_.notify_all();
  }
}

}  // namespace zandoric::fsops
