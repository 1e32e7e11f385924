#pragma once

// The worker loop: one full synchronisation of each selected project, at start and then at
// fixed times counted from the start, until the context ends.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/distribution.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "store/store.h"
#include "worker/duration.h"

namespace zandoric::app {
class App;
}

namespace zandoric::worker {

struct Options {
  Duration Interval{0};               // time between pass starts; Run refuses <= 0
  std::string ProjectRef;             // one project; empty for none
  std::vector<std::string> Projects;  // wins over ProjectRef when not empty
  bool Verify = false;
  std::optional<zandoric::Logger> Logger;  // absent: the process default
};

// What the loop needs of the services; App is one.
class Syncer {
 public:
  virtual ~Syncer() = default;
  virtual Result<std::vector<store::ProjectSummary>> ListProjects(const Context& ctx) const = 0;
  virtual Reported<app::SyncAllReport> SyncAll(const Context& ctx, std::string_view ref,
                                               const app::SyncAllOptions& opts) const = 0;
};

// The App behind the Syncer interface.
class AppSyncer : public Syncer {
 public:
  explicit AppSyncer(const app::App* a) : app_(a) {}
  Result<std::vector<store::ProjectSummary>> ListProjects(const Context& ctx) const override;
  Reported<app::SyncAllReport> SyncAll(const Context& ctx, std::string_view ref,
                                       const app::SyncAllOptions& opts) const override;

 private:
  const app::App* app_;
};

// A periodic tick source. Ticks fall due at start + k·period; at most one due tick is kept,
// so a long pass is followed at once by one more and missed ticks are dropped.
class Ticker {
 public:
  virtual ~Ticker() = default;
  // Blocks until a tick is due (true) or ctx ends (false); takes the tick.
  virtual bool Wait(const Context& ctx) = 0;
};

// Makes a ticker whose first tick falls one period after the call.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Result<std::unique_ptr<Ticker>> NewTicker(Duration period) = 0;
};

// CLOCK_BOOTTIME through a timerfd, so time asleep counts and a resume past a tick gives
// one pass at once with the phase kept; the wait blocks on the timer and the context's end.
Clock& SystemClock();

// Passes until ctx ends. "worker: interval must be positive" when Interval <= 0; the end of
// the context is no error.
Status Run(const Context& ctx, const Syncer& s, const Options& opts, Clock& clock = SystemClock());

// One pass. The failing projects' errors joined, in pass order. A context that ends stops
// the pass before its next project: the errors so far joined with the context's error.
Status SyncOnce(const Context& ctx, const Syncer& s, const Options& opts);

}  // namespace zandoric::worker
