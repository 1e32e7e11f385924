#pragma once

// Window sessions on the desktop side: the one-shot capture timer, the records the page gets
// for the saved sessions and for a session reopened, and the Sessions service: the debounced
// capture of the open project windows, the close path's capture, and reopening a saved
// session beside the open windows or in place of them.

#include <sys/types.h>
#include <chrono>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/open_project.h"
#include "app/sessions.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "cmd/zandoric-ui/shell/seam.h"

namespace zandoric::ui {

class ProjectWindows;

// A pending capture: one thread with a due time and a generation under its own small mutex.
// Scheduling replaces the due time and raises the generation, stopping forgets it; neither
// waits for an action that is running, so a schedule request during a long capture returns
// at once. The action runs on the timer's thread, never two at a time.
class SessionTimer {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Now = std::function<TimePoint()>;

  // now: null for the steady clock. With a clock of its own the timer does not wait for the
  // time to pass but for Poke, which says the clock moved.
  explicit SessionTimer(std::function<void()> action, Now now = nullptr);
  ~SessionTimer();  // Close
  SessionTimer(const SessionTimer&) = delete;
  SessionTimer& operator=(const SessionTimer&) = delete;

  // The action runs `after` from now, unless scheduled again or stopped before.
  void Schedule(std::chrono::milliseconds after);
  void Stop();
  // Ends the thread once a running action has returned; later schedules do nothing.
  void Close();
  // The injected clock moved.
  void Poke();
  // Pokes, then waits until the thread has looked at the clock and finished what that
  // started (false when `limit` passed first). For tests with their own clock.
  bool Settle(std::chrono::milliseconds limit);
  // How many times the action has run to its end.
  uint64_t fired() const;
  bool pending() const;

 private:
  void loop();
  TimePoint now() const { return now_ ? now_() : std::chrono::steady_clock::now(); }

  std::function<void()> action_;
  Now now_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<TimePoint> due_;
  std::optional<TimePoint> sleeping_until_;  // the thread's wake-up time while it waits for due_
  uint64_t gen_ = 0;
  uint64_t pokes_ = 0;
  uint64_t settled_ = 0;
  uint64_t fired_ = 0;
  bool closed_ = false;
  std::thread thread_;
};

// "own" for the mode trimmed and compared without regard to case, else "alongside".
std::string normalizeSessionRestoreMode(std::string_view mode);

// The sessions in the page's form of the command line's records (app/session_fields.h).
struct SessionsView {
  std::vector<app::SessionSummary> sessions;
  std::string last_startup_session_id;
};

struct SessionRestoreItemView {
  std::string project_id;
  std::string title;
  std::string status;  // "opened", "already_open", "missing" or "failed"
  std::string error;   // left out when empty
  bool operator==(const SessionRestoreItemView&) const = default;
};

struct SessionRestoreView {
  std::string session_id;
  std::string label;
  std::string mode;
  int64_t closed = 0;
  int64_t opened = 0;
  int64_t already_open = 0;
  int64_t missing = 0;
  int64_t failed = 0;
  std::vector<SessionRestoreItemView> items;
  // Appends an item and counts its status.
  void add(SessionRestoreItemView item);
};

Json ToJson(const SessionsView& v);
Json ToJson(const SessionRestoreItemView& v);
Json ToJson(const SessionRestoreView& v);

class Sessions {
 public:
  // windows: the live project windows the captures record and a restore closes, moves and
  // starts.
  Sessions(const Seam& seam, ProjectWindows& windows) : seam_(seam), windows_(windows) {}
  ~Sessions();
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  // The saved sessions, the page's "Sessions".
  Result<SessionsView> List() const;
  Result<SessionRestoreView> OpenSessionWithMode(std::string_view id, std::string_view mode);
  Result<SessionRestoreView> OpenSession(std::string_view id) { return OpenSessionWithMode(id, "alongside"); }
  Result<SessionRestoreView> RestoreLastSessionWithMode(std::string_view mode);
  Result<SessionRestoreView> RestoreLastSession() { return RestoreLastSessionWithMode("alongside"); }
  Status DeleteSession(std::string_view id) const;
  Status SetSessionPinned(std::string_view id, bool pinned) const;
  Status RenameSession(std::string_view id, std::string_view label) const;

