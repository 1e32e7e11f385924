#pragma once

// The shell's project-window side over a real catalogue on a temporary data folder, the
// stand-in window program and the fake window layer.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "cmd/zandoric-ui/shell/fakes_test.h"
#include "cmd/zandoric-ui/shell/project_windows.h"
#include "cmd/zandoric-ui/shell/sessions.h"
#include "cmd/zandoric-ui/shell/shell.h"
#include "testing/testutil.h"

namespace zandoric::ui {

// The project windows on a seam of their own, without a shell: the stand-in window program,
// its socket folder and the fake window layer.
struct WindowsOnSeam {
  WindowsOnSeam() {
    std::filesystem::create_directories(dir / "locks");
    std::filesystem::create_directories(dir / "data");
    ::setenv("ZANDORIC_WINDOW_LOCK_DIR", (dir / "locks").c_str(), 1);
    windows.SetClientLayerForTest(&x);
    windows.SetWindowProgramForTest(ZANDORIC_FAKE_WINDOW);
    windows.SetWindowLockDirForTest(dir / "locks");
  }
  // Starts the project's child and gives it a client of its own; the child's pid.
  pid_t Launch(const std::string& id, Rect r = {0, 0, 800, 600}) {
    app::OpenResult o;
    o.project.id = id;
    o.project.title = "Title " + id;
    o.path = dir.path().string();
    EXPECT_TRUE(windows.launchProjectWindow(Context::Background(), o));
    const pid_t pid = windows.processes().PIDOf(id).value_or(0);
    x.Add(win(pid, kProjectWindowClass, r));
    return pid;
  }

  testutil::TempDir dir;
  // The host outlives the windows: their waiters report ends until the registry goes.
  FakeHost host;
  FakeSeam seam;
  MachineIdentity identity{"m-1"};
  FakeLayer x;
  ProjectWindows windows{seam, DataPaths{dir / "data" / "zandoric.db"}, identity, "Zandoric 1.0"};
};

class WindowsUITest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "locks");
    ::setenv("ZANDORIC_WINDOW_LOCK_DIR", (dir / "locks").c_str(), 1);
    auto u = Shell::Open(Context::Background(), {dir / "data" / "zandoric.db", "bench-7", "1.0.76"});
    ASSERT_TRUE(u) << u.error().Text();
    ui = std::move(*u);
    ui->windows().SetClientLayerForTest(&x);
    ui->windows().SetWindowProgramForTest(ZANDORIC_FAKE_WINDOW);
    ui->windows().SetWindowLockDirForTest(dir / "locks");
    // The session timer's clock stands still: no capture runs beside these tests unless one
    // moves it.
    ui->sessions().SetSessionClockForTest([] { return std::chrono::steady_clock::time_point{}; });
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
    EXPECT_TRUE(ui->windows().OpenWindow(id));
    pid_t pid = 0;
    for (const auto& w : ui->windows().liveWindows())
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
