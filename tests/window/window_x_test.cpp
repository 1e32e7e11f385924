// zandoric-window as a person meets it: the built program in a private X session with
// openbox, pinned fonts and Xft.dpi on the root, its keys typed with xdotool, its control
// socket asked as the desktop program asks it, its saved state read with the sqlite3 shell.

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/x11/project_windows.h"
#include "platform/x11/top_levels.h"
#include "platform/x11/window_control.h"
#include "tests/ui/xsession.h"
#include "tests/window/window_suite.h"

// Xlib last: its macros (None, Status) clash with names above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace zandoric::uitest {
namespace {

namespace fs = std::filesystem;
using platform::x11::BusyAnswer;
using platform::x11::WindowID;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Waits until pred holds, looking again whenever a file in dir changes (and at least every
// 100 ms for conditions that are not files); false after the guard.
bool WaitFiles(const fs::path& dir, const std::function<bool()>& pred, std::chrono::milliseconds guard = kGuard) {
  int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd >= 0) ::inotify_add_watch(fd, dir.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_DELETE);
  const auto until = Clock::now() + guard;
  bool ok = false;
  for (;;) {
    if (pred()) {
      ok = true;
      break;
    }
    if (Clock::now() >= until) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buf[4096];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
    }
  }
  if (fd >= 0) ::close(fd);
  return ok;
}

// Xft.dpi on the root window, where Xlib's resource database comes from.
void SetRootDPI(const std::string& display, int dpi) {
  Display* d = XOpenDisplay(display.c_str());
  ASSERT_NE(d, nullptr);
  const std::string res = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
  XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(res.data()), static_cast<int>(res.size()));
  XSync(d, False);
  XCloseDisplay(d);
}

bool HasNetState(const std::string& display, WindowID w, const char* state) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  const Atom want = XInternAtom(d, state, False);
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format, &n,
                         &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < n; ++i) found = found || atoms[i] == want;
  }
  if (data) XFree(data);
  XCloseDisplay(d);
  return found;
}

// The window manager's active window.
WindowID ActiveWindow(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return 0;
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  WindowID w = 0;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW,
                         &type, &format, &n, &after, &data) == Success &&
      data != nullptr && format == 32 && n == 1) {
    w = static_cast<WindowID>(*reinterpret_cast<const unsigned long*>(data));
  }
  if (data) XFree(data);
  XCloseDisplay(d);
  return w;
}

// Whether the X input focus is on w or a window inside it (GDK gives it to a child of its
// top level).
bool HoldsInputFocus(const std::string& display, WindowID w) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  Window at = 0;
  int revert = 0;
  XGetInputFocus(d, &at, &revert);
  bool found = false;
  while (!found && at != 0 && at != PointerRoot && at != DefaultRootWindow(d)) {
    found = at == w;
    Window root = 0, parent = 0;
    Window* kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, at, &root, &parent, &kids, &n)) break;
    if (kids) XFree(kids);
    at = parent;
  }
  XCloseDisplay(d);
  return found;
}

// A keysym bound to a spare key code for the helper's life, so that xdotool finds it in the
// map and presses that key as it is. Without it xdotool binds a spare code at the press and
// undoes that right after; a client that reads the map only then sees no key at all.
class SpareKey {
 public:
  SpareKey(const std::string& display, KeySym lower, KeySym upper) : d_(XOpenDisplay(display.c_str())) {
    if (!d_) return;
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d_, &min, &max);
    KeySym* map = XGetKeyboardMapping(d_, KeyCode(min), max - min + 1, &per);
    for (int c = max; map != nullptr && c >= min && code_ == 0; --c) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && map[(c - min) * per + i] == NoSymbol;
      if (empty) code_ = c;
    }
    if (map) XFree(map);
    if (code_ == 0) return;
    KeySym syms[2] = {lower, upper};
    XChangeKeyboardMapping(d_, code_, 2, syms, 1);
    XSync(d_, False);
  }
  ~SpareKey() {
    if (!d_) return;
    if (code_ != 0) {
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(d_, code_, 2, none, 1);
      XSync(d_, False);
    }
    XCloseDisplay(d_);
  }
  SpareKey(const SpareKey&) = delete;
  SpareKey& operator=(const SpareKey&) = delete;
  explicit operator bool() const { return code_ != 0; }

 private:
  Display* d_;
  int code_ = 0;
};

// Whether a menu is open on the screen: a mapped override-redirect window that says it is one.
// Keys typed before it shows go to the window under it.
bool MenuOpen(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  const Atom kinds[] = {XInternAtom(d, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False),
                        XInternAtom(d, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", False),
                        XInternAtom(d, "_NET_WM_WINDOW_TYPE_MENU", False)};
  Window root = 0, parent = 0;
  Window* kids = nullptr;
  unsigned n = 0;
  bool open = false;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n && !open; ++i) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable || !a.override_redirect) continue;
      Atom got = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, kids[i], type, 0, 16, False, XA_ATOM, &got, &format, &count, &after, &data) ==
              Success &&
          data != nullptr && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long k = 0; k < count; ++k) open = open || std::ranges::count(kinds, atoms[k]) > 0;
      }
      if (data) XFree(data);
    }
  }
  if (kids) XFree(kids);
  XCloseDisplay(d);
  return open;
}

class WindowX : public WindowSuite<XSuite> {
 protected:
  static void SetUpTestSuite() {
    WindowSuite::SetUpTestSuite();
    if (x_ != nullptr) SetRootDPI(x_->display(), 96);
  }
  void SetUp() override {
    if (x_ == nullptr) GTEST_SKIP() << "no X session (Xvfb or openbox missing)";
    SetRootDPI(x_->display(), 96);
    fs::remove_all(DB().parent_path());
    fs::remove_all(x_->root() / "work");
  }

  static fs::path Sockets() { return x_->runtime() / "zandoric"; }

  // A workspace with the given project folders (small files) and an archive folder.
  fs::path AddProject(const std::string& title, const std::vector<std::string>& folders) {
    const fs::path ws = x_->root() / "work" / title;
    for (const std::string& f : folders) {
      fs::create_directories(ws / f);
      testutil::WriteFile(ws / f / "note.txt", f + "\n");
    }
    auto r = testutil::RunProcess({testutil::BuiltProgram("ZANDORIC_CLI", "zandoric-cli"), "-db", DB().string(),
                                   "-machine", "HERE", "add", ws.string()},
                                  std::nullopt, x_->Env(ProgramEnv()));
    EXPECT_EQ(r.exit_code, 0) << r.stdout << r.stderr;
    // After the project folders were taken, so that it is no tab of its own.
    fs::create_directories(ws / "0_bk_arch");
    return ws;
  }

  BusyAnswer Busy(pid_t pid) { return platform::x11::QueryBusy(Sockets(), pid); }
  bool WaitLog(const std::string& what, int count = 1) {
    return WaitFiles(DB().parent_path(), [&] { return Count(Log(), what) >= count; });
  }
  bool WaitBusy(pid_t pid, BusyAnswer want) {
    return WaitFiles(Sockets(), [&] { return Busy(pid) == want; });
  }
  // The archive's build has begun: its temporary ZIP is in the archive folder. The run's row
  // is written when the build ends, however it ends; a job cancelled before this point
  // records nothing.
  static bool Building(const fs::path& archives) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(archives, ec)) {
      if (e.path().filename().string().ends_with(".zip.part")) return true;
    }
    return false;
  }
  bool WaitBuilding(const fs::path& archives) {
    return WaitFiles(archives, [&] { return Building(archives); });
  }
  // Every entry under dir, relative, in order.
  static std::vector<std::string> Tree(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
  }
  int Key(WindowID w, const std::string& keys) {
    (void)x_->Xdotool({"windowactivate", "--sync", std::to_string(w)});
    return x_->Xdotool({"key", "--clearmodifiers", keys});
  }

  struct Rect {
    long left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Rect&) const = default;
  };
  Rect Where(WindowID w) {
    auto r = x_->windows().WindowRect(w);
    return r ? Rect{r->left, r->top, r->right, r->bottom} : Rect{};
  }
  // Presses at a client point, moves the pointer by dx, dy and releases.
  // Screen coordinates: the window moves under the pointer.
  int Drag(WindowID w, int x, int y, int dx, int dy) {
    const Rect r = Where(w);
    const long sx = r.left + x, sy = r.top + y;
    if (x_->Xdotool({"mousemove", std::to_string(sx), std::to_string(sy)}) != 0) return -1;
    if (x_->Xdotool({"mousedown", "1"}) != 0) return -1;
    for (int step = 1; step <= 4; ++step) {
      (void)x_->Xdotool({"mousemove", std::to_string(sx + dx * step / 4), std::to_string(sy + dy * step / 4)});
    }
    return x_->Xdotool({"mouseup", "1"});
  }
  // The same for a drag the window manager carries out: of an edge or of the title.
  int ManagerDrag(WindowID w, XSession::Handover at, int x, int y, int dx, int dy) {
    const Rect r = Where(w);
    return x_->ManagerDrag(w, at, r.left + x, r.top + y, dx, dy);
  }
  // The user's own move: the free title dragged by dx, dy through the window manager, once
  // the window is painted where it opened. From then on the start-position check leaves the window
  // where it is put.
  void MoveByHand(WindowID w, int dx, int dy) {
    ASSERT_TRUE(WaitLog("window painted"));
    ASSERT_TRUE(x_->WaitX([&] { return Where(w).left == 120 && Where(w).top == 120; }));
    ASSERT_EQ(ManagerDrag(w, XSession::Handover::kMotion, 400, 15, dx, dy), 0);
    ASSERT_TRUE(x_->WaitX([&] { return Where(w).left == 120 + dx && Where(w).top == 120 + dy; }))
        << Where(w).left << "," << Where(w).top;
    ASSERT_TRUE(WaitLog("exit size move")) << Log();
  }
  // The bounds of every live save in the log, in order.
  static std::vector<std::string> LiveSaves() {
    std::vector<std::string> out;
    std::istringstream in(Log());
    for (std::string line; std::getline(in, line);) {
      if (line.find("window live state") == std::string::npos) continue;
      const size_t at = line.find("bounds=");
      if (at == std::string::npos) continue;
      const size_t from = at + 7 + (line[at + 7] == '"' ? 1 : 0);
      out.push_back(line.substr(from, line.find_first_of("\" \t", from) - from));
    }
    return out;
  }
};

