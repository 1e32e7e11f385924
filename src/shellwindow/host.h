#pragma once

// The line between the window's logic and the window system. The window record and its
// algorithms are plain C++ that runs on the window's thread; everything they ask of the
// system goes through a WindowHost, which a GTK host implements over its main loop
// (g_main_context_invoke for Post, g_timeout_add for the timers, geometry hints for the
// minimum size) and tests implement with a manual clock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "shellwindow/contract.h"
#include "shellwindow/native_strings.h"
#include "shellwindow/restore_view.h"

namespace zandoric::shellwindow {

class WindowLister;
struct MenuItem;

// The window's timers, by id.
enum class TimerID : int {
  kStatus = 1,       // 1000 ms, the whole life: refresh and repaint
  kAnimations = 2,   // 700 ms, then 600 ms
  kBlink = 3,        // 450 ms while an error text flashes
  kHotkey = 4,       // 200 ms
  kWindowState = 5,  // 600 ms after the last move
  kInitial = 6,      // 900 ms once, when saved bounds were used
};

// ---- The folder views of the tabs ----

// One tab's view of a folder, made by the host in a page of its own over the window's
// content area. Every call runs on the window's thread.
class TabView {
 public:
  virtual ~TabView() = default;
  // Shows the folder (an "op: cause" error when it is none).
  virtual Status Browse(const std::string& folder) = 0;
  // The view's rectangle in its page.
  virtual Status SetRect(const Rect& r) = 0;
  virtual Result<ViewSetting> ReadView() = 0;
  virtual Status ApplyView(const ViewSetting& v) = 0;
  virtual Status Refresh() = 0;
  virtual Status SaveViewState() = 0;
  virtual Status DisableAnimations() = 0;
  // Shows the page, or hides it.
  virtual void SetShown(bool shown) = 0;
  // Gives the item list the keyboard focus.
  virtual void Focus() = 0;
  // Whether the item list has the keyboard focus with no edit (a rename, the type-ahead
  // search) active: only then are the window's view keys its own.
  virtual bool ListHasFocus() = 0;
  // Before Release: no event reaches the window after it.
  virtual void Destroy() = 0;
  // The window's texts in a new language (a table of the program's life).
  virtual void SetTexts(const NativeStrings& texts) { (void)texts; }
};

// What a view tells the window, on the window's thread.
struct TabViewEvents {
  // The view is about to leave its folder.
  std::function<void(TabView& view)> pending;
  // The view shows folder now.
  std::function<void(TabView& view, const std::string& folder)> complete;
  // Listing folder failed after it was entered; the text is "op: cause".
  std::function<void(TabView& view, const std::string& error)> failed;
};

// The host side of the views; a host without folder views keeps these defaults, and its
// tabs work without views.
class TabViewHost {
 public:
  virtual ~TabViewHost() = default;
  // A new view in a hidden page of its own; null when the host shows no views.
  virtual Result<std::unique_ptr<TabView>> CreateTabView(TabViewEvents events) {
    (void)events;
    return std::unique_ptr<TabView>();
  }
  virtual Status SetClipboardText(const std::string& text) {
    (void)text;
    return std::unexpected(Error("clipboard: not available"));
  }
  // A popup menu at a client point; chosen runs with the id of the item taken, if any, once
  // the menu has closed.
  virtual void PopupMenu(const std::vector<MenuItem>& items, int32_t x, int32_t y, std::function<void(int id)> chosen) {
    (void)items;
    (void)x;
    (void)y;
    (void)chosen;
  }
};

class WindowHost : public TabViewHost {
 public:
  virtual ~WindowHost() = default;

  // Runs f on the window's thread later, in the order of the calls. Safe from any thread
  // and never blocks on the window's thread.
  virtual void Post(std::function<void()> f) = 0;

  // Arms a repeating timer (re-arming restarts it); the host calls Window::OnTimer(id).
  virtual void SetTimer(TimerID id, std::chrono::milliseconds period) = 0;
  virtual void KillTimer(TimerID id) = 0;

