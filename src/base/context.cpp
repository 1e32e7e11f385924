/*
 * Implements cancellation as a tree of shared states. A child holds its parent strongly and the
 * parent holds its children weakly, so there is no cycle and a dropped child can go. Cancelling
 * runs End, which marks the state, runs its callbacks, wakes its sleepers and then moves on to the
 * children. A passed deadline is not stored but worked out from the clock by EndState, and a child
 * already carries the earliest deadline of its chain.
 */
#include "base/context.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace zandoric {

const Error kErrCanceled("context canceled");
const Error kErrDeadlineExceeded("context deadline exceeded");

namespace {
// How a context ended; a passed deadline counts as ended without being stored.
enum class Ended { kLive, kCanceled, kDeadline };
}  // namespace

struct Context::State {
  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> deadline;  // effective: min of own and parent's
  std::atomic<Ended> ended{Ended::kLive};
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::weak_ptr<State>> children;
  // OnCancel callbacks by id; `running` is the id being called (0 for none).
  std::vector<std::pair<uint64_t, std::function<void()>>> on_cancel;
  uint64_t next_id = 1;
  uint64_t running = 0;
  std::condition_variable done_cv;
};

namespace {

using State = Context::State;

// Locks one state at a time: a state's mutex is released before its children are ended. The
// callbacks run before sleepers are notified and children end, so a slow callback delays both.
void End(const std::shared_ptr<State>& s, Ended how) {
  std::vector<std::weak_ptr<State>> kids;
  {
    std::unique_lock lock(s->mu);
    Ended expected = Ended::kLive;
    // The first caller wins and later ones return here, which makes cancelling idempotent. Setting
    // the flag under mu matters: a sleeper tests it under the same lock, so it cannot miss the
    // notify that follows.
    if (!s->ended.compare_exchange_strong(expected, how)) return;
    kids.swap(s->children);
    while (!s->on_cancel.empty()) {
      auto [id, f] = std::move(s->on_cancel.front());
      s->on_cancel.erase(s->on_cancel.begin());
      s->running = id;
      // Unlocked so that f may use this context, for example to drop another callback, without
      // deadlock; running tells the unregister function that this id is still busy.
      lock.unlock();
      f();
      lock.lock();
      s->running = 0;
      s->done_cv.notify_all();
    }
  }
  s->cv.notify_all();
  for (auto& w : kids) {
    if (auto k = w.lock()) End(k, how);
  }
}

Ended EndState(const State& s) {
  Ended e = s.ended.load(std::memory_order_acquire);
  if (e != Ended::kLive) return e;
  if (s.deadline && Context::Clock::now() >= *s.deadline) return Ended::kDeadline;
  return Ended::kLive;
}

std::shared_ptr<State> MakeChild(const Context& parent, std::optional<Context::Clock::time_point> at) {
  auto s = std::make_shared<State>();
  const auto& p = parent.state();
  s->parent = p;
  s->deadline = p->deadline;
  if (at && (!s->deadline || *at < *s->deadline)) s->deadline = at;
  // End marks the parent and takes its child list under this same lock, so a new child either is
  // in the list End walks or sees the parent as ended here.
  std::unique_lock lock(p->mu);
  Ended pe = p->ended.load();
  if (pe != Ended::kLive) {
    lock.unlock();
    s->ended.store(pe);
    return s;
  }
  // Drop links to children that are gone so a long-lived parent does not grow.
  std::erase_if(p->children, [](const std::weak_ptr<State>& w) { return w.expired(); });
  p->children.push_back(s);
  return s;
}

}  // namespace

Context Context::Background() {
  static const std::shared_ptr<State> bg = std::make_shared<State>();
  return Context(bg);
}

std::optional<Error> Context::Err() const {
  switch (EndState(*s_)) {
    case Ended::kLive: return std::nullopt;
    case Ended::kCanceled: return kErrCanceled;
    case Ended::kDeadline: return kErrDeadlineExceeded;
  }
  return std::nullopt;
}

Status Context::Check() const {
  if (auto e = Err()) return std::unexpected(*e);
  return {};
}

std::optional<Context::Clock::time_point> Context::Deadline() const { return s_->deadline; }

bool Context::SleepFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  std::unique_lock lock(s_->mu);
  for (;;) {
    if (EndState(*s_) != Ended::kLive) return false;
    auto now = Clock::now();
    if (now >= until) return true;
    auto wake = until;
    // With d of 1h and a deadline 1s away the wait lasts about 1s, and the next turn of the loop
    // returns false.
    if (s_->deadline && *s_->deadline < wake) wake = *s_->deadline;
    s_->cv.wait_until(lock, wake);
  }
}

void Context::Wait() const {
  std::unique_lock lock(s_->mu);
  while (EndState(*s_) == Ended::kLive) {
    if (s_->deadline) {
      s_->cv.wait_until(lock, *s_->deadline);
    } else {
      s_->cv.wait(lock);
    }
  }
}

std::function<void()> Context::OnCancel(std::function<void()> f) const {
  std::unique_lock lock(s_->mu);
  if (s_->ended.load() == Ended::kCanceled) {
    lock.unlock();
    f();
    return [] {};
  }
  if (s_->ended.load() != Ended::kLive) return [] {};
  const uint64_t id = s_->next_id++;
  s_->on_cancel.emplace_back(id, std::move(f));
  std::weak_ptr<State> w = s_;
  return [w, id] {
    auto st = w.lock();
    if (!st) return;
    std::unique_lock l(st->mu);
    std::erase_if(st->on_cancel, [id](const auto& e) { return e.first == id; });
    // If f is running on another thread, this blocks until it is done. f must not call its own
    // unregister function, as it would wait for itself.
    st->done_cv.wait(l, [&] { return st->running != id; });
  };
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  return WithDeadline(parent, Context::Clock::time_point::max());
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point at) {
  std::optional<Context::Clock::time_point> d;
  if (at != Context::Clock::time_point::max()) d = at;
  auto s = MakeChild(parent, d);
  // Held weakly so the cancel function does not keep the state alive; once the state is gone,
  // cancelling does nothing.
  std::weak_ptr<State> w = s;
  CancelFunc cancel = [w] {
    if (auto st = w.lock()) End(st, Ended::kCanceled);
  };
  return {Context(s), cancel};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Context::Clock::duration d) {
  return WithDeadline(parent, Context::Clock::now() + d);
}

Context WithoutCancel(const Context& /*parent*/) {
  // Values are not carried by our contexts, so a detached context is a fresh background one.
  return Context(std::make_shared<State>());
}

}  // namespace zandoric
