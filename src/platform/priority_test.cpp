/*
 * Lowers a helper thread, reads the kernel's values for it and for a thread it starts, and checks
 * that the main thread's values have not moved. The helper is needed because an unprivileged
 * thread usually cannot raise its priority again, which would leave the test's own thread slowed.
 */
#include "platform/priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

namespace zandoric::platform {
namespace {

struct Priorities {
  int nice = 0;
  long io = 0;  // class << 13 | level
};

Priorities OfThread(pid_t tid) {
  // -1 is also a valid nice value, so a failure can be told apart only if errno was cleared first.
  errno = 0;
  Priorities p;
  p.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  p.io = ::syscall(SYS_ioprio_get, 1, tid);
  return p;
}

pid_t ThisThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

TEST(Priority, LowersTheCallingThreadAloneAndItsLaterThreadsInherit) {
  const Priorities main_before = OfThread(ThisThread());
  Priorities lowered, inherited;
  std::thread t([&] {
    ASSERT_TRUE(LowerThisThreadPriority());
    lowered = OfThread(ThisThread());
    // Joined inside t, so inherited is written before t.join() returns.
    std::thread([&] { inherited = OfThread(ThisThread()); }).join();
  });
  t.join();
  EXPECT_EQ(lowered.nice, 19);
  EXPECT_EQ(lowered.io, (2 << 13) | 7);  // best effort, level 7
  EXPECT_EQ(inherited.nice, 19);
  EXPECT_EQ(inherited.io, lowered.io);
  const Priorities main_after = OfThread(ThisThread());
  EXPECT_EQ(main_after.nice, main_before.nice);
  EXPECT_EQ(main_after.io, main_before.io);
}

}  // namespace
}  // namespace zandoric::platform
