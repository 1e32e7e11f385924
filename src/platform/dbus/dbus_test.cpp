/*
 * Runs the D-Bus functions against scripted services on a private bus and checks both the returned
 * errors and the calls the services logged. Start launches a MockBus and redirects this process's
 * bus addresses to it, which works because the code under test looks the address up on each call.
 * The log then shows which requests arrived and in what order.
 */
#include "platform/dbus/dbus.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "platform/dbus/testutil/mock_bus.h"
#include "testing/testutil.h"
#include "testing/wait_file.h"

namespace zandoric::platform::dbus {
namespace {
namespace fs = std::filesystem;

using dbus::testutil::MockBus;
using dbus::testutil::MockUsable;

class DbusTest : public ::testing::Test {
 protected:
  // A skip here keeps the test body from running, so the tests need no check of their own.
  void SetUp() override {
    if (!MockUsable()) GTEST_SKIP() << "needs dbus-daemon and python3-dbus";
  }
  void TearDown() override {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // Starts the services and points both buses of this process at them.
  void Start(const std::vector<std::string>& flags) {
    // emplace ends an earlier MockBus before it makes the new one.
    bus_.emplace(log_, flags);
    ASSERT_TRUE(bus_->StandIn(MockBus::Buses::kBoth));
  }
  // A missing log file reads as no calls.
  std::string Log() { return fs::exists(log_) ? zandoric::testutil::ReadFile(log_) : ""; }

  // Declaration order counts: log_ is built from tmp_, and bus_ goes first on destruction, so the
  // services end while the folder still exists.
  zandoric::testutil::TempDir tmp_;
  fs::path log_ = tmp_ / "calls.log";
  std::optional<MockBus> bus_;
};

// A refused Unmount is followed by no Mount, as the file system never went away, while failures
// after it must end in Mount. "stick" expects PowerOff in place of Eject.
TEST_F(DbusTest, EjectCallsInOrder) {
  struct Case {
    std::string mode;
    std::string error;  // the start of the message, empty for success
    std::string calls;
  } cases[] = {
      {"ok", "", "Unmount\nEject\n"},
      {"stick", "", "Unmount\nPowerOff\n"},
      {"busy", "заблокировать носитель (закройте файлы и повторите): Error unmounting: target is busy", "Unmount\n"},
      {"eject-fails", "извлечь носитель: Error ejecting: medium is locked", "Unmount\nEject\nMount\n"},
      {"fixed", "разрешить извлечение: ", "Unmount\nMount\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // The services append to the log, so calls of the previous case would otherwise show up in
    // this one.
    fs::remove(log_);
    Start({"--services", "udisks", "--udisks", c.mode, "--device", "/dev/sdz1"});
    auto st = EjectDevice("/dev/sdz1");
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().Text();
    } else {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().Text().starts_with(c.error)) << st.error().Text();
    }
    EXPECT_EQ(Log(), c.calls);
    // Ends this bus and puts the old addresses back before the next case.
    bus_.reset();
  }
}

// The device fails to resolve before the unmount, so the log must stay empty.
TEST_F(DbusTest, EjectOfAnUnknownDeviceTouchesNothing) {
  Start({"--services", "udisks", "--device", "/dev/sdz1"});
  auto st = EjectDevice("/dev/nope");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "имя устройства: устройство /dev/nope не найдено");
  EXPECT_EQ(Log(), "");
}

// Points at a socket that does not exist, so the failure comes from connect, before any UDisks2
// request.
TEST_F(DbusTest, EjectWithoutASystemBusSaysSo) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (tmp_ / "none").string()).c_str(), 1);
  auto st = EjectDevice("/dev/sdz1");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("открыть носитель: ")) << st.error().Text();
}

// The %20 must arrive as it was given, neither decoded nor escaped again.
TEST_F(DbusTest, FileManagerGetsTheUri) {
  Start({"--services", "filemanager"});
  ASSERT_TRUE(ShowFolders("file:///srv/a%20b"));
  ASSERT_TRUE(ShowItems("file:///srv/a%20b/x.zip"));
  EXPECT_EQ(Log(), "ShowFolders file:///srv/a%20b\nShowItems file:///srv/a%20b/x.zip\n");
}

// The bus itself works but nobody owns the name, which separates this from a failed connection.
TEST_F(DbusTest, NoFileManagerIsNoService) {
  Start({"--services", ""});
  auto st = ShowFolders("file:///srv");
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsError(st.error(), kErrNoService)) << st.error().Text();
}

TEST_F(DbusTest, SleepIsInhibitedUntilTheRelease) {
  Start({"--services", "logind"});
  auto inhibitor = InhibitSleep("отправка копий");
  ASSERT_TRUE(inhibitor) << inhibitor.error().Text();
  EXPECT_TRUE(inhibitor->held());
  EXPECT_EQ(Log(), "Inhibit sleep Zandoric отправка копий block\n");
  // The service learns of the closed descriptor in its own time, so the test waits for the log
  // line below and does not read it at once.
  inhibitor->Release();
  EXPECT_FALSE(inhibitor->held());
  EXPECT_TRUE(zandoric::testutil::WaitForText(log_, "released отправка копий\n"));
}

// Both addresses lead to the same bus, which here has an owner for the file manager's name only.
TEST_F(DbusTest, NoLogindIsNoService) {
  Start({"--services", "filemanager"});
  auto inhibitor = InhibitSleep("x");
  ASSERT_FALSE(inhibitor);
  EXPECT_TRUE(IsError(inhibitor.error(), kErrNoService)) << inhibitor.error().Text();
}

}  // namespace
}  // namespace zandoric::platform::dbus
