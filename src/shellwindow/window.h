#pragma once

// The project window's record and the algorithms of its shell: the key table, the timers,
// the status line, the archive job, the close protocol, the size rules, the placement, the
// tabs and the capture of the state to save. Everything runs on the window's thread except
// where a member says otherwise; the system is reached only through the WindowHost.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "shellwindow/chips.h"
#include "shellwindow/contract.h"
#include "shellwindow/host.h"
#include "shellwindow/native_strings.h"
#include "shellwindow/queue.h"
#include "shellwindow/tasks.h"

namespace zandoric::shellwindow {

inline constexpr std::string_view kDefaultTitle = "Zandoric — окно проекта";
inline constexpr std::string_view kCancellingText = "Операция отменена, очищаю временные файлы…";
inline constexpr int32_t kDefaultWidth = 1100;
inline constexpr int32_t kDefaultHeight = 720;

// The commands of the key table (the ids stay those of the accelerator table; 4 is unused).
enum class Command : int {
  kTabNext = 1,
  kTabPrev = 2,
  kCloseTab = 3,
  kArchive = 5,
  kRestore = 6,
  kOpenFolder = 7,
  kFocusChrome = 8,
};

// The tab menu's one command: copy the tab's path.
inline constexpr int kMenuTabCopy = 500;

// The keys of the table, as the host reads them from the hardware key (the first layout
// group), so that Ctrl+W is the same key under any keyboard layout.
enum class Key { kTab, kW, kA, kR, kO, kF6, kBackspace, kF5, kOther };

// The key table: the command of a key with exactly these modifiers, if any.
std::optional<Command> CommandForKey(Key key, bool ctrl, bool shift);

// A status text from a background task; percent -1 when the text carries none.
struct StatusUpdate {
  std::string text;
  int percent = -1;
};

enum class SizeKind { kRestored, kMinimized, kMaximized };

class RestoreDialog;
struct RunsResult;

// The last element of the path after its trailing "/"; the path itself when that is empty,
// "." or "/".
std::string TabLabel(std::string_view path);
// Empty out of range. Labels that several tabs share exactly get " — " and the parent
// folder's name, unless that name is empty, "." or the label itself in any letter case.
std::string TabLabelAt(const std::vector<std::string>& tabs, int64_t index);

class Window {
 public:
  // ctx is the program's root context: its cancellation (an interrupt) runs the close
  // protocol, and every task's context derives from it.
  Window(const Context& ctx, Options opts, WindowHost& host);
  ~Window();  // Finish
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Start-up once the host has made the (hidden) window: placement, minimum size, initial
  // bounds, show, timers.
  void Start();
  // After the main loop: every task cancelled and joined, posts dropped from then on.
  // Idempotent.
  void Finish();

  // ---- Events from the host ----
  void OnTimer(TimerID id);
  // The key table; true when the key was a command.
  bool OnKey(Key key, bool ctrl, bool shift);
  bool HandleCommand(int id);
  // The keys the active view's item list owns (Backspace, F5), taken only while that list
  // has the focus and no edit is active, so a text field gets its own keys; true when taken.
  bool TranslateShellAccelerator(Key key, bool ctrl, bool shift);
  // A button press inside the active view.
  void OnViewPress();
  void OnCloseRequest() { RequestClose(); }
  // The window moved or was resized to r (screen coordinates). A rectangle counts as the
  // normal one only while the host reports neither maximised nor minimised, so a host whose
  // system sends the maximised size ahead of the state change delivers it after that change.
  void OnConfigure(const Rect& r);
  void OnSizeState(SizeKind kind);
  void OnShown();
  void OnActivate(bool active);
  void OnEnterSizeMove();  // the user began a move or resize
  void OnExitSizeMove();
  void OnDPIChanged();
  // The desktop program's busy query.
  bool QueryBusy() const { return archiving || restoring || loadingRuns || closing; }
  // The desktop program's temporary minimum size; 0 in either clears it.
  void OnArrangeMin(int32_t width, int32_t height);
  // The desktop program's new interface language: texts is that language's table, the views
  // and an open restore dialog show it, the chrome is drawn again; menus and dialogs made
  // from now on speak it.
  void SetLanguage(const std::string& language);
  const std::string& Language() const { return language_; }