TEST_F(WindowX, OneWindowOfItsClassOutOfTheTaskbarIdleOnItsSocket) {
  AddProject("Мост", {"a"});
  Child c = Start("Мост");
  auto w = x_->WaitClient("Мост — Zandoric");
  ASSERT_TRUE(w) << testutil::ReadFile(CrashFile()) << Log();
  EXPECT_EQ(x_->WindowClass(*w), "ZandoricProjectWindow/zandoric-window");
  EXPECT_TRUE(x_->WaitX([&] { return HasNetState(x_->display(), *w, "_NET_WM_STATE_SKIP_TASKBAR"); }));
  EXPECT_EQ(Busy(c.pid()), BusyAnswer::kIdle);
  // The user's move first: the start-position check would otherwise put the grown window back
  // to its opening size whenever it ran after the reset.
  MoveByHand(*w, 60, 40);
  // The desktop program's minimum follows its arrangement, and a reset never grows it.
  ASSERT_TRUE(platform::x11::SendArrangeMin(Sockets(), c.pid(), 1500, 900));
  EXPECT_TRUE(x_->WaitX([&] { return x_->ClientSize(*w) == std::pair{1500, 900}; }));
  ASSERT_TRUE(platform::x11::SendArrangeMin(Sockets(), c.pid(), 0, 0));
  EXPECT_TRUE(WaitLog("arrange min=0,0"));
  EXPECT_EQ(x_->ClientSize(*w), (std::pair{1500, 900}));

  c.Signal(SIGTERM);
  EXPECT_EQ(c.Wait(), 0);
  EXPECT_THAT(Log(), HasSubstr("window closed state"));
  EXPECT_NE(Sql("select closed_at from project_windows"), "");
  EXPECT_FALSE(fs::exists(platform::x11::ControlSocketPath(Sockets(), c.pid())));
}

// Ten moves in quick succession save once, 600 ms after the last. The user moves the window
// first, so that the start-position check cannot put it back between the moves; that move
// saves once at its end.
TEST_F(WindowX, QuickMovesSaveOnceAndARestartOpensThere) {
  AddProject("Мост", {"a"});
  {
    Child c = Start("Мост");
    auto w = x_->WaitClient("Мост — Zandoric");
    ASSERT_TRUE(w) << testutil::ReadFile(CrashFile());
    ASSERT_TRUE(WaitLog("initial bounds"));
    MoveByHand(*w, 60, 40);
    // One xdotool run, so that the moves come well within the 600 ms.
    std::vector<std::string> moves;
    std::vector<std::string> between;
    for (int i = 1; i <= 10; ++i) {
      const int left = 100 + 10 * i, top = 50 + 5 * i;
      for (const std::string& a :
           {std::string("windowmove"), std::to_string(*w), std::to_string(left), std::to_string(top)}) {
        moves.push_back(a);
      }
      if (i < 10) {
        between.push_back(std::to_string(left) + "," + std::to_string(top) + "," + std::to_string(left + 1000) + "," +
                          std::to_string(top + 660));
      }
    }
    ASSERT_EQ(x_->Xdotool(moves), 0);
    ASSERT_TRUE(WaitFiles(DB().parent_path(), [&] {
      return Sql("select left, top from project_windows") == "200|100";
    })) << Log();
    // A kill leaves no close state; the live row is what remains.
    c.Signal(SIGKILL);
    c.Wait();
    const std::vector<std::string> saves = LiveSaves();
    EXPECT_EQ(std::count(saves.begin(), saves.end(), "200,100,1200,760"), 1) << Log();
    for (const std::string& b : between) EXPECT_EQ(std::count(saves.begin(), saves.end(), b), 0) << b;
    EXPECT_GE(std::count(saves.begin(), saves.end(), "180,160,1180,820"), 1) << Log();
    EXPECT_EQ(Count(Log(), "restore initial bounds"), 0);
    EXPECT_EQ(Count(Log(), "window closed state"), 0);
    EXPECT_EQ(Sql("select left, top, right - left, bottom - top from project_windows"), "200|100|1000|660");
  }
  Child c = Start("Мост");
  auto w = x_->WaitClient("Мост — Zandoric");
  ASSERT_TRUE(w);
  ASSERT_TRUE(WaitLog("initial bounds", 2));
  EXPECT_THAT(Log(), HasSubstr("initial bounds=200,100,1200,760 saved=true"));
  auto r = x_->windows().WindowRect(*w);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->left, 200);
  EXPECT_EQ(r->top, 100);
  c.Signal(SIGTERM);
  EXPECT_EQ(c.Wait(), 0);
}

TEST_F(WindowX, TabKeysChangeTheSavedTabs) {
  const fs::path ws = AddProject("Мост", {"a", "b", "c"});
  Child c = Start("Мост");
  auto w = x_->WaitClient("Мост — Zandoric");
  ASSERT_TRUE(w) << testutil::ReadFile(CrashFile());
  ASSERT_TRUE(WaitLog("initial bounds"));
  ASSERT_EQ(Key(*w, "ctrl+Tab"), 0);
  ASSERT_TRUE(WaitFiles(DB().parent_path(),
                        [&] { return Sql("select tabs, active_tab from project_windows") == R"(["a","b","c"]|1)"; }));
  ASSERT_EQ(Key(*w, "ctrl+shift+Tab"), 0);
  ASSERT_EQ(Key(*w, "ctrl+shift+Tab"), 0);  // wraps to the last tab
  ASSERT_TRUE(WaitFiles(DB().parent_path(), [&] { return Sql("select active_tab from project_windows") == "2"; }));
  ASSERT_EQ(Key(*w, "ctrl+w"), 0);
  ASSERT_TRUE(WaitFiles(DB().parent_path(),
                        [&] { return Sql("select tabs, active_tab from project_windows") == R"(["a","b"]|1)"; }));
  c.Signal(SIGTERM);
  EXPECT_EQ(c.Wait(), 0);
  EXPECT_EQ(Sql("select tabs, active_tab from project_windows"), R"(["a","b"]|1)");
}

// A saved state from a restored backup may be anything: what does not parse is dropped with
// one warning line, the window opens on the project's own tabs and saves a sound row.
TEST_F(WindowX, ASavedStateThatDoesNotParseOpensWithTheDefaults) {
  AddProject("Мост", {"a", "b"});
  Sql("insert into project_windows (project_id, machine_id, left, top, right, bottom, tabs, views, path_views) "
      "select id, 'HERE', 100, 100, 1100, 760, '{\"a\": 1}', '[{\"mode\": \"big\"}]', '[]' from projects");
  Child c = Start("Мост");
  auto w = x_->WaitClient("Мост — Zandoric");
  ASSERT_TRUE(w) << testutil::ReadFile(CrashFile()) << Log();
  ASSERT_TRUE(WaitLog("initial bounds"));
  EXPECT_EQ(Count(Log(), "saved window state does not parse"), 1) << Log();
  EXPECT_THAT(Log(), HasSubstr("dropped=tabs,views,path_views "));
  c.Signal(SIGTERM);
  EXPECT_EQ(c.Wait(), 0) << Log();
  EXPECT_EQ(Sql("select tabs from project_windows"), R"(["a","b"])");
}

