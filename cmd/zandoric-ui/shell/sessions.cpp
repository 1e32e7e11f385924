/*
 * Records which project windows are open as sessions and opens saved ones again. A request arms a
 * one-shot timer, whose thread reads the live windows and stores them through the catalogue; the
 * close path stores its list directly, under the same mutex. A restore pauses captures, may close
 * the open windows, does the catalogue work for the session's windows, then starts the processes
 * and counts the outcomes. Its end lifts the pause and asks for a new capture. The test clock must
 * be set before the timer is first made.
 */
#include "cmd/zandoric-ui/shell/sessions.h"

#include <algorithm>
#include <map>

#include "app/session_fields.h"
#include "base/log.h"
#include "base/unicode.h"
#include "cmd/zandoric-ui/shell/project_windows.h"

namespace zandoric::ui {

SessionTimer::SessionTimer(std::function<void()> action, Now now) : action_(std::move(action)), now_(std::move(now)) {}

SessionTimer::~SessionTimer() { Close(); }

// Each call moves the single due time: with 1500 ms, calls at 0 and 1000 give one run at 2500. The
// first call starts the thread.
void SessionTimer::Schedule(std::chrono::milliseconds after) {
  std::lock_guard l(mu_);
  if (closed_) return;
  const TimePoint due = now() + after;
  due_ = due;
  ++gen_;
  if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  // A thread asleep until an earlier time wakes then and finds the later one: waking it now
  // would only send it back to sleep.
  if (!now_ && sleeping_until_ && *sleeping_until_ <= due) return;
  // An earlier due time must wake the thread or it would oversleep; with an injected clock its
  // sleep is untimed, so it has to look again.
  cv_.notify_all();
}

// The raised generation ends the thread's timed wait, and with nothing due it then sleeps without
// a deadline. An action already running goes on.
void SessionTimer::Stop() {
  std::lock_guard l(mu_);
  due_.reset();
  ++gen_;
  cv_.notify_all();
}

void SessionTimer::Close() {
  std::thread t;
  {
    std::lock_guard l(mu_);
    closed_ = true;
    due_.reset();
    ++gen_;
    cv_.notify_all();
    // Moved out under the lock, so a second Close, such as the destructor's after Shutdown, finds
    // no thread to join.
    t = std::move(thread_);
  }
  // Joined with mu_ released, since the loop must take it again after its action before it can see
  // closed_.
  if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  if (t.joinable()) t.detach();  // closed from its own action: the loop ends on return
}

void SessionTimer::Poke() {
  std::lock_guard l(mu_);
  ++pokes_;
  cv_.notify_all();
}

bool SessionTimer::Settle(std::chrono::milliseconds limit) {
  std::unique_lock l(mu_);
  if (!thread_.joinable()) return true;
  // The loop publishes the poke count it read at the start of a turn. With pokes_ at 4 this waits
  // for 5, so an action begun earlier, which reports 4, does not satisfy it. A close also ends the
  // wait, with true.
  const uint64_t want = ++pokes_;
  cv_.notify_all();
  return cv_.wait_for(l, limit, [&] { return settled_ >= want || closed_; });
}

uint64_t SessionTimer::fired() const {
  std::lock_guard l(mu_);
  return fired_;
}

bool SessionTimer::pending() const {
  std::lock_guard l(mu_);
  return due_.has_value();
}

void SessionTimer::loop() {
  std::unique_lock l(mu_);
  while (!closed_) {
    // The baseline for the wait below. The lock is held from here to that wait unless an action
    // runs, and after an action the turn starts anew, so no change slips in between.
    const uint64_t seen_pokes = pokes_;
    const uint64_t seen_gen = gen_;
    if (due_ && now() >= *due_) {
      // Cleared before the action, so that a Schedule made while it runs sets a new due time that
      // is kept.
      due_.reset();
      l.unlock();
      action_();
      l.lock();
      ++fired_;
      settled_ = seen_pokes;
      cv_.notify_all();
      continue;
    }
    settled_ = seen_pokes;
    cv_.notify_all();
    auto changed = [&] { return closed_ || gen_ != seen_gen || pokes_ != seen_pokes; };
    // Only the steady clock can be slept on. An injected one moves by Poke, so the other branch
    // waits for a change even with a due time set.
    if (due_ && !now_) {
      sleeping_until_ = *due_;
      cv_.wait_until(l, *due_, changed);
      sleeping_until_.reset();
    } else {
      cv_.wait(l, changed);
    }
  }
}

std::string normalizeSessionRestoreMode(std::string_view mode) {
  // An empty or unknown mode falls to the choice that closes no windows.
  return EqualFold(TrimSpace(mode), "own") ? "own" : "alongside";
}

// Counts before the item is moved away. A status outside these four is appended but counted
// nowhere, so an item is added once its status is final.
void SessionRestoreView::add(SessionRestoreItemView item) {
  if (item.status == "opened") ++opened;
  if (item.status == "already_open") ++already_open;
  if (item.status == "missing") ++missing;
  if (item.status == "failed") ++failed;
  items.push_back(std::move(item));
}

Json ToJson(const SessionsView& v) {
  TreeOut o{Json::object()};
  o.rows("sessions", v.sessions, app::FieldsFor(Front::kPage));
  o.put("last_startup_session_id", v.last_startup_session_id);
  // A plain return of a local's member would copy the whole document.
  return std::move(o.j);
}

Json ToJson(const SessionRestoreItemView& v) {
  Json j = Json::object();
  j["project_id"] = v.project_id;
  j["title"] = v.title;
  j["status"] = v.status;
  if (!v.error.empty()) j["error"] = v.error;
  return j;
}

Json ToJson(const SessionRestoreView& v) {
  Json j = Json::object();
  j["session_id"] = v.session_id;
  j["label"] = v.label;
  j["mode"] = v.mode;
  j["closed"] = v.closed;
  j["opened"] = v.opened;
  j["already_open"] = v.already_open;
  j["missing"] = v.missing;
  j["failed"] = v.failed;
  Json items = Json::array();
  for (const auto& i : v.items) items.push_back(ToJson(i));
  j["items"] = std::move(items);
  return j;
}

// ---- The service ----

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

// A coordinate beyond 32 bits stops at the limit: 3000000000 gives 2147483647, where a bare cast
// would give -1294967296.
int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

domain::Bounds toBounds(const Rect& r) {
  return {clamp32(r.left), clamp32(r.top), clamp32(r.right), clamp32(r.bottom)};
}

}  // namespace

