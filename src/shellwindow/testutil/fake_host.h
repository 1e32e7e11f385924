#pragma once

// A window host for the model tests: geometry the test sets, timers on a manual clock,
// posts queued until the test runs them, and a record of what the window asked for.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shellwindow/host.h"
#include "shellwindow/window.h"

namespace zandoric::shellwindow::testlib {

// A folder view that records what the window asks of it. Browse succeeds for any folder not
// in the host's refused set and reports its arrival at once, as the real view does.
class FakeTabView : public TabView {
 public:
  FakeTabView(TabViewEvents events, std::map<std::string, std::string>* refused)
      : events_(std::move(events)), refused_(refused) {}
  Status Browse(const std::string& folder) override;
  Status SetRect(const Rect& r) override {
    rect = r;
    return Ok();
  }
  Result<ViewSetting> ReadView() override {
    if (!readError.empty()) return std::unexpected(Error(readError));
    return current;
  }
  Status ApplyView(const ViewSetting& v) override {
    applied.push_back(v);
    if (v.Mode > 0) {
      current.Mode = v.Mode;
      current.IconSize = v.IconSize;
    }
    if (!v.Columns.empty()) current.Columns = v.Columns;
    if (!v.Sort.empty()) current.Sort = v.Sort;
    return Ok();
  }
  Status Refresh() override {
    ++refreshes;
    return Ok();
  }
  Status SaveViewState() override {
    ++saves;
    return Ok();
  }
  Status DisableAnimations() override { return Ok(); }
  void SetShown(bool s) override { shown = s; }
  void Focus() override { ++focuses; }
  bool ListHasFocus() override { return listFocused; }
  void Destroy() override { *destroyed = true; }

  // The user navigates inside the view (a double click on a folder).
  void UserNavigates(const std::string& folder);

  std::string folder;
  std::vector<std::string> browsed;
  ViewSetting current;
  std::string readError;
  std::vector<ViewSetting> applied;
  Rect rect;
  int refreshes = 0;
  int saves = 0;
  int focuses = 0;
  bool shown = false;
  bool listFocused = true;
  // Outlives the view: the window frees a closed tab's view, and tests look afterwards.
  std::shared_ptr<bool> destroyed = std::make_shared<bool>(false);

 private:
  TabViewEvents events_;
  std::map<std::string, std::string>* refused_;
};

class FakeHost : public WindowHost {
 public:
  // The window whose OnTimer the clock calls.
  void Attach(Window* w) { window_ = w; }

  // ---- WindowHost ----
  void Post(std::function<void()> f) override;
  void SetTimer(TimerID id, std::chrono::milliseconds period) override;
  void KillTimer(TimerID id) override;
  void RunLoop() override;
  void Invalidate() override { ++invalidations; }
  void Show() override { shown = true; }
  void Hide() override {
    shown = false;
    hidden = true;
  }
  void Destroy() override;
  void SetTitle(const std::string& t) override { title = t; }
  void SetSkipTaskbar() override { skipTaskbar = true; }
  Rect WindowRect() override { return rect; }
  void MoveWindow(const Rect& r) override {
    rect = r;
    moves.push_back(r);
  }
  void SetDefaultSize(int32_t width, int32_t height) override {
    rect = Rect{defaultPlace.left, defaultPlace.top, defaultPlace.left + width, defaultPlace.top + height};
  }
  bool IsMinimized() override { return minimized; }
  bool IsMaximized() override { return maximized; }
  std::optional<Rect> NormalRect() override { return normal; }
  int DPI() override { return dpi; }
  std::optional<Rect> WorkAreaNear(int32_t, int32_t) override { return workArea; }
  void SetMinSize(int32_t width, int32_t height) override { minSize = {width, height}; }
  void ShowInfo(const std::string& t, const std::string& m) override { infos.emplace_back(t, m); }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  Result<std::unique_ptr<TabView>> CreateTabView(TabViewEvents events) override;
  void PickFolder(const std::string& dialogTitle, const std::string& initial,
                  std::function<void(std::optional<std::string>)> done) override {
    pickedWith.emplace_back(dialogTitle, initial);
    done(pick);
  }
  Status SetClipboardText(const std::string& text) override {
    clipboard = text;
    return Ok();
  }
  void PopupMenu(const std::vector<MenuItem>& items, int32_t x, int32_t y, std::function<void(int id)> chosen) override;

  // ---- The test's side ----
  // Runs the queued posts (and those they queue) on the calling thread; their number.
  int RunPosted();
  // Waits for posts and runs them until pred holds; false when a minute passes first (a
  // guard against a hang, never a timing assumption).
  bool RunUntil(const std::function<bool()>& pred);
  // Moves the manual clock on, firing every timer that falls due, in time order.
  void Advance(std::chrono::milliseconds d);
  bool TimerArmed(TimerID id) const { return timers_.contains(id); }
  std::optional<std::chrono::milliseconds> TimerPeriod(TimerID id) const;
  size_t PostsQueued();

  Rect rect{0, 0, 0, 0};
  Rect defaultPlace{100, 100, 0, 0};
  bool minimized = false;
  bool maximized = false;
  std::optional<Rect> normal;
  int dpi = 96;
  std::optional<Rect> workArea = Rect{0, 0, 1920, 1040};
  std::pair<int32_t, int32_t> minSize{0, 0};
  std::vector<Rect> moves;
  bool shown = false;
  bool hidden = false;
  bool destroyed = false;
  bool skipTaskbar = false;
  std::string title;
  int invalidations = 0;
  std::vector<std::pair<std::string, std::string>> infos;
  std::vector<std::string> messages;

  // ---- Folder views (only with views on) ----
  bool withViews = false;
  std::string createError;                            // the next view fails to be made with it
  std::map<std::string, std::string> refusedFolders;  // folder → Browse error
  std::vector<FakeTabView*> madeViews;                // every view made, owned by the window
  std::vector<std::shared_ptr<bool>> madeDestroyed;   // beside madeViews, alive after the view
  std::optional<std::string> pick;                    // what the folder picker gives
  std::vector<std::pair<std::string, std::string>> pickedWith;
  std::string clipboard;
  // The last menu: its labels, where it opened, and its chooser.
  std::vector<std::string> menuLabels;
  std::vector<int> menuIDs;
  std::pair<int32_t, int32_t> menuAt{0, 0};
  std::function<void(int)> menuChosen;

 private:
  struct Timer {
    std::chrono::milliseconds period;
    std::chrono::milliseconds due;
  };
  Window* window_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> posts_;
  std::map<TimerID, Timer> timers_;
  std::chrono::milliseconds now_{0};
};

// A log callback that keeps its lines; safe from any thread.
class LogLines {
 public:
  std::function<void(const std::string&)> Sink();
  std::vector<std::string> Lines() const;
  // Lines that begin with prefix.
  int Count(std::string_view prefix) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace zandoric::shellwindow::testlib
