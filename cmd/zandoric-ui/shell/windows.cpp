#include "cmd/zandoric-ui/shell/windows.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <set>

#include "base/json.h"
#include "base/log.h"
#include "base/time.h"
#include "base/unicode.h"
#include "cmd/zandoric-ui/shell/settings.h"
#include "platform/fs.h"
#include "platform/sys.h"
#include "platform/x11/window_control.h"

namespace zandoric::ui {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::x11::Rect;

const char kNoPathHere[] = "для этого проекта не задан путь на данной машине";
const char kWindowProgramMissing[] = "zandoric-window не найден рядом с zandoric-ui";
const char kWindowAlreadyOpen[] = "окно этого проекта уже открыто";
const char kNoProjectWindows[] = "нет открытых окон проектов";
const char kProjectWindowsNotFound[] = "окна проектов не найдены";
const char kUnknownArrangeMode[] = "неизвестный способ расположения окон";

namespace {

Logger log() { return DefaultLogger(); }

bool present(const Rect& r) { return r.left < r.right && r.top < r.bottom; }

std::string boundsText(const domain::Bounds& b) {
  return std::to_string(b.left) + "," + std::to_string(b.top) + "," + std::to_string(b.right) + "," +
         std::to_string(b.bottom);
}
std::string rectText(const Rect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// A start shares the parent's memory until the exec (clone with CLONE_VM | CLONE_VFORK, as
// posix_spawn does, which cannot set the death signal): nothing of the parent's page tables is
// copied and no page of the parent is left copy-on-write, so a start costs the exec, not the
// size of the desktop program. The child runs on a stack of its own while the calling thread
// waits; it makes only raw system calls, so no library state of the parent (a sanitizer's, the
// C library's signal handlers) is touched from it.
struct ChildStart {
  char* const* argv;
  char* const* envp;
  int out_fd;
  bool death_signal;
  pid_t parent;
  uint64_t mask;     // the caller's signal mask, restored just before the exec
  int exec_err = 0;  // set by the child when the exec fails
};

// The kernel's sigaction on this architecture, for rt_sigaction.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  uint64_t mask;
};

constexpr size_t kChildStack = 64 * 1024;

}  // namespace
}  // namespace zandoric::ui

// The C library's clone under its own name. ThreadSanitizer intercepts clone as a fork and
// marks the process as forked, which, with the memory shared, is the parent's memory: its next
// thread start then aborts. This name is not intercepted.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* arg, ...);

namespace zandoric::ui {
namespace {

__attribute__((no_sanitize("address", "thread", "undefined"))) int execChild(void* arg) {
  auto* c = static_cast<ChildStart*>(arg);
  if (c->death_signal) {
    if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) ::syscall(SYS_exit_group, 127);
    // The parent may have gone between the clone and the prctl.
    if (::syscall(SYS_getppid) != c->parent) ::syscall(SYS_exit_group, 127);
  }
  // A handler of the parent must never run here, in its memory: every caught signal goes back
  // to its default before the mask is lifted (the C library's own two are left alone, as
  // posix_spawn leaves them).
  for (int sig = 1; sig < 65; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP || sig == 32 || sig == 33) continue;
    KernelSigaction old{};
    if (::syscall(SYS_rt_sigaction, sig, nullptr, &old, sizeof(uint64_t)) != 0) continue;
    if (old.handler == SIG_DFL || old.handler == SIG_IGN) continue;
    KernelSigaction dfl{};
    dfl.handler = SIG_DFL;
    (void)::syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof(uint64_t));
  }
  long null_fd = ::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) (void)::syscall(SYS_dup2, null_fd, 0);
  long out = c->out_fd >= 0 ? c->out_fd : null_fd;
  if (out >= 0) {
    (void)::syscall(SYS_dup2, out, 1);
    (void)::syscall(SYS_dup2, out, 2);
  }
  (void)::syscall(SYS_close_range, 3U, ~0U, 0U);
  (void)::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &c->mask, nullptr, sizeof(uint64_t));
  (void)::syscall(SYS_execve, c->argv[0], c->argv, c->envp);
  c->exec_err = errno;  // errno here is the waiting thread's own; it reads exec_err instead
  ::syscall(SYS_exit_group, 127);
  return 127;
}

