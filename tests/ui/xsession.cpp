/*
 * Runs programs under test in a private X display: a virtual server, a window manager and the
 * spawned clients each become a child process with an environment built for the session. Start
 * brings them up in order, since the manager needs the server's display number, and its failures
 * reach the caller as text. One X connection held by the session then serves as the wake-up source
 * for waits, which re-test a condition whenever events arrive. Teardown goes in the opposite
 * order. The suite part shares one such session among the tests of a suite.
 */
#include "tests/ui/xsession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "testing/child_io.h"

namespace zandoric::uitest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Clamped at 0 because poll takes a negative timeout as "wait forever"; a deadline already passed
// must return at once.
int msLeft(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

bool onPath(const char* prog) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  // With "/a:/b" the size is 5: pos 0 gives "/a", pos 3 gives "/b", and pos 6 ends the loop. The
  // <= also lets an empty last entry be tried, which becomes a path relative to the current
  // directory.
  for (size_t pos = 0; pos <= p.size();) {
    size_t end = p.find(':', pos);
    if (end == std::string::npos) end = p.size();
    fs::path cand = fs::path(p.substr(pos, end - pos)) / prog;
    if (::access(cand.c_str(), X_OK) == 0) return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace

Child SpawnWith(const std::vector<std::string>& argv_in, std::vector<std::string> env, const fs::path& out_file,
                int keep_fd) {
  std::vector<std::string> argv = argv_in;
  // Both pointer arrays are built before the fork, so that the child has little more than system
  // calls to make before exec.
  auto cargv = testutil::spawn::CStrings(argv);
  auto cenv = testutil::spawn::CStrings(env);
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::setpgid(0, 0);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in >= 0) ::dup2(in, 0);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    // Clears close-on-exec in the child alone, so a pipe end opened with O_CLOEXEC survives into
    // this one program and the parent's copy keeps its flag.
    if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
    ::execvpe(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  // The child has not been reaped yet, so its pid cannot have been reused. If the call fails,
  // pidfd is -1 and Wait goes straight to waitpid.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return Child(pid, pidfd);
}

// Reads byte by byte, so nothing past the newline is taken from the descriptor. End of file, an
// error or the guard running out ends it too, and then the text so far is returned, possibly
// empty.
std::string ReadLine(int fd, std::chrono::milliseconds guard) {
  std::string line;
  const auto until = Clock::now() + guard;
  for (;;) {
    pollfd pf{fd, POLLIN, 0};
    if (::poll(&pf, 1, msLeft(until)) <= 0) break;
    char c = 0;
    if (::read(fd, &c, 1) != 1 || c == '\n') break;
    line.push_back(c);
  }
  return line;
}

Child& Child::operator=(Child&& o) noexcept {
  // On self-assignment the destructor call below would kill the very child that is to be kept.
  if (this != &o) {
    this->~Child();
    pid_ = o.pid_;
    pidfd_ = o.pidfd_;
    code_ = o.code_;
    o.pid_ = -1;
    o.pidfd_ = -1;
  }
  return *this;
}

Child::~Child() {
  // A set code_ means the child was already reaped and its pid may belong to another process by
  // now, so only an unreaped child is killed. The waitpid after it leaves no zombie.
  if (pid_ > 0 && !code_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  pid_ = -1;
  pidfd_ = -1;
}

// A pidfd becomes readable when its process exits, which lets poll put the time limit on it;
// waitpid then collects the status. The code is kept, so later calls return it without waiting
// again. Empty means still running at the guard, or no child.
std::optional<int> Child::Wait(std::chrono::milliseconds guard) {
  if (code_) return code_;
  if (pid_ <= 0) return std::nullopt;
  if (pidfd_ >= 0) {
    pollfd p{pidfd_, POLLIN, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, static_cast<int>(guard.count()));
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return std::nullopt;
  }
  int st = 0;
  if (::waitpid(pid_, &st, 0) != pid_) return std::nullopt;
  // A death by signal is reported the way shells do: SIGKILL, 9, gives 137.
  code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return code_;
}

void Child::Signal(int sig) const {
  if (pid_ > 0 && !code_) ::kill(pid_, sig);
}

bool XSession::Available() { return onPath("Xvfb") && onPath("openbox"); }

bool XSession::Start(std::string* why) {
  for (const fs::path& d : {home(), runtime(), data()}) fs::create_directories(d);
  // A runtime directory is expected to be accessible to its owner alone.
  fs::permissions(runtime(), fs::perms::owner_all);

  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) {
    *why = "pipe";
    return false;
  }
  // With -displayfd the server picks a free display itself and writes its number to the pipe, so
  // sessions running side by side do not collide.
  xvfb_ =
      SpawnWith({"Xvfb", "-displayfd", std::to_string(p[1]), "-screen", "0", screen_, "-nolisten", "tcp", "-noreset"},
                testutil::spawn::BuildEnv({}), dir_ / "xvfb.log", p[1]);
  ::close(p[1]);
  // The parent's write end is closed by now, so a server that dies early gives end of file here
  // instead of using up the 30 seconds.
  const std::string number = ReadLine(p[0], std::chrono::seconds(30));
  ::close(p[0]);
  if (number.empty()) {
    *why = "Xvfb gave no display: " + testutil::ReadFile(dir_ / "xvfb.log");
    return false;
  }
  display_ = ":" + number;
  ::setenv("DISPLAY", display_.c_str(), 1);
  // What this process starts itself (the shell's project windows) stays off D-Bus as the
  // session's programs do: without an address GLib would start a session bus for the display
  // (dbus-launch --autolaunch), on which GTK's accessibility bridge starts the AT-SPI bus, and
  // that bus's dbus-daemon outlives the session.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  auto opened = platform::x11::Open();
  if (!opened) {
    *why = opened.error().Text();
    return false;
  }
  ws_ = std::move(*opened);
  // A window that goes away between a listing and a query is no reason to end the test.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) {
    *why = "cannot open " + display_;
    return false;
  }
  conn_ = d;
  // Selected and synced before the manager starts, so its announcement on the root window cannot
  // slip by unseen. The substructure mask also wakes waits when top-level windows are created,
  // mapped or destroyed.
  XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask | SubstructureNotifyMask);
  XSync(d, False);

  wm_ = SpawnWith({"openbox", "--sm-disable"}, Env(), dir_ / "openbox.log");
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  const bool wm = WaitX([&] {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // A missing property still returns Success, with no items, so n decides whether the manager
    // has announced itself.
    bool ok = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type, &format, &n,
                                 &after, &data) == Success &&
              n > 0;
    if (data) XFree(data);
    return ok;
  });
  if (!wm) {
    *why = "openbox did not start: " + testutil::ReadFile(dir_ / "openbox.log");
    return false;
  }
  return true;
}

