/*
 * Plays the window host and its folder views for tests, without a real window, menu or system
 * timer. Posted functions wait in a queue under a mutex until RunPosted, RunUntil or RunLoop runs
 * them on the calling thread, so another thread may post while the test waits. Timers live on a
 * separate clock that moves only in Advance, which calls the attached window's OnTimer.
 */
#include "shellwindow/testutil/fake_host.h"

#include <algorithm>

#include "base/path.h"
#include "shellwindow/chrome.h"

namespace zandoric::shellwindow::testlib {

Status FakeTabView::Browse(const std::string& f) {
  // The lookup uses the cleaned path, so the keys of the refused set must be in cleaned form. A
  // refusal changes neither folder nor browsed and raises no event.
  if (auto it = refused_->find(CleanPath(f)); it != refused_->end()) {
    return std::unexpected(Error(it->second));
  }
  browsed.push_back(f);
  // The first Browse has no folder to leave, so it reports only the completion.
  if (!folder.empty() && events_.pending) events_.pending(*this);
  folder = f;
  if (events_.complete) events_.complete(*this, f);
  return Ok();
}

void FakeTabView::UserNavigates(const std::string& f) {
  if (events_.pending) events_.pending(*this);
  folder = f;
  if (events_.complete) events_.complete(*this, f);
}

Result<std::unique_ptr<TabView>> FakeHost::CreateTabView(TabViewEvents events) {
  if (!withViews) return std::unique_ptr<TabView>();
  // The exchange empties createError, so one setting fails one creation and the next succeeds.
  if (!createError.empty()) return std::unexpected(Error(std::exchange(createError, "")));
  auto v = std::make_unique<FakeTabView>(std::move(events), &refusedFolders);
  madeViews.push_back(v.get());
  madeDestroyed.push_back(v->destroyed);
  return std::unique_ptr<TabView>(std::move(v));
}

void FakeHost::PopupMenu(const std::vector<MenuItem>& items, int32_t x, int32_t y, std::function<void(int)> chosen) {
  menuLabels.clear();
  menuIDs.clear();
  for (const MenuItem& it : items) {
    menuLabels.push_back(it.label);
    menuIDs.push_back(it.id);
  }
  menuAt = {x, y};
  menuChosen = std::move(chosen);
}

void FakeHost::Post(std::function<void()> f) {
  {
    std::lock_guard lock(mu_);
    posts_.push_back(std::move(f));
  }
  cv_.notify_all();
}

void FakeHost::SetTimer(TimerID id, std::chrono::milliseconds period) { timers_[id] = Timer{period, now_ + period}; }

void FakeHost::KillTimer(TimerID id) { timers_.erase(id); }

void FakeHost::Destroy() {
  destroyed = true;
  timers_.clear();
  cv_.notify_all();
}

void FakeHost::RunLoop() {
  (void)RunUntil([this] { return destroyed; });
}

int FakeHost::RunPosted() {
  int n = 0;
  for (;;) {
    std::function<void()> f;
    {
      std::lock_guard lock(mu_);
      if (posts_.empty()) return n;
      f = std::move(posts_.front());
      posts_.pop_front();
    }
    // Runs with the mutex released, because f may call Post, which takes the same mutex.
    f();
    ++n;
  }
}

bool FakeHost::RunUntil(const std::function<bool()>& pred) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    RunPosted();
    if (pred()) return true;
    std::unique_lock lock(mu_);
    // Only a new post ends the wait early, so pred has to become true through posted work. The
    // limit covers the whole call, not each wait.
    if (!cv_.wait_until(lock, limit, [this] { return !posts_.empty(); })) return false;
  }
}

size_t FakeHost::PostsQueued() {
  std::lock_guard lock(mu_);
  return posts_.size();
}

std::optional<std::chrono::milliseconds> FakeHost::TimerPeriod(TimerID id) const {
  auto it = timers_.find(id);
  if (it == timers_.end()) return std::nullopt;
  return it->second.period;
}

void FakeHost::Advance(std::chrono::milliseconds d) {
  const std::chrono::milliseconds end = now_ + d;
  for (;;) {
    // On equal due times the lowest id fires first, as min_element returns the first minimum in
    // map order.
    auto next = std::min_element(timers_.begin(), timers_.end(),
                                 [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
    if (next == timers_.end() || next->second.due > end) break;
    const TimerID id = next->first;
    now_ = next->second.due;
    // Rearmed before the callback, so OnTimer may kill or reset this timer and its change stands.
    // With a period of 100 ms from time 0, Advance(250) fires at 100 and 200 and leaves 300 due.
    next->second.due = now_ + next->second.period;
    if (window_ != nullptr) window_->OnTimer(id);
  }
  now_ = end;
}

std::function<void(const std::string&)> LogLines::Sink() {
  // The callback holds a pointer to this object, which must therefore outlive it.
  return [this](const std::string& line) {
    std::lock_guard lock(mu_);
    lines_.push_back(line);
  };
}

std::vector<std::string> LogLines::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

int LogLines::Count(std::string_view prefix) const {
  std::lock_guard lock(mu_);
  return static_cast<int>(
      std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

}  // namespace zandoric::shellwindow::testlib
