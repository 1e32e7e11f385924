#pragma once

// The project-window processes: one zandoric-window child per open project, started by a
// long-lived spawner thread (the death signal a child gets follows the thread that forked
// it), reaped by a waiter thread each, asked whether they are busy and to close; and the
// routines that find, focus, move and arrange their windows over the X client layer.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/open_project.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "cmd/zandoric-ui/shell/arrange.h"
#include "platform/x11/project_windows.h"
#include "store/store.h"
#include "windowtrack/windowtrack.h"

namespace zandoric::ui {

extern const char kNoPathHere[];  // "для этого проекта не задан путь на данной машине"
extern const char kWindowProgramMissing[];    // "zandoric-window не найден рядом с zandoric-ui"
extern const char kWindowAlreadyOpen[];       // "окно этого проекта уже открыто"
extern const char kNoProjectWindows[];        // "нет открытых окон проектов"
extern const char kProjectWindowsNotFound[];  // "окна проектов не найдены"
extern const char kUnknownArrangeMode[];      // "неизвестный способ расположения окон"

// The class every project window registers, and the desktop program's main window's.
using windowtrack::kMainWindowClass;
using windowtrack::kProjectWindowClass;
inline constexpr auto kFocusTimeout = std::chrono::seconds(2);
inline constexpr auto kCloseWindowsLimit = std::chrono::seconds(5);
inline constexpr auto kBusyTitlesTimeout = std::chrono::seconds(2);

struct liveWindow {
  std::string id;
  pid_t pid = 0;
};

struct projectInfo {
  std::string title;
  std::string path;
  std::string page;
};

struct OpenWindowView {
  std::string project_id;
  std::string title;
  std::string path;
  std::string page_id;
  std::string page_title;
  int64_t page_order = 0;
  int64_t pid = 0;
  bool operator==(const OpenWindowView&) const = default;
};
Json ToJson(const OpenWindowView& v);
// null for no list.
Json ToJson(const std::optional<std::vector<OpenWindowView>>& v);

struct ArrangeResult {
  int64_t count = 0;
  bool fallback = false;
  bool operator==(const ArrangeResult&) const = default;
};
Json ToJson(const ArrangeResult& v);

// The twelve argv words after the program, in the order the window program documents.
std::vector<std::string> ProjectWindowArgs(const std::filesystem::path& db, const std::string& machine,
                                           const std::string& alias, const std::string& lang,
                                           const std::string& project_id, const std::filesystem::path& log);

// ---- Finding and moving, over the client layer ----
using platform::x11::ClientLayer;
using platform::x11::WindowID;

bool isProjectWindow(ClientLayer& x, WindowID w, pid_t pid);
std::optional<WindowID> findProjectWindow(ClientLayer& x, pid_t pid);
// The first project window of each of `pids`, bottom-most first as findProjectWindow takes
// it, from one reading of the stacking list and of each client's class and pid.
std::map<pid_t, WindowID> projectWindowsByPID(ClientLayer& x, const std::vector<pid_t>& pids);
// The project windows of `pids`, bottom-most first.
std::vector<WindowID> projectWindowsInZOrder(ClientLayer& x, const std::vector<pid_t>& pids);
// Looks every 50 ms until the window appears or the timeout passes.
bool focusProjectWindow(ClientLayer& x, pid_t pid, std::chrono::milliseconds timeout);
bool moveProjectWindow(ClientLayer& x, pid_t pid, const platform::x11::Rect& r);
std::optional<platform::x11::Rect> projectWindowRect(ClientLayer& x, pid_t pid);
std::optional<platform::x11::Rect> projectWindowNormalRect(ClientLayer& x, pid_t pid);
// Restore, the temporary minimum through the control socket, move, raise, reset.
void applyWindowRect(ClientLayer& x, const std::filesystem::path& lock_dir, WindowID w, const layoutRect& r);
// How long an arrangement waits for the window manager to give the windows their rectangles
// before it asks again for the moves that have not taken, and how long it goes on asking
// before it gives up on them (a fault, logged) and resets the minimums anyway.
inline constexpr std::chrono::milliseconds kArrangeSettle{1000};
inline constexpr std::chrono::milliseconds kArrangeLimit{10000};
// How much of a window's rectangle its frame may take: a minimum that large is the one asked.
inline constexpr int64_t kArrangeFrame = 64;
// The same for windows in order, bottom-most first: every window's minimum is lifted at once,
// the windows are moved and raised in order, and once they have their rectangles every
// minimum is reset at once.
void applyWindowRects(ClientLayer& x, const std::filesystem::path& lock_dir, const std::vector<WindowID>& ws,
                      const std::vector<layoutRect>& rects);

struct ArrangeArea {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  double scale = 1;
};
// The monitor to arrange `windows` on: the active one's when it is one of them, else the
// monitor holding most of their centres (the first listed on a tie). None when no monitor
// can be read; the caller then takes its own window's work area.
std::optional<ArrangeArea> projectWindowsWorkArea(ClientLayer& x, const std::vector<WindowID>& windows,
                                                  double screen_scale);

// The open windows as the page lists them: catalogue rows joined, sorted by page order and
// title.
Result<std::vector<OpenWindowView>> openWindowViews(const Context& ctx, store::Store& st, const std::string& machine,
                                                    const std::vector<liveWindow>& live);

// ---- The processes: the registry of the children, kept by the ProjectWindows service
// (project_windows.h) ----
class WindowProcesses {
  struct Child;  // one project's process (below)