pid_t forkExec(const std::vector<std::string>& argv, int out_fd, bool death_signal, int* err) {
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  void* stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    *err = errno;
    return -1;
  }
  ChildStart c{cargv.data(), environ, out_fd, death_signal, ::getpid(), 0};
  // Every signal stays blocked from the clone until the child has reset its handlers.
  const uint64_t all = ~uint64_t{0};
  (void)::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &c.mask, sizeof(uint64_t));
  pid_t pid = ::__clone(execChild, static_cast<char*>(stack) + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &c);
  const int clone_err = errno;
  (void)::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &c.mask, nullptr, sizeof(uint64_t));
  ::munmap(stack, kChildStack);
  if (pid < 0) {
    *err = clone_err;
    return pid;
  }
  // The child has exec'd or ended by now. A failed exec is a start that failed: its child,
  // ended with status 127, is reaped here and the cause given to the caller.
  if (c.exec_err != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    *err = c.exec_err;
    return -1;
  }
  return pid;
}

// Opens window.stderr.log for appending and writes the start line; invalid when it cannot.
platform::Fd openStartLog(const fs::path& p) {
  platform::Fd fd = platform::sys::Open(p, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (!fd.valid()) return fd;
  std::string line = "=== " + FormatLocalRFC3339(Time::Now()) + " window start ===\n";
  (void)platform::WriteFully(fd.get(), line.data(), line.size());
  return fd;
}

// Closes the parent's copy of the start log: the child holds its own.
void closeStartLog(platform::Fd& out) {
  if (out.valid() && platform::sys::Close(out) != 0)
    log().Warn("close window stderr", {Attr("error", std::string(strerror(errno)))});
}

Rect toRect(const layoutRect& r) { return {r.X, r.Y, int64_t{r.X} + r.Width, int64_t{r.Y} + r.Height}; }

}  // namespace

Json ToJson(const OpenWindowView& v) {
  Json j = Json::object();
  j["project_id"] = v.project_id;
  j["title"] = v.title;
  j["path"] = v.path;
  j["page_id"] = v.page_id;
  j["page_title"] = v.page_title;
  j["page_order"] = v.page_order;
  j["pid"] = v.pid;
  return j;
}

Json ToJson(const std::optional<std::vector<OpenWindowView>>& v) {
  if (!v) return Json();
  Json a = Json::array();
  for (const auto& w : *v) a.push_back(ToJson(w));
  return a;
}

Json ToJson(const ArrangeResult& v) {
  Json j = Json::object();
  j["count"] = v.count;
  j["fallback"] = v.fallback;
  return j;
}

std::vector<std::string> ProjectWindowArgs(const fs::path& db, const std::string& machine, const std::string& alias,
                                           const std::string& lang, const std::string& project_id,
                                           const fs::path& log) {
  return {"-db",   db.string(), "-machine", machine,    "-alias", alias,
          "-lang", lang,        "-project", project_id, "-log",   log.string()};
}

// ---- Finding and moving ----

bool isProjectWindow(ClientLayer& x, WindowID w, pid_t pid) {
  auto cls = x.Class(w);
  if (!cls || *cls != kProjectWindowClass) return false;
  auto p = x.PID(w);
  return p && *p == pid;
}

std::optional<WindowID> findProjectWindow(ClientLayer& x, pid_t pid) {
  if (pid <= 0) return std::nullopt;
  for (WindowID w : x.ClientsBottomToTop())
    if (isProjectWindow(x, w, pid)) return w;
  return std::nullopt;
}

std::map<pid_t, WindowID> projectWindowsByPID(ClientLayer& x, const std::vector<pid_t>& pids) {
  std::set<pid_t> want(pids.begin(), pids.end());
  std::map<pid_t, WindowID> out;
  if (want.empty()) return out;
  for (WindowID w : x.ClientsBottomToTop()) {
    auto cls = x.Class(w);
    if (!cls || *cls != kProjectWindowClass) continue;
    auto p = x.PID(w);
    if (p && *p > 0 && want.contains(*p)) out.emplace(*p, w);
  }
  return out;
}

