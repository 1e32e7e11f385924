// The project-window processes and their windows under a real window manager: a stand-in
// window program started by the shell's process side, its windows found by class and pid,
// arranged in a grid, minimised and closed through the X client layer.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <signal.h>
#include <sys/stat.h>

#include <set>

#include "base/json.h"
#include "cmd/zandoric-ui/shell/back_navigation.h"
#include "cmd/zandoric-ui/shell/project_windows.h"
#include "cmd/zandoric-ui/shell/shell.h"
#include "cmd/zandoric-ui/shell/windows.h"
#include "platform/x11/project_windows.h"
#include "tests/ui/xsession.h"
#include "windowtrack/windowtrack.h"

// Xlib last: its macros (None, Status) clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace zandoric::uitest {
namespace {

namespace fs = std::filesystem;
using platform::x11::Rect;
using ui::WindowID;
using ui::WindowProcesses;

bool same(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A private X session with openbox at work, its lock and data folders, and the client layer
// over it.
class ProjectWindowsX : public ::testing::Test {
 protected:
  explicit ProjectWindowsX(std::string screen = "1600x1000x24") : x(std::move(screen)) {}
  void SetUp() override {
    if (!XSession::Available()) GTEST_SKIP() << "Xvfb or openbox is not installed";
    fake = std::getenv("ZANDORIC_FAKE_PROJECT_WINDOW");
    ASSERT_NE(fake, nullptr);
    std::string why;
    ASSERT_TRUE(x.Start(&why)) << why;
    ASSERT_TRUE(x.WaitForManager());
    ::setenv("DISPLAY", x.display().c_str(), 1);
    fs::create_directories(x.root() / "locks");
    fs::create_directories(x.data());
    ::setenv("ZANDORIC_WINDOW_LOCK_DIR", (x.root() / "locks").c_str(), 1);
    auto l = platform::x11::OpenClientLayer(x.windows());
    ASSERT_TRUE(l) << l.error().Text();
    layer = std::move(*l);
  }

  const char* fake = nullptr;
  XSession x;
  std::unique_ptr<ui::ClientLayer> layer;
};

TEST_F(ProjectWindowsX, FindArrangeMinimiseAndClose) {
  ui::ClientLayer& cl = *layer;

  WindowProcesses pw({fake, x.data() / "zandoric.db", "m1", x.data() / "ui.json", x.root() / "locks", nullptr});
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
    })) << "window "
        << i;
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

// The real project window program on a full-HD screen, where the cells of a grid of six are
// narrower than a window's usual minimum.
class RealWindowsX : public ProjectWindowsX {
 protected:
  RealWindowsX() : ProjectWindowsX("1920x1080x24") {}

  // A project of that title in the catalogue, for the machine m1.
  void AddProject(const std::string& title) {
    const fs::path ws = x.root() / "work" / title;
    fs::create_directories(ws / "src");
    testutil::WriteFile(ws / "src" / "note.txt", "note\n");
    auto r = testutil::RunProcess({testutil::BuiltProgram("ZANDORIC_CLI", "zandoric-cli"), "-db", db().string(),
                                   "-machine", "m1", "add", ws.string()},
                                  std::nullopt, x.Env());
    ASSERT_EQ(r.exit_code, 0) << r.stdout << r.stderr;
  }
  fs::path db() const { return x.data() / "Zandoric" / "zandoric.db"; }
};

// The minimum size of WM_NORMAL_HINTS; 0, 0 without one.
std::pair<long, long> minSize(const std::string& display, WindowID w) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return {0, 0};
  XSizeHints h{};
  long supplied = 0;
  std::pair<long, long> out{0, 0};
  if (XGetWMNormalHints(d, w, &h, &supplied) != 0 && (h.flags & PMinSize) != 0) out = {h.min_width, h.min_height};
  XCloseDisplay(d);
  return out;
}

