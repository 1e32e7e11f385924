#include "cmd/zandoric-ui/bridge/keep_awake.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace zandoric::ui::bridge {
namespace {

// A descriptor stands in for logind's: the mark holds it open until its release.
TEST(LogindKeepAwakeTest, HoldsTheDescriptorUntilRelease) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  std::string why;
  LogindKeepAwake k([&](std::string_view w) -> Result<platform::dbus::SleepInhibitor> {
    why = w;
    return platform::dbus::SleepInhibitor(platform::Fd(fds[1]));
  });
  CancelFunc release = k.Acquire("Зандор: выполняется операция");
  EXPECT_EQ(why, "Зандор: выполняется операция");
  EXPECT_EQ(fcntl(fds[1], F_GETFD), FD_CLOEXEC);
  release();
  EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);
  // The read end sees the writer gone.
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), 0);
  close(fds[0]);
}

TEST(LogindKeepAwakeTest, NoLogindIsNoMark) {
  int calls = 0;
  LogindKeepAwake k([&](std::string_view) -> Result<platform::dbus::SleepInhibitor> {
    ++calls;
    return std::unexpected(Wrap("logind: ", platform::dbus::kErrNoService));
  });
  CancelFunc release = k.Acquire("x");
  release();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace zandoric::ui::bridge
