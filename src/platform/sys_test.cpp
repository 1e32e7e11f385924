/*
 * Checks the fault switch, the capped read and the timer against real files and kernel
 * descriptors. The fault tests arm a guard on a path in a temporary folder, make calls inside and
 * outside that prefix, and look at errno as well as the result. The timer tests choose periods so
 * long or so short that the outcome does not hang on scheduling.
 */
#include "platform/sys.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/fs.h"
#include "platform/locked_file.h"
#include "testing/testutil.h"

namespace zandoric::platform {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;
using testutil::WriteFile;

TEST(FaultTest, TheNthCallBelowThePrefixFailsAsOftenAsAsked) {
  TempDir d;
  WriteFile(d / "in/a", "1");
  WriteFile(d / "inner", "2");  // shares the prefix's letters, not its folder
  struct stat st {};
  {
    sys::FaultForTest f(sys::Call::kStat, d / "in", EIO, /*nth=*/2, /*times=*/1);
    EXPECT_EQ(sys::Stat(d / "in/a", &st), 0);
    EXPECT_EQ(sys::Stat(d / "in/a", &st), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(sys::Stat(d / "in/a", &st), 0);
    EXPECT_EQ(sys::Stat(d / "inner", &st), 0);
    EXPECT_EQ(sys::Lstat(d / "in", &st), 0);  // the third call of the kind: past its one failure
    EXPECT_EQ(f.failed(), 1);
  }
  {
    sys::FaultForTest f(sys::Call::kOpen, d / "in", EACCES);
    EXPECT_TRUE(sys::Open(d / "inner", O_RDONLY | O_CLOEXEC).valid());
    EXPECT_EQ(sys::Stat(d / "in/a", &st), 0);  // another kind
    // The folder above the prefix opens normally although the fault is live; the next call needs
    // its descriptor.
    Fd dir = sys::Open(d.path(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_TRUE(dir.valid());
    // The name is relative, so the fault can match only after the folder's path has been recovered
    // from the descriptor and joined with in/a.
    Fd at = sys::OpenAt(dir.get(), "in/a", O_RDONLY | O_CLOEXEC);
    EXPECT_FALSE(at.valid());
    EXPECT_EQ(errno, EACCES);
    auto listed = ListDir(d / "in");
    ASSERT_FALSE(listed);
    EXPECT_TRUE(IsError(listed.error(), kErrPermission)) << listed.error().Text();
    // The two failures are the OpenAt and the open made by ListDir; with times left at 0 the fault
    // does not run out after the first.
    EXPECT_EQ(f.failed(), 2);
  }
  EXPECT_TRUE(ListDir(d / "in"));  // the guard ended the fault
}

TEST(FaultTest, DescriptorCallsMatchTheNameTheFileWasOpenedUnder) {
  TempDir d;
  WriteFile(d / "f", "abc");
  Fd fd = sys::Open(d / "f", O_RDWR | O_CLOEXEC);
  ASSERT_TRUE(fd.valid());
  sys::FaultForTest r(sys::Call::kRead, d / "f", EIO);
  // Set on the folder, this covers the file below it. Both faults begin after the open, so the
  // descriptor itself is real.
  sys::FaultForTest w(sys::Call::kWrite, d.path(), ENOSPC);
  auto got = ReadToEnd(fd.get(), d / "f");
  ASSERT_FALSE(got);
  EXPECT_EQ(ErrnoOf(got.error()), EIO);
  EXPECT_EQ(WriteFully(fd.get(), "x", 1), ENOSPC);
  auto st = WriteAll(fd.get(), "x", 1, d / "f");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "write " + (d / "f").string() + ": No space left on device");
}

TEST(ReadToEndTest, StopsOnceMoreThanTheCapHasCome) {
  TempDir d;
  WriteFile(d / "f", std::string(100000, 'x'));
  Fd fd = sys::Open(d / "f", O_RDONLY | O_CLOEXEC);
  auto capped = ReadToEnd(fd.get(), d / "f", 10);
  ASSERT_TRUE(capped);
  // The first read can bring up to 16384 bytes, far above the cap of 10, and ends the loop well
  // before 100000.
  EXPECT_GT(capped->size(), 10u);
  EXPECT_LT(capped->size(), 100000u);
  // A fresh open, because the capped read has moved the offset of the first descriptor.
  Fd again = sys::Open(d / "f", O_RDONLY | O_CLOEXEC);
  auto all = ReadToEnd(again.get(), d / "f");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 100000u);
}

TEST(TickTimerTest, AWakeUpFromAnotherThreadEndsTheWait) {
  // With a period of an hour no tick comes during the test, so the first Wait times out and the
  // second can end by the ring alone. The ring is kept in the eventfd, so it does not matter
  // whether the thread runs before or after that Wait begins.
  auto t = TickTimer::Start(std::chrono::hours(1));
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(t->Wait(0), TickTimer::Woken::kTimeout);
  std::thread ringer([&] { t->WakeUp(); });
  EXPECT_EQ(t->Wait(-1), TickTimer::Woken::kWakeUp);
  ringer.join();
}

TEST(TickTimerTest, MissedPeriodsAreOneTick) {
  auto t = TickTimer::Start(std::chrono::milliseconds(1));
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(t->Wait(-1), TickTimer::Woken::kTick);
}

}  // namespace
}  // namespace zandoric::platform