std::vector<WindowID> projectWindowsInZOrder(ClientLayer& x, const std::vector<pid_t>& pids) {
  std::set<pid_t> want(pids.begin(), pids.end());
  std::vector<WindowID> out;
  for (WindowID w : x.ClientsBottomToTop()) {
    auto cls = x.Class(w);
    if (!cls || *cls != kProjectWindowClass) continue;
    auto p = x.PID(w);
    if (p && *p > 0 && want.contains(*p)) out.push_back(w);
  }
  return out;
}

bool focusProjectWindow(ClientLayer& x, pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto w = findProjectWindow(x, pid)) {
      (void)x.Focus(*w);  // found is what counts: activation may be refused
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

bool moveProjectWindow(ClientLayer& x, pid_t pid, const Rect& r) {
  auto w = findProjectWindow(x, pid);
  if (!w) return false;
  (void)x.Restore(*w);
  (void)x.MoveResize(*w, r);
  return true;
}

std::optional<Rect> projectWindowRect(ClientLayer& x, pid_t pid) {
  auto w = findProjectWindow(x, pid);
  if (!w || x.IsIconic(*w)) return std::nullopt;
  auto r = x.OuterRect(*w);
  if (!r || !present(*r)) return std::nullopt;
  return r;
}

std::optional<Rect> projectWindowNormalRect(ClientLayer& x, pid_t pid) {
  auto w = findProjectWindow(x, pid);
  if (!w) return std::nullopt;
  if (auto r = x.NormalRect(*w); r && present(*r)) return r;
  return projectWindowRect(x, pid);
}

void applyWindowRect(ClientLayer& x, const fs::path& lock_dir, WindowID w, const layoutRect& r) {
  applyWindowRects(x, lock_dir, {w}, {r});
}

void applyWindowRects(ClientLayer& x, const fs::path& lock_dir, const std::vector<WindowID>& ws,
                      const std::vector<layoutRect>& rects) {
  const size_t n = std::min(ws.size(), rects.size());
  std::vector<std::optional<pid_t>> pids(n);
  std::vector<std::optional<std::pair<int64_t, int64_t>>> mins(n);
  for (size_t i = 0; i < n; ++i) {
    (void)x.Restore(ws[i]);
    pids[i] = x.PID(ws[i]);
    mins[i] = x.MinSize(ws[i]);
  }
  // Every window is told at once: one socket deadline for all of them, not one after another.
  // The windows that answered, by index.
  auto tellAll = [&](bool reset) {
    std::vector<std::pair<size_t, std::future<bool>>> told;
    for (size_t i = 0; i < n; ++i) {
      if (!pids[i]) continue;
      const int32_t w = reset ? 0 : rects[i].Width, h = reset ? 0 : rects[i].Height;
      told.emplace_back(i, std::async(std::launch::async, [&lock_dir, pid = *pids[i], w, h] {
                          return platform::x11::SendArrangeMin(lock_dir, pid, w, h).has_value();
                        }));
    }
    std::vector<size_t> answered;
    for (auto& [i, t] : told)
      if (t.get()) answered.push_back(i);
    return answered;
  };
  // A window given a minimum above its size grows to it where it stands, some time after its
  // answer, and that request of its own undoes a move the window manager has already applied:
  // the moves wait until each window that answered shows a new minimum, or one as large as
  // its rectangle less a frame.
  const std::vector<size_t> lifted = tellAll(false);
  std::vector<WindowID> lifting;
  for (size_t i : lifted) lifting.push_back(ws[i]);
  (void)x.WaitWindows(
      lifting,
      [&] {
        for (size_t i : lifted) {
          auto m = x.MinSize(ws[i]);
          if (m == mins[i] &&
              !(m && m->first + kArrangeFrame >= rects[i].Width && m->second + kArrangeFrame >= rects[i].Height))
            return false;
        }
        return true;
      },
      kArrangeLimit);
  std::vector<std::pair<WindowID, Rect>> want;
  for (size_t i = 0; i < n; ++i) {
    (void)x.MoveResize(ws[i], toRect(rects[i]));
    (void)x.Raise(ws[i]);
    want.emplace_back(ws[i], toRect(rects[i]));
  }
  // The window manager applies a move some time after the request, and on a busy machine it
  // may apply it in part or not at all (the frame measured before the maximised state was
  // cleared, a minimum lifted only after the move): every move that has not taken is asked
  // for again until each window has its rectangle. A window that loses its temporary minimum
  // before then grows back to its usual one over its neighbours, so the minimum stays until
  // every window has its rectangle, or until the limit, which is a fault.
  auto settle = [&] {
    const auto until = std::chrono::steady_clock::now() + kArrangeLimit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (x.WaitOuterRects(want, std::clamp(left, std::chrono::milliseconds(0), kArrangeSettle))) break;
      // A window gone with its process has no rectangle to wait for.
      std::erase_if(want, [&](const auto& wr) { return !x.OuterRect(wr.first); });
      std::vector<std::pair<WindowID, Rect>> astray;
      for (const auto& wr : want)
        if (!x.WaitOuterRects({wr}, std::chrono::milliseconds(0))) astray.push_back(wr);
      if (astray.empty()) break;
      if (std::chrono::steady_clock::now() >= until) {
        for (const auto& [w, r] : astray) {
          auto got = x.OuterRect(w);
          log().Warn("arrange windows: window not at its rectangle",
                     {Attr("window", static_cast<int64_t>(w)), Attr("want", rectText(r)),
                      Attr("got", got ? rectText(*got) : std::string("none"))});
        }
        break;
      }
      for (const auto& [w, r] : astray) (void)x.MoveResize(w, r);
    }
  };
  settle();
  // A window also asks for a size of its own as its minimum drops, from what it last heard of
  // its size, which may be from before the move: once it shows its new minimum, the moves are
  // asked for once more, after its own request, and awaited as before.
  for (size_t i = 0; i < n; ++i) mins[i] = x.MinSize(ws[i]);
  const std::vector<size_t> reset = tellAll(true);
  std::vector<WindowID> resetting;
  for (size_t i : reset) resetting.push_back(ws[i]);
  if (!reset.empty() && x.WaitWindows(
                            resetting,
                            [&] {
                              for (size_t i : reset)
                                if (x.MinSize(ws[i]) == mins[i]) return false;
                              return true;
                            },
                            kArrangeSettle)) {
    for (const auto& [w, r] : want) (void)x.MoveResize(w, r);
    settle();
  }
}