// The key table goes by the hardware key: under a Russian layout Ctrl+W (the key of "ц")
// still closes the tab.
TEST_F(WindowX, CtrlWClosesATabUnderARussianLayout) {
  AddProject("Мост", {"a", "b"});
  ASSERT_EQ(testutil::RunProcess({"setxkbmap", "-display", x_->display(), "-layout", "us,ru"}).exit_code, 0);
  Display* d = XOpenDisplay(x_->display().c_str());
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(XkbLockGroup(d, XkbUseCoreKbd, 1));
  XSync(d, False);
  Child c = Start("Мост");
  auto w = x_->WaitClient("Мост — Zandoric");
  ASSERT_TRUE(w);
  ASSERT_TRUE(WaitLog("initial bounds"));
  ASSERT_EQ(Key(*w, "ctrl+Cyrillic_tse"), 0);
  const bool closed = WaitFiles(DB().parent_path(),
                                [&] { return Sql("select tabs, active_tab from project_windows") == R"(["b"]|0)"; });
  XkbLockGroup(d, XkbUseCoreKbd, 0);
  XCloseDisplay(d);
  (void)testutil::RunProcess({"setxkbmap", "-display", x_->display(), "-layout", "us"});
  EXPECT_TRUE(closed) << Sql("select tabs, active_tab from project_windows");
  c.Signal(SIGTERM);
  EXPECT_EQ(c.Wait(), 0);
}

// A folder large enough that its archive runs for a while.
void WriteNoise(const fs::path& file, size_t bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  std::mt19937_64 rng(42);
  std::vector<uint64_t> block(1 << 16);
  for (size_t done = 0; done < bytes; done += block.size() * 8) {
    for (auto& v : block) v = rng();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
}

TEST_F(WindowX, BusyDuringAnArchiveAndAnInterruptMidArchiveCleansUp) {
  const fs::path ws = AddProject("Груз", {"big"});
  WriteNoise(ws / "big" / "noise.bin", size_t{96} << 20);
  {
    Child c = Start("Груз");
    auto w = x_->WaitClient("Груз — Zandoric");
    ASSERT_TRUE(w) << testutil::ReadFile(CrashFile());
    EXPECT_EQ(Busy(c.pid()), BusyAnswer::kIdle);
    ASSERT_EQ(Key(*w, "ctrl+shift+a"), 0);
    ASSERT_TRUE(WaitBusy(c.pid(), BusyAnswer::kBusy));
    ASSERT_TRUE(WaitBusy(c.pid(), BusyAnswer::kIdle));
    EXPECT_EQ(Sql("select status from archive_runs"), "ok");
    c.Signal(SIGTERM);
    EXPECT_EQ(c.Wait(), 0);
  }
  Child c = Start("Груз");
  auto w = x_->WaitClient("Груз — Zandoric");
  ASSERT_TRUE(w);
  ASSERT_EQ(Key(*w, "ctrl+shift+a"), 0);
  ASSERT_TRUE(WaitBuilding(ws / "0_bk_arch")) << Log();
  EXPECT_EQ(Busy(c.pid()), BusyAnswer::kBusy);
  c.Signal(SIGTERM);
  EXPECT_EQ(c.Wait(), 0) << testutil::ReadFile(CrashFile());
  EXPECT_NE(Sql("select closed_at from project_windows"), "");
  EXPECT_EQ(Sql("select group_concat(status, ',') from (select status from archive_runs order by "
                "created_at)"),
            "ok,failed");
  for (const auto& e : fs::recursive_directory_iterator(ws / "0_bk_arch")) {
    EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
  }
}

// A pager's maximise request (_NET_WM_STATE), as a double click on a title bar sends it.
void Maximize(const std::string& display, WindowID w) {
  Display* d = XOpenDisplay(display.c_str());
  ASSERT_NE(d, nullptr);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 1;  // add
  e.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  e.xclient.data.l[2] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  e.xclient.data.l[3] = 2;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(d, False);
  XCloseDisplay(d);
}

// Maximised, the window keeps its restored rectangle: in _ZANDORIC_NORMAL_RECT for the
// desktop program and in the saved row.
TEST_F(WindowX, AMaximisedWindowKeepsItsRestoredRectangle) {
  AddProject("Мост", {"a"});
  Child c = Start("Мост");
  auto w = x_->WaitClient("Мост — Zandoric");
  ASSERT_TRUE(w);
  auto layer = platform::x11::OpenClientLayer(x_->windows());
  ASSERT_TRUE(layer);
  auto normal = [&] {
    auto r = (*layer)->NormalRect(*w);
    return r ? std::to_string(r->left) + "," + std::to_string(r->top) + "," + std::to_string(r->right) + "," +
                   std::to_string(r->bottom)
             : std::string("none");
  };
  ASSERT_TRUE(x_->WaitX([&] { return normal() == "120,120,1120,780"; })) << normal();
  Maximize(x_->display(), *w);
  ASSERT_TRUE(x_->WaitX([&] { return x_->ClientSize(*w).first == 1600; }));
  ASSERT_TRUE(WaitLog("window live state"));  // the maximised size has settled
  EXPECT_EQ(normal(), "120,120,1120,780");
  c.Signal(SIGTERM);
  EXPECT_EQ(c.Wait(), 0);
  EXPECT_EQ(Sql("select left, top, right, bottom from project_windows"), "120|120|1120|780");
}

// A second new project window does not open exactly over the first: it takes the default
// place moved on by the cascade step, so both title bars show.
TEST_F(WindowX, ASecondNewWindowCascadesFromTheFirst) {
  AddProject("Мост", {"a"});
  AddProject("Груз", {"b"});
  Child first = Start("Мост");
  auto w1 = x_->WaitClient("Мост — Zandoric");
  ASSERT_TRUE(w1);
  ASSERT_TRUE(x_->WaitX([&] { return Where(*w1) == Rect{120, 120, 1120, 780}; }));
  Child second = Start("Груз");
  auto w2 = x_->WaitClient("Груз — Zandoric");
  ASSERT_TRUE(w2);
  EXPECT_TRUE(x_->WaitX([&] {
    return Where(*w2) == Rect{148, 148, 1148, 808};
  })) << Where(*w2).left
      << "," << Where(*w2).top << " " << Log();
  EXPECT_EQ(Where(*w1), (Rect{120, 120, 1120, 780}));
  second.Signal(SIGTERM);
  first.Signal(SIGTERM);
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(first.Wait(), 0);
}

// The minimum scales with Xft.dpi, read at start and again when the resources change.
TEST_F(WindowX, TheMinimumFollowsXftDpi) {
  AddProject("Мост", {"a"});
  SetRootDPI(x_->display(), 144);
  {
    Child c = Start("Мост");
    auto w = x_->WaitClient("Мост — Zandoric");
    ASSERT_TRUE(w);
    EXPECT_TRUE(x_->WaitX([&] {
      return x_->ClientSize(*w) == std::pair{1080, 720};
    })) << x_->ClientSize(*w).first
        << "x" << x_->ClientSize(*w).second;
    c.Signal(SIGTERM);
    EXPECT_EQ(c.Wait(), 0);
  }
  SetRootDPI(x_->display(), 96);
  fs::remove_all(DB().parent_path());
  AddProject("Мост", {"a"});
  Child c = Start("Мост");
  auto w = x_->WaitClient("Мост — Zandoric");
  ASSERT_TRUE(w);
  ASSERT_TRUE(WaitLog("initial bounds"));
  EXPECT_EQ(x_->ClientSize(*w), (std::pair{1000, 660}));
  SetRootDPI(x_->display(), 144);
  EXPECT_TRUE(WaitLog("dpi changed dpi=144"));
  EXPECT_TRUE(x_->WaitX([&] { return x_->ClientSize(*w) == std::pair{1080, 720}; }));
  c.Signal(SIGTERM);
  EXPECT_EQ(c.Wait(), 0);
}

// The desktop program closes a window with WM_DELETE_WINDOW: mid-archive the window hides,
// stays busy on its socket while the job is cancelled, then saves and ends.
TEST_F(WindowX, ACloseRequestMidArchiveHidesThenEnds) {
  const fs::path ws = AddProject("Груз", {"big"});
  WriteNoise(ws / "big" / "noise.bin", size_t{96} << 20);
  Child c = Start("Груз");
  auto w = x_->WaitClient("Груз — Zandoric");
  ASSERT_TRUE(w);
  ASSERT_EQ(Key(*w, "ctrl+shift+a"), 0);
  ASSERT_TRUE(WaitBuilding(ws / "0_bk_arch")) << Log();
  EXPECT_EQ(Busy(c.pid()), BusyAnswer::kBusy);
  auto layer = platform::x11::OpenClientLayer(x_->windows());
  ASSERT_TRUE(layer) << layer.error().Text();
  ASSERT_TRUE((*layer)->RequestClose(*w));
  EXPECT_EQ(c.Wait(), 0) << testutil::ReadFile(CrashFile());
  EXPECT_EQ(Sql("select status from archive_runs"), "failed");
  EXPECT_NE(Sql("select closed_at from project_windows"), "");
  EXPECT_EQ(Count(Log(), "window closed state"), 1);
  EXPECT_EQ(Tree(ws / "0_bk_arch"), std::vector<std::string>{});
}

// A close that comes before the archive's build began cancels the job where it stands: no
// run is recorded and nothing is left in the archive folder. A folder of many old files
// there keeps the job in its check of the folder while the close, sent right behind the key,
// arrives.
TEST_F(WindowX, ACloseRequestBeforeTheBuildRecordsNoRun) {
  const fs::path ws = AddProject("Груз", {"big"});
  WriteNoise(ws / "big" / "noise.bin", size_t{8} << 20);
  const fs::path archives = ws / "0_bk_arch";
  for (int d = 0; d < 40; ++d) {
    const fs::path sub = archives / "old" / std::to_string(d);
    fs::create_directories(sub);
    for (int i = 0; i < 500; ++i) std::ofstream(sub / (std::to_string(i) + ".txt"));
  }
  const std::vector<std::string> before = Tree(archives);
  Child c = Start("Груз");
  auto w = x_->WaitClient("Груз — Zandoric");
  ASSERT_TRUE(w) << testutil::ReadFile(CrashFile());
  ASSERT_TRUE(WaitLog("window painted"));
  auto layer = platform::x11::OpenClientLayer(x_->windows());
  ASSERT_TRUE(layer) << layer.error().Text();
  // Any temporary ZIP the job creates, even one it removes again.
  int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, archives.c_str(), IN_CREATE), 0);
  ASSERT_EQ(Key(*w, "ctrl+shift+a"), 0);
  ASSERT_TRUE((*layer)->RequestClose(*w));
  EXPECT_EQ(c.Wait(), 0) << testutil::ReadFile(CrashFile());
  bool built = false;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(p);
      if (ev->len > 0 && std::string(ev->name).ends_with(".part")) built = true;
      p += sizeof(inotify_event) + ev->len;
    }
  }
  ::close(watch);
  EXPECT_EQ(Tree(archives), before);
  EXPECT_NE(Sql("select closed_at from project_windows"), "");
  EXPECT_EQ(Count(Log(), "window closed state"), 1);
  // The build began before the close arrived (a loaded machine): that is the case above, whose
  // cancelled run is recorded as failed.
  if (built) {
    EXPECT_EQ(Sql("select status from archive_runs"), "failed");
    return;
  }
  EXPECT_EQ(Sql("select count(*) from archive_runs"), "0");
}

