#pragma once

// Interrupts (Ctrl+C), termination and hang-up notifications turned into the cancellation
// of a context, so that a running command unwinds through its own error paths.

#include <memory>

#include "base/context.h"
#include "base/error.h"

namespace zandoric::platform {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread. Call it in main before any
// thread starts, so every later thread inherits the mask and only the watcher receives
// them. SIGQUIT and SIGPIPE keep their defaults.
Status BlockInterruptSignals();

// Owns the watcher thread; destroying it stops the watcher (the signals stay blocked, so
// a late interrupt no longer ends the process either).
class InterruptHook {
 public:
  virtual ~InterruptHook() = default;
  // Number of signals received so far (tests and diagnostics).
  virtual int Received() const = 0;
};

struct InterruptContext {
  Context ctx;
  std::unique_ptr<InterruptHook> hook;
};

// A child of parent that one sigwait thread cancels at the first of the blocked signals;
// the signals after the first are taken and ignored.
Result<InterruptContext> WithInterrupt(const Context& parent);

}  // namespace zandoric::platform