std::optional<ArrangeArea> projectWindowsWorkArea(ClientLayer& x, const std::vector<WindowID>& windows,
                                                  double screen_scale) {
  auto monitors = x.Monitors();
  if (!monitors || monitors->empty()) return std::nullopt;
  const auto& ms = *monitors;
  auto monitorOf = [&](WindowID w) -> std::optional<size_t> {
    auto r = x.OuterRect(w);
    if (!r) return std::nullopt;
    auto m = platform::x11::NearestMonitor(ms, *r);
    if (!m) return std::nullopt;
    for (size_t i = 0; i < ms.size(); ++i)
      if (ms[i].bounds.left == m->bounds.left && ms[i].bounds.top == m->bounds.top &&
          ms[i].bounds.right == m->bounds.right && ms[i].bounds.bottom == m->bounds.bottom)
        return i;
    return std::nullopt;
  };
  std::optional<size_t> chosen;
  if (auto a = x.ActiveWindow(); a && std::find(windows.begin(), windows.end(), *a) != windows.end()) {
    chosen = monitorOf(*a);
  }
  if (!chosen) {
    std::vector<int> counts(ms.size(), 0);
    for (WindowID w : windows)
      if (auto i = monitorOf(w)) ++counts[*i];
    int best = 0;
    for (size_t i = 0; i < ms.size(); ++i)
      if (counts[i] > best) {
        best = counts[i];
        chosen = i;
      }
  }
  if (!chosen) return std::nullopt;
  const Rect& wa = ms[*chosen].work;
  ArrangeArea a{static_cast<int32_t>(wa.left), static_cast<int32_t>(wa.top), static_cast<int32_t>(wa.right),
                static_cast<int32_t>(wa.bottom), screen_scale};
  int dpi = x.DPI();
  if (dpi >= 48 && dpi <= 768) a.scale = dpi / 96.0;
  return a;
}