// Started by hand without a project on a display, the program says what it needs in a box.
TEST_F(WindowX, WithoutAProjectABoxExplainsIt) {
  fs::create_directories(DB().parent_path());
  Child c = x_->Spawn({testutil::BuiltProgram("ZANDORIC_WINDOW", "zandoric-window"), "-db", DB().string()},
                      ProgramEnv(), CrashFile());
  auto box = x_->WaitClient("Zandoric — окно проекта");
  ASSERT_TRUE(box) << testutil::ReadFile(CrashFile());
  auto layer = platform::x11::OpenClientLayer(x_->windows());
  ASSERT_TRUE(layer);
  ASSERT_TRUE((*layer)->RequestClose(*box));
  EXPECT_EQ(c.Wait(), 1);
  EXPECT_THAT(Log(), HasSubstr("project is required"));
  EXPECT_FALSE(fs::exists(DB()));
}

TEST_F(WindowX, AFatalSignalAppendsABacktrace) {
  AddProject("Мост", {"a"});
  Child c = Start("Мост");
  ASSERT_TRUE(x_->WaitClient("Мост — Zandoric"));
  c.Signal(SIGSEGV);
  EXPECT_EQ(c.Wait(), 128 + SIGSEGV);
  const std::string text = testutil::ReadFile(CrashFile());
  EXPECT_THAT(text, HasSubstr("fatal signal SIGSEGV"));
  EXPECT_THAT(text, HasSubstr("zandoric-window("));  // frames of the program
}

// ---- The chrome under the pointer ----

// Client coordinates of the window at 96 dpi, 1000 × 660: the title bar is 34 high, the caption
// buttons 46 wide end 6 before the right edge, the tabs (210 wide, step 212) start at 6,64.
constexpr int kTabY = 80;
// A guard for what the window manager does at once; no timing assumption.
constexpr std::chrono::milliseconds kShort{20000};
int TabX(int i) { return 6 + 212 * i + 100; }

class WindowChromeX : public WindowX {
 protected:
  // The whole screen, menus and popups included.
  void ShotRoot(const std::string& name) {
    const fs::path out = testutil::SelfExe().parent_path() / "shots" / (name + ".png");
    fs::create_directories(out.parent_path());
    auto r = testutil::RunProcess({"import", "-display", x_->display(), "-window", "root", out.string()});
    EXPECT_EQ(r.exit_code, 0) << r.stderr;
  }
  // A menu opened by a click takes the keys once it shows; the next click reaches the window
  // once it has gone.
  bool MenuShows() {
    return x_->WaitX([&] { return MenuOpen(x_->display()); }, kShort);
  }
  bool MenuGone() {
    return x_->WaitX([&] { return !MenuOpen(x_->display()); }, kShort);
  }
  int Click(WindowID w, int x, int y, int button = 1) {
    if (x_->Xdotool({"mousemove", "--window", std::to_string(w), std::to_string(x), std::to_string(y)}) != 0) return -1;
    return x_->Xdotool({"click", std::to_string(button)});
  }
  // A screenshot of the window, kept beside the test binary for review.
  fs::path Shot(WindowID w, const std::string& name) {
    const fs::path out = testutil::SelfExe().parent_path() / "shots" / (name + ".png");
    fs::create_directories(out.parent_path());
    auto r = testutil::RunProcess({"import", "-display", x_->display(), "-window", std::to_string(w), out.string()});
    EXPECT_EQ(r.exit_code, 0) << r.stderr;
    return out;
  }
};

TEST_F(WindowChromeX, ClicksActivateATabAndTheCloseButtonEnds) {
  AddProject("Мост", {"a", "b"});
  Child c = Start("Мост");
  auto w = x_->WaitClient("Мост — Zandoric");
  ASSERT_TRUE(w) << testutil::ReadFile(CrashFile());
  ASSERT_TRUE(WaitLog("window painted"));
  Shot(*w, "idle-96");
  ASSERT_EQ(Click(*w, TabX(1), kTabY), 0);
  ASSERT_TRUE(WaitFiles(DB().parent_path(), [&] { return Sql("select active_tab from project_windows") == "1"; }))
      << Log();
  ASSERT_EQ(Click(*w, 1000 - 6 - 23, 17), 0);
  EXPECT_EQ(c.Wait(), 0) << testutil::ReadFile(CrashFile());
  EXPECT_NE(Sql("select closed_at from project_windows"), "");
  EXPECT_EQ(Sql("select active_tab from project_windows"), "1");
}

