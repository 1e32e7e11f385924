#include "worker/loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/app.h"
#include "platform/fs.h"

namespace zandoric::worker {

Result<std::vector<store::ProjectSummary>> AppSyncer::ListProjects(const Context& ctx) const {
  return app_->Projects().ListProjects(ctx);
}

Reported<app::SyncAllReport> AppSyncer::SyncAll(const Context& ctx, std::string_view ref,
                                                         const app::SyncAllOptions& opts) const {
  return app_->Distribution().SyncAll(ctx, ref, opts);
}

namespace {

// timerfd on CLOCK_BOOTTIME: the kernel counts expirations, reading takes them all at once,
// which is the "one remembered tick" rule. An eventfd that the context's cancellation
// writes wakes the same poll.
class TimerfdTicker : public Ticker {
 public:
  TimerfdTicker(int tfd, int efd) : tfd_(tfd), efd_(efd) {}
  ~TimerfdTicker() override {
    ::close(tfd_);
    ::close(efd_);
  }

  bool Wait(const Context& ctx) override {
    const int efd = efd_;
    auto unregister = ctx.OnCancel([efd] {
      const uint64_t one = 1;
      ssize_t n = ::write(efd, &one, sizeof one);
      (void)n;
    });
    bool tick = false;
    for (;;) {
      if (ctx.Done()) break;
      int timeout = -1;
      if (auto d = ctx.Deadline()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *d - Context::Clock::now());
        timeout = left.count() < 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count() + 1, 1 << 30));
      }
      pollfd fds[2] = {{tfd_, POLLIN, 0}, {efd_, POLLIN, 0}};
      int r = ::poll(fds, 2, timeout);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) break;
      if (fds[0].revents & POLLIN) {
        uint64_t n = 0;
        if (::read(tfd_, &n, sizeof n) == static_cast<ssize_t>(sizeof n)) {
          tick = true;
          break;
        }
      }
      if (fds[1].revents & POLLIN) break;
    }
    unregister();
    return tick;
  }

 private:
  int tfd_;
  int efd_;
};

class SystemClockImpl : public Clock {
 public:
  Result<std::unique_ptr<Ticker>> NewTicker(Duration period) override {
    int tfd = ::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (tfd < 0) return std::unexpected(platform::ErrnoError("timerfd_create", "", errno));
    int efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (efd < 0) {
      int e = errno;
      ::close(tfd);
      return std::unexpected(platform::ErrnoError("eventfd", "", e));
    }
    itimerspec spec{};
    const int64_t ns = period.count();
    spec.it_interval.tv_sec = ns / 1000000000;
    spec.it_interval.tv_nsec = ns % 1000000000;
    spec.it_value = spec.it_interval;
    if (::timerfd_settime(tfd, 0, &spec, nullptr) != 0) {
      int e = errno;
      ::close(tfd);
      ::close(efd);
      return std::unexpected(platform::ErrnoError("timerfd_settime", "", e));
    }
    return std::unique_ptr<Ticker>(new TimerfdTicker(tfd, efd));
  }
};

Logger loggerOf(const Options& o) { return o.Logger ? *o.Logger : DefaultLogger(); }

Status syncProject(const Context& ctx, const Syncer& s, const std::string& ref, bool verify,
                   const Logger& log) {
  app::SyncAllOptions so;
  so.verify = verify;
  auto [rep, st] = s.SyncAll(ctx, ref, so);
  if (!st) {
    log.Error("sync project", {Attr("project", ref), Attr("error", st.error())});
    return st;
  }
  log.Info("sync project", {Attr("project", rep.project.title), Attr("copies", rep.copies.synced),
                            Attr("failed", rep.copies.failed),
                            Attr("warnings", rep.warnings.size())});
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
  auto ticker = clock.NewTicker(opts.Interval);
  if (!ticker) return std::unexpected(ticker.error());
  for (;;) {
    auto st = SyncOnce(ctx, s, opts);
    if (!st && !ctx.Done()) log.Error("background sync", {Attr("error", st.error())});
    if (!(*ticker)->Wait(ctx)) return Ok();
  }
}

}  // namespace zandoric::worker