Result<std::vector<OpenWindowView>> openWindowViews(const Context& ctx, store::Store& st, const std::string& machine,
                                                    const std::vector<liveWindow>& live) {
  auto projects = st.ListProjects(ctx, machine);
  if (!projects) return std::unexpected(projects.error());
  std::map<std::string, projectInfo> info;
  for (const auto& p : *projects) info[p.project.id] = {p.project.title, p.path, p.project.pintable_id};
  std::map<std::string, int64_t> page_order;
  std::map<std::string, std::string> page_name;
  if (auto pages = st.Pintables(ctx); !pages) {
    log().Warn("open windows pages", {Attr("error", pages.error())});
  } else {
    for (size_t i = 0; i < pages->size(); ++i) {
      page_order[(*pages)[i].id] = static_cast<int64_t>(i);
      page_name[(*pages)[i].id] = TrimSpace((*pages)[i].name);
    }
  }
  const auto pages_n = static_cast<int64_t>(page_order.size());
  std::vector<OpenWindowView> out;
  for (const auto& lw : live) {
    OpenWindowView v;
    v.project_id = lw.id;
    v.pid = lw.pid;
    v.page_order = pages_n;
    if (auto it = info.find(lw.id); it != info.end()) {
      v.title = TrimSpace(it->second.title);
      v.path = it->second.path;
      v.page_id = it->second.page;
      if (auto o = page_order.find(v.page_id); o != page_order.end()) {
        v.page_order = o->second;
        v.page_title = page_name[v.page_id];
      }
    }
    if (v.title.empty()) v.title = lw.id;
    out.push_back(std::move(v));
  }
  std::sort(out.begin(), out.end(), [](const OpenWindowView& a, const OpenWindowView& b) {
    if (a.page_order != b.page_order) return a.page_order < b.page_order;
    return ToLower(a.title) < ToLower(b.title);
  });
  return out;
}

// ---- The processes ----

struct WindowProcesses::SpawnJob {
  std::string id;
  std::string exe;
  std::vector<std::string> argv;  // filled by prepare: the program, then its arguments
  platform::Fd out;               // window.stderr.log, or invalid
  std::shared_ptr<Child> child;
};

WindowProcesses::WindowProcesses(Options o) : opts_(std::move(o)), st_(std::make_shared<State>()) {
  st_->changed = opts_.changed;
}

WindowProcesses::~WindowProcesses() {
  Shutdown();
  std::vector<std::thread> ws;
  {
    std::lock_guard l(st_->mu);
    ws.swap(st_->waiters);
  }
  bool outlive = AnyLive();
  {
    // Whoever it told is going away with us; a waiter inside the callback is waited for.
    std::lock_guard l(st_->changed_mu);
    st_->changed = nullptr;
  }
  for (auto& t : ws) {
    if (outlive) {
      t.detach();
    } else {
      t.join();
    }
  }
}

void WindowProcesses::Start() {
  std::lock_guard l(spawn_mu_);
  if (spawner_running_ || shut_down_) return;
  try {
    spawner_ = std::thread([this] { spawnerLoop(); });
    spawner_running_ = true;
  } catch (const std::exception& e) {
    log().Warn("create job object", {Attr("error", std::string(e.what()))});
  }
}