TEST_F(WindowChromeX, TheEdgeResizesTheTitleMovesADoubleClickMaximises) {
  AddProject("Мост", {"a"});
  Child c = Start("Мост");
  auto w = x_->WaitClient("Мост — Zandoric");
  ASSERT_TRUE(w) << testutil::ReadFile(CrashFile());
  // Painted: the window has had its start, the folder view's first rows included, and
  // answers a press before the drag's release.
  ASSERT_TRUE(WaitLog("window painted"));
  ASSERT_EQ(x_->ClientSize(*w), (std::pair{1000, 660}));
  ASSERT_EQ(ManagerDrag(*w, XSession::Handover::kPress, 998, 300, 100, 0), 0);
  EXPECT_TRUE(x_->WaitX(
      [&] {
        return x_->ClientSize(*w) == std::pair{1100, 660};
      },
      kShort))
      << x_->ClientSize(*w).first;
  const Rect before = Where(*w);
  ASSERT_EQ(ManagerDrag(*w, XSession::Handover::kMotion, 400, 15, 60, 40), 0);
  EXPECT_TRUE(x_->WaitX([&] { return Where(*w).left == before.left + 60 && Where(*w).top == before.top + 40; }, kShort))
      << Where(*w).left << "," << Where(*w).top;
  EXPECT_TRUE(WaitLog("exit size move", 2)) << Log();

  ASSERT_EQ(x_->Xdotool({"mousemove", "--window", std::to_string(*w), "400", "15"}), 0);
  ASSERT_EQ(x_->Xdotool({"click", "--repeat", "2", "--delay", "80", "1"}), 0);
  EXPECT_TRUE(x_->WaitX(
      [&] {
        return HasNetState(x_->display(), *w, "_NET_WM_STATE_MAXIMIZED_VERT") &&
               HasNetState(x_->display(), *w, "_NET_WM_STATE_MAXIMIZED_HORZ");
      },
      kShort));
  EXPECT_TRUE(x_->WaitX([&] { return x_->ClientSize(*w).first == 1600; }));
  Shot(*w, "maximised-96");
  // Away from the point of the first double click: the toolkit counts a press there soon
  // after it as the third of a triple click, and the pair would not be a double click.
  ASSERT_EQ(x_->Xdotool({"mousemove", "--window", std::to_string(*w), "440", "15"}), 0);
  ASSERT_EQ(x_->Xdotool({"click", "--repeat", "2", "--delay", "80", "1"}), 0);
  EXPECT_TRUE(x_->WaitX(
      [&] {
        return x_->ClientSize(*w) == std::pair{1100, 660};
      },
      kShort))
      << x_->ClientSize(*w).first << Log();
  // The minimise button iconifies.
  ASSERT_EQ(Click(*w, 1100 - 6 - 46 - 46 - 23, 17), 0);
  EXPECT_TRUE(x_->WaitX([&] { return HasNetState(x_->display(), *w, "_NET_WM_STATE_HIDDEN"); }, kShort));
  c.Signal(SIGTERM);
  EXPECT_EQ(c.Wait(), 0);
}

TEST_F(WindowChromeX, TheSettingsMenusReachTheNextArchive) {
  const fs::path ws = AddProject("Груз", {"big"});
  WriteNoise(ws / "big" / "noise.bin", size_t{20} << 20);
  Child c = Start("Груз");
  auto w = x_->WaitClient("Груз — Zandoric");
  ASSERT_TRUE(w) << testutil::ReadFile(CrashFile());
  ASSERT_TRUE(WaitLog("window painted"));
  // The settings bar's buttons lie 24 high in the 40 above the 54 of the status bar.
  const int settingsY = 660 - 54 - 40 + 20;
  ASSERT_EQ(Click(*w, 50, settingsY), 0);
  ASSERT_TRUE(MenuShows());
  ASSERT_EQ(x_->Xdotool({"key", "--delay", "30", "Down", "Down", "Down", "Down"}), 0);
  ShotRoot("level-menu-96");
  ASSERT_EQ(x_->Xdotool({"key", "Return"}), 0);
  ASSERT_TRUE(MenuGone());
  ASSERT_EQ(Click(*w, 214, settingsY), 0);
  ASSERT_TRUE(MenuShows());
  ASSERT_EQ(x_->Xdotool({"key", "--delay", "30", "Down", "Down", "Return"}), 0);
  ASSERT_TRUE(MenuGone());
  ASSERT_EQ(Key(*w, "ctrl+shift+a"), 0);
  // A stored archive of 20 MB is over in moments: the wait is for its row, not for the busy
  // answer in between, which a look every 100 ms can miss.
  ASSERT_TRUE(WaitFiles(DB().parent_path(), [&] { return Sql("select count(*) from archive_runs") == "1"; })) << Log();
  // Single ZIP would be one part.
  EXPECT_EQ(Sql("select status, level, parts > 1 from archive_runs"), "ok|store|1");
  EXPECT_TRUE(WaitBusy(c.pid(), BusyAnswer::kIdle));
  Shot(*w, "settings-chosen-96");
  c.Signal(SIGTERM);
  EXPECT_EQ(c.Wait(), 0);
}

TEST_F(WindowChromeX, AFailedArchiveOpensThePopupThatClicksAndReturnClose) {
  const fs::path ws = AddProject("Мост", {"a", "b"});
  // No folder for the archives: every run fails.
  fs::remove_all(ws / "0_bk_arch");
  testutil::WriteFile(ws / "0_bk_arch", "not a folder\n");
  Child c = Start("Мост");
  auto w = x_->WaitClient("Мост — Zandoric");
  ASSERT_TRUE(w) << testutil::ReadFile(CrashFile());
  ASSERT_TRUE(WaitLog("window painted"));
  auto popupOpen = [&] { return x_->Xdotool({"search", "--onlyvisible", "--class", "ZandoricMessageDialog"}) == 0; };
  // The Archive button ends 6 before the right edge, 22 high in the middle of the status bar.
  const int statusY = 660 - 27;
  ASSERT_EQ(Click(*w, 1000 - 6 - 20, statusY), 0);
  auto popup = x_->WaitClient("Zandoric");
  ASSERT_TRUE(popup) << Log();
  EXPECT_EQ(x_->WindowClass(*popup), "ZandoricMessageDialog/zandoric-window");
  // A 1000 wide window: a text box of 560 and a popup of 600, centred on the window.
  EXPECT_TRUE(x_->WaitX([&] { return x_->ClientSize(*popup).first == 600; }, kShort));
  EXPECT_EQ(Where(*popup).left, Where(*w).left + 200);
  ShotRoot("popup-96");
  // A click on its text leaves it open; a click on a tab closes it without taking the tab.
  ASSERT_EQ(Click(*popup, 40, 70), 0);
  EXPECT_TRUE(popupOpen());
  ASSERT_EQ(Click(*w, TabX(1), kTabY), 0);
  EXPECT_TRUE(x_->WaitX([&] { return !popupOpen(); }, kShort));
  EXPECT_TRUE(x_->WaitX([&] { return ActiveWindow(x_->display()) == *w; }, kShort));
  Shot(*w, "error-status-96");
  // The next failure's popup closes with Return.
  ASSERT_EQ(Click(*w, 1000 - 6 - 20, statusY), 0);
  EXPECT_TRUE(x_->WaitX(popupOpen, kShort));
  ASSERT_EQ(x_->Xdotool({"key", "Return"}), 0);
  EXPECT_TRUE(x_->WaitX([&] { return !popupOpen(); }, kShort));
  EXPECT_TRUE(x_->WaitX([&] { return ActiveWindow(x_->display()) == *w; }, kShort));
  c.Signal(SIGTERM);
  EXPECT_EQ(c.Wait(), 0);
  EXPECT_EQ(Sql("select active_tab from project_windows"), "0");
}

// Five tabs at 1000 wide: four in row 0, one in row 1. A drag within row 0 drops in row 0.
TEST_F(WindowChromeX, ATabDraggedWithinTheFirstRowStaysInIt) {
  AddProject("Мост", {"a", "b", "c", "d", "e"});
  Child c = Start("Мост");
  auto w = x_->WaitClient("Мост — Zandoric");
  ASSERT_TRUE(w) << testutil::ReadFile(CrashFile());
  ASSERT_TRUE(WaitLog("window painted"));
  ASSERT_EQ(Drag(*w, TabX(0), kTabY, 760 - TabX(0), 0), 0);
  EXPECT_TRUE(WaitFiles(DB().parent_path(), [&] {
    return Sql("select tabs from project_windows") == R"(["b","c","d","a","e"])";
  })) << Sql("select tabs from project_windows");
  c.Signal(SIGTERM);
  EXPECT_EQ(c.Wait(), 0);
}

TEST_F(WindowChromeX, At144DpiTheChromeScales) {
  AddProject("Мост", {"a", "b"});
  SetRootDPI(x_->display(), 144);
  Child c = Start("Мост");
  auto w = x_->WaitClient("Мост — Zandoric");
  ASSERT_TRUE(w) << testutil::ReadFile(CrashFile());
  ASSERT_TRUE(WaitLog("window painted"));
  EXPECT_TRUE(x_->WaitX([&] { return x_->ClientSize(*w) == std::pair{1080, 720}; }));
  Shot(*w, "idle-144");
  // The Level button: 36 high in the middle of the 60 above the 81 of the status bar.
  ASSERT_EQ(Click(*w, 60, 720 - 81 - 30), 0);
  ASSERT_TRUE(MenuShows());
  ASSERT_EQ(x_->Xdotool({"key", "Down"}), 0);
  ShotRoot("level-menu-144");
  ASSERT_EQ(x_->Xdotool({"key", "Escape"}), 0);
  ASSERT_TRUE(MenuGone());
  // The window icon's place opens the window menu (openbox shows none of its own for it).
  ASSERT_EQ(Click(*w, 20, 25), 0);
  ASSERT_TRUE(MenuShows());
  ASSERT_EQ(x_->Xdotool({"key", "Down"}), 0);
  ShotRoot("window-menu-144");
  ASSERT_EQ(x_->Xdotool({"key", "Escape"}), 0);
  ASSERT_TRUE(MenuGone());
  // The close button: 69 wide, ending 9 before the right edge, 51 high.
  ASSERT_EQ(Click(*w, 1080 - 9 - 34, 25), 0);
  EXPECT_EQ(c.Wait(), 0);
  EXPECT_NE(Sql("select closed_at from project_windows"), "");
}

