// zandoric-ui-bench: the desktop shell's own work against its baselines. Each sub-command
// prints one line:
//   busy               busyProjectWindows of 20 children, 5 stopped / one 300 ms timeout
//   open-windows       OpenWindows with 50 live children over 1,000 projects / a bare
//                      ListProjects plus Pintables
//   open-session       OpenSessionWithMode "alongside" of 10 windows, none open / ten bare
//                      OpenProject calls
//   live-inputs        (X display) liveSessionInputs of 20 windows / one reading of the
//                      stacking list with each window's properties
//   arrange            (X display) ArrangeWindows("grid") of 20 windows / a bare Xlib loop
//                      moving the same windows to the same rectangles, XSync after each;
//                      ZANDORIC_BENCH_ROUNDS rounds (default 9)
//   journal-history DIR [DB]   the shell's journal view of DIR from the zero time, and the
//                              report over it (report_seconds)
//   restore-backup DB ZIP      the shell's RestoreBackup of ZIP over the catalogue DB
// The last two print "seconds=S maxrss_kb=K". The children are this program again, started
// with the project window's arguments: they serve the control socket (idle) and, with
// ZANDORIC_BENCH_MAP set, map a project window.

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/runtime.h"
#include "base/log.h"
#include "bench/ui/bridge_bench.h"
#include "cmd/zandoric-ui/shell/host.h"
#include "cmd/zandoric-ui/shell/journal.h"
#include "cmd/zandoric-ui/shell/project_windows.h"
#include "cmd/zandoric-ui/shell/sessions.h"
#include "cmd/zandoric-ui/shell/shell.h"
#include "platform/x11/project_windows.h"
#include "platform/x11/window_control.h"

// Xlib last: its macros (None, Status) clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace zandoric::ui {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ---- The child ----

int childMain(int argc, char** argv) {
  std::string project;
  // Stops one short of the end, so argv[i + 1] is always a real argument.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "-project") project = argv[i + 1];
  // Bench sets this variable before it opens a window, and waitServing looks for the sockets in
  // the same folder.
  const char* dir = std::getenv("ZANDORIC_WINDOW_LOCK_DIR");
  auto server =
      platform::x11::ControlServer::Listen(dir ? dir : "/nonexistent", {[] { return false; }, nullptr, nullptr});
  if (!server) return 2;
  // Stays null unless a window is asked for; the loop below relies on that to leave X out.
  Display* d = nullptr;
  if (std::getenv("ZANDORIC_BENCH_MAP")) {
    d = XOpenDisplay(nullptr);
    if (!d) return 2;
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 40, 40, 400, 300, 0, 0, 0xddddcc);
    // The class and _NET_WM_PID are what the live-inputs baseline matches windows by, so a window
    // without either would be skipped there.
    XClassHint hint{const_cast<char*>("zandoric-window"), const_cast<char*>(kProjectWindowClass)};
    XSetClassHint(d, w, &hint);
    // Xlib takes data of format 32 as an array of long, even where long has 64 bits, so the pid is
    // widened first.
    long pid = ::getpid();
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    const std::string title = project + " — Zandoric";
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XMapWindow(d, w);
    // SetNormalRect gets only the window's id, not this connection, so the server must know the
    // window by then. The rectangle is given by its edges: 40 + 400 = 440 and 40 + 300 = 340.
    XSync(d, False);
    (void)platform::x11::SetNormalRect(w, {40, 40, 440, 340});
  }
  // The loop has no exit of its own; the child runs until something ends it from outside.
  for (;;) {
    // Without a display the second entry holds -1 and poll is told to look at one entry only.
    pollfd fds[2] = {{(*server)->fd(), POLLIN, 0}, {d ? ConnectionNumber(d) : -1, POLLIN, 0}};
    // A failed poll, as when a signal interrupts it, leaves revents without meaning, so the round
    // starts again.
    if (::poll(fds, d ? 2 : 1, -1) < 0) continue;
    if (fds[0].revents) (*server)->Serve();
    // Takes every queued event and drops it. Events Xlib has already read from the connection
    // would not wake poll, so the queue is emptied before the next wait.
    while (d && XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
    }
  }
}

// ---- The program under measure ----

