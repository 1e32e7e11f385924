// The project-window processes and their windows under a real window manager: a stand-in
// window program started by the shell's process side, its windows found by class and pid,
// arranged in a grid, minimised and closed through the X client layer.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>

#include "base/json.h"
#include "cmd/zandoric-ui/shell/windows.h"
#include "platform/x11/project_windows.h"
#include "tests/ui/xsession.h"

// Xlib last: its macros (None, Status) clash with names above.
#include <X11/Xlib.h>
#undef Status

namespace zandoric::uitest {
namespace {

namespace fs = std::filesystem;
using platform::x11::Rect;
using ui::ProjectWindows;
using ui::WindowID;

// Openbox drops map requests that come while it is still starting: a probe window is mapped
// until the window manager takes it, so that the windows under test meet a manager at work.
bool waitForManager(XSession& x) {
  Display* d = XOpenDisplay(x.display().c_str());
  if (!d) return false;
  Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
  XStoreName(d, probe, "zandoric probe");
  bool managed = false;
  for (int attempt = 0; attempt < 50 && !managed; ++attempt) {
    XMapWindow(d, probe);
    XSync(d, False);
    managed = x.WaitX([&] { return x.windows().FindClient("zandoric probe").has_value(); },
                      std::chrono::milliseconds(200));
    if (!managed) {
      XUnmapWindow(d, probe);
      XSync(d, False);
    }
  }
  XDestroyWindow(d, probe);
  XCloseDisplay(d);
  return managed;
}

bool same(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(ProjectWindowsX, FindArrangeMinimiseAndClose) {
  if (!XSession::Available()) GTEST_SKIP() << "Xvfb or openbox is not installed";
  const char* fake = std::getenv("ZANDORIC_FAKE_PROJECT_WINDOW");
  ASSERT_NE(fake, nullptr);
  XSession x;
  std::string why;
  ASSERT_TRUE(x.Start(&why)) << why;
  ASSERT_TRUE(waitForManager(x));
  ::setenv("DISPLAY", x.display().c_str(), 1);
  fs::create_directories(x.root() / "locks");
  fs::create_directories(x.data());
  ::setenv("ZANDORIC_WINDOW_LOCK_DIR", (x.root() / "locks").c_str(), 1);
  auto layer = platform::x11::OpenClientLayer(x.windows());
  ASSERT_TRUE(layer) << layer.error().Text();
  ui::ClientLayer& cl = **layer;

  ProjectWindows pw({fake, x.data() / "zandoric.db", "m1", x.data() / "ui.json", x.root() / "locks", nullptr});
  pw.Start();
  std::vector<std::string> ids = {"two-first", "second", "third"};
  std::vector<WindowID> clients;
  for (const auto& id : ids) {
    app::OpenResult r;
    r.project.id = id;
    r.path = "/p";
    ASSERT_TRUE(pw.Launch(r, &cl));
    auto w = x.WaitClient(id + " — Zandoric");
    ASSERT_TRUE(w) << id << ": " << testutil::ReadFile(x.data() / "window.stderr.log");
    clients.push_back(*w);
  }
  ASSERT_TRUE(x.WaitClient("two-first other"));
  std::map<std::string, pid_t> pid;
  for (const auto& w : pw.Live()) pid[w.id] = w.pid;
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ui::findProjectWindow(cl, pid[ids[i]]), clients[i]) << ids[i];
  EXPECT_EQ(ui::findProjectWindow(cl, ::getpid()), std::nullopt);

  std::vector<pid_t> pids{pid["third"], pid["two-first"], pid["second"]};
  auto z = ui::projectWindowsInZOrder(cl, pids);
  ASSERT_EQ(z.size(), 3u);  // the other class is left out
  EXPECT_EQ(std::set<WindowID>(z.begin(), z.end()), std::set<WindowID>(clients.begin(), clients.end()));

  auto area = ui::projectWindowsWorkArea(cl, z, 1);
  ASSERT_TRUE(area);
  auto lay = ui::windowLayoutSafe(area->left, area->top, area->right, area->bottom, ui::ArrangeMode::kGrid, 3,
                                  ui::CascadeStep(area->scale));
  ASSERT_FALSE(lay.fallback);
  for (size_t i = 0; i < z.size(); ++i) ui::applyWindowRect(cl, pw.lockDir(), z[i], lay.rects[i]);
  for (size_t i = 0; i < z.size(); ++i) {
    const auto& r = lay.rects[i];
    Rect want{r.X, r.Y, int64_t{r.X} + r.Width, int64_t{r.Y} + r.Height};
    EXPECT_TRUE(x.WaitX([&] {
      auto got = cl.OuterRect(z[i]);
      return got && same(*got, want);
    })) << "window " << i;
  }
  EXPECT_TRUE(x.WaitX([&] { return ui::projectWindowsInZOrder(cl, pids) == z; }));  // stacking kept
  // The grid as the user sees it, kept beside the test for the record.
  if (fs::exists("/usr/bin/import")) {
    auto shot = testutil::RunProcess({"/usr/bin/import", "-window", "root", "project-windows-grid.png"}, std::nullopt,
                                     {"DISPLAY=" + x.display()});
    EXPECT_EQ(shot.exit_code, 0) << shot.stderr;
  }

  ASSERT_TRUE(cl.Iconify(clients[1]));
  EXPECT_TRUE(x.WaitX([&] { return cl.IsIconic(clients[1]); }));
  EXPECT_FALSE(ui::projectWindowRect(cl, pid["second"]));
  auto normal = ui::projectWindowNormalRect(cl, pid["second"]);
  ASSERT_TRUE(normal);
  EXPECT_TRUE(same(*normal, {40, 40, 440, 340}));

  pw.Close(&cl, std::chrono::seconds(30));
  EXPECT_FALSE(pw.AnyLive());
}

}  // namespace
}  // namespace zandoric::uitest