// The chrome and the window's size follow one scale: the larger of GDK_SCALE and Xft.dpi / 96,
// in device pixels. At every scale the window fits the screen, a click on the painted close
// button closes it, and it reopens where it closed.
TEST_F(WindowChromeX, AtEveryScaleTheWindowFitsAndItsCloseButtonCloses) {
  struct Case {
    int gdk_scale, dpi;
    double scale;  // device pixels per design pixel of the chrome
  };
  for (const Case& c : std::vector<Case>{{1, 96, 1}, {1, 144, 1.5}, {1, 192, 2}, {2, 96, 2}, {2, 192, 2}}) {
    const std::string name = "scale" + std::to_string(c.gdk_scale) + "-dpi" + std::to_string(c.dpi);
    SCOPED_TRACE(name);
    fs::remove_all(DB().parent_path());
    AddProject("Мост", {"a", "b"});
    SetRootDPI(x_->display(), c.dpi);
    Rect closed;
    for (int run = 0; run < 2; ++run) {
      std::vector<std::string> env = ProgramEnv();
      env.push_back("GDK_SCALE=" + std::to_string(c.gdk_scale));
      Child ch = x_->Spawn({testutil::BuiltProgram("ZANDORIC_WINDOW", "zandoric-window"), "-db", DB().string(),
                            "-machine", "HERE", "-alias", "dev", "-lang", "ru", "-project", "Мост"},
                           env, CrashFile());
      auto w = x_->WaitClient("Мост — Zandoric");
      ASSERT_TRUE(w) << testutil::ReadFile(CrashFile());
      ASSERT_TRUE(WaitLog("window painted", run + 1));
      const Rect r = Where(*w);
      EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= 1600 && r.bottom <= 1000)
          << r.left << "," << r.top << "," << r.right << "," << r.bottom;
      // The restored rectangle the desktop program arranges by is in the screen's pixels too.
      auto layer = platform::x11::OpenClientLayer(x_->windows());
      ASSERT_TRUE(layer);
      const auto published = [&] {
        auto n = (*layer)->NormalRect(*w);
        return n ? Rect{n->left, n->top, n->right, n->bottom} : Rect{};
      };
      EXPECT_TRUE(x_->WaitX([&] { return published() == Where(*w); }))
          << published().left << "," << published().top << "," << published().right << "," << published().bottom;
      if (run == 1) {
        EXPECT_EQ(r, closed) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
      }
      Shot(*w, "window-" + name);
      // The close button: 46 x 34 at 96 dpi, 6 from the right edge.
      const int W = x_->ClientSize(*w).first;
      const auto k = [&](int v) { return static_cast<int>(v * c.scale); };
      ASSERT_EQ(Click(*w, W - k(6) - k(23), k(17)), 0);
      EXPECT_EQ(ch.Wait(std::chrono::seconds(15)), 0) << Log();
      closed = r;
    }
  }
  SetRootDPI(x_->display(), 96);
}

// ---- The chips row ----

// The batched read of the managed clients: class, title (_NET_WM_NAME, else WM_NAME in
// Latin-1), cut to 511 characters; a property of the wrong type reads as missing.
TEST_F(WindowX, TheTopLevelReaderChecksWhatOtherClientsWrite) {
  Display* d = XOpenDisplay(x_->display().c_str());
  ASSERT_NE(d, nullptr);
  auto make = [&](const char* cls, const std::string& net, const std::string& legacy, int x) {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, 500, 100, 80, 0, 0, 0xffffff);
    if (cls != nullptr) {
      XClassHint hint{const_cast<char*>("probe"), const_cast<char*>(cls)};
      XSetClassHint(d, w, &hint);
    } else {
      const std::string bad = std::string("probe\0ZandoricProjectWindow\0", 28);
      XChangeProperty(d, w, XA_WM_CLASS, XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bad.data()), static_cast<int>(bad.size()));
    }
    if (!net.empty()) {
      XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(net.data()),
                      static_cast<int>(net.size()));
    }
    if (!legacy.empty()) {
      XChangeProperty(d, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(legacy.data()), static_cast<int>(legacy.size()));
    }
    XMapWindow(d, w);
    return w;
  };
  std::string longTitle;
  for (int i = 0; i < 600; ++i) longTitle += "ж";
  const Window a = make("ZandoricProjectWindow", longTitle, "", 0);
  const Window b = make("ZandoricProjectWindow", "", "Caf\xe9 \x97 x", 120);
  const Window c = make(nullptr, "Чужой — Zandoric", "", 240);
  XSync(d, False);
  auto reader = platform::x11::TopLevelReader::Open();
  ASSERT_TRUE(reader) << reader.error().Text();
  std::vector<platform::x11::TopLevel> seen;
  auto find = [&](Window w) -> const platform::x11::TopLevel* {
    for (const auto& t : seen) {
      if (t.id == w) return &t;
    }
    return nullptr;
  };
  ASSERT_TRUE(x_->WaitX([&] {
    seen = (*reader)->TopFirst();
    return find(a) && find(b) && find(c) && find(a)->shown && find(b)->shown && find(c)->shown;
  }));
  EXPECT_EQ(find(a)->className, "ZandoricProjectWindow");
  EXPECT_EQ(find(a)->title, longTitle.substr(0, 511 * 2));
  EXPECT_EQ(find(b)->title, "Café \u0097 x");
  EXPECT_EQ(find(c)->className, "");
  EXPECT_EQ(find(c)->title, "Чужой — Zandoric");
  // The last one mapped is on top.
  EXPECT_EQ(seen.front().id, c);
  XCloseDisplay(d);
}

// One pixel of a window, as it shows on the screen.
uint32_t PixelAt(const std::string& display, WindowID w, int x, int y) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return 0;
  uint32_t px = 0;
  if (XImage* img = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap)) {
    px = static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xFFFFFF;
    XDestroyImage(img);
  }
  XCloseDisplay(d);
  return px;
}

// The chips' tooltip while one is shown: its text and root rectangle.
struct Tip {
  std::string text;
  int left = 0, top = 0, width = 0, height = 0;
};
std::optional<Tip> ChipTooltip(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return std::nullopt;
  std::optional<Tip> out;
  Window root = 0, parent = 0;
  Window* kids = nullptr;
  unsigned n = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n && !out; ++i) {
      XClassHint hint{};
      if (!XGetClassHint(d, kids[i], &hint)) continue;
      const bool tip = hint.res_class != nullptr && std::string(hint.res_class) == "ZandoricChipTooltip";
      if (hint.res_class) XFree(hint.res_class);
      if (hint.res_name) XFree(hint.res_name);
      XWindowAttributes a{};
      if (!tip || !XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable) continue;
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      Tip t{"", a.x, a.y, a.width, a.height};
      if (XGetWindowProperty(d, kids[i], XInternAtom(d, "_NET_WM_NAME", False), 0, 4096, False,
                             XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
          data != nullptr) {
        t.text.assign(reinterpret_cast<const char*>(data), count);
      }
      if (data) XFree(data);
      out = t;
    }
    if (kids) XFree(kids);
  }
  XCloseDisplay(d);
  return out;
}

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kAccentSoft = 0xE2EBEF;
constexpr uint32_t kStripIdle = 0xEDEDE9;

