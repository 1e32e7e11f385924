/*
 * Checks contexts against the real clock and a real thread: how cancellation and deadlines pass
 * from parent to child, and how OnCancel callbacks run. The 1h waits are there to be cut short; if
 * cancellation or an expired deadline failed to end them, the test would hang rather than fail
 * quickly.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace zandoric {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  auto bg = Context::Background();
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Deadline());
}

TEST(Context, CancelReachesChildrenAndWakesWaiter) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithTimeout(parent, 1h);
  // The outcome does not depend on timing: if cancel() comes first, SleepFor returns false at its
  // first check, otherwise it is woken.
  std::thread t([&, c = child] { EXPECT_FALSE(c.SleepFor(1h)); });
  cancel();
  t.join();
  ASSERT_TRUE(child.Err());
  EXPECT_EQ(child.Err()->Text(), "context canceled");
  EXPECT_TRUE(IsError(*child.Err(), kErrCanceled));
  cancel_child();  // idempotent after the parent ended it
}

TEST(Context, ExpiredDeadline) {
  auto [ctx, cancel] = WithDeadline(Context::Background(), Context::Clock::now() - 1s);
  ASSERT_TRUE(ctx.Err());
  EXPECT_EQ(ctx.Err()->Text(), "context deadline exceeded");
  EXPECT_FALSE(ctx.SleepFor(1h));
  ctx.Wait();
  // WithCancel adds no deadline of its own, so the error comes from the parent's passed deadline,
  // which the child took over.
  auto [child, c2] = WithCancel(ctx);
  EXPECT_TRUE(IsError(*child.Err(), kErrDeadlineExceeded));
}

TEST(Context, ChildDeadlineNeverLaterThanParent) {
  auto [parent, c1] = WithTimeout(Context::Background(), 1s);
  auto [child, c2] = WithTimeout(parent, 1h);
  EXPECT_EQ(child.Deadline(), parent.Deadline());
}

TEST(Context, WithoutCancelIgnoresParent) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto detached = WithoutCancel(parent);
  cancel();
  EXPECT_TRUE(parent.Err());
  EXPECT_FALSE(detached.Err());
}

}  // namespace
}  // namespace zandoric

namespace zandoric {
namespace {

TEST(ContextOnCancelTest, RunsOnceAtCancelAndNotAfterUnregister) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  int calls = 0;
  int dropped = 0;
  auto keep = child.OnCancel([&] { ++calls; });
  auto drop = child.OnCancel([&] { ++dropped; });
  drop();
  cancel_parent();  // reaches the child through the chain
  // The child was already ended through its parent, so this second end must not run the callback
  // again.
  cancel_child();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(dropped, 0);
  keep();  // after the call: nothing left to remove
  // Already cancelled: at once.
  int late = 0;
  auto none = child.OnCancel([&] { ++late; });
  EXPECT_EQ(late, 1);
  none();
  (void)cancel_child;
}

}  // namespace
}  // namespace zandoric