// ---- Capture ----

Sessions::~Sessions() = default;

// Built once, on first use, even with several threads asking. It copies now_ at that moment, so a
// clock set later has no effect.
SessionTimer& Sessions::timer() {
  std::call_once(timer_once_,
                 [this] { timer_ = std::make_unique<SessionTimer>([this] { scheduledSessionCapture(); }, now_); });
  return *timer_;
}

void Sessions::scheduleSessionSnapshot() {
  // A request dropped during a restore is made up for: the restore schedules one itself when it
  // ends.
  if (paused_.load() || closing_.load()) return;
  timer().Schedule(kSessionDelay);
}

void Sessions::stopSessionTimer() { timer().Stop(); }

void Sessions::scheduledSessionCapture() {
  if (paused_.load() || closing_.load()) return;
  std::lock_guard l(mu_);
  // Looked at again once a running capture is over: the close path's full set, recorded
  // meanwhile, must stay the newest session.
  if (paused_.load() || closing_.load()) return;
  // Read under mu_, so the list shows the windows as they are after any capture this one waited
  // for.
  auto inputs = liveSessionInputs();
  if (inputs.empty()) return;
  captureSessionLocked(inputs);
}

void Sessions::captureSession(const std::vector<app::SessionWindowInput>& inputs) {
  // closing_ is not looked at here, because Shutdown sets it and then records its last capture
  // through this method.
  if (inputs.empty() || paused_.load()) return;
  std::lock_guard l(mu_);
  captureSessionLocked(inputs);
}