  // Runs the main loop until Destroy; used by Run only.
  virtual void RunLoop() = 0;

  virtual void Invalidate() = 0;  // repaint the chrome
  virtual void Show() = 0;
  virtual void Hide() = 0;
  // Removes the window and its timers and ends the main loop once the current callback
  // returns; no timer or window-system event reaches the Window after it.
  virtual void Destroy() = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void SetSkipTaskbar() = 0;

  // Geometry in screen coordinates.
  virtual Rect WindowRect() = 0;
  virtual void MoveWindow(const Rect& r) = 0;                      // position and size
  virtual void SetDefaultSize(int32_t width, int32_t height) = 0;  // placed by the system
  virtual bool IsMinimized() = 0;
  virtual bool IsMaximized() = 0;
  // The rectangle a maximised window returns to, when the system tells it.
  virtual std::optional<Rect> NormalRect() = 0;
  virtual int DPI() = 0;  // 96 without a setting
  // The work area of the monitor nearest to the point; none when no monitor is known.
  virtual std::optional<Rect> WorkAreaNear(int32_t x, int32_t y) = 0;
  virtual void SetMinSize(int32_t width, int32_t height) = 0;

  // An information box owned by the window, its text selectable.
  virtual void ShowInfo(const std::string& title, const std::string& message) = 0;
  // The window's message popup (a failed archive).
  virtual void ShowMessage(const std::string& text) = 0;

  // ---- The chips row ----
  // The window system's top-level windows; none without one (the row stays empty).
  virtual WindowLister* Windows() { return nullptr; }
  // The own window among the lister's windows; 0 while it has none.
  virtual uint64_t OwnWindowID() { return 0; }
  // The chips were replaced (listChanged) or only the Back button's target changed.
  virtual void ChipsChanged(bool listChanged) { (void)listChanged; }
  // The active tab went to another folder: the chrome's keyboard focus mode, when on, ends
  // and no chrome element keeps the focus.
  virtual void ActiveFolderChanged() {}

  // ---- The folder picker ----
  // Opens a picker that chooses one folder, titled title, started at initial when that is
  // a folder (else the home folder), above the window's topmost dialog. done runs
  // on the window's thread with the chosen folder, or none when the user cancelled or the
  // picker could not open; it may run before PickFolder returns, and never after the window
  // is destroyed. The picker cannot be rooted: a caller that needs the folder inside a tree
  // checks it itself.
  virtual void PickFolder(const std::string& title, const std::string& initial,
                          std::function<void(std::optional<std::string>)> done) {
    (void)title;
    (void)initial;
    done(std::nullopt);
  }

  // ---- The restore dialog ----
  // Makes the restore dialog, owned by and modal for the window, shown; events reach the
  // dialog's logic while the view lives. None when it cannot be made.
  virtual std::unique_ptr<RestoreDialogView> CreateRestoreDialog(const RestoreDialogSpec& spec,
                                                                 RestoreDialogEvents& events) {
    (void)spec;
    (void)events;
    return nullptr;
  }
  // The window's own input, off while its dialog is open; on again gives it the focus.
  virtual void SetInputEnabled(bool on) { (void)on; }
};

// Hands calls from any thread to the window's thread through the host, until the window
// is gone: from then on every post is dropped, and a post already queued that runs later
// does nothing. Copies share the state.
class Poster {
 public:
  Poster() = default;
  explicit Poster(WindowHost* host);

  // False when the window is gone (nothing is queued then).
  bool Post(std::function<void()> f) const;
  // The window is gone; waits for a Post running on another thread to finish, so the host
  // may go away after it returns.
  void Close() const;
  bool Closed() const;

 private:
  struct Shared {
    std::mutex mu;
    WindowHost* host = nullptr;  // null once closed
  };
  std::shared_ptr<Shared> s_;
};

}  // namespace zandoric::shellwindow