// Two project windows beside a desktop stand-in: the chips show the desktop first and the
// own chip selected, switch to a window (restoring it when minimised), and Back returns; a
// closed target disables Back. At 96 dpi in a 1000 wide window the row is 34..64, Back ends
// between 58 and 96, and the chips are 160 wide with gaps of 4: x 160 is always on the
// desktop chip, 300 on the second, 480 on the third.
TEST_F(WindowChromeX, ChipsSwitchBetweenTheWindowsAndBackReturns) {
  AddProject("Мост", {"a"});
  AddProject("Груз", {"a"});
  const fs::path last = x_->home() / ".cache" / "Zandoric" / "last_window.txt";
  fs::remove(last);
  Child desk = x_->Spawn({testutil::BuiltProgram("ZANDORIC_FAKE_PROJECT_WINDOW", "zandoric_fake_project_window"),
                          "-project", "desk", "-class", "Zandoric", "-title", "Zandoric dev"},
                         {}, x_->root() / "desk.txt");
  ASSERT_TRUE(x_->WaitClient("Zandoric dev"));
  Child a = Start("Мост");
  auto wa = x_->WaitClient("Мост — Zandoric");
  ASSERT_TRUE(wa) << testutil::ReadFile(CrashFile());
  Child b = Start("Груз");
  auto wb = x_->WaitClient("Груз — Zandoric");
  ASSERT_TRUE(wb) << testutil::ReadFile(CrashFile());
  ASSERT_TRUE(WaitLog("window painted", 2));
  ASSERT_EQ(x_->Xdotool({"windowactivate", "--sync", std::to_string(*wa)}), 0);

  // Each chip's tooltip names its window, below the chip.
  auto tipAt = [&](WindowID w, int x) -> std::string {
    if (x_->Xdotool({"mousemove", "--window", std::to_string(w), std::to_string(x), "49"}) != 0) return "";
    std::optional<Tip> t;
    x_->WaitX(
        [&] {
          t = ChipTooltip(x_->display());
          return t && t->left <= Where(w).left + x && Where(w).left + x < t->left + t->width;
        },
        kShort);
    if (!t) return "";
    EXPECT_EQ(t->top, Where(w).top + 62);
    EXPECT_EQ(t->height, 24);
    EXPECT_GE(t->width, 120);
    return t->text;
  };
  EXPECT_EQ(tipAt(*wa, 160), "Zandoric dev");
  EXPECT_EQ(tipAt(*wa, 300), "Груз — Zandoric");
  EXPECT_EQ(tipAt(*wa, 480), "Мост — Zandoric");
  ShotRoot("chips-tooltip-96");
  // A key, here Ctrl+Tab to the next tab, hides it.
  ASSERT_EQ(x_->Xdotool({"key", "--clearmodifiers", "ctrl+Tab"}), 0);
  EXPECT_TRUE(x_->WaitX([&] { return !ChipTooltip(x_->display()); }, kShort));
  // Away from the row the tooltip goes; the own chip stays selected, the others white.
  ASSERT_EQ(Click(*wa, 500, 300, 2), 0);
  EXPECT_TRUE(x_->WaitX([&] { return !ChipTooltip(x_->display()); }, kShort));
  EXPECT_TRUE(WaitFiles(DB().parent_path(), [&] { return PixelAt(x_->display(), *wa, 435, 41) == kAccentSoft; }))
      << std::hex << PixelAt(x_->display(), *wa, 435, 41);
  EXPECT_EQ(PixelAt(x_->display(), *wa, 300, 41), kWhite);
  Shot(*wa, "chips-96");

  // A chip click switches to its window.
  ASSERT_EQ(Click(*wa, 300, 49), 0);
  ASSERT_TRUE(x_->WaitX([&] { return ActiveWindow(x_->display()) == *wb; }, kShort));
  ASSERT_TRUE(
      WaitFiles(last.parent_path(), [&] { return fs::exists(last) && testutil::ReadFile(last) == "Груз — Zandoric"; }));
  // Back is enabled in the window switched to.
  EXPECT_TRUE(WaitFiles(DB().parent_path(), [&] { return PixelAt(x_->display(), *wb, 10, 41) == kWhite; }))
      << std::hex << PixelAt(x_->display(), *wb, 10, 41);
  // A minimised window is restored by its chip.
  auto layer = platform::x11::OpenClientLayer(x_->windows());
  ASSERT_TRUE(layer);
  ASSERT_TRUE((*layer)->Iconify(*wb));
  ASSERT_TRUE(x_->WaitX([&] { return (*layer)->IsIconic(*wb); }, kShort));
  ASSERT_EQ(x_->Xdotool({"windowactivate", "--sync", std::to_string(*wa)}), 0);
  // Soon after the last click on the same place: a click of its own, no double click.
  ASSERT_EQ(Click(*wa, 300, 49), 0);
  ASSERT_TRUE(x_->WaitX([&] { return !(*layer)->IsIconic(*wb) && ActiveWindow(x_->display()) == *wb; }, kShort))
      << "iconic " << (*layer)->IsIconic(*wb) << ", active " << ActiveWindow(x_->display());
  // Back goes to the window the user came from.
  ShotRoot("chips-before-back-96");
  ASSERT_EQ(Click(*wb, 30, 49), 0);
  ASSERT_TRUE(x_->WaitX([&] { return ActiveWindow(x_->display()) == *wa; }, kShort));
  ASSERT_EQ(x_->Xdotool({"windowactivate", "--sync", std::to_string(*wb)}), 0);
  // That window closes: Back is disabled.
  a.Signal(SIGTERM);
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_TRUE(WaitFiles(DB().parent_path(), [&] { return PixelAt(x_->display(), *wb, 10, 41) == kStripIdle; }))
      << std::hex << PixelAt(x_->display(), *wb, 10, 41);
  b.Signal(SIGTERM);
  EXPECT_EQ(b.Wait(), 0);
}

// A row that does not fit scrolls with the wheel: a notch up moves the chips 60 pixels
// toward its start, a notch down back; the hovered chip's tooltip follows its chip.
TEST_F(WindowChromeX, TheWheelScrollsAChipsRowThatDoesNotFit) {
  AddProject("Мост", {"a"});
  std::vector<Child> others;
  for (int i = 0; i < 8; ++i) {
    const std::string title = "A" + std::to_string(i) + " — Zandoric";
    others.push_back(x_->Spawn({testutil::BuiltProgram("ZANDORIC_FAKE_PROJECT_WINDOW", "zandoric_fake_project_window"),
                                "-project", "a" + std::to_string(i), "-title", title},
                               {}, x_->root() / ("other-" + std::to_string(i) + ".txt")));
    ASSERT_TRUE(x_->WaitClient(title));
  }
  Child c = Start("Мост");
  auto w = x_->WaitClient("Мост — Zandoric");
  ASSERT_TRUE(w) << testutil::ReadFile(CrashFile());
  ASSERT_TRUE(WaitLog("window painted"));
  ASSERT_EQ(x_->Xdotool({"windowactivate", "--sync", std::to_string(*w)}), 0);
  ASSERT_EQ(x_->Xdotool({"mousemove", "--window", std::to_string(*w), "300", "49"}), 0);
  std::optional<Tip> before;
  ASSERT_TRUE(x_->WaitX([&] { return (before = ChipTooltip(x_->display())).has_value(); }, kShort));
  // The own chip, last in the row, was scrolled into view: the row can go back.
  ASSERT_EQ(x_->Xdotool({"click", "4"}), 0);
  std::optional<Tip> after;
  EXPECT_TRUE(x_->WaitX(
      [&] {
        after = ChipTooltip(x_->display());
        return after && after->left == before->left + 60;
      },
      kShort))
      << before->left << " " << (after ? after->left : -1);
  EXPECT_EQ(after ? after->text : "", before->text);
  ASSERT_EQ(x_->Xdotool({"click", "5"}), 0);
  EXPECT_TRUE(x_->WaitX(
      [&] {
        after = ChipTooltip(x_->display());
        return after && after->left == before->left;
      },
      kShort));
  c.Signal(SIGTERM);
  EXPECT_EQ(c.Wait(), 0);
}

// ---- The restore dialog ----