// The caller holds mu_. The local reference keeps the catalogue alive to the end of the call even
// if it is replaced meanwhile; with none open the capture is dropped.
void Sessions::captureSessionLocked(const std::vector<app::SessionWindowInput>& inputs) {
  auto core = seam_.core();
  if (!core) return;
  auto [ctx, cancel] = seam_.opContext(kCaptureTimeout);
  auto [r, st] = capture_ ? capture_(ctx, inputs) : core->App().Board().CaptureSession(ctx, inputs);
  cancel();
  if (!st) log().Warn("capture window session", {Attr("error", st.error())});
  // A session stored but not trimmed afterwards is still new to the page.
  if (Host* host = seam_.host(); r.created && host) host->Emit("sessions-changed", Json());
}

void Sessions::captureSessionNow(const std::vector<app::SessionWindowInput>& inputs) {
  // A capture still pending would otherwise fire later and record the windows a second time.
  stopSessionTimer();
  captureSession(inputs);
}

void Sessions::captureLiveSessionNow() { captureSessionNow(liveSessionInputs()); }

void Sessions::closeSessions(const std::vector<app::SessionWindowInput>& inputs) {
  captureSessionNow(inputs);
  close_recorded_.store(true);
}

void Sessions::Shutdown() {
  // The order matters: closing_ turns away new schedules, Close waits out a running capture, and
  // only then is the last list taken, so no timed capture can follow it.
  closing_.store(true);
  timer().Close();
  // A quit that bypassed the close handler recorded nothing yet.
  if (!close_recorded_.load()) captureLiveSessionNow();
}

