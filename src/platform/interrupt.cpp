/*
 * Turns blocked signals into one cancellation. BlockInterruptSignals has to come first, since
 * sigwait needs its signals blocked; WithInterrupt then starts a Watcher, whose thread takes them,
 * counts them and cancels the child context. Destroying the hook wakes and joins that thread.
 */
#include "platform/interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace zandoric::platform {

namespace {

// Used for both the mask and sigwait, so the signals blocked and those waited for stay the same.
sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

class Watcher final : public InterruptHook {
 public:
  explicit Watcher(CancelFunc cancel) : cancel_(std::move(cancel)) {}

  ~Watcher() override {
    // Set before the wake-up signal: otherwise Loop could count that SIGHUP as a real one, cancel,
    // and wait again while join blocks.
    stopping_.store(true);
    // The watcher is the one thread that waits for these signals: a signal sent to it
    // alone wakes it, and the flag tells it that this one is ours.
    ::pthread_kill(thread_.native_handle(), SIGHUP);
    thread_.join();
  }

  Status Start() {
    try {
      thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error& e) {
      return std::unexpected(Errorf("interrupt watcher: {}", e.what()));
    }
    return Ok();
  }

  int Received() const override { return received_.load(); }

 private:
  void Loop() {
    const sigset_t set = InterruptSet();
    for (;;) {
      int sig = 0;
      if (::sigwait(&set, &sig) != 0) continue;
      if (stopping_.load()) return;
      // fetch_add returns the old count: 0 for the first signal, which cancels, 1 for the second,
      // which is only counted.
      if (received_.fetch_add(1) == 0) cancel_();
    }
  }

  CancelFunc cancel_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> received_{0};
  std::thread thread_;
};

}  // namespace

Status BlockInterruptSignals() {
  const sigset_t set = InterruptSet();
  // The error number is the return value; pthread_sigmask does not set errno.
  if (int rc = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0)
    return std::unexpected(Errorf("block signals: {}", std::strerror(rc)));
  return Ok();
}

Result<InterruptContext> WithInterrupt(const Context& parent) {
  auto [ctx, cancel] = WithCancel(parent);
  auto w = std::make_unique<Watcher>(cancel);
  Z_RETURN_IF_ERROR(w->Start());
  return InterruptContext{ctx, std::move(w)};
}

}  // namespace zandoric::platform
