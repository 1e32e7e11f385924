#include "cmd/zandoric-ui/shell/sessions.h"

#include "base/time.h"
#include "base/unicode.h"

namespace zandoric::ui {

SessionTimer::SessionTimer(std::function<void()> action, Now now) : action_(std::move(action)), now_(std::move(now)) {}

SessionTimer::~SessionTimer() { Close(); }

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
  cv_.notify_all();
}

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
    t = std::move(thread_);
  }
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
    const uint64_t seen_pokes = pokes_;
    const uint64_t seen_gen = gen_;
    if (due_ && now() >= *due_) {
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
  return EqualFold(TrimSpace(mode), "own") ? "own" : "alongside";
}

SessionView sessionView(const app::SessionSummary& s) {
  return {s.id, s.label, FormatRFC3339(s.created_at), s.window_count, s.missing, s.project_titles, s.startup, s.pinned};
}

void SessionRestoreView::add(SessionRestoreItemView item) {
  if (item.status == "opened") ++opened;
  if (item.status == "already_open") ++already_open;
  if (item.status == "missing") ++missing;
  if (item.status == "failed") ++failed;
  items.push_back(std::move(item));
}

Json ToJson(const SessionView& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["label"] = v.label;
  j["created_at"] = v.created_at;
  j["window_count"] = v.window_count;
  j["missing"] = v.missing;
  j["project_titles"] = v.project_titles;
  j["startup"] = v.startup;
  j["pinned"] = v.pinned;
  return j;
}

Json ToJson(const SessionsView& v) {
  Json j = Json::object();
  Json list = Json::array();
  for (const auto& s : v.sessions) list.push_back(ToJson(s));
  j["sessions"] = std::move(list);
  j["last_startup_session_id"] = v.last_startup_session_id;
  return j;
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

}  // namespace zandoric::ui
