/*
 * Tests the service twice over: alone on a bare seam, and through the whole shell with child
 * processes and a fake client layer. A project goes from the catalogue to a child process and then
 * to a client on the layer, and the tests stop at different points on that path. Children run on
 * their own time, so tests wait for an event or a control socket before acting on them.
 */
#include "cmd/zandoric-ui/shell/project_windows.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <thread>

#include "base/json.h"
#include "cmd/zandoric-ui/shell/fakes_test.h"
#include "cmd/zandoric-ui/shell/shell.h"
#include "cmd/zandoric-ui/shell/windows_fixture_test.h"
#include "platform/x11/window_control.h"
#include "testing/testutil.h"

namespace zandoric::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The service on its own seam: refused before the host and the core, a start reported to the
// host and the snapshot hook, the arrangement on the layer's monitor, and without a monitor
// nor a display the display's error.
TEST(ProjectWindowsSeam, HostCoreAndLayerFromTheSeam) {
  // Atomic because the hook may run on a thread other than the test's.
  std::atomic<int> hooked{0};
  WindowsOnSeam s;
  ProjectWindows& windows = s.windows;
  // The test's layer is returned even before Start.
  EXPECT_EQ(windows.clientLayer(), &s.x);
  EXPECT_EQ(windows.OpenWindow("p1").error().Text(), kNotReady);
  EXPECT_EQ(windows.ArrangeWindows("grid").error().Text(), kNotReady);
  EXPECT_EQ(windows.CloseAllWindows().error().Text(), kNotReady);

  FakeHost& host = s.host;
  // Only the host is set here; the cascade below works without a core, since it does not read the
  // catalogue.
  s.seam.host_ = &host;
  windows.setSessionSnapshotHook([&] { ++hooked; });
  // With a null display the service has only the test's layer to ask for a work area.
  windows.Start(nullptr);
  const pid_t pid = s.Launch("p1");
  ASSERT_TRUE(host.WaitFor("windows-changed", 1));
  EXPECT_GE(hooked.load(), 1);
  ASSERT_EQ(windows.liveWindows().size(), 1u);
  EXPECT_EQ(windows.liveWindows()[0].id, "p1");
  EXPECT_EQ(windows.liveProjectPIDs(), std::vector<pid_t>{pid});

  auto cascade = windows.ArrangeWindows("cascade");
  ASSERT_TRUE(cascade) << cascade.error().Text();
  EXPECT_EQ(*cascade, (ArrangeResult{1, false}));
  ASSERT_EQ(s.x.moves.size(), 1u);
  // Without monitors the layer has no work area to give, so arrangeArea turns to the display,
  // which is null.
  s.x.monitors.clear();
  auto nowhere = windows.ArrangeWindows("cascade");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().Text(), "x11: no connection to the display");

  // Closing needs no work area, so it works where the arrangement has just failed.
  auto closed = windows.CloseAllWindows();
  ASSERT_TRUE(closed) << closed.error().Text();
  EXPECT_EQ(closed->count, 1);
  EXPECT_TRUE(windows.processes().WaitNoneLive(Context::Background(), std::chrono::steady_clock::now() + 30s));
  windows.Shutdown();
}

// A saved change of language reaches every open project window at once, told through its
// socket; a save that keeps the language tells none.
TEST_F(WindowsUITest, ANewLanguageReachesTheOpenWindows) {
  Start();
  const std::vector<std::string> ids = {AddProject("a"), AddProject("b")};
  for (const std::string& id : ids) {
    Open(id);
    const pid_t pid = ui->windows().processes().PIDOf(id).value_or(0);
    // The language goes through this socket, so a save made before it exists would not reach the
    // child. The wait ends after 2000 rounds of 5 ms, about 10 seconds.
    for (int i = 0; i < 2000 && !fs::exists(platform::x11::ControlSocketPath(dir / "locks", pid)); ++i) {
      std::this_thread::sleep_for(5ms);
    }
  }
  auto s = ui->LoadSettings();
  ASSERT_TRUE(s) << s.error().Text();
  // The second save changes only the journal days and must send nothing, which is why each file
  // ends with two lines and not three.
  for (auto [lang, days] : std::vector<std::pair<std::string, int64_t>>{{"en", 30}, {"en", 20}, {"zh-CN", 20}}) {
    s->language = lang;
    s->journal_days = days;
    ASSERT_TRUE(ui->SaveSettings(*s));
  }
  for (const std::string& id : ids) {
    EXPECT_EQ(testutil::ReadFile(dir / "data" / ("lang-" + id + ".txt")), "en\nzh-CN\n") << id;
  }
}