bool overlap(const Rect& a, const Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Every layout gives each window the rectangle it computes, also where that is smaller than
// the window's usual minimum, and the side-by-side layouts leave no window over another.
TEST_F(RealWindowsX, EveryLayoutGivesRealWindowsTheirRectangles) {
  ui::ClientLayer& cl = *layer;
  const std::vector<std::string> titles = {"Alpha", "Beta", "Gamma", "Delta", "Eps", "Zeta"};
  for (const auto& t : titles) ASSERT_NO_FATAL_FAILURE(AddProject(t));
  // The window program keeps its control socket under XDG_RUNTIME_DIR.
  ::setenv("XDG_RUNTIME_DIR", x.runtime().c_str(), 1);
  WindowProcesses pw({testutil::BuiltProgram("ZANDORIC_WINDOW", "zandoric-window"), db(), "m1", x.data() / "ui.json",
                      x.runtime() / "zandoric", nullptr});
  pw.Start();
  for (const auto& t : titles) {
    app::OpenResult r;
    r.project.id = t;  // the window program takes a title too
    r.path = (x.root() / "work" / t).string();
    ASSERT_TRUE(pw.Launch(r, &cl));
    ASSERT_TRUE(x.WaitClient(t + " — Zandoric"))
        << t << ": " << testutil::ReadFile(db().parent_path() / "window.stderr.log");
  }
  std::vector<pid_t> pids;
  for (const auto& w : pw.Live()) pids.push_back(w.pid);
  ASSERT_TRUE(x.WaitX([&] { return ui::projectWindowsInZOrder(cl, pids).size() == titles.size(); }));

  struct Case {
    const char* name;
    ui::ArrangeMode mode;
    bool apart;  // no two windows overlap
  };
  for (const Case& c : std::vector<Case>{{"grid", ui::ArrangeMode::kGrid, true},
                                         {"side", ui::ArrangeMode::kSide, true},
                                         {"stack", ui::ArrangeMode::kStack, true},
                                         {"cascade", ui::ArrangeMode::kCascade, false},
                                         {"pages", ui::ArrangeMode::kPages, false}}) {
    SCOPED_TRACE(c.name);
    auto z = ui::projectWindowsInZOrder(cl, pids);
    // Side by side and stacked: three windows, the others minimised.
    const size_t n = c.mode == ui::ArrangeMode::kSide || c.mode == ui::ArrangeMode::kStack ? 3 : z.size();
    for (size_t i = n; i < z.size(); ++i) ASSERT_TRUE(cl.Iconify(z[i]));
    z.resize(n);
    auto area = ui::projectWindowsWorkArea(cl, z, 1);
    ASSERT_TRUE(area);
    auto lay = c.mode == ui::ArrangeMode::kPages
                   ? ui::pageCascadeLayout(area->left, area->top, area->right, area->bottom, {3, 3},
                                           ui::CascadeStep(area->scale))
                   : ui::windowLayoutSafe(area->left, area->top, area->right, area->bottom, c.mode,
                                          static_cast<int32_t>(n), ui::CascadeStep(area->scale));
    ASSERT_FALSE(lay.fallback);
    ui::applyWindowRects(cl, pw.lockDir(), z, lay.rects);
    // Each window has its rectangle with a minimum size that no longer exceeds it, so the
    // window manager leaves it there: before, the minimum came back before the move took,
    // and the window grew over its neighbours.
    std::vector<Rect> want;
    for (const auto& r : lay.rects) want.push_back({r.X, r.Y, int64_t{r.X} + r.Width, int64_t{r.Y} + r.Height});
    for (size_t i = 0; i < n; ++i) {
      EXPECT_TRUE(x.WaitX([&] {
        auto got = cl.OuterRect(z[i]);
        auto [mw, mh] = minSize(x.display(), z[i]);
        return got && same(*got, want[i]) && mw <= got->right - got->left && mh <= got->bottom - got->top;
      })) << "window "
          << i;
    }
    for (size_t i = 0; i < n; ++i) {
      auto got = cl.OuterRect(z[i]);
      ASSERT_TRUE(got);
      EXPECT_TRUE(same(*got, want[i])) << "window " << i << ": " << got->left << "," << got->top << "," << got->right
                                       << "," << got->bottom;
      for (size_t j = 0; c.apart && j < i; ++j) EXPECT_FALSE(overlap(*cl.OuterRect(z[j]), *got)) << i << " " << j;
    }
    if (const char* dir = std::getenv("ZANDORIC_PAGE_SHOTS"); dir != nullptr && *dir != 0) {
      fs::create_directories(dir);
      (void)testutil::RunProcess(
          {"import", "-window", "root", (fs::path(dir) / (std::string("arrange-") + c.name + ".png")).string()},
          std::nullopt, {"DISPLAY=" + x.display()});
    }
    for (auto w : ui::projectWindowsInZOrder(cl, pids)) (void)cl.Restore(w);
    for (pid_t p : pids) ASSERT_TRUE(x.WaitX([&] { return ui::projectWindowRect(cl, p).has_value(); }));
  }
  pw.Close(&cl, std::chrono::seconds(30));
  EXPECT_FALSE(pw.AnyLive());
}

// Back navigation among real windows: stand-in project windows and a stand-in main window of
// another version, found by class and exact title in the window manager's stacking order.
TEST_F(ProjectWindowsX, BackToTheWindowTheUserCameFrom) {
  ui::ClientLayer& cl = *layer;
  auto u = ui::Shell::Open(Context::Background(), {x.data() / "zandoric.db", "m1", "1.0.76"});
  ASSERT_TRUE(u) << u.error().Text();
  ui::Shell& shell = **u;
  shell.windows().SetClientLayerForTest(&cl);
  const fs::path file = x.root() / "cache" / "Zandoric" / "last_window.txt";
  shell.back().SetLastWindowPathForTest(file);
  auto inode = [&] {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
  };

  const std::string alpha = "Alpha — Zandoric", own = "Zandoric 1.0.76";
  std::vector<Child> kids;
  auto spawn = [&](std::vector<std::string> args, const std::string& title) -> std::optional<WindowID> {
    args.insert(args.begin(), fake);
    kids.push_back(x.Spawn(args, {"ZANDORIC_WINDOW_LOCK_DIR=" + (x.root() / "locks").string()},
                           x.root() / ("out-" + std::to_string(kids.size()) + ".txt")));
    if (title.empty()) return std::nullopt;
    return x.WaitClient(title);
  };
  auto a1 = spawn({"-project", "Alpha"}, alpha);
  ASSERT_TRUE(a1);
  EXPECT_FALSE(shell.back().CanGoBack());

  // Alpha's window was the last one activated: it becomes the target.
  windowtrack::rememberAt(file, alpha);
  shell.back().MainWindowActivated();
  EXPECT_EQ(testutil::ReadFile(file), own);
  EXPECT_TRUE(shell.back().CanGoBack());
  // Activated again over its own title: the target stays and the file is written anew.
  const auto before = inode();
  shell.back().MainWindowActivated();
  EXPECT_NE(inode(), before);
  EXPECT_TRUE(shell.back().CanGoBack());
  ASSERT_TRUE(cl.Iconify(*a1));
  ASSERT_TRUE(x.WaitX([&] { return cl.IsIconic(*a1); }));
  shell.back().GoBack();
  EXPECT_TRUE(x.WaitX([&] { return !cl.IsIconic(*a1) && cl.ActiveWindow() == a1; }));

  // Two windows of one title: the upper one, whichever that is.
  spawn({"-project", "Alpha-2", "-title", alpha}, "");
  ASSERT_TRUE(x.WaitX([&] {
    auto s = cl.ClientsBottomToTop();
    int n = 0;
    for (auto w : s) n += cl.Title(w) == alpha;
    return n == 2;
  }));
  auto upper = [&] {
    std::optional<WindowID> top;
    for (auto w : cl.ClientsBottomToTop())
      if (cl.Title(w) == alpha) top = w;
    return top;
  };
  EXPECT_EQ(shell.back().findBackWindow(alpha), upper());
  ASSERT_TRUE(cl.Raise(*a1));
  ASSERT_TRUE(x.WaitX([&] { return upper() == a1; }));
  EXPECT_EQ(shell.back().findBackWindow(alpha), a1);

  // A main window of another version counts, our own title never; case and trailing blanks
  // make another title.
  auto other_main = spawn({"-project", "m", "-class", "Zandoric", "-title", "Zandoric 1.0.75"}, "Zandoric 1.0.75");
  ASSERT_TRUE(other_main);
  ASSERT_TRUE(spawn({"-project", "own", "-class", "Zandoric", "-title", own}, own));
  ASSERT_TRUE(spawn({"-project", "g", "-title", "Gamma — Zandoric "}, "Gamma — Zandoric "));
  EXPECT_EQ(shell.back().findBackWindow("Zandoric 1.0.75"), other_main);
  EXPECT_EQ(shell.back().findBackWindow(own), std::nullopt);
  EXPECT_EQ(shell.back().findBackWindow("alpha — zandoric"), std::nullopt);
  EXPECT_EQ(shell.back().findBackWindow("Gamma — Zandoric"), std::nullopt);

  // Both Alpha windows closed: no way back.
  kids[0].Signal(SIGKILL);
  kids[1].Signal(SIGKILL);
  ASSERT_TRUE(x.WaitX([&] { return !upper().has_value(); }));
  EXPECT_FALSE(shell.back().CanGoBack());
}

}  // namespace
}  // namespace zandoric::uitest
