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
};

namespace {

using State = Context::State;

void End(const std::shared_ptr<State>& s, Ended how) {
  std::vector<std::weak_ptr<State>> kids;
  {
    std::lock_guard lock(s->mu);
    Ended expected = Ended::kLive;
    if (!s->ended.compare_exchange_strong(expected, how)) return;
    kids.swap(s->children);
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
    case Ended::kLive:
      return std::nullopt;
    case Ended::kCanceled:
      return kErrCanceled;
    case Ended::kDeadline:
      return kErrDeadlineExceeded;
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

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  return WithDeadline(parent, Context::Clock::time_point::max());
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point at) {
  std::optional<Context::Clock::time_point> d;
  if (at != Context::Clock::time_point::max()) d = at;
  auto s = MakeChild(parent, d);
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
