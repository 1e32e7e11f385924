/*
 * Runs each body on its own thread under a child of the group's root context and keeps the thread
 * beside a done flag, so that ended threads can be joined without a long wait.
 */
#include "shellwindow/tasks.h"

#include <utility>

namespace zandoric::shellwindow {

TaskGroup::TaskGroup(const Context& parent) : root_(WithCancel(parent)) {}

TaskGroup::~TaskGroup() {
  // Cancelling comes first because JoinAll waits without a limit for bodies that may only end on
  // cancellation.
  CancelAll();
  JoinAll();
}

CancelFunc TaskGroup::Start(std::function<void(const Context&)> body) {
  reap();
  auto [c, cancel] = WithCancel(root_.first);
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([c = std::move(c), body = std::move(body), done] {
    body(c);
    done->store(true, std::memory_order_release);
  });
  tasks_.push_back(Task{std::move(t), std::move(done)});
  return cancel;
}

void TaskGroup::CancelAll() {
  if (root_.second) root_.second();
}

void TaskGroup::JoinAll() {
  for (Task& t : tasks_) {
    if (t.thread.joinable()) t.thread.join();
  }
  tasks_.clear();
}

void TaskGroup::reap() {
  std::erase_if(tasks_, [](Task& t) {
    // A body still running keeps its entry, so Start does not block on it.
    if (!t.done->load(std::memory_order_acquire)) return false;
    t.thread.join();
    return true;
  });
}

}  // namespace zandoric::shellwindow