  // A capture of the live windows 1.5 s from now; every call pushes it back. Nothing while a
  // restore runs or once the close has begun.
  void scheduleSessionSnapshot();
  void stopSessionTimer();
  // Records `inputs` as a session (captures never overlap); "sessions-changed" when a new
  // one was stored.
  void captureSession(const std::vector<app::SessionWindowInput>& inputs);
  // Stops the timer and captures `inputs` at once.
  void captureSessionNow(const std::vector<app::SessionWindowInput>& inputs);
  void captureLiveSessionNow();
  // The live children by project id, each with its window's restored rectangle when found.
  std::vector<app::SessionWindowInput> liveSessionInputs();
  // Asks every project window to close and waits for them, at most the close wait (8 s);
  // the number of those that went away.
  int64_t closeAllProjectWindows(const Context& ctx);
  // A session window's catalogue steps (its layout saved, its project opened), giving what
  // its launch needs. saved: the catalogue was found holding the layout, so the save is skipped.
  Result<app::OpenResult> restoreSessionWindow(const Context& ctx, const app::SessionWindowView& w, bool saved);
  bool repositionOpenProjectWindow(const std::string& project_id, const domain::Bounds& b);
  bool focusOpenProjectWindow(const std::string& project_id);
  std::optional<pid_t> projectWindowPID(const std::string& project_id) const;

  // The close has begun: scheduled captures are dropped from now.
  void BeginClose() { closing_.store(true); }
  // The close path took its capture: shutdown then records nothing more.
  void closeSessions(const std::vector<app::SessionWindowInput>& inputs);
  // At the program's end: the timer ends, and a quit that bypassed the close handler records
  // the live windows now.
  void Shutdown();

  // Seams for tests, set before the first capture is scheduled: the timer's clock (the test
  // then says when it moved), the core's capture call and the restore's close wait.
  using CaptureFunc =
      std::function<std::pair<app::CaptureResult, Status>(const Context&, const std::vector<app::SessionWindowInput>&)>;
  void SetSessionClockForTest(SessionTimer::Now now) { now_ = std::move(now); }
  // settle: wait until the timer has looked at the clock and finished what that started.
  bool SessionClockMovedForTest(bool settle = true) {
    if (!settle) {
      timer().Poke();
      return true;
    }
    return timer().Settle(std::chrono::seconds(30));
  }
  uint64_t sessionTimerFiredForTest() { return timer().fired(); }
  void SetSessionCaptureForTest(CaptureFunc f) { capture_ = std::move(f); }
  void SetSessionCloseWaitForTest(std::chrono::milliseconds d) { close_wait_ = d; }

 private:
  SessionTimer& timer();
  void scheduledSessionCapture();
  void captureSessionLocked(const std::vector<app::SessionWindowInput>& inputs);
  Result<SessionRestoreView> openSession(const Context& ctx, const app::SessionDetail& d, const std::string& mode);

  const Seam& seam_;
  ProjectWindows& windows_;
  // sessionMu: serialises captures, held across the catalogue call of one.
  std::mutex mu_;
  std::atomic<bool> paused_{false};
  // Set once the close goes on: scheduled captures are dropped from then.
  std::atomic<bool> closing_{false};
  std::atomic<bool> close_recorded_{false};
  std::once_flag timer_once_;
  SessionTimer::Now now_;
  std::unique_ptr<SessionTimer> timer_;
  CaptureFunc capture_;
  std::chrono::milliseconds close_wait_{8000};
};

}  // namespace zandoric::ui
