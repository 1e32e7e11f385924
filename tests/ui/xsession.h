#pragma once

// A private X session for the tests of the desktop programs: an Xvfb on a free display
// (found by the server itself through -displayfd), openbox as its window manager, and
// temporary home, runtime, configuration and data folders. The programs under test run as
// children with that environment; the waits watch X events, files and process ends, never
// the clock, which only guards against a hang.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/x11/x11.h"
#include "testing/testutil.h"

namespace zandoric::uitest {

inline constexpr auto kGuard = std::chrono::seconds(60);

// A child process; killed (SIGKILL) and reaped on destruction when still running.
class Child {
 public:
  Child() = default;
  Child(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  Child(Child&& o) noexcept : pid_(o.pid_), pidfd_(o.pidfd_) {
    o.pid_ = -1;
    o.pidfd_ = -1;
  }
  Child& operator=(Child&& o) noexcept;
  ~Child();
  pid_t pid() const { return pid_; }
  // The exit code (128 + signal when killed), or nullopt when it is still running after guard.
  std::optional<int> Wait(std::chrono::milliseconds guard = kGuard);
  void Signal(int sig) const;

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> code_;
};

// Starts argv[0] (looked up on PATH) as a child in a process group of its own, with exactly
// env, input from /dev/null and output to out_file; keep_fd, when given, stays open in the
// child under its number (a pipe a server writes its display or address to).
Child SpawnWith(const std::vector<std::string>& argv, std::vector<std::string> env,
                const std::filesystem::path& out_file, int keep_fd = -1);

// One line read from fd, without its end, within the guard; what came before the guard ran
// out or the writer closed.
std::string ReadLine(int fd, std::chrono::milliseconds guard);

// What LeakSanitizer is told of a GTK program: fontconfig's pattern caches, which pango's font
// map keeps for the process's life, and GIO's content-type and mime caches, which the folder
// views fill, are no leak of the program; nor is the string GTK's own entry completion keeps
// for the file chooser's typed path. GLib and GTK are built without frame pointers, so what
// the file chooser keeps through g_malloc reports no frame past GLib's own and cannot be told
// apart from those caches: a leak whose stack ends in GLib is not reported either. Nor is the
// pending call and its timeout that the accessibility bridge's libdbus still holds when a
// program exits before the AT-SPI registry has answered one of its calls: libdbus frees them
// only with the answer.
inline constexpr const char* kGtkCacheSuppressions =
    "leak:libfontconfig.so\nleak:libgio-2.0.so\nleak:gtk_entry_completion_compute_prefix\nleak:libglib-2.0.so\n"
    "leak:libdbus-1.so\n";

class XSession {
 public:
  // Starts Xvfb and openbox; false (with why) when that fails. Xvfb missing: Available false.
  static bool Available();
  // screen: Xvfb's screen, width x height x depth.
  explicit XSession(std::string screen = "1600x1000x24") : screen_(std::move(screen)) {}
  bool Start(std::string* why);
  ~XSession();

  const std::string& display() const { return display_; }
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path runtime() const { return dir_ / "run"; }
  std::filesystem::path data() const { return dir_ / "data"; }
  // The environment of a program in the session (KEY=value), with extra entries on top
  // (an extra entry replaces the session's own of that name).
  std::vector<std::string> Env(const std::vector<std::string>& extra = {}) const;

  // One pinned font for the session's GTK programs, so that text and sizes are the same on
  // every machine, and LeakSanitizer's suppressions (kGtkCacheSuppressions): writes the two
  // files into the session's folder. GtkEnv gives the entries that point a program at them.
  void PinGtk() const;
  std::vector<std::string> GtkEnv() const;

  // Starts argv[0] (a path) with the session's environment, output to out_file.
  Child Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
              const std::filesystem::path& out_file) const;

  // Waits until pred holds, testing it at once and after every change of the root window's
  // properties or children.
  bool WaitX(const std::function<bool()>& pred, std::chrono::milliseconds guard = kGuard);

  // Openbox drops map requests that come while it is still starting: a probe window is
  // mapped until the window manager takes it, so that the windows under test meet a manager
  // at work. False when it never does.
  bool WaitForManager();

  // Xft.dpi in the root window's resource database, as xrdb leaves it: GTK programs started
  // afterwards read it as their font resolution.
  void SetXftDpi(int dpi);

  platform::x11::WindowSystem& windows() { return *ws_; }
  // The client titled exactly so, once it is mapped.
  std::optional<platform::x11::WindowID> WaitClient(const std::string& title);
  // WM_CLASS class and instance, and the client's own size.
  std::string WindowClass(platform::x11::WindowID w);
  std::pair<int, int> ClientSize(platform::x11::WindowID w);
  // xdotool with the session's display; its exit code.
  int Xdotool(const std::vector<std::string>& args);
  // A drag that the window manager carries out (a window's edge or its title, where the
  // window asks the manager to move or resize it): presses at the screen point x, y, moves
  // the pointer by dx, dy in four steps and releases. A motion or a release that comes before
  // the manager's grab goes to the window and is lost to the move, so the steps wait for the
  // grab: from the press (an edge: the window hands it over at the press) or after the first
  // step (a title: at the first motion past the drag threshold; that step must stay inside
  // the window). 0 when done; -1 when xdotool fails, -2 when the manager never takes the pointer.
  enum class Handover { kPress, kMotion };
  int ManagerDrag(platform::x11::WindowID w, Handover at, long x, long y, long dx, long dy,
                  std::chrono::milliseconds guard = kGuard);

 private:
  std::string screen_;
  testutil::TempDir dir_;
  std::string display_;
  Child xvfb_, wm_;
  void* conn_ = nullptr;  // the waits' own Display*
  std::unique_ptr<platform::x11::WindowSystem> ws_;
};

// The X session a suite shares, for the suites of GTK programs: started before the suite's
// first test with the window manager at work and the GTK files pinned (PinGtk), ended after
// its last. x_ stays null where Xvfb or openbox is missing or the start failed (a failure of
// its own); a test skips then.
class XSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartSuite(nullptr); }
  static void TearDownTestSuite();
  // Starts the session; with, when given, runs once the X server is up and before the wait
  // for the manager, and a false from it (with why) fails the start.
  static void StartSuite(const std::function<bool(std::string*)>& with);
  // The entries of a program under test: the pinned GTK files and UTC.
  static std::vector<std::string> ProgramEnv();

  static inline XSession* x_ = nullptr;
};

}  // namespace zandoric::uitest