// Replaces the whole resource property of the root window, so any other resources in it are gone.
// For 96 the text is "Xft.dpi:", a tab, "96" and a newline.
void XSession::SetXftDpi(int dpi) {
  auto* d = static_cast<Display*>(conn_);
  const std::string res = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
  XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(res.data()), static_cast<int>(res.size()));
  XSync(d, False);
}

// Connections close before the server stops, because Xlib by default ends the whole process when
// it loses its server. After a Start that failed early, Signal and Wait do nothing for children
// that never ran.
XSession::~XSession() {
  ws_.reset();
  if (conn_) XCloseDisplay(static_cast<Display*>(conn_));
  wm_.Signal(SIGTERM);
  (void)wm_.Wait(std::chrono::seconds(10));
  xvfb_.Signal(SIGTERM);
  (void)xvfb_.Wait(std::chrono::seconds(10));
}

std::vector<std::string> XSession::Env(const std::vector<std::string>& extra) const {
  std::vector<std::string> e = {
      "DISPLAY=" + display_,
      "HOME=" + home().string(),
      "XDG_RUNTIME_DIR=" + runtime().string(),
      "XDG_CONFIG_HOME=" + (home() / ".config").string(),
      "XDG_CACHE_HOME=" + (home() / ".cache").string(),
      "XDG_DATA_HOME=" + (home() / ".local/share").string(),
      "LOCALAPPDATA=" + data().string(),
      "LANG=C.UTF-8",
      "LC_ALL=C.UTF-8",
      // Not the runner's: a start that fails before the settings are read takes its language.
      "LANGUAGE=",
      "NO_AT_BRIDGE=1",
      "DBUS_SESSION_BUS_ADDRESS=disabled:",
      "WAYLAND_DISPLAY=",
  };
  // An extra entry replaces the session's own of the same name.
  for (const std::string& x : extra) {
    // The compared prefix includes the "=", so an extra "LANG=de" removes "LANG=C.UTF-8" but
    // leaves "LANGUAGE=" in place.
    if (const size_t eq = x.find('='); eq != std::string::npos)
      std::erase_if(e,
                    [&](const std::string& have) { return have.starts_with(std::string_view(x).substr(0, eq + 1)); });
    e.push_back(x);
  }
  return testutil::spawn::BuildEnv(e);
}