class NullHost : public Host {
 public:
  // Calls to the host do nothing and questions get fixed answers, so no real window or dialog
  // takes part in the timings.
  void Emit(std::string_view, const Json&) override {}
  void Quit() override {}
  void SetMenu(std::vector<Menu>) override {}
  WindowRect Bounds() override { return {0, 0, 1180, 760}; }
  bool Maximised() override { return false; }
  bool Minimised() override { return false; }
  void SetSize(int64_t, int64_t) override {}
  void SetPosition(int64_t, int64_t) override {}
  double ScreenScale() override { return 1; }
  Status OpenURI(const std::string&) override { return Ok(); }
  std::string RunDialog(const DialogRequest&) override { return ""; }
  Status SetClipboard(const std::string&) override { return Ok(); }
  Result<std::vector<EmbeddedFile>> EmbeddedDocs() override { return std::vector<EmbeddedFile>{}; }
};

// std::exit does not unwind the stack, so a Bench in scope is not destroyed and its folder stays
// behind.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "zandoric-ui-bench: %s\n", what.c_str());
  std::exit(1);
}

// One shell on a fresh catalogue in a temporary folder. The shell is given plain pointers to host
// and ws, so both are declared before ui and outlive it.
struct Bench {
  fs::path dir;
  NullHost host;
  std::unique_ptr<platform::x11::WindowSystem> ws;
  std::unique_ptr<Shell> ui;

  explicit Bench(bool x) {
    // An array and not a pointer to a literal, because mkdtemp changes the text in place.
    char tmpl[] = "/tmp/zandoric-ui-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) die("temporary folder");
    dir = tmpl;
    fs::create_directories(dir / "locks");
    fs::create_directories(dir / "ws");
    ::setenv("ZANDORIC_WINDOW_LOCK_DIR", (dir / "locks").c_str(), 1);
    // The display is opened, and the children told to map windows, before any child can start.
    if (x) {
      auto w = platform::x11::Open();
      if (!w) die("display: " + w.error().Text());
      ws = std::move(*w);
      ::setenv("ZANDORIC_BENCH_MAP", "1", 1);
    }
    auto u = Shell::Open(Context::Background(), {dir / "data" / "zandoric.db", "bench", "1.0"});
    if (!u) die(u.error().Text());
    ui = std::move(*u);
    std::error_code ec;
    // Project windows are started from this executable; main recognises such a start by "-db" as
    // the first argument and runs childMain.
    ui->windows().SetWindowProgramForTest(fs::read_symlink("/proc/self/exe", ec));
    // Must be the folder named in ZANDORIC_WINDOW_LOCK_DIR, or the shell and the children would
    // use different places for the sockets.
    ui->windows().SetWindowLockDirForTest(dir / "locks");
    // ws is null when no display was asked for.
    ui->startup(Context::Background(), &host, ws.get());
  }
  ~Bench() {
    // The shell is shut down and destroyed before the folder that holds its catalogue is removed.
    ui->shutdown();
    ui.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Adds n workspaces, P0 onwards, and returns their project ids in that order.
  std::vector<std::string> projects(int n) {
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) {
      fs::path p = dir / "ws" / ("P" + std::to_string(i));
      fs::create_directories(p);
      auto w = ui->core()->App().Projects().AddWorkspace(Context::Background(), p.string());
      if (!w) die("add workspace: " + w.error().Text());
      ids.push_back(w->project.id);
    }
    return ids;
  }
  // Returns once each window has been started, which is not yet when its child serves; waitServing
  // covers the rest.
  void open(const std::vector<std::string>& ids) {
    for (const auto& id : ids)
      if (auto st = ui->windows().OpenWindow(id); !st) die("open window: " + st.error().Text());
  }
  // Every child serves its socket (and, on a display, shows its window).
  void waitServing(size_t n) {
    for (;;) {
      auto pids = ui->windows().liveProjectPIDs();
      size_t ready = 0;
      // exists adds 0 or 1, so ready counts the live children whose socket file is there.
      for (pid_t p : pids) ready += fs::exists(platform::x11::ControlSocketPath(dir / "locks", p));
      if (ready >= n) return;
      std::this_thread::sleep_for(5ms);
    }
  }
  void killAll() {
    // SIGKILL cannot be caught or put off. The wait that follows lasts until the shell itself
    // counts no live window, so the next step starts from none.
    for (pid_t p : ui->windows().liveProjectPIDs()) ::kill(p, SIGKILL);
    while (!ui->windows().liveWindows().empty()) std::this_thread::sleep_for(2ms);
  }
};