  // ---- Safe from any thread ----
  // Queues a status text for the window's thread; dropped when the queue is full.
  void SetStatusUpdate(std::string text, int percent);
  // Runs the close protocol on the window's thread (an interrupt, or the last tab closed).
  void PostClose();

  // ---- The status line ----
  void SetAction(const std::string& text) {
    applyStatus(text, false);
    host_.Invalidate();
  }
  // A running file operation's progress line with its cancel, which the status line's
  // cancel control runs until the line shows anything else; from is the tab whose view runs
  // the operation, whose closing clears the line. With a label the control is that action
  // (the Undo of a move to the trash) in place of Cancel.
  void SetProgress(const std::string& text, std::function<void()> cancel, const TabView* from = nullptr,
                   const std::string& label = {}) {
    applyStatus(text, false);
    operationCancel = std::move(cancel);
    operationTab = from;
    operationLabel = label;
    host_.Invalidate();
  }
  bool OperationCancellable() const { return static_cast<bool>(operationCancel); }
  const std::string& OperationLabel() const { return operationLabel.empty() ? texts().OpCancel : operationLabel; }
  void CancelOperation() {
    if (auto cancel = operationCancel) cancel();
  }
  // An error shown in the status line is logged too: the log keeps what the line loses at
  // the next action.
  void SetActionError(const std::string& text) {
    logf("status error: " + text);
    applyStatus(text, true);
    host_.Invalidate();
  }

  // ---- Commands ----
  void ActivateRelativeTab(int64_t delta);
  void SetActiveTab(int64_t i);
  void MoveTab(int64_t from, int64_t to);
  void CloseTab(int64_t i);
  // Opens a folder as a new tab, or activates the tab that shows it already.
  Status AddTab(const std::string& path);
  void NavigateParentFolder();
  void ReturnToProjectRoot();
  void StartOpenFolder();
  // The tab's menu at a client point; the tab is not activated by it.
  void ShowTabMenu(int64_t index, int32_t x, int32_t y);
  void FocusActiveView();
  void StartArchive();
  void StartExcluded();
  void ShowInfo(const std::string& title, const std::string& message);
  // The restore dialog opened, or raised when it is open (restore_dialog.cpp).
  void ShowRestoreDialog();

  // ---- The close protocol ----
  void RequestClose();
  void FinishClose();

  // ---- Size rules ----
  std::pair<int32_t, int32_t> MinSize();
  void EnforceMinWindowSize();
  Rect ClampWindowBounds(int32_t x, int32_t y, int32_t width, int32_t height);

  // ---- State capture ----
  void EmitLiveState();
  void EmitState();
  Rect BoundsForSave();
  std::vector<ViewSetting> CaptureViews();
  void SaveViewStates();

  // ---- The folder views ----
  // The events of one view: its navigations, followed by the tab.
  void UpdateBrowserPath(TabView& view, const std::string& path);
  void CapturePathView(TabView& view);
  void ApplyPathView(TabView& view, const std::string& path);
  // The layout pass of the views: each fills its page of size width × height.
  void LayoutViews(int32_t width, int32_t height);
  // Every view saved, destroyed and released. Idempotent.
  void ShutdownBrowsers();

  // ---- The chips row ----
  // Lists the windows again and updates the row; nothing more when nothing changed.
  void RefreshChips();
  // Switches to a chip's window (nothing for 0 or the own window), then refreshes.
  void ActivateChip(uint64_t hwnd);
  // Switches to the Back button's target, when there is one.
  void ActivateBack();
  // The chrome's layout pass: the row's rectangle, its height, the scale and the Back
  // label's width in the normal font.
  void LayoutChipsRow(const Rect& row, int32_t chipH, double scale, int32_t backLabelWidth);
  // Scrolls the chips; false when the row cannot scroll.
  bool ScrollChipsBy(int32_t delta);
  // A wheel turn (120 a notch) at a client point; false when the row does not take it.
  bool HandleChipsWheel(int32_t delta, int32_t x, int32_t y);
  ChipsRow chipsRow;
  // The shared last-window file (the user's by default).
  std::filesystem::path lastWindowFile;

