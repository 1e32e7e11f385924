#pragma once

// The shell's project-window side over a real catalogue on a temporary data folder, the
// stand-in window program and the fake window layer.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "cmd/zandoric-ui/shell/fakes_test.h"
#include "cmd/zandoric-ui/shell/shell.h"
#include "testing/testutil.h"

namespace zandoric::ui {

class WindowsUITest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "locks");
    ::setenv("ZANDORIC_WINDOW_LOCK_DIR", (dir / "locks").c_str(), 1);
    auto u = Shell::Open(Context::Background(), {dir / "data" / "zandoric.db", "bench-7", "1.0.76"});
    ASSERT_TRUE(u) << u.error().Text();
    ui = std::move(*u);
    ui->SetClientLayerForTest(&x);
    ui->SetWindowProgramForTest(ZANDORIC_FAKE_WINDOW);
    ui->SetWindowLockDirForTest(dir / "locks");
    // The session timer's clock stands still: no capture runs beside these tests unless one
    // moves it.
    ui->SetSessionClockForTest([] { return std::chrono::steady_clock::time_point{}; });
  }
  void TearDown() override {
    if (ui) ui->shutdown();
    ui.reset();
  }
  void Start() { ui->startup(Context::Background(), &host, &windows); }
  std::string AddProject(const std::string& name) {
    std::filesystem::create_directories(dir / name);
    auto w = ui->core()->App().Projects().AddWorkspace(Context::Background(), (dir / name).string());
    EXPECT_TRUE(w) << (w ? "" : w.error().Text());
    return w ? w->project.id : "";
  }
  // Opens the project's window and gives it a client of its own.
  WindowID Open(const std::string& id, Rect r = {0, 0, 800, 600}) {
    EXPECT_TRUE(ui->OpenWindow(id));
    pid_t pid = 0;
    for (const auto& w : ui->liveWindows())
      if (w.id == id) pid = w.pid;
    return x.Add(win(pid, kProjectWindowClass, r));
  }

  testutil::TempDir dir;
  FakeHost host;
  FakeWindows windows;
  FakeLayer x;
  std::unique_ptr<Shell> ui;
};

}  // namespace zandoric::ui
