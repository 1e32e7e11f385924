/*
 * Runs synchronisation passes over a set of projects and waits between them. Run gets a ticker
 * from the Clock, then alternates SyncOnce and Wait until Wait returns false. SyncOnce picks the
 * project refs and takes them one by one through syncProject, which logs each outcome, and it
 * gathers the failures into one status. TimerTicker ties the timer to the context, so a single
 * blocking wait answers to both a tick and a cancellation.
 */
#include "worker/loop.h"

#include <cerrno>
#include <cstring>

#include "app/app.h"
#include "platform/fs.h"
#include "platform/sys.h"

namespace zandoric::worker {

Result<std::vector<store::ProjectSummary>> AppSyncer::ListProjects(const Context& ctx) const {
  return app_->Projects().ListProjects(ctx);
}

Reported<app::SyncAllReport> AppSyncer::SyncAll(const Context& ctx, std::string_view ref,
                                                const app::SyncAllOptions& opts) const {
  return app_->Distribution().SyncAll(ctx, ref, opts);
}

namespace {

// A timer on the boot clock: the kernel counts expirations, a wait takes them all at once,
// which is the "one remembered tick" rule. The context's cancellation rings the timer's
// wake-up, which ends the same wait.
class TimerTicker : public Ticker {
 public:
  explicit TimerTicker(platform::TickTimer timer) : timer_(std::move(timer)) {}

  bool Wait(const Context& ctx) override {
    const platform::TickTimer* timer = &timer_;
    // The callback points into this object, so it is unregistered once the loop ends.
    auto unregister = ctx.OnCancel([timer] { timer->WakeUp(); });
    bool tick = false;
    for (;;) {
      if (ctx.Done()) break;
      int timeout = -1;
      if (auto d = ctx.Deadline()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*d - Context::Clock::now());
        // The cast cuts fractions, so one millisecond is added: 2.7 ms left waits 3, and 0.4 ms
        // waits 1 instead of spinning on 0. The cap of 1 << 30 ms, about 12 days, keeps the value
        // within int.
        timeout = left.count() < 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count() + 1, 1 << 30));
      }
      const auto woken = timer_.Wait(timeout);
      // A timeout decides nothing by itself: the next turn checks the context again and, if the
      // wait was capped, computes a new one.
      if (woken == platform::TickTimer::Woken::kTimeout) continue;
      tick = woken == platform::TickTimer::Woken::kTick;
      break;
    }
    unregister();
    return tick;
  }

 private:
  platform::TickTimer timer_;
};

class SystemClockImpl : public Clock {
 public:
  Result<std::unique_ptr<Ticker>> NewTicker(Duration period) override {
    Z_ASSIGN_OR_RETURN(platform::TickTimer timer, platform::TickTimer::Start(period));
    return std::unique_ptr<Ticker>(new TimerTicker(std::move(timer)));
  }
};

Logger loggerOf(const Options& o) { return o.Logger ? *o.Logger : DefaultLogger(); }

Status syncProject(const Context& ctx, const Syncer& s, const std::string& ref, bool verify, const Logger& log) {
  app::SyncAllOptions so;
  so.verify = verify;
  auto [rep, st] = s.SyncAll(ctx, ref, so);
  if (!st) {
    log.Error("sync project", {Attr("project", ref), Attr("error", st.error())});
    return st;
  }
  log.Info("sync project", {Attr("project", rep.project.title), Attr("copies", rep.copies.synced),
                            Attr("failed", rep.copies.failed), Attr("warnings", rep.warnings.size())});
  return Ok();
}

}  // namespace

Clock& SystemClock() {
  static SystemClockImpl clock;
  return clock;
}

Status SyncOnce(const Context& ctx, const Syncer& s, const Options& opts) {
  const Logger log = loggerOf(opts);
  std::vector<std::string> refs;
  if (!opts.Projects.empty()) {
    refs = opts.Projects;
  } else if (!opts.ProjectRef.empty()) {
    refs.push_back(opts.ProjectRef);
  } else {
    auto list = s.ListProjects(ctx);
    // Without a list there is nothing to go through, so this error ends the pass before any
    // project is synchronised.
    if (!list) return std::unexpected(list.error());
    for (const auto& p : *list) refs.push_back(p.project.id);
  }
  std::vector<Error> errs;
  for (const auto& ref : refs) {
    // After a stop the remaining projects would each fail on the ended context and leave a
    // false error line and journal event behind; the pass ends here instead.
    if (auto e = ctx.Err()) {
      errs.push_back(*e);
      break;
    }
    auto st = syncProject(ctx, s, ref, opts.Verify, log);
    if (!st) errs.push_back(st.error());
  }
  if (auto joined = Join(errs)) return std::unexpected(*joined);
  return Ok();
}

Status Run(const Context& ctx, const Syncer& s, const Options& opts, Clock& clock) {
  if (opts.Interval.count() <= 0) return std::unexpected(Error("worker: interval must be positive"));
  const Logger log = loggerOf(opts);
  // The ticker is made before the first pass, so that pass's length does not shift the ticks.
  auto ticker = clock.NewTicker(opts.Interval);
  if (!ticker) return std::unexpected(ticker.error());
  for (;;) {
    auto st = SyncOnce(ctx, s, opts);
    // Once the context has ended, the status may hold just the stop itself; real project failures
    // were already logged by syncProject.
    if (!st && !ctx.Done()) log.Error("background sync", {Attr("error", st.error())});
    if (!(*ticker)->Wait(ctx)) return Ok();
  }
}

}  // namespace zandoric::worker