std::vector<app::SessionWindowInput> Sessions::liveSessionInputs() {
  auto live = windows_.liveWindows();
  // Gives the same set of windows the same list, whatever order they were returned in.
  std::sort(live.begin(), live.end(), [](const liveWindow& a, const liveWindow& b) { return a.id < b.id; });
  std::vector<app::SessionWindowInput> out;
  if (live.empty()) return out;
  ClientLayer* x = windows_.clientLayer();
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
    // With no client layer, or no window found for the process, the entry carries its project id
    // alone.
    if (x && it != found.end()) {
      const WindowID win = it->second;
      std::optional<Rect> actual;
      if (!x->IsIconic(win)) {
        actual = x->OuterRect(win);
        if (actual && !(actual->left < actual->right && actual->top < actual->bottom)) actual.reset();
      }
      if (actual) {
        log().Info("session live window actual",
                   {Attr("project_id", w.id), Attr("pid", int64_t{w.pid}), Attr("bounds", rectText(*actual))});
      }
      // The restored position: a minimised or maximised window reopens where it was.
      std::optional<Rect> normal = x->NormalRect(win);
      // A minimised window has no actual rectangle, so when its normal one is absent or without
      // area it is recorded without bounds.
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

Result<SessionsView> Sessions::List() const {
  auto core = seam_.core();
  if (!core) return std::unexpected(Error(kNotReady));
  auto [ctx, cancel] = seam_.opContext(kCatalogueTimeout);
  auto list = core->App().Board().ListSessions(ctx);
  if (!list) {
    cancel();
    return std::unexpected(list.error());
  }
  // Both reads share one context, so the 30 s cover them together, and a failure of either gives
  // no list at all.
  auto startup = core->App().Board().LastStartupSessionID(ctx);
  cancel();
  if (!startup) return std::unexpected(startup.error());
  SessionsView v;
  v.sessions = std::move(*list);
  v.last_startup_session_id = *startup;
  return v;
}

namespace {

// Runs one catalogue edit. The catalogue stays referenced until f returns; f must keep neither the
// App nor the context, which is cancelled right after.
template <class F>
Status withCore(const Seam& seam, F f) {
  auto core = seam.core();
  if (!core) return std::unexpected(Error(kNotReady));
  auto [ctx, cancel] = seam.opContext(kCatalogueTimeout);
  Status st = f(core->App(), ctx);
  cancel();
  return st;
}

}  // namespace

Status Sessions::DeleteSession(std::string_view id) const {
  return withCore(seam_, [&](const app::App& a, const Context& ctx) { return a.Board().DeleteSession(ctx, id); });
}

Status Sessions::SetSessionPinned(std::string_view id, bool pinned) const {
  return withCore(seam_,
                  [&](const app::App& a, const Context& ctx) { return a.Board().SetSessionPinned(ctx, id, pinned); });
}

Status Sessions::RenameSession(std::string_view id, std::string_view label) const {
  return withCore(seam_,
                  [&](const app::App& a, const Context& ctx) { return a.Board().RenameSession(ctx, id, label); });
}

// ---- Restore ----

std::optional<pid_t> Sessions::projectWindowPID(const std::string& project_id) const {
  return windows_.processes().PIDOf(project_id);
}

// False means the window was not moved: no process, no client layer or a failed move. A failure to
// focus afterwards does not change the answer.
bool Sessions::repositionOpenProjectWindow(const std::string& project_id, const domain::Bounds& b) {
  auto pid = projectWindowPID(project_id);
  ClientLayer* x = windows_.clientLayer();
  if (!pid || !x) return false;
  if (!moveProjectWindow(*x, *pid, Rect{b.left, b.top, b.right, b.bottom})) return false;
  log().Info("session window reposition",
             {Attr("project_id", project_id), Attr("pid", int64_t{*pid}), Attr("bounds", boundsText(b))});
  (void)focusProjectWindow(*x, *pid, kFocusTimeout);
  return true;
}

// True once a process is known, even with no client layer to focus through. False thus means no
// process, which openSession answers by opening the project again.
bool Sessions::focusOpenProjectWindow(const std::string& project_id) {
  auto pid = projectWindowPID(project_id);
  if (!pid) return false;
  if (ClientLayer* x = windows_.clientLayer(); x && *pid > 0) (void)focusProjectWindow(*x, *pid, kFocusTimeout);
  return true;
}

int64_t Sessions::closeAllProjectWindows(const Context& ctx) {
  const auto n = static_cast<int64_t>(windows_.liveWindows().size());
  if (n == 0) return 0;
  if (!windows_.CloseAllWindows()) return 0;
  (void)windows_.processes().WaitNoneLive(ctx, std::chrono::steady_clock::now() + close_wait_);
  // Counted anew, whatever the wait gave: 3 before and 1 left gives 2. Windows opened meanwhile
  // could make the difference negative, hence the floor at 0.
  return std::max<int64_t>(0, n - static_cast<int64_t>(windows_.liveWindows().size()));
}

Result<app::OpenResult> Sessions::restoreSessionWindow(const Context& ctx, const app::SessionWindowView& w,
                                                       bool saved) {
  log().Info("session window restore",
             {Attr("project_id", w.project_id), Attr("title", w.title), Attr("bounds", boundsText(w.bounds))});
  auto core = seam_.core();
  if (!core) return std::unexpected(Error(kNotReady));
  // A layout the catalogue already holds needs no save: the save would write nothing.
  if (!saved) {
    // A failed save returns here, before the project is opened.
    Z_RETURN_IF_ERROR(core->App().Projects().SaveWindow(ctx, w.project_id, w.bounds,
                                                        w.tabs.value_or(domain::StringList{}), w.active_tab));
  }
  return core->App().Projects().OpenProject(ctx, w.project_id);
}

Result<SessionRestoreView> Sessions::OpenSessionWithMode(std::string_view id, std::string_view mode_text) {
  const std::string mode = normalizeSessionRestoreMode(mode_text);
  auto core = seam_.core();
  if (!core) return std::unexpected(Error(kNotReady));
  // One 120 s deadline covers reading the session, closing windows and the catalogue work;
  // starting and awaiting processes takes no context. A session that cannot be read returns its
  // error before any window is closed.
  auto [ctx, cancel] = seam_.opContext(kRestoreSessionTimeout);
  auto d = core->App().Board().SessionDetail(ctx, id);
  if (!d) {
    cancel();
    return std::unexpected(d.error());
  }
  auto v = openSession(ctx, *d, mode);
  cancel();
  return v;
}

Result<SessionRestoreView> Sessions::openSession(const Context& ctx, const app::SessionDetail& d,
                                                 const std::string& mode) {
  log().Info("session open", {Attr("session_id", d.session.id), Attr("label", d.session.label),
                              Attr("windows", static_cast<int64_t>(d.windows.size())), Attr("mode", mode)});
  // Set before any window is closed, so that a half-emptied desktop is not recorded as the newest
  // session.
  paused_.store(true);
  struct Resume {
    Sessions* s;
    ~Resume() {
      // Cleared first, because scheduleSessionSnapshot does nothing while it is set.
      s->paused_.store(false);
      s->scheduleSessionSnapshot();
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
  if (auto core = seam_.core()) {
    std::vector<app::WindowLayout> layouts;
    layouts.reserve(d.windows.size());
    // Absent tabs become an empty list just as in restoreSessionWindow, so the layout looked up is
    // the one a save would write.
    for (const auto& w : d.windows)
      layouts.push_back({w.project_id, w.bounds, w.tabs.value_or(domain::StringList{}), w.active_tab});
    if (auto r = core->App().Projects().WindowsSaved(ctx, layouts)) saved = std::move(*r);
  }
  // The windows to open are launched once every window's catalogue work is done: processes
  // starting meanwhile would slow the reads of the windows after them.
  std::vector<SessionRestoreItemView> items;
  items.reserve(d.windows.size());
  // The index ties a launch to its item, since some windows have none: with window 0 missing and
  // window 1 to open, the first launch carries 1.
  std::vector<std::pair<size_t, app::OpenResult>> launches;
  for (size_t i = 0; i < d.windows.size(); ++i) {
    const auto& w = d.windows[i];
    SessionRestoreItemView item{w.project_id, w.title.empty() ? w.project_id : w.title, "", ""};
    auto reopen = [&] {
      // After a failed reading saved is empty, and the size check turns that into a save.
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
    // Items keep the order of the session's windows. One that awaits its launch has an empty
    // status until the loops below fill it in.
    items.push_back(std::move(item));
  }
  // Every start is begun before the first is awaited, so the processes start one after another
  // without the restore waiting on each.
  std::vector<std::pair<size_t, WindowProcesses::PendingStart>> begun;
  begun.reserve(launches.size());
  for (auto& [i, r] : launches) {
    // A start that fails marks its own item and the rest go on; only those begun are awaited.
    if (auto p = windows_.beginProjectWindow(r); !p) {
      items[i].status = "failed";
      items[i].error = p.error().Text();
    } else {
      begun.emplace_back(i, std::move(*p));
    }
  }
  for (auto& [i, p] : begun) {
    if (auto st = windows_.awaitProjectWindow(p); !st) {
      items[i].status = "failed";
      items[i].error = st.error().Text();
    } else {
      items[i].status = "opened";
    }
  }
  // Left to the end because add counts by status, and the launches have only now settled theirs.
  for (auto& item : items) v.add(std::move(item));
  return v;
}

Result<SessionRestoreView> Sessions::RestoreLastSessionWithMode(std::string_view mode) {
  auto core = seam_.core();
  if (!core) return std::unexpected(Error(kNotReady));
  // This context serves the id alone; OpenSessionWithMode makes its own, so the lookup takes
  // nothing from the restore's 120 s.
  auto [ctx, cancel] = seam_.opContext(kCatalogueTimeout);
  auto id = core->App().Board().LastStartupSessionID(ctx);
  cancel();
  if (!id) return std::unexpected(id.error());
  if (id->empty()) return std::unexpected(Error(kNoStartupSession));
  return OpenSessionWithMode(*id, mode);
}

}  // namespace zandoric::ui