void WindowProcesses::spawnerLoop() {
  std::unique_lock l(spawn_mu_);
  for (;;) {
    spawn_cv_.wait(l, [&] { return spawner_stop_ || !spawn_queue_.empty(); });
    // A stop still starts what was queued before it, so no record waits for a pid for ever.
    if (spawn_queue_.empty()) return;
    std::unique_ptr<SpawnJob> job = std::move(spawn_queue_.front());
    spawn_queue_.pop_front();
    l.unlock();
    start(*job);
    l.lock();
  }
}

bool WindowProcesses::queueStart(std::unique_ptr<SpawnJob>& job) {
  std::lock_guard l(spawn_mu_);
  if (!spawner_running_ || spawner_stop_) return false;
  spawn_queue_.push_back(std::move(job));
  spawn_cv_.notify_all();
  return true;
}

void WindowProcesses::prepare(SpawnJob& job) const {
  std::string alias, lang = "ru";
  if (auto s = loadUISettings(opts_.settings); !s) {
    log().Warn("load settings for project window", {Attr("error", s.error())});
  } else {
    alias = s->machine_alias;
    lang = s->language;
  }
  fs::path data = opts_.db.parent_path();
  job.argv.push_back(job.exe);
  for (auto& a : ProjectWindowArgs(opts_.db, opts_.machine, alias, lang, job.id, data / "window.log")) {
    job.argv.push_back(std::move(a));
  }
  job.out = openStartLog(data / "window.stderr.log");
}

void WindowProcesses::start(SpawnJob& job) {
  prepare(job);
  int err = 0;
  pid_t pid = forkExec(job.argv, job.out.get(), true, &err);
  closeStartLog(job.out);
  {
    std::lock_guard l(st_->mu);
    if (pid > 0) {
      job.child->pid = pid;
    } else {
      job.child->ended = true;
      job.child->start_err = err != 0 ? err : EIO;
      if (auto it = st_->windows.find(job.id); it != st_->windows.end() && it->second == job.child)
        st_->windows.erase(it);
    }
    st_->ended.notify_all();
  }
  if (pid > 0) {
    watch(st_, job.id, job.child);
    return;
  }
  log().Warn("project window", {Attr("project", job.id),
                                Attr("error", platform::ErrnoError("start project window", job.argv[0], err).Text())});
  std::lock_guard l(st_->changed_mu);
  if (st_->changed) st_->changed();
}

void WindowProcesses::watch(const std::shared_ptr<State>& st, const std::string& id, const std::shared_ptr<Child>& c) {
  // The thread starts outside mu, which the launching thread wants meanwhile.
  std::thread t;
  try {
    t = std::thread([st, id, c] { wait(st, id, c); });
  } catch (const std::exception& e) {
    // Without its waiter the child is never seen to end; it is still killed at shutdown.
    log().Warn("project window waiter", {Attr("project", id), Attr("error", std::string(e.what()))});
    return;
  }
  std::lock_guard l(st->mu);
  st->waiters.push_back(std::move(t));
}

void WindowProcesses::waitStarted(std::unique_lock<std::mutex>& l) const {
  st_->ended.wait(l, [&] {
    for (const auto& [id, c] : st_->windows)
      if (!c->ended && c->pid == 0) return false;
    return true;
  });
}

void WindowProcesses::Shutdown() {
  {
    std::lock_guard l(spawn_mu_);
    if (shut_down_) return;
    shut_down_ = true;
    spawner_stop_ = true;
    spawn_cv_.notify_all();
  }
  bool job = spawner_.joinable();
  if (job) spawner_.join();
  if (!job) return;
  std::lock_guard l(st_->mu);
  // A child not marked ended is not reaped yet, so its pid is still ours to signal.
  for (const auto& [id, c] : st_->windows)
    if (!c->ended) ::kill(c->pid, SIGKILL);
}

// How long a found window program is taken to be there without looking again. A program
// removed within it fails its start in the spawner, and the launch returns that error.
constexpr auto kProgramRecheck = std::chrono::seconds(1);

