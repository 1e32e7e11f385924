#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace zandoric {

// Sentinels of an ended context.
extern const Error kErrCanceled;          // "context canceled"
extern const Error kErrDeadlineExceeded;  // "context deadline exceeded"

// A cancellation context: cancel, deadline and a parent chain. Cheap to copy; copies share
// state. A child ends when its parent ends.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  static Context Background();

  // The error of an ended context (kErrCanceled or kErrDeadlineExceeded), else nothing.
  std::optional<Error> Err() const;
  bool Done() const { return Err().has_value(); }
  // Err() as a Status, for Z_RETURN_IF_ERROR.
  Status Check() const;

  // The effective deadline (the earliest of the chain), if any.
  std::optional<Clock::time_point> Deadline() const;

  // Sleeps for up to d; returns false at once when the context ends first.
  bool SleepFor(Clock::duration d) const;
  // Blocks until the context ends (a Background context never ends).
  void Wait() const;

  // Calls f once, on the cancelling thread, when the context (or a parent) is cancelled; at
  // once on this thread when it already is. A passed deadline is not reported (see
  // Deadline()). The returned function unregisters f; once it returns f is not running and
  // will not run. For waits that block on descriptors rather than on the context.
  std::function<void()> OnCancel(std::function<void()> f) const;

  struct State;
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  const std::shared_ptr<State>& state() const { return s_; }

 private:
  std::shared_ptr<State> s_;
};

// Ends a context made by WithCancel / WithTimeout / WithDeadline. Idempotent.
using CancelFunc = std::function<void()>;

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point at);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Context::Clock::duration d);
// A context that never ends from its parent's cancellation or deadline: writes that record
// the outcome of a long operation use it so a cancelled request still leaves a record.
Context WithoutCancel(const Context& parent);

}  // namespace zandoric