  // ---- The record ----
  const Options opts;
  // The window's own texts: the table of its language, of the program's life (a view keeps
  // it). The window's thread alone asks for it; a task takes the table it started with.
  const NativeStrings& texts() const { return *texts_; }
  std::vector<std::string> tabs;
  // One per tab, by index; null where the tab has no view.
  std::vector<std::unique_ptr<TabView>> browsers;
  // Each tab's identity, beside tabs (what an accessible object of a tab stays bound to):
  // every change of tabs makes the same change here, a new tab taking nextTabId++.
  std::vector<uint64_t> tabIds;
  uint64_t nextTabId = 1;
  std::vector<ViewSetting> views;
  std::map<std::string, ViewSetting> pathViews;
  int64_t active = 0;
  std::string lastAction;
  // The cancel of the file operation whose progress lastAction shows; empty otherwise.
  std::function<void()> operationCancel;
  const TabView* operationTab = nullptr;  // the tab whose operation the line shows, compared only
  std::string operationLabel;             // the control's text when not Cancel
  bool statusError = false;
  bool statusBlinkOn = true;
  int statusBlinkTicks = 0;
  bool archiving = false;
  bool restoring = false;
  bool loadingRuns = false;
  bool closing = false;
  BoundedQueue<StatusUpdate> statusCh{8};
  BoundedQueue<std::string> archiveErrCh{1};
  // A successful archive's summary: beside the failure text, so a full status queue can no
  // longer swallow it.
  BoundedQueue<std::string> archiveResultCh{1};
  CancelFunc archiveCancel;
  CancelFunc restoreCancel;
  int archivePercent = 0;
  ArchiveSettings archiveSettings;
  bool animationsDone = false;
  int animAttempts = 0;
  Rect initialBounds;
  Rect lastNormal;
  bool savedBoundsUsed = false;
  bool userMoved = false;
  bool wasMinimized = false;
  int32_t arrangeMinW = 0;
  int32_t arrangeMinH = 0;
  // The minimum size last given to the host.
  std::pair<int32_t, int32_t> minHint{0, 0};
  bool started = false;   // the window exists (the host made it and Start ran)
  bool finished = false;  // finishClose ran: the final state is out, the window destroyed
  std::unique_ptr<RestoreDialog> restoreDlg;

 private:
  void logf(const std::string& line) const;
  void rememberBackTarget();
  void applyStatus(const std::string& text, bool is_error);
  void drainStatus();
  void applyMinSizeHint(bool reset, std::pair<int32_t, int32_t> arranged = {0, 0});
  void raiseMinSizeHint(const Rect& r);
  Rect cascadeFromOthers(const Rect& r);
  void applyViewOptions();
  void buildUI();
  void showActive();
  TabView* activeView();
  std::optional<size_t> tabOf(const TabView& view) const;
  TabViewEvents viewEvents();
  void postApplyPathView();
  void postFocusActive();
  bool commandMayStart(bool connected, const std::string& unavailable);
  void onArchiveDone();
  void runArchive(const Context& ctx, const std::string& tab, const ArchiveSettings& settings, const NativeStrings& t);
  // ---- The restore dialog (restore_dialog.cpp) ----
  friend class RestoreDialog;
  void showRestoreDialogNow();
  void loadRestoreRuns(const Context& ctx, uint64_t generation, const std::string& tab);
  void finishRestoreRuns(uint64_t generation, RunsResult r);
  // The dialog's end: its window gone, the flags it held cleared, the window's input back.
  void destroyRestoreDialog();
  uint64_t restoreGen_ = 0;  // of the latest dialog
  State buildState();
  State captureState(std::string_view what, bool capture_active);
  std::optional<Rect> workAreaOf(const Rect& r);

  const NativeStrings* texts_;
  std::string language_;
  WindowHost& host_;
  Context root_;
  TaskGroup tasks_;
  Poster poster_;
  std::atomic<bool> hasHandle_{false};
  std::function<void()> stopInterruptWatch_;
  bool finishedTasks_ = false;
};

// Runs the window on the calling thread until it has been destroyed and every task has
// ended. host is the made, still hidden window; attach hands it the record whose events its
// loop calls, before Start. Errors: "shellwindow: нет вкладок".
Status Run(const Context& ctx, Options opts, WindowHost& host, const std::function<void(Window&)>& attach = {});

}  // namespace zandoric::shellwindow