Child XSession::Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                      const fs::path& out_file) const {
  return SpawnWith(argv, Env(extra_env), out_file);
}

// Writes the two files that GtkEnv only names, so it has to run before a program is started with
// that environment.
void XSession::PinGtk() const {
  std::ofstream(dir_ / "fonts.conf") << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                                        "<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir>"
                                        "<cachedir>"
                                     << (dir_ / "fontcache").string() << "</cachedir></fontconfig>\n";
  std::ofstream(dir_ / "lsan.supp") << kGtkCacheSuppressions;
}

std::vector<std::string> XSession::GtkEnv() const {
  return {"FONTCONFIG_FILE=" + (dir_ / "fonts.conf").string(),
          "LSAN_OPTIONS=print_suppressions=0:suppressions=" + (dir_ / "lsan.supp").string()};
}

// Events serve only as wake-ups and are thrown away, so nothing else can expect to read them from
// conn_.
bool XSession::WaitX(const std::function<bool()>& pred, std::chrono::milliseconds guard) {
  auto* d = static_cast<Display*>(conn_);
  const auto until = Clock::now() + guard;
  for (;;) {
    if (pred()) return true;
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
    }
    // Tested again after draining: the discarded events can no longer wake poll, so the change
    // they announced has to be noticed now.
    if (pred()) return true;
    const int left = msLeft(until);
    if (left == 0) return false;
    pollfd pf{ConnectionNumber(d), POLLIN, 0};
    ::poll(&pf, 1, left);
  }
}

// Proves that the manager really handles windows by mapping a probe until it is listed as a
// client, in up to 50 tries of 200 ms, about 10 seconds.
bool XSession::WaitForManager() {
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) return false;
  Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
  XStoreName(d, probe, "zandoric probe");
  bool managed = false;
  for (int attempt = 0; attempt < 50 && !managed; ++attempt) {
    XMapWindow(d, probe);
    XSync(d, False);
    managed = WaitX([&] { return ws_->FindClient("zandoric probe").has_value(); }, std::chrono::milliseconds(200));
    if (!managed) {
      // Mapping a window that is already mapped does nothing, so it is unmapped to make the next
      // try a fresh request to the manager.
      XUnmapWindow(d, probe);
      XSync(d, False);
    }
  }
  XDestroyWindow(d, probe);
  XCloseDisplay(d);
  return managed;
}

// Empty when no such window shows up within WaitX's default guard.
std::optional<platform::x11::WindowID> XSession::WaitClient(const std::string& title) {
  std::optional<platform::x11::WindowID> w;
  WaitX([&] {
    w = ws_->FindClient(title);
    return w.has_value();
  });
  // Its own property changes (WM_STATE) wake the waits too.
  if (w) {
    auto* d = static_cast<Display*>(conn_);
    XSelectInput(d, *w, PropertyChangeMask | StructureNotifyMask);
    XSync(d, False);
  }
  return w;
}

