// Window sessions: the debounced capture of the open project windows, the close path's
// capture, and reopening a saved session beside the open windows or in place of them.

#include <algorithm>

#include "base/log.h"
#include "cmd/zandoric-ui/shell/shell.h"

namespace zandoric::ui {

using namespace std::chrono_literals;
using platform::x11::Rect;

namespace {

Logger log() { return DefaultLogger(); }

constexpr auto kSessionDelay = 1500ms;
constexpr auto kCaptureTimeout = std::chrono::seconds(15);
constexpr auto kRestoreSessionTimeout = std::chrono::seconds(120);

const char kNoStartupSession[] = "сессия перед запуском не найдена";

std::string rectText(const Rect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}
std::string boundsText(const domain::Bounds& b) {
  return std::to_string(b.left) + "," + std::to_string(b.top) + "," + std::to_string(b.right) + "," +
         std::to_string(b.bottom);
}

// Saturates instead of wrapping: an edge of 3000000000 becomes 2147483647, where a plain cast
// would give a negative number.
int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

domain::Bounds toBounds(const Rect& r) {
  return {clamp32(r.left), clamp32(r.top), clamp32(r.right), clamp32(r.bottom)};
}

}  // namespace

// ---- Capture ----

void Shell::SetSessionClockForTest(SessionTimer::Now now) { session_now_ = std::move(now); }

// Builds the timer on the first call and returns the same one afterwards. The clock is handed over
// in that construction, so SetSessionClockForTest belongs before the first schedule or stop.
SessionTimer& Shell::sessionTimer() {
  std::call_once(session_timer_once_, [this] {
    session_timer_ = std::make_unique<SessionTimer>([this] { scheduledSessionCapture(); }, session_now_);
  });
  return *session_timer_;
}

// Requests made while either flag is set are dropped, not queued. A restore makes up for those it
// suppressed by calling this once itself when it ends.
void Shell::scheduleSessionSnapshot() {
  if (session_paused_.load() || session_closing_.load()) return;
  sessionTimer().Schedule(kSessionDelay);
}

void Shell::stopSessionTimer() { sessionTimer().Stop(); }

// The timer's callback. The flags are tested before the lock so that a paused or closing shell
// does not wait on session_mu_, and the windows are listed under the lock so that the list is not
// older than a capture that has just finished.
void Shell::scheduledSessionCapture() {
  if (session_paused_.load() || session_closing_.load()) return;
  std::lock_guard l(session_mu_);
  // Looked at again once a running capture is over: the close path's full set, recorded
  // meanwhile, must stay the newest session.
  if (session_paused_.load() || session_closing_.load()) return;
  auto inputs = liveSessionInputs();
  // With no live windows nothing is recorded, so closing the last one does not put an empty
  // session after the last useful one.
  if (inputs.empty()) return;
  captureSessionLocked(inputs);
}

// Takes session_mu_, so the caller must not hold it. Unlike the timer's path this does not test
// session_closing_, because the close path records its own set through here. The pause does apply:
// a capture asked for during a restore is skipped.
void Shell::captureSession(const std::vector<app::SessionWindowInput>& inputs) {
  if (inputs.empty() || session_paused_.load()) return;
  std::lock_guard l(session_mu_);
  captureSessionLocked(inputs);
}

// The caller must hold session_mu_. When session_capture_ is set it is called instead of the
// catalogue. A failure is logged and not returned, so callers cannot tell whether anything was
// stored.
void Shell::captureSessionLocked(const std::vector<app::SessionWindowInput>& inputs) {
  auto core = core_.load();
  if (!core) return;
  auto [ctx, cancel] = opContext(kCaptureTimeout);
  auto [r, st] = session_capture_ ? session_capture_(ctx, inputs) : core->App().Board().CaptureSession(ctx, inputs);
  cancel();
  if (!st) log().Warn("capture window session", {Attr("error", st.error())});
  // A session stored but not trimmed afterwards is still new to the page.
  if (r.created && hosting()) emitEvent("sessions-changed", Json());
}

// The timer is stopped before the capture rather than after it, so that a debounced capture still
// pending does not follow this one with a different set.
void Shell::captureSessionNow(const std::vector<app::SessionWindowInput>& inputs) {
  stopSessionTimer();
  captureSession(inputs);
}

void Shell::captureLiveSessionNow() { captureSessionNow(liveSessionInputs()); }

// The flag is set whatever the capture did: an empty set, a pause or a failed store leave it true
// as well. It says that the close path has passed here, not that a session was stored.
void Shell::closeSessions(const std::vector<app::SessionWindowInput>& inputs) {
  captureSessionNow(inputs);
  session_close_recorded_.store(true);
}

// Gives one entry for each live window, sorted by project id so that the order does not depend on
// liveWindows(). A window that is not found on the display, or has no usable rectangle, is still
// listed, just without bounds filled in.
std::vector<app::SessionWindowInput> Shell::liveSessionInputs() {
  auto live = liveWindows();
  std::sort(live.begin(), live.end(), [](const liveWindow& a, const liveWindow& b) { return a.id < b.id; });
  std::vector<app::SessionWindowInput> out;
  if (live.empty()) return out;
  ClientLayer* x = clientLayer();
  std::map<pid_t, WindowID> found;
  if (x) {
    std::vector<pid_t> pids;
    for (const auto& w : live) pids.push_back(w.pid);
    found = projectWindowsByPID(*x, pids);
  }
  for (const auto& w : live) {
    app::SessionWindowInput in;
    in.project_id = w.id;
    auto it = found.find(w.pid);
    if (x && it != found.end()) {
      const WindowID win = it->second;
      std::optional<Rect> actual;
      // A minimised window is not asked for its outer rectangle, so that rectangle cannot become
      // the fallback below; such a window gets bounds from NormalRect or not at all.
      if (!x->IsIconic(win)) {
        actual = x->OuterRect(win);
        // The comparisons are strict, so a rectangle without area counts as none: left 100 with
        // right 100 clears actual.
        if (actual && !(actual->left < actual->right && actual->top < actual->bottom)) actual.reset();
      }
      if (actual) {
        log().Info("session live window actual",
                   {Attr("project_id", w.id), Attr("pid", int64_t{w.pid}), Attr("bounds", rectText(*actual))});
      }
      // The restored position: a minimised or maximised window reopens where it was.
      std::optional<Rect> normal = x->NormalRect(win);
      // The outer rectangle fills in when the normal one is missing or has no area. With normal
      // 0,0,0,0 and actual 10,20,810,620 the bounds become 10,20,810,620.
      if (!normal || !(normal->left < normal->right && normal->top < normal->bottom)) normal = actual;
      if (normal) {
        in.bounds = toBounds(*normal);
        in.has_bounds = true;
      }
    }
    out.push_back(std::move(in));
  }
  return out;
}

// ---- Listing and editing ----

Result<SessionsView> Shell::Sessions() const {
  auto core = core_.load();
  if (!core) return std::unexpected(Error(kNotReady));
  // Both reads share this context and its single timeout, and a failure of either fails the whole
  // call rather than returning half a view.
  auto [ctx, cancel] = opContext(kCatalogueTimeout);
  auto list = core->App().Board().ListSessions(ctx);
  if (!list) {
    cancel();
    return std::unexpected(list.error());
  }
  auto startup = core->App().Board().LastStartupSessionID(ctx);
  cancel();
  if (!startup) return std::unexpected(startup.error());
  SessionsView v;
  for (const auto& s : *list) v.sessions.push_back(sessionView(s));
  v.last_startup_session_id = *startup;
  return v;
}

namespace {

// Runs f under kCatalogueTimeout, or returns kNotReady without calling it when there is no core.
// The status is held until cancel() has run and then passed on unchanged.
template <class F>
Status withCore(const Shell& ui, F f) {
  auto core = ui.core();
  if (!core) return std::unexpected(Error(kNotReady));
  auto [ctx, cancel] = ui.opContext(kCatalogueTimeout);
  Status st = f(core->App(), ctx);
  cancel();
  return st;
}

}  // namespace

Status Shell::DeleteSession(std::string_view id) const {
  return withCore(*this, [&](const app::App& a, const Context& ctx) { return a.Board().DeleteSession(ctx, id); });
}

Status Shell::SetSessionPinned(std::string_view id, bool pinned) const {
  return withCore(*this,
                  [&](const app::App& a, const Context& ctx) { return a.Board().SetSessionPinned(ctx, id, pinned); });
}

Status Shell::RenameSession(std::string_view id, std::string_view label) const {
  return withCore(*this,
                  [&](const app::App& a, const Context& ctx) { return a.Board().RenameSession(ctx, id, label); });
}

// ---- Restore ----

std::optional<pid_t> Shell::projectWindowPID(const std::string& project_id) const {
  return projectWindows().PIDOf(project_id);
}

// Returns false when the project has no pid, there is no client layer or the move fails;
// openSession then tries focusOpenProjectWindow. Once the window has moved the answer is true,
// even if focusing it fails.
bool Shell::repositionOpenProjectWindow(const std::string& project_id, const domain::Bounds& b) {
  auto pid = projectWindowPID(project_id);
  ClientLayer* x = clientLayer();
  if (!pid || !x) return false;
  if (!moveProjectWindow(*x, *pid, Rect{b.left, b.top, b.right, b.bottom})) return false;
  log().Info("session window reposition",
             {Attr("project_id", project_id), Attr("pid", int64_t{*pid}), Attr("bounds", boundsText(b))});
  (void)focusProjectWindow(*x, *pid, kFocusTimeout);
  return true;
}

// True means that the project still has a pid, not that the focus worked: with no client layer
// nothing is focused and the answer is the same. False therefore tells openSession that the
// process is gone and has to be started again.
bool Shell::focusOpenProjectWindow(const std::string& project_id) {
  auto pid = projectWindowPID(project_id);
  if (!pid) return false;
  if (ClientLayer* x = clientLayer(); x && *pid > 0) (void)focusProjectWindow(*x, *pid, kFocusTimeout);
  return true;
}

// Counts by difference: 5 live windows before and 2 after the wait give 3. Windows still open when
// the wait runs out are not an error, and if more are live than before, the negative difference is
// returned as 0.
int64_t Shell::closeAllProjectWindows(const Context& ctx) {
  const auto n = static_cast<int64_t>(liveWindows().size());
  if (n == 0) return 0;
  if (!CloseAllWindows()) return 0;
  (void)projectWindows().WaitNoneLive(ctx, std::chrono::steady_clock::now() + session_close_wait_);
  return std::max<int64_t>(0, n - static_cast<int64_t>(liveWindows().size()));
}

// The layout is saved before the project is opened, and a failed save returns without opening it.
// No process starts here: the result is what openSession later passes to beginProjectWindow.
Result<app::OpenResult> Shell::restoreSessionWindow(const Context& ctx, const app::SessionWindowView& w, bool saved) {
  log().Info("session window restore",
             {Attr("project_id", w.project_id), Attr("title", w.title), Attr("bounds", boundsText(w.bounds))});
  auto core = core_.load();
  if (!core) return std::unexpected(Error(kNotReady));
  // A layout the catalogue already holds needs no save: the save would write nothing.
  if (!saved) {
    Z_RETURN_IF_ERROR(core->App().Projects().SaveWindow(ctx, w.project_id, w.bounds,
                                                        w.tabs.value_or(domain::StringList{}), w.active_tab));
  }
  return core->App().Projects().OpenProject(ctx, w.project_id);
}

Result<SessionRestoreView> Shell::OpenSessionWithMode(std::string_view id, std::string_view mode_text) {
  const std::string mode = normalizeSessionRestoreMode(mode_text);
  auto core = core_.load();
  if (!core) return std::unexpected(Error(kNotReady));
  // This one context covers the detail read, the wait for closing windows and the catalogue calls
  // of the restore. Beginning and awaiting the windows do not take it.
  auto [ctx, cancel] = opContext(kRestoreSessionTimeout);
  auto d = core->App().Board().SessionDetail(ctx, id);
  if (!d) {
    cancel();
    return std::unexpected(d.error());
  }
  auto v = openSession(ctx, *d, mode);
  cancel();
  return v;
}

Result<SessionRestoreView> Shell::openSession(const Context& ctx, const app::SessionDetail& d,
                                              const std::string& mode) {
  log().Info("session open", {Attr("session_id", d.session.id), Attr("label", d.session.label),
                              Attr("windows", static_cast<int64_t>(d.windows.size())), Attr("mode", mode)});
  // Without the pause a half-closed or half-opened set could be recorded as the newest session.
  // Resume ends it on every return path, and clears the flag before scheduling, since
  // scheduleSessionSnapshot does nothing while it is set.
  session_paused_.store(true);
  struct Resume {
    Shell* ui;
    ~Resume() {
      ui->session_paused_.store(false);
      ui->scheduleSessionSnapshot();
    }
  } resume{this};

  SessionRestoreView v;
  v.session_id = d.session.id;
  v.label = d.session.label;
  v.mode = mode;
  if (mode == "own") v.closed = closeAllProjectWindows(ctx);
  // Which layouts the catalogue already holds, read at once: for those the restore skips the
  // save, which would only read them again one by one. A failed reading saves them all.
  std::vector<bool> saved;
  if (auto core = core_.load()) {
    std::vector<app::WindowLayout> layouts;
    layouts.reserve(d.windows.size());
    for (const auto& w : d.windows)
      layouts.push_back({w.project_id, w.bounds, w.tabs.value_or(domain::StringList{}), w.active_tab});
    if (auto r = core->App().Projects().WindowsSaved(ctx, layouts)) saved = std::move(*r);
  }
  // The windows to open are launched once every window's catalogue work is done: processes
  // starting meanwhile would slow the reads of the windows after them.
  std::vector<SessionRestoreItemView> items;
  items.reserve(d.windows.size());
  std::vector<std::pair<size_t, app::OpenResult>> launches;
  for (size_t i = 0; i < d.windows.size(); ++i) {
    const auto& w = d.windows[i];
    SessionRestoreItemView item{w.project_id, w.title.empty() ? w.project_id : w.title, "", ""};
    // Success only queues the launch under the window's index and leaves the status empty; the two
    // loops after this one turn it into opened or failed.
    auto reopen = [&] {
      // If the reading failed, saved is empty and the size test is false already for i = 0, so
      // saved[i] is not touched and the window counts as unsaved.
      if (auto r = restoreSessionWindow(ctx, w, i < saved.size() && saved[i]); !r) {
        item.status = "failed";
        item.error = r.error().Text();
      } else {
        launches.emplace_back(i, std::move(*r));
      }
    };
    if (!w.available) {
      item.status = "missing";
    } else if (projectWindowPID(w.project_id)) {
      if (repositionOpenProjectWindow(w.project_id, w.bounds) || focusOpenProjectWindow(w.project_id)) {
        item.status = "already_open";
      } else {
        // The process ended after it was found: in mode own that is the close the restore
        // asked for, late; either way the session wants the window open.
        reopen();
      }
    } else {
      reopen();
    }
    // One item is pushed on each pass, whatever the outcome, so items[i] belongs to d.windows[i].
    // The indexes kept in launches and begun depend on that.
    items.push_back(std::move(item));
  }
  // Every start is begun before the first is awaited, so the processes start one after another
  // without the restore waiting on each.
  std::vector<std::pair<size_t, ProjectWindows::PendingStart>> begun;
  begun.reserve(launches.size());
  for (auto& [i, r] : launches) {
    if (auto p = beginProjectWindow(r); !p) {
      items[i].status = "failed";
      items[i].error = p.error().Text();
    } else {
      begun.emplace_back(i, std::move(*p));
    }
  }
  // A failed start is noted in its own item and the remaining ones are still awaited, so one bad
  // window does not fail the session.
  for (auto& [i, p] : begun) {
    if (auto st = awaitProjectWindow(p); !st) {
      items[i].status = "failed";
      items[i].error = st.error().Text();
    } else {
      items[i].status = "opened";
    }
  }
  // Added only now because the statuses are final here; in the first loop a queued window still
  // has an empty one.
  for (auto& item : items) v.add(std::move(item));
  return v;
}

Result<SessionRestoreView> Shell::RestoreLastSessionWithMode(std::string_view mode) {
  auto core = core_.load();
  if (!core) return std::unexpected(Error(kNotReady));
  // This shorter context serves the id lookup alone and is cancelled before OpenSessionWithMode
  // opens its own.
  auto [ctx, cancel] = opContext(kCatalogueTimeout);
  auto id = core->App().Board().LastStartupSessionID(ctx);
  cancel();
  if (!id) return std::unexpected(id.error());
  if (id->empty()) return std::unexpected(Error(kNoStartupSession));
  return OpenSessionWithMode(*id, mode);
}

}  // namespace zandoric::ui
