#pragma once

// Window sessions on the desktop side: the one-shot capture timer and the records the page
// gets for the saved sessions and for a session reopened.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/sessions.h"
#include "base/json.h"

namespace zandoric::ui {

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

struct SessionView {
  std::string id;
  std::string label;
  std::string created_at;  // RFC 3339 in UTC, whole seconds
  int64_t window_count = 0;
  int64_t missing = 0;
  std::vector<std::string> project_titles;
  bool startup = false;
  bool pinned = false;
  bool operator==(const SessionView&) const = default;
};
SessionView sessionView(const app::SessionSummary& s);

struct SessionsView {
  std::vector<SessionView> sessions;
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

Json ToJson(const SessionView& v);
Json ToJson(const SessionsView& v);
Json ToJson(const SessionRestoreItemView& v);
Json ToJson(const SessionRestoreView& v);

}  // namespace zandoric::ui