// Sorts its own copy. Of 5 values it takes index 2, the third; of an even number, the upper of the
// middle two. The list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double timeIt(const std::function<void()>& f) {
  auto t = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Takes both times in seconds and prints them in milliseconds. A ratio above 1 means slower than
// the baseline.
void ratio(const char* name, double measured, double base) {
  std::printf("%s ratio=%.3f measured_ms=%.3f baseline_ms=%.3f\n", name, measured / base, measured * 1e3, base * 1e3);
}

int benchBusy() {
  Bench b(false);
  auto ids = b.projects(20);
  b.open(ids);
  b.waitServing(20);
  auto pids = b.ui->windows().liveProjectPIDs();
  // A stopped process keeps its socket but cannot answer on it. The children must be serving
  // before this, since one stopped earlier might never make its socket.
  for (size_t i = 0; i < 5; ++i) ::kill(pids[i], SIGSTOP);
  std::vector<double> t;
  size_t busy = 0;
  for (int r = 0; r < 5; ++r) t.push_back(timeIt([&] { busy = b.ui->windows().busyProjectWindows().size(); }));
  // Let the five run again before Bench shuts the shell down.
  for (size_t i = 0; i < 5; ++i) ::kill(pids[i], SIGCONT);
  if (busy != 5) die("busy: " + std::to_string(busy) + " of 5");
  // The base is 0.3 s, one timeout. Waiting for the five stopped children one after another would
  // take 5 × 0.3 = 1.5 s, a ratio of about 5; waiting for them together stays near 1.
  ratio("busy", median(t), 0.3);
  return 0;
}

int benchOpenWindows() {
  Bench b(false);
  auto ids = b.projects(1000);
  // Only the first 50 of the 1,000 projects get a window, which is the number checked in each
  // round.
  b.open(std::vector<std::string>(ids.begin(), ids.begin() + 50));
  auto core = b.ui->core();
  std::vector<double> t, base;
  // Measured call and baseline alternate, so a slow spell of the machine falls on both.
  for (int r = 0; r < 21; ++r) {
    t.push_back(timeIt([&] {
      auto v = b.ui->windows().OpenWindows();
      if (!v || !*v || (*v)->size() != 50) die("open windows");
    }));
    base.push_back(timeIt([&] {
      auto ctx = Context::Background();
      if (!core->Store().ListProjects(ctx, b.ui->machine()) || !core->Store().Pintables(ctx)) die("list");
    }));
  }
  ratio("open-windows", median(t), median(base));
  return 0;
}

int benchOpenSession() {
  Bench b(false);
  auto ids = b.projects(10);
  std::vector<app::SessionWindowInput> in;
  for (size_t i = 0; i < ids.size(); ++i) {
    const int32_t k = static_cast<int32_t>(i);
    // Each window is 800 by 600 and lies 10 further along than the one before: window 3 gets 30,
    // 30, 830, 630.
    in.push_back({ids[i], {10 * k, 10 * k, 800 + 10 * k, 600 + 10 * k}, true});
  }
  // The session is captured from these made-up inputs, so no window has to be open for it.
  auto [r, st] = b.ui->core()->App().Board().CaptureSession(Context::Background(), in);
  if (!st || !r.created) die("capture");
  std::vector<double> t, base;
  for (int rep = 0; rep < 15; ++rep) {
    t.push_back(timeIt([&] {
      auto v = b.ui->sessions().OpenSessionWithMode(r.session.id, "alongside");
      if (!v || v->opened != 10) die("open session");
    }));
    // Outside the timing. Windows left open would keep the next round from being one with none
    // open, where all ten must be started.
    b.killAll();
    base.push_back(timeIt([&] {
      for (const auto& id : ids)
        if (!b.ui->core()->App().Projects().OpenProject(Context::Background(), id)) die("open project");
    }));
  }
  ratio("open-session", median(t), median(base));
  return 0;
}