class RestoreDialogX : public WindowChromeX {
 protected:
  auto Cli(std::vector<std::string> args) {
    args.insert(args.begin(),
                {testutil::BuiltProgram("ZANDORIC_CLI", "zandoric-cli"), "-db", DB().string(), "-machine", "HERE"});
    return testutil::RunProcess(args, std::nullopt, x_->Env(ProgramEnv()));
  }
  struct Opened {
    Child c;
    WindowID w = 0;
    WindowID d = 0;
  };
  // The project's window painted and its dialog open with the list in.
  Opened OpenProject(const std::string& project) {
    Opened o{Start(project)};
    auto w = x_->WaitClient(project + " — Zandoric");
    EXPECT_TRUE(w) << testutil::ReadFile(CrashFile());
    if (!w || !WaitLog("window painted")) return o;
    o.w = *w;
    o.d = OpenDialog(*w);
    return o;
  }
  // The dialog opened by its key, once its list is in.
  WindowID OpenDialog(WindowID w, int loads = 1) {
    EXPECT_EQ(Key(w, "ctrl+shift+r"), 0);
    auto d = x_->WaitClient("Распаковка архива");
    EXPECT_TRUE(d) << Log();
    if (!d) return 0;
    EXPECT_EQ(x_->WindowClass(*d), "ZandoricRestoreDialog/zandoric-window");
    EXPECT_TRUE(WaitLog("restore runs loaded", loads)) << Log();
    return *d;
  }
  // Keys for w once it is the manager's active window and holds the X input focus: GTK
  // then takes them in order (Ctrl+L's location entry before the text typed into it).
  void FocusWindow(WindowID w) {
    ASSERT_EQ(x_->Xdotool({"windowactivate", "--sync", std::to_string(w)}), 0);
    ASSERT_TRUE(x_->WaitX([&] { return ActiveWindow(x_->display()) == w && HoldsInputFocus(x_->display(), w); }))
        << "active " << ActiveWindow(x_->display());
  }
  // The folder typed into the picker's location entry; answered once the picker is off the
  // screen.
  void ChooseTarget(const fs::path& target) {
    const std::string title = "Куда распаковать архив";
    auto p = x_->WaitClient(title);
    ASSERT_TRUE(p) << Log();
    FocusWindow(*p);
    ASSERT_EQ(x_->Xdotool({"key", "--clearmodifiers", "ctrl+l"}), 0);
    ASSERT_EQ(x_->Xdotool({"type", "--delay", "5", target.string()}), 0);
    ASSERT_EQ(x_->Xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(x_->WaitX([&] {
      return x_->Xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}) != 0;
    })) << "the picker stayed open";
  }
  // The last "restore done" line of the log.
  static std::string LastDone() {
    const std::string log = Log();
    const size_t at = log.rfind("restore done ");
    if (at == std::string::npos) return "";
    return log.substr(at, log.find('\n', at) - at);
  }
  static std::vector<std::string> Files(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(RestoreDialogX, ARunRestoresThroughTheDialogAsTheCommandLineRestoresIt) {
  const fs::path ws = AddProject("Клад", {"docs"});
  fs::create_directories(ws / "docs" / "глубже");
  testutil::WriteFile(ws / "docs" / "глубже" / "<b>x</b>.txt", "разметка\n");
  WriteNoise(ws / "docs" / "noise.bin", size_t{3} << 20);
  auto a = Cli({"archive", "Клад", "-note", "<i>сдача</i>"});
  ASSERT_EQ(a.exit_code, 0) << a.stdout << a.stderr;
  const std::string run = Sql("select id from archive_runs");
  const fs::path byCli = x_->root() / "work" / "cli";
  fs::create_directories(byCli);
  auto r = Cli({"restore", run, "-out", byCli.string()});
  ASSERT_EQ(r.exit_code, 0) << r.stdout << r.stderr;

  Opened o = OpenProject("Клад");
  const WindowID d = o.d;
  ASSERT_NE(d, 0u);
  // The open dialog leaves the window idle (a window slow to answer counts as busy, as on a
  // loaded machine: so the answer is awaited).
  EXPECT_TRUE(WaitBusy(o.c.pid(), BusyAnswer::kIdle)) << static_cast<int>(Busy(o.c.pid()));
  Shot(d, "restore-dialog");
  const fs::path byDialog = x_->root() / "work" / "dialog";
  fs::create_directories(byDialog);
  ASSERT_EQ(Key(d, "Return"), 0);
  ChooseTarget(byDialog);
  ASSERT_TRUE(WaitLog("restore done")) << Log();
  EXPECT_THAT(LastDone(), HasSubstr("error=false status=Распаковано:"));
  auto diff = testutil::RunProcess({"diff", "-r", byCli.string(), byDialog.string()});
  EXPECT_EQ(diff.exit_code, 0) << diff.stdout << diff.stderr;
  EXPECT_THAT(Files(byDialog), ::testing::Contains(HasSubstr("<b>x</b>.txt")));
  Shot(d, "restore-dialog-done");
  // Escape closes the idle dialog; the window takes its keys again.
  ASSERT_EQ(Key(d, "Escape"), 0);
  ASSERT_TRUE(x_->WaitX([&] { return !x_->windows().FindClient("Распаковка архива"); }));
  ASSERT_EQ(Key(o.w, "ctrl+w"), 0);
  EXPECT_EQ(o.c.Wait(), 0) << testutil::ReadFile(CrashFile());
}

TEST_F(RestoreDialogX, ASetWithoutItsSecondPartAsksNoRestoresNothingYesTheOthers) {
  const fs::path ws = AddProject("Части", {"set"});
  for (const char* name : {"one.bin", "two.bin", "three.bin"}) WriteNoise(ws / "set" / name, size_t{5} << 20);
  auto a = Cli({"archive", "Части", "-part-size", "9MB"});
  ASSERT_EQ(a.exit_code, 0) << a.stdout << a.stderr;
  std::vector<fs::path> parts;
  for (const auto& e : fs::directory_iterator(ws / "0_bk_arch")) {
    if (e.path().filename().string().find("of03.zip") != std::string::npos) parts.push_back(e.path());
  }
  std::sort(parts.begin(), parts.end());
  ASSERT_EQ(parts.size(), 3u) << a.stdout;
  // The key of the Yes button's mnemonic, in the map before the program starts.
  SpareKey de(x_->display(), XK_Cyrillic_de, XK_Cyrillic_DE);
  ASSERT_TRUE(de);
  // What the second part holds is what a partial restore lacks.
  auto listing = testutil::RunProcess({"unzip", "-Z1", parts[1].string()});
  ASSERT_EQ(listing.exit_code, 0) << listing.stderr;
  fs::remove(parts[1]);

  Opened o = OpenProject("Части");
  const WindowID d = o.d;
  ASSERT_NE(d, 0u);

  const fs::path refused = x_->root() / "work" / "refused";
  fs::create_directories(refused);
  ASSERT_EQ(Key(d, "Return"), 0);
  ChooseTarget(refused);
  ASSERT_TRUE(WaitLog("restore asks for missing parts")) << Log();
  auto q = x_->WaitClient("Zandoric");
  ASSERT_TRUE(q);
  ShotRoot("restore-missing-parts");
  ASSERT_EQ(Key(*q, "Return"), 0);  // No, the default
  ASSERT_TRUE(WaitLog("restore done")) << Log();
  EXPECT_THAT(Log(), HasSubstr("restore missing parts answer=no"));
  EXPECT_THAT(LastDone(), HasSubstr("error=true status=Распаковка: "));
  EXPECT_TRUE(Files(refused).empty());
  // A long error wraps inside the dialog, which keeps its size.
  EXPECT_EQ(x_->ClientSize(d), (std::pair{720, 500}));
  // The question is off the screen before the pointer goes where it stood.
  ASSERT_TRUE(x_->WaitX([&] { return !x_->windows().FindClient("Zandoric"); }));

  const fs::path partial = x_->root() / "work" / "partial";
  fs::create_directories(partial);
  // The Restore button: 142 × 30 left of Close, 14 from the client area's bottom right.
  const auto [W, H] = x_->ClientSize(d);
  ASSERT_EQ(Click(d, W - 14 - 142 - 6 - 71, H - 14 - 15), 0);
  ChooseTarget(partial);
  ASSERT_TRUE(WaitLog("restore asks for missing parts", 2)) << Log();
  q = x_->WaitClient("Zandoric");
  ASSERT_TRUE(q);
  // GTK's own Yes in the window's language: "_Да".
  FocusWindow(*q);
  ASSERT_EQ(x_->Xdotool({"key", "--clearmodifiers", "alt+Cyrillic_de"}), 0);
  ASSERT_TRUE(x_->WaitX([&] { return !x_->windows().FindClient("Zandoric"); })) << "the question was not answered";
  ASSERT_TRUE(WaitLog("restore done", 2)) << Log();
  EXPECT_THAT(Log(), HasSubstr("restore missing parts answer=yes"));
  EXPECT_THAT(LastDone(), HasSubstr("error=false"));
  const std::vector<std::string> got = Files(partial);
  // Four files in all (the three and note.txt), less what the second part held.
  size_t inSecond = 0;
  std::istringstream names(listing.stdout);
  for (std::string line; std::getline(names, line);) inSecond += !line.empty() && line.back() != '/';
  ASSERT_GE(inSecond, 1u);
  EXPECT_EQ(got.size(), 4 - inSecond) << ::testing::PrintToString(got);
  for (const std::string& f : got) {
    EXPECT_EQ(listing.stdout.find(fs::path(f).filename().string()), std::string::npos) << f;
  }
  ASSERT_EQ(Key(d, "Escape"), 0);
  ASSERT_TRUE(x_->WaitX([&] { return !x_->windows().FindClient("Распаковка архива"); }));
  o.c.Signal(SIGTERM);
  EXPECT_EQ(o.c.Wait(), 0) << testutil::ReadFile(CrashFile());
}

}  // namespace
}  // namespace zandoric::uitest
