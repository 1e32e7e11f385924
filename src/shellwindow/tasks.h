#pragma once

// The window's background tasks. Every task runs under a context derived from the window's
// own, so closing the window cancels all of them at once; JoinAll waits for every one, so
// no task calls into the services after the window's Run has returned.

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"

namespace zandoric::shellwindow {

class TaskGroup {
 public:
  explicit TaskGroup(const Context& parent);
  ~TaskGroup();  // CancelAll and JoinAll
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // The context every task derives from.
  const Context& ctx() const { return root_.first; }

  // Runs body on a new thread with a child of ctx() that it may cancel itself through the
  // returned function (the archive job's cancel action). Tasks that have ended are joined
  // here, so a long window life does not gather threads.
  CancelFunc Start(std::function<void(const Context&)> body);

  void CancelAll();
  void JoinAll();
  // Tasks started and not yet joined (tests).
  size_t Pending() const { return tasks_.size(); }

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap();

  std::pair<Context, CancelFunc> root_;
  std::vector<Task> tasks_;
};

}  // namespace zandoric::shellwindow