Result<fs::path> WindowProcesses::program() {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard l(program_mu_);
    if (!program_found_.empty() && now - program_found_at_ < kProgramRecheck) return program_found_;
  }
  fs::path exe = opts_.exe;
  if (exe.empty()) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(Error("executable: " + ec.message()));
    exe = self.parent_path() / "zandoric-window";
  }
  std::error_code ec;
  if (!fs::is_regular_file(exe, ec)) return std::unexpected(Error(kWindowProgramMissing));
  std::lock_guard l(program_mu_);
  program_found_ = exe;
  program_found_at_ = now;
  return exe;
}

Status WindowProcesses::Launch(const app::OpenResult& r, ClientLayer* x) {
  Z_ASSIGN_OR_RETURN(PendingStart p, BeginLaunch(r, x));
  return AwaitLaunch(p);
}

Status WindowProcesses::AwaitLaunch(const PendingStart& p) const {
  if (!p.child) return Ok();
  std::unique_lock l(st_->mu);
  st_->ended.wait(l, [&] { return p.child->ended || p.child->pid != 0; });
  if (p.child->start_err != 0)
    return std::unexpected(platform::ErrnoError("start project window", p.exe, p.child->start_err));
  return Ok();
}

Result<WindowProcesses::PendingStart> WindowProcesses::BeginLaunch(const app::OpenResult& r, ClientLayer* x) {
  if (TrimSpace(r.path).empty()) return std::unexpected(Error(kNoPathHere));
  Z_ASSIGN_OR_RETURN(fs::path exe, program());
  const std::string& id = r.project.id;

  std::unique_lock l(st_->mu);
  std::shared_ptr<Child> running;
  if (auto it = st_->windows.find(id); it != st_->windows.end() && !it->second->ended) {
    running = it->second;
    // A start still queued is waited for: its window is the one to focus. A start that failed
    // leaves nothing open, and this launch goes on.
    st_->ended.wait(l, [&] { return running->ended || running->pid != 0; });
  }
  if (running && !running->ended) {
    pid_t pid = running->pid;
    l.unlock();
    std::optional<Rect> b = x && pid > 0 ? projectWindowRect(*x, pid) : std::nullopt;
    log().Info("project window focus",
               {Attr("project_id", id), Attr("title", r.project.title), Attr("pid", int64_t{pid}),
                Attr("bounds", b ? rectText(*b) : ""), Attr("has_bounds", b.has_value())});
    if (pid > 0 && x && focusProjectWindow(*x, pid, kFocusTimeout)) return PendingStart{};
    return std::unexpected(Error(kWindowAlreadyOpen));
  }
  log().Info("project window launch", {Attr("project_id", id), Attr("title", r.project.title),
                                       Attr("bounds", boundsText(r.window.bounds)), Attr("is_new", r.is_new)});
  // The settings, the arguments and the start log are the spawner's work: the caller goes on.
  auto job = std::make_unique<SpawnJob>();
  job->id = id;
  job->exe = exe.string();
  job->child = std::make_shared<Child>();
  auto child = job->child;
  const bool queued = queueStart(job);
  if (!queued) {
    // No spawner: the child is not tied to us and outlives the program.
    prepare(*job);
    int err = 0;
    pid_t pid = forkExec(job->argv, job->out.get(), false, &err);
    closeStartLog(job->out);
    if (pid < 0) return std::unexpected(platform::ErrnoError("start project window", job->argv[0], err));
    child->pid = pid;
  }
  st_->windows[id] = child;
  l.unlock();
  if (!queued) watch(st_, id, child);
  if (opts_.changed) opts_.changed();
  PendingStart p;
  p.child = std::move(child);
  p.exe = exe.string();
  return p;
}