 public:
  struct Options {
    std::filesystem::path exe;  // the window program; empty: "zandoric-window" beside /proc/self/exe
    std::filesystem::path db;
    std::string machine;
    std::filesystem::path settings;  // ui.json
    std::filesystem::path lock_dir;  // where the control sockets are
    // A child started or ended ("windows-changed", snapshot). Called on the launching thread,
    // the waiters' and, for a start that failed, the spawner's: it must not wait for Live.
    std::function<void()> changed;
  };

  explicit WindowProcesses(Options o);
  ~WindowProcesses();  // Shutdown, then the waiters are joined (left to run when children outlive us)
  WindowProcesses(const WindowProcesses&) = delete;
  WindowProcesses& operator=(const WindowProcesses&) = delete;

  // Starts the spawner; warning "create job object" when it cannot, and children then start
  // without the death signal.
  void Start();
  // The spawner stops; with it every live child gets SIGKILL (without it they run on).
  void Shutdown();

  // A start begun by BeginLaunch; AwaitLaunch gives its outcome. Empty when there was nothing to
  // start (the project's window was focused).
  class PendingStart {
   public:
    PendingStart() = default;

   private:
    friend class WindowProcesses;
    std::shared_ptr<Child> child;
    std::string exe;
  };

  // BeginLaunch followed by AwaitLaunch: Ok once the child has started (exec'd), the start's
  // error when it could not.
  Status Launch(const app::OpenResult& r, ClientLayer* x);
  // Records the child and queues its start (without the spawner it is started here): several
  // starts can be begun before the first is awaited. Until the spawner has started it, the
  // record has no pid; Live, LivePIDs and PIDOf wait for the pids of such records, and a second
  // Launch of the project for its own. A start that fails is logged and its record removed
  // ("changed" again).
  Result<PendingStart> BeginLaunch(const app::OpenResult& r, ClientLayer* x);
  // Waits until the begun start has exec'd the program or failed; the start's error then.
  Status AwaitLaunch(const PendingStart& p) const;
  std::vector<liveWindow> Live() const;
  std::vector<pid_t> LivePIDs() const;
  bool AnyLive() const;
  // The process of the project's child when it has started and has not been reaped.
  std::optional<pid_t> PIDOf(const std::string& id) const;
  // Waits until no child is live, the deadline passes or ctx ends; true when none is live.
  // Wakes on the waiters' ends, not by polling.
  bool WaitNoneLive(const Context& ctx, std::chrono::steady_clock::time_point deadline) const;
  // Titles (ids when unknown) of the children that answer busy.
  std::vector<std::string> Busy(const Context& titles_ctx, store::Store* st, ClientLayer* x);
  // Asks every live child to close and waits for them all, at most `limit`.
  void Close(ClientLayer* x, std::chrono::milliseconds limit);
  const std::filesystem::path& lockDir() const { return opts_.lock_dir; }

 private:
  struct Child {
    pid_t pid = 0;       // 0 while its start is queued (under mu)
    bool ended = false;  // under mu
    int start_err = 0;   // the errno of a start that failed, set with ended (under mu)
  };
  struct SpawnJob;  // one queued start: the program, its arguments, the log and the record it fills in
  // What a waiter needs: it may outlive this object when a child outside the job outlives
  // the program.
  struct State {
    std::mutex mu;                  // windowMu: the map and every Child::ended
    std::condition_variable ended;  // a child got its pid or was marked ended (with mu)
    std::map<std::string, std::shared_ptr<Child>> windows;
    std::vector<std::thread> waiters;
    // The owner's change callback, called and cleared only under changed_mu, so that once
    // the owner has cleared it no waiter is still inside it.
    std::mutex changed_mu;
    std::function<void()> changed;
  };

  // Hands the start to the spawner; false when it is not running.
  bool queueStart(std::unique_ptr<SpawnJob>& job);
  void spawnerLoop();
  // The arguments (with the settings' alias and language) and the start log of a job.
  void prepare(SpawnJob& job) const;
  // The spawner's side of one start: the job prepared, the process, then its pid (or its
  // end) in the record.
  void start(SpawnJob& job);
  // Gives a started child, its pid recorded, its waiter (takes mu; call without it).
  static void watch(const std::shared_ptr<State>& st, const std::string& id, const std::shared_ptr<Child>& c);
  static void wait(std::shared_ptr<State> st, std::string id, std::shared_ptr<Child> c);
  // Until no record waits for its pid (with st_->mu held by l).
  void waitStarted(std::unique_lock<std::mutex>& l) const;
  // The window program's path, once it is found to be a file.
  Result<std::filesystem::path> program();

  // The program last found, and when: launches close together (a session restore) look
  // for it once.
  std::mutex program_mu_;
  std::filesystem::path program_found_;
  std::chrono::steady_clock::time_point program_found_at_;

  Options opts_;
  std::shared_ptr<State> st_;

  std::mutex spawn_mu_;
  std::condition_variable spawn_cv_;
  std::deque<std::unique_ptr<SpawnJob>> spawn_queue_;
  bool spawner_running_ = false;
  bool spawner_stop_ = false;
  std::thread spawner_;
  bool shut_down_ = false;
};

}  // namespace zandoric::ui