// Asked before Start, with no child live, the list is absent rather than an error.
TEST_F(WindowsUITest, OpenWindowsListsByPageAndTitle) {
  auto none = ui->windows().OpenWindows();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  Start();
  // Opened in the order Beta, alpha, Gone but listed with alpha first, so the titles are not
  // compared byte by byte, where a capital B would come before a small a.
  std::string b = AddProject("Beta"), a = AddProject("alpha"), gone = AddProject("Gone");
  Open(b);
  Open(a);
  Open(gone);
  // The project is deleted while its window stays open. The window is still listed, after the
  // others, with the project id as its title and an empty path.
  ASSERT_TRUE(ui->core()->App().Projects().DeleteProject(Context::Background(), gone));
  auto v = ui->windows().OpenWindows();
  ASSERT_TRUE(v) << v.error().Text();
  ASSERT_TRUE(v->has_value());
  ASSERT_EQ((*v)->size(), 3u);
  EXPECT_EQ((**v)[0].title, "alpha");
  EXPECT_EQ((**v)[1].title, "Beta");
  EXPECT_EQ((**v)[2].title, gone);
  EXPECT_EQ((**v)[2].path, "");
  EXPECT_GT((**v)[2].page_order, (**v)[1].page_order);
  Json j = ToJson(*v);
  EXPECT_EQ(j[0].begin().key(), "project_id");
  bool changed = false;
  {
    // Events can arrive from other threads, so they are read under the host's lock.
    std::lock_guard l(host.mu);
    for (const auto& [name, payload] : host.events) changed |= name == "windows-changed";
  }
  EXPECT_TRUE(changed);
}

// Goes through the refusals in the order the code checks them, then arranges, minimises and closes
// the same three windows.
TEST_F(WindowsUITest, GridKeepsTheStackingOrder) {
  auto early = ui->windows().ArrangeWindows("grid");
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().Text(), kNotReady);
  Start();
  // Spaces and case in the mode are ignored: the error is about missing windows, not about the
  // mode.
  auto none = ui->windows().ArrangeWindows(" Grid ");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), kNoProjectWindows);
  // No window is open here either, yet the mode is what gets reported.
  auto bad = ui->windows().ArrangeWindows("tiles");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), kUnknownArrangeMode);
  std::string p1 = AddProject("One"), p2 = AddProject("Two"), p3 = AddProject("Three");
  WindowID w1 = Open(p1), w2 = Open(p2), w3 = Open(p3);
  auto r = ui->windows().ArrangeWindows(" Grid ");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, (ArrangeResult{3, false}));
  // Moves go from the bottom-most window up and each raises its window, so after three moves the
  // order is again w1, w2, w3.
  EXPECT_EQ(x.stacking, (std::vector<WindowID>{w1, w2, w3}));
  ASSERT_EQ(x.moves.size(), 3u);
  EXPECT_EQ(x.moves[0].first, w1);
  // 1920 x 1040 in a 2 x 2 grid: cells 960 x 520.
  EXPECT_EQ(x.moves[0].second.right, 960);
  EXPECT_EQ(x.moves[1].second.left, 960);
  EXPECT_EQ(x.moves[2].second.top, 520);
  EXPECT_EQ(x.moves[2].second.bottom, 1040);
  EXPECT_EQ(ToJson(*r).dump(), R"({"count":3,"fallback":false})");

  auto pages = ui->windows().ArrangeWindows("pages");
  ASSERT_TRUE(pages) << pages.error().Text();
  EXPECT_EQ(pages->count, 3);
  // The window that was on top before must still be there after the pages are laid out.
  EXPECT_EQ(x.stacking.back(), w3);

  auto min = ui->windows().MinimizeAllWindows();
  ASSERT_TRUE(min);
  EXPECT_EQ(min->count, 3);
  EXPECT_TRUE(x.clients[w2].iconic);
  x.close_kills = false;
  auto closed = ui->windows().CloseAllWindows();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->count, 3);
  EXPECT_EQ(x.closed.size(), 3u);
}

TEST_F(WindowsUITest, LiveChildrenWithoutWindowsAreNotFound) {
  Start();
  std::string p = AddProject("One");
  // Opened through the service and not the fixture's Open, the child is live but has no client on
  // the fake layer. All three calls must then say not found, which differs from having no project
  // windows.
  ASSERT_TRUE(ui->windows().OpenWindow(p));
  // The plus turns each lambda into a plain function pointer, giving the list a single element
  // type.
  for (auto* f : {+[](ProjectWindows& w) { return w.ArrangeWindows("cascade"); },
                  +[](ProjectWindows& w) { return w.MinimizeAllWindows(); },
                  +[](ProjectWindows& w) { return w.CloseAllWindows(); }}) {
    auto r = f(ui->windows());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), kProjectWindowsNotFound);
  }
}

TEST_F(WindowsUITest, ABusyWindowHoldsTheCloseUnderItsTitle) {
  Start();
  std::string p = AddProject("Held");
  ASSERT_TRUE(ui->windows().OpenWindow(p));
  // The loop below waits for the control socket, so the window is held because it is stopped and
  // not because it has yet to come up.
  pid_t pid = ui->windows().liveProjectPIDs().at(0);
  while (!fs::exists(platform::x11::ControlSocketPath(dir / "locks", pid))) std::this_thread::sleep_for(5ms);
  ::kill(pid, SIGSTOP);  // it cannot answer: busy
  // True means the close is held back.
  EXPECT_TRUE(ui->beforeClose());
  ::kill(pid, SIGCONT);
  std::lock_guard l(host.mu);
  std::vector<Json> held;
  for (const auto& [name, payload] : host.events)
    if (name == "close-busy") held.push_back(payload);
  // Exactly one event is expected, and it names the window by its title, not by the project id.
  EXPECT_EQ(held, std::vector<Json>{Json::array({"Held"})});
}

}  // namespace
}  // namespace zandoric::ui