// Twenty project windows on the display, and a client layer of the benchmark's own.
std::unique_ptr<ClientLayer> twentyWindows(Bench& b, std::vector<pid_t>& pids) {
  b.open(b.projects(20));
  b.waitServing(20);
  // A child listens on its socket before it creates its window, so serving does not yet mean
  // visible. Hence the second wait below, until the layer finds a window for every pid.
  pids = b.ui->windows().liveProjectPIDs();
  auto layer = platform::x11::OpenClientLayer(*b.ws);
  if (!layer) die(layer.error().Text());
  while (projectWindowsByPID(**layer, pids).size() != pids.size()) std::this_thread::sleep_for(10ms);
  return std::move(*layer);
}

int benchLiveInputs() {
  // Checked first, so that a missing display is reported before a folder or catalogue is made.
  if (!std::getenv("DISPLAY")) die("live-inputs needs an X display");
  Bench b(true);
  std::vector<pid_t> pids;
  auto layer = twentyWindows(b, pids);
  ClientLayer& cl = *layer;
  std::vector<double> t, base;
  for (int r = 0; r < 21; ++r) {
    t.push_back(timeIt([&] {
      auto in = b.ui->sessions().liveSessionInputs();
      if (in.size() != 20 || !in[0].has_bounds) die("live inputs");
    }));
    // The baseline reads the same properties directly: class and pid pick out the benchmark's own
    // windows, and only those have their rectangles read.
    base.push_back(timeIt([&] {
      std::set<pid_t> want(pids.begin(), pids.end());
      for (WindowID w : cl.ClientsBottomToTop()) {
        auto cls = cl.Class(w);
        auto p = cl.PID(w);
        if (!cls || *cls != kProjectWindowClass || !p || !want.contains(*p)) continue;
        // The outer rectangle is skipped for a minimised window, while the normal one is read in
        // either case.
        if (!cl.IsIconic(w)) (void)cl.OuterRect(w);
        (void)cl.NormalRect(w);
      }
    }));
  }
  ratio("live-inputs", median(t), median(base));
  return 0;
}

int benchArrange() {
  if (!std::getenv("DISPLAY")) die("arrange needs an X display");
  Bench b(true);
  std::vector<pid_t> pids;
  auto layer = twentyWindows(b, pids);
  ClientLayer& cl = *layer;
  // The bare loop and the scattering use a connection of their own, apart from the shell's.
  Display* d = XOpenDisplay(nullptr);
  if (!d) die("display");
  // The layout is made for z.size() windows, and rects[i] belongs to z[i], so the order of z must
  // not change after this.
  auto z = projectWindowsInZOrder(cl, pids);
  auto area = projectWindowsWorkArea(cl, z, 1);
  if (!area) die("work area");
  auto lay = windowLayoutSafe(area->left, area->top, area->right, area->bottom, ArrangeMode::kGrid,
                              static_cast<int32_t>(z.size()), CascadeStep(area->scale));
  // Each measured round starts from the windows moved elsewhere, so that every move is real.
  auto scatter = [&](int r) {
    for (size_t i = 0; i < z.size(); ++i) {
      // The offset depends on window and round: window 2 in round 1 has k = 15, so it goes to 35,
      // 35 with a size of 315 by 215.
      const int k = static_cast<int>(i) * 7 + r;
      XMoveResizeWindow(d, static_cast<Window>(z[i]), 20 + k, 20 + k, 300 + k, 200 + k);
    }
    XSync(d, False);
    std::this_thread::sleep_for(50ms);  // the window manager catches up, outside the timing
  };
  std::vector<double> t, base;
  const char* roundsEnv = std::getenv("ZANDORIC_BENCH_ROUNDS");
  // An unset, unreadable or non-positive value gives 9 rounds.
  const int rounds = roundsEnv != nullptr && std::atoi(roundsEnv) > 0 ? std::atoi(roundsEnv) : 9;
  for (int r = 0; r < rounds; ++r) {
    scatter(r);
    t.push_back(timeIt([&] {
      auto a = b.ui->windows().ArrangeWindows("grid");
      if (!a || a->count != 20) die("arrange");
    }));
    // Scattered again with the same r, so the baseline moves the windows from the same places as
    // the measured call did.
    scatter(r);
    base.push_back(timeIt([&] {
      for (size_t i = 0; i < z.size(); ++i) {
        const auto& q = lay.rects[i];
        XMoveResizeWindow(d, static_cast<Window>(z[i]), q.X, q.Y, static_cast<unsigned>(q.Width),
                          static_cast<unsigned>(q.Height));
        // Waits until the server has handled the move; without it the loop would mostly time the
        // queueing of requests.
        XSync(d, False);
      }
    }));
  }
  XCloseDisplay(d);
  ratio("arrange", median(t), median(base));
  return 0;
}