std::string XSession::WindowClass(platform::x11::WindowID w) {
  auto* d = static_cast<Display*>(conn_);
  XClassHint hint{};
  if (!XGetClassHint(d, w, &hint)) return "";
  // Gives class before name, the reverse of their order in WM_CLASS: class "Foo" with name "foo"
  // becomes "Foo/foo".
  std::string out = std::string(hint.res_class ? hint.res_class : "") + "/" + (hint.res_name ? hint.res_name : "");
  if (hint.res_class) XFree(hint.res_class);
  if (hint.res_name) XFree(hint.res_name);
  return out;
}

std::pair<int, int> XSession::ClientSize(platform::x11::WindowID w) {
  auto* d = static_cast<Display*>(conn_);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a)) return {0, 0};
  return {a.width, a.height};
}

// Blocks until the tool exits, so calls take effect in sequence. The result is its exit code, or
// -1 if it did not finish in time, and then the destructor of c kills it.
int XSession::Xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  Child c = SpawnWith(argv, Env(), dir_ / "xdotool.log");
  return c.Wait().value_or(-1);
}

// Drags in four equal steps: x 100 with dx 40 visits 110, 120, 130 and 140. Returns 0 on success,
// -2 when no grab was seen, and -1 when a pointer move or the connection failed.
int XSession::ManagerDrag(platform::x11::WindowID w, Handover at, long x, long y, long dx, long dy,
                          std::chrono::milliseconds guard) {
  if (Xdotool({"mousemove", std::to_string(x), std::to_string(y)}) != 0) return -1;
  // The manager's grab takes the pointer from the window: a leave of grab mode on the window
  // (or, through the window's own children, a virtual one) tells that it holds it. The pointer
  // is still in the window then: at the press, or after a first step that stays inside.
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) return -1;
  // Uses a connection of its own, since WaitX discards events on conn_, and selects before the
  // press so that the leave is not missed.
  XSelectInput(d, w, LeaveWindowMask);
  XSync(d, False);
  auto moveTo = [&](int step) {
    return Xdotool({"mousemove", std::to_string(x + dx * step / 4), std::to_string(y + dy * step / 4)}) == 0;
  };
  // For kPress all four steps follow the grab; otherwise step 1 is made before waiting and the
  // loop below resumes at 2.
  const int first = at == Handover::kPress ? 1 : 2;
  bool grabbed = false;
  if (Xdotool({"mousedown", "1"}) == 0 && (first == 1 || moveTo(1))) {
    const auto until = Clock::now() + guard;
    while (!grabbed) {
      while (!grabbed && XPending(d)) {
        XEvent ev;
        XNextEvent(d, &ev);
        grabbed = ev.type == LeaveNotify && ev.xcrossing.mode == NotifyGrab;
      }
      if (grabbed) break;
      const int left = msLeft(until);
      if (left == 0) break;
      pollfd pf{ConnectionNumber(d), POLLIN, 0};
      ::poll(&pf, 1, left);
    }
  }
  XCloseDisplay(d);
  bool moved = grabbed;
  for (int step = first; moved && step <= 4; ++step) moved = moveTo(step);
  // Released even when the grab or a move failed, or the button would stay down for whatever uses
  // the pointer next.
  const int up = Xdotool({"mouseup", "1"});
  if (!grabbed) return -2;
  return moved ? up : -1;
}

// Without the needed programs x_ stays as it was and no failure is recorded. The callback runs
// between the server's start and the probe, and only if Start succeeded.
void XSuite::StartSuite(const std::function<bool(std::string*)>& with) {
  if (!XSession::Available()) return;
  x_ = new XSession();
  std::string why;
  if (!x_->Start(&why) || (with && !with(&why)) || !x_->WaitForManager()) {
    ADD_FAILURE() << "X session: " << why;
    TearDownTestSuite();
    return;
  }
  x_->PinGtk();
}

void XSuite::TearDownTestSuite() {
  delete x_;
  x_ = nullptr;
}

// Needs a running session, as x_ is dereferenced unchecked by design of the suite; the fixed time
// zone keeps displayed times independent of the machine.
std::vector<std::string> XSuite::ProgramEnv() {
  std::vector<std::string> e = x_->GtkEnv();
  e.push_back("TZ=UTC");
  return e;
}

}  // namespace zandoric::uitest
