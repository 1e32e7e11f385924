#include "platform/interrupt.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zandoric::platform {
namespace {

// Runs in a forked child so that the blocked mask and the signals stay out of the test
// process: the first SIGINT cancels, two more are ignored, and the child ends by itself.
int ChildBody() {
  if (!BlockInterruptSignals()) return 10;
  auto ic = WithInterrupt(Context::Background());
  if (!ic) return 11;
  if (ic->ctx.Done()) return 12;
  ::kill(::getpid(), SIGINT);
  ic->ctx.Wait();
  if (!ic->ctx.Err() || !IsError(*ic->ctx.Err(), kErrCanceled)) return 13;
  ::kill(::getpid(), SIGTERM);
  ::kill(::getpid(), SIGINT);
  // The watcher takes each signal; wait until both were taken (no timing involved: it
  // counts them).
  while (ic->hook->Received() < 3) ::sched_yield();
  ic->hook.reset();  // stops the watcher
  return 0;
}

TEST(InterruptTest, FirstSignalCancelsLaterOnesIgnored) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(ChildBody());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(InterruptTest, HookStopsWithoutSignal) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!BlockInterruptSignals()) ::_exit(10);
    auto ic = WithInterrupt(Context::Background());
    if (!ic) ::_exit(11);
    ic->hook.reset();
    ::_exit(ic->ctx.Done() ? 12 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zandoric::platform