// The peak of the whole process so far, setup included, not of the timed part alone. Linux gives
// it in kilobytes.
long maxRSS() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int benchJournalHistory(const fs::path& dir, const char* db) {
  // Stays null without a DB argument, and the read is then given a null store. Opening the
  // catalogue is not part of the timing.
  std::unique_ptr<store::Store> st;
  if (db) {
    auto s = app::Runtime::OpenCatalogue(Context::Background(), db);
    if (!s) die(s.error().Text());
    st = std::move(*s);
  }
  // Declared outside the timed call because the report below is built from the same view.
  Result<JournalHistoryView> v;
  const double s = timeIt([&] {
    v = readJournalHistory(Context::Background(), dir, Time(), st.get(), DefaultLogger());
    if (!v) die(v.error().Text());
  });
  // The report is the same read with its rows built over it.
  const double r = s + timeIt([&] { (void)buildReport(*v, ""); });
  std::printf("seconds=%.3f report_seconds=%.3f maxrss_kb=%ld\n", s, r, maxRSS());
  return 0;
}

int benchRestoreBackup(const fs::path& db, const fs::path& zip) {
  // Declared before the shell, which keeps a pointer to it from startup on.
  NullHost host;
  auto u = Shell::Open(Context::Background(), {db, "", "1.0"});
  if (!u) die(u.error().Text());
  (*u)->startup(Context::Background(), &host, nullptr);
  // Only the restore is timed; opening the shell, startup and shutdown fall outside.
  const double s = timeIt([&] {
    auto r = (*u)->RestoreBackup(zip.string());
    if (!r) die(r.error().Text());
  });
  (*u)->shutdown();
  std::printf("seconds=%.3f maxrss_kb=%ld\n", s, maxRSS());
  return 0;
}

}  // namespace
}  // namespace zandoric::ui

int main(int argc, char** argv) {
  using namespace zandoric::ui;
  // Must come before the sub-commands: the shell starts its project windows with "-db" first, and
  // such a process has to become a child rather than print the usage.
  if (argc > 1 && std::string_view(argv[1]) == "-db") return childMain(argc, argv);
  zandoric::SetDefaultLogger(zandoric::Logger::Discard());
  const std::string_view cmd = argc > 1 ? argv[1] : "";
  if (cmd == "busy") return benchBusy();
  if (cmd == "open-windows") return benchOpenWindows();
  if (cmd == "open-session") return benchOpenSession();
  if (cmd == "live-inputs") return benchLiveInputs();
  if (cmd == "arrange") return benchArrange();
  // DB is optional here, while restore-backup needs exactly two arguments. A wrong count matches
  // no command and falls through to the usage text.
  if (cmd == "journal-history" && argc >= 3) return benchJournalHistory(argv[2], argc > 3 ? argv[3] : nullptr);
  if (cmd == "restore-backup" && argc == 4) return benchRestoreBackup(argv[2], argv[3]);
  // Passes the arguments on whole, since BridgeBenchMain reads the command name from argv[1]
  // itself.
  if (cmd == "bridge-archives" || cmd == "bridge-delivery") return BridgeBenchMain(argc, argv);
  std::fprintf(stderr,
               "usage: zandoric-ui-bench busy | open-windows | open-session | live-inputs | arrange |\n"
               "       journal-history DIR [DB] | restore-backup DB ZIP |\n"
               "       bridge-archives [--runs N] [--foreign M] DIR | bridge-delivery [--runs N] [--storages S] DIR\n");
  return 2;
}