void WindowProcesses::wait(std::shared_ptr<State> st, std::string id, std::shared_ptr<Child> c) {
  // Wait without reaping, so the pid stays ours until the record says it ended.
  siginfo_t si{};
  while (::waitid(P_PID, static_cast<id_t>(c->pid), &si, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    std::lock_guard l(st->mu);
    c->ended = true;
    if (auto it = st->windows.find(id); it != st->windows.end() && it->second == c) st->windows.erase(it);
    st->ended.notify_all();
  }
  int status = 0;
  while (::waitpid(c->pid, &status, 0) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard l(st->changed_mu);
    if (st->changed) st->changed();
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    log().Warn("project window",
               {Attr("project", id), Attr("error", "exit status " + std::to_string(WEXITSTATUS(status)))});
  } else if (WIFSIGNALED(status)) {
    log().Warn("project window",
               {Attr("project", id), Attr("error", "signal: " + std::string(strsignal(WTERMSIG(status))))});
  }
}

std::vector<liveWindow> WindowProcesses::Live() const {
  std::unique_lock l(st_->mu);
  waitStarted(l);
  std::vector<liveWindow> out;
  for (const auto& [id, c] : st_->windows)
    if (!c->ended) out.push_back({id, c->pid});
  return out;
}

std::vector<pid_t> WindowProcesses::LivePIDs() const {
  std::vector<pid_t> out;
  for (const auto& w : Live()) out.push_back(w.pid);
  return out;
}

bool WindowProcesses::AnyLive() const {
  std::lock_guard l(st_->mu);
  for (const auto& [id, c] : st_->windows)
    if (!c->ended) return true;
  return false;
}

std::optional<pid_t> WindowProcesses::PIDOf(const std::string& id) const {
  std::unique_lock l(st_->mu);
  auto it = st_->windows.find(id);
  if (it == st_->windows.end() || it->second->ended) return std::nullopt;
  auto c = it->second;
  st_->ended.wait(l, [&] { return c->ended || c->pid != 0; });
  if (c->ended) return std::nullopt;
  return c->pid;
}

bool WindowProcesses::WaitNoneLive(const Context& ctx, std::chrono::steady_clock::time_point deadline) const {
  if (auto d = ctx.Deadline(); d && *d < deadline) deadline = *d;
  auto st = st_;
  // A cancel wakes the wait; the lock orders the wake after the wait began.
  auto unregister = ctx.OnCancel([st] {
    std::lock_guard l(st->mu);
    st->ended.notify_all();
  });
  bool none = false;
  {
    std::unique_lock l(st->mu);
    none = st->ended.wait_until(l, deadline, [&] {
      if (ctx.Done()) return true;
      for (const auto& [id, c] : st->windows)
        if (!c->ended) return false;
      return true;
    });
    for (const auto& [id, c] : st->windows)
      if (!c->ended) none = false;
  }
  unregister();
  return none;
}

std::vector<std::string> WindowProcesses::Busy(const Context& titles_ctx, store::Store* st, ClientLayer* x) {
  auto live = Live();
  if (live.empty()) return {};
  // Every child is asked at once, under one deadline, whether or not its window is visible:
  // a window that is closing hides itself while its job cleans up and still answers busy.
  std::vector<std::future<platform::x11::BusyAnswer>> answers;
  for (const auto& w : live) {
    answers.push_back(std::async(std::launch::async,
                                 [dir = opts_.lock_dir, pid = w.pid] { return platform::x11::QueryBusy(dir, pid); }));
  }
  std::map<std::string, std::string> titles;
  if (st) {
    if (auto ps = st->ListProjects(titles_ctx, opts_.machine)) {
      for (const auto& p : *ps) titles[p.project.id] = p.project.title;
    }
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < live.size(); ++i) {
    auto a = answers[i].get();
    bool busy = a == platform::x11::BusyAnswer::kBusy;
    // No socket yet: a child still starting is idle, unless it already shows a window that
    // should have one.
    if (a == platform::x11::BusyAnswer::kNoSocket) busy = x && findProjectWindow(*x, live[i].pid).has_value();
    if (!busy) continue;
    auto t = titles.find(live[i].id);
    out.push_back(t != titles.end() && !TrimSpace(t->second).empty() ? t->second : live[i].id);
  }
  return out;
}

void WindowProcesses::Close(ClientLayer* x, std::chrono::milliseconds limit) {
  if (x) {
    for (pid_t pid : LivePIDs())
      if (auto w = findProjectWindow(*x, pid)) (void)x->RequestClose(*w);
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (AnyLive()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      log().Warn("project windows did not close in time");
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace zandoric::ui
