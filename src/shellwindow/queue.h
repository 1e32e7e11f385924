#pragma once

// The bounded queues between the window's background tasks and its thread. A send never
// waits: when the queue is full the record is dropped, and the sender posts its message only
// after a record went in.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace zandoric::shellwindow {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // False when the queue was full and v was dropped.
  bool TrySend(T v) {
    std::lock_guard lock(mu_);
    if (items_.size() >= capacity_) return false;
    items_.push_back(std::move(v));
    return true;
  }
  std::optional<T> TryReceive() {
    std::lock_guard lock(mu_);
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }
  size_t Capacity() const { return capacity_; }

 private:
  const size_t capacity_;
  std::mutex mu_;
  std::deque<T> items_;
};

}  // namespace zandoric::shellwindow
