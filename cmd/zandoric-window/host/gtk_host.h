#pragma once

// The project window on GTK 3 under X11: an undecorated toplevel of class
// "ZandoricProjectWindow", its timers and posts on the default main context, the window
// system's events handed to the window record, the control socket served from the same
// loop, and the restored rectangle published for the desktop program.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "cmd/zandoric-window/host/chrome_paint.h"
#include "cmd/zandoric-window/host/icons.h"
#include "platform/x11/window_control.h"
#include "platform/x11/x11.h"
#include "shellwindow/a11y.h"
#include "shellwindow/host.h"
#include "shellwindow/window.h"

namespace zandoric::window {

inline constexpr const char* kWindowClass = "ZandoricProjectWindow";
inline constexpr const char* kWindowInstance = "zandoric-window";
inline constexpr const char* kMessageClass = "ZandoricMessageDialog";

// Runs f as a GTK callback: an exception that escapes it is logged as "window panic" with
// its text and the stack, then the program aborts (the crash output appends the frames).
void Guarded(const std::function<void()>& f);

class GtkHost final : public shellwindow::WindowHost {
 public:
  // Makes the hidden, realised window; gtk_init_check must have succeeded. sockets is the
  // folder of the control socket (empty: no socket); started is when the program began, for
  // the "window mapped" line.
  static Result<std::unique_ptr<GtkHost>> Create(Logger log, std::filesystem::path sockets,
                                                 std::chrono::steady_clock::time_point started);
  ~GtkHost() override;
  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  // The record whose events the loop delivers, before its Start; also starts the control
  // socket, which asks the record.
  void Attach(shellwindow::Window& w);
  // The desktop program's new interface language ("ru", "en" or "zh-CN").
  void SetLanguage(const std::string& lang);

  void Post(std::function<void()> f) override;
  void SetTimer(shellwindow::TimerID id, std::chrono::milliseconds period) override;
  void KillTimer(shellwindow::TimerID id) override;
  void RunLoop() override;
  void Invalidate() override;
  void Show() override;
  void Hide() override;
  void Destroy() override;
  void SetTitle(const std::string& title) override;
  void SetSkipTaskbar() override;
  shellwindow::Rect WindowRect() override;
  void MoveWindow(const shellwindow::Rect& r) override;
  void SetDefaultSize(int32_t width, int32_t height) override;
  bool IsMinimized() override { return iconified_; }
  bool IsMaximized() override { return maximized_; }
  std::optional<shellwindow::Rect> NormalRect() override { return std::nullopt; }
  int DPI() override;
  std::optional<shellwindow::Rect> WorkAreaNear(int32_t x, int32_t y) override;
  void SetMinSize(int32_t width, int32_t height) override;
  void ShowInfo(const std::string& title, const std::string& message) override;
  void ShowMessage(const std::string& text) override;

  // ---- The chrome ----
  // Recomputes the metrics when the size, the DPI or the number of tabs changed.
  void Layout();
  const ChromeState& Chrome() const { return chrome_; }
  void ToggleMaximize();
  void HandleChromeClick(int32_t x, int32_t y, const GdkEvent* trigger);
  // The settings menus at a client point; the choice applies when it is made.
  void ShowLevelMenu(int32_t x, int32_t y, const GdkEvent* trigger);
  void ShowPartsMenu(int32_t x, int32_t y, const GdkEvent* trigger);
  void ShowAppSystemMenu(int32_t x, int32_t y, const GdkEvent* trigger);
  bool MenuOpen() const { return menuOpen_; }

  // ---- The folder picker (gtk_pick.cpp) ----
  void PickFolder(const std::string& title, const std::string& initial,
                  std::function<void(std::optional<std::string>)> done) override;
  // The window, or its open modal dialog: the owner of a dialog opened now.
  GtkWindow* dialogOwner();

  // ---- The restore dialog (gtk_restore.cpp) ----
  std::unique_ptr<shellwindow::RestoreDialogView> CreateRestoreDialog(
      const shellwindow::RestoreDialogSpec& spec, shellwindow::RestoreDialogEvents& events) override;
  void SetInputEnabled(bool on) override;

  // ---- Accessibility and the chrome focus mode (gtk_a11y.cpp) ----
  // The chrome's element list as it stands, and what it is built from.
  shellwindow::ChromeInputs A11yInputs();
  std::vector<shellwindow::AccessibleElement> A11yElements();
  std::string A11yPanelName();
  // Runs an element's action (a key in the chrome focus mode, an assistive client); an id
  // outside the list does nothing, a disabled element still acts.
  void InvokeElement(int64_t id);
  void ActiveFolderChanged() override;
  // Enters the chrome focus mode with this element (0: the current or the first).
  void FocusChrome(int64_t id);
  const shellwindow::ChromeFocusMode& ChromeFocus() const { return chromeFocus_; }
  struct ChromeA11y* A11y() const {
    return a11y_.get();
  }

 private:
  struct TimerData {
    GtkHost* host;
    shellwindow::TimerID id;
  };

  GtkHost(Logger log, std::filesystem::path sockets, std::chrono::steady_clock::time_point started);

  // ---- Accessibility and the chrome focus mode (gtk_a11y.cpp) ----
  friend struct ChromeA11y;
  struct A11yDeleter {
    void operator()(struct ChromeA11y* a) const;
  };
  // The chrome's drawing area, whose accessible is the chrome panel.
  GtkWidget* newChromeArea();
  // The chrome focus mode's keys (F6, and in the mode Tab, Shift+Tab, Enter, Space,
  // Escape), before the key table; true when taken.
  bool chromeKey(const GdkEventKey* e);
  // The accessible objects follow the list: adds, removes, states, names and the focus.
  void a11ySync();
  void a11yLater();  // a11ySync from the main loop (a new layout)
  void a11yClose();
  void exitChromeFocus(bool focusView);
  // A click's element takes the focus (giveFocus: an element id, 0 for none: nothing).
  void focusClicked(int32_t x, int32_t y);
  void focusActiveTab();
  void giveFocus(int64_t id);
  void focusView();
  void drawChromeFocus(cairo_t* cr);
  std::unique_ptr<struct ChromeA11y, A11yDeleter> a11y_;
  shellwindow::ChromeFocusMode chromeFocus_;
  // The element the focus mode's focus is on, and the list it was found in.
  void keepChromeFocus();
  std::optional<shellwindow::ElementKey> focusKey_;
  std::vector<shellwindow::ElementKey> focusList_;
  GtkGesture* pressOutside_ = nullptr;
  guint a11ySyncSource_ = 0;
  bool alive() const { return window_ != nullptr && win_ != nullptr && !destroyed_; }
  void applyHints();
  void publishNormalRect();
  void announceOrigin();
  void reopenWindowSystem();
  void showBox(GtkMessageType type, const std::string& title, const std::string& text);
  bool draw(cairo_t* cr);

  static gboolean onTimer(gpointer data);
  static gboolean onKey(GtkWidget*, GdkEventKey* e, gpointer self);
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onConfigure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean onConfigureSettled(gpointer self);
  static gboolean onWindowState(GtkWidget*, GdkEventWindowState* e, gpointer self);
  static gboolean onMap(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onPress(GtkWidget*, GdkEventButton* e, gpointer self);
  static gboolean onRelease(GtkWidget*, GdkEventButton* e, gpointer self);
  static gboolean onMotion(GtkWidget*, GdkEventMotion* e, gpointer self);
  static gboolean onEnter(GtkWidget*, GdkEventCrossing* e, gpointer self);
  static gboolean onLeave(GtkWidget*, GdkEventCrossing* e, gpointer self);
  static gboolean onGrabBroken(GtkWidget*, GdkEvent* e, gpointer self);
  void showChoice(const std::vector<shellwindow::MenuItem>& items, int marked, int32_t x, int32_t y,
                  const GdkEvent* trigger, std::function<void(int)> chosen);
  void applyChoice(int id);
  void popupMenu(GtkWidget* menu, int32_t x, int32_t y, const GdkEvent* trigger);
  void beginSizeMove();
  void endSizeMove();
  void setEdgeCursor(shellwindow::ResizeEdge edge);
  void closeMessage();
  bool drawMessage(cairo_t* cr);
  bool messagePress(const GdkEventButton* e);
  static void onActive(GObject*, GParamSpec*, gpointer self);
  static void onScaleFactor(GObject*, GParamSpec*, gpointer self);
  // Device pixels per window unit on the window's monitor.
  int WindowScale();
  static gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer self);
  static gboolean onControl(gint fd, GIOCondition, gpointer self);
  static GdkFilterReturn onRootEvent(GdkXEvent* xev, GdkEvent*, gpointer self);

  Logger log_;
  std::filesystem::path sockets_;
  std::chrono::steady_clock::time_point started_;
  GtkWidget* win_ = nullptr;
  GtkWidget* area_ = nullptr;
  GMainLoop* loop_ = nullptr;
  shellwindow::Window* window_ = nullptr;
  bool destroyed_ = false;
  bool mapped_ = false;
  bool painted_ = false;  // the first paint on screen is logged
  bool iconified_ = false;
  bool maximized_ = false;
  bool userPos_ = false;
  int32_t minW_ = 0;
  int32_t minH_ = 0;
  // The rectangle asked for before the window is on screen, where GDK knows none yet.
  std::optional<shellwindow::Rect> requested_;
  std::optional<shellwindow::Rect> published_;
  guint configureSource_ = 0;
  // The origin the window told GDK itself at its mapping, whose configure is no change of
  // the window's (device pixels, as the event carries them).
  std::optional<std::pair<int, int>> announced_;
  std::map<shellwindow::TimerID, guint> timers_;
  std::unique_ptr<platform::x11::WindowSystem> ws_;
  std::unique_ptr<platform::x11::ControlServer> control_;
  guint controlSource_ = 0;
  unsigned long resourceManagerAtom_ = 0;
  std::vector<GtkWidget*> boxes_;

  std::unique_ptr<ChromeText> text_;
  ChromeState chrome_;
  StatusIcons statusIcons_;
  GList* windowIcons_ = nullptr;
  std::tuple<int32_t, int32_t, int, size_t, bool, std::string> laidOut_{-1, -1, 0, 0, false, {}};
  int32_t dragStartX_ = 0;
  int32_t dragStartY_ = 0;
  bool pressed_ = false;  // a left press on the chrome whose release is a click
  // A left press on the title that becomes the window manager's move once the pointer moves
  // with it (its root point is where the move starts); a press released first is a click.
  bool titlePressed_ = false;
  gint titlePressRootX_ = 0;
  gint titlePressRootY_ = 0;
  bool sizeMoving_ = false;
  shellwindow::ResizeEdge cursorEdge_ = shellwindow::ResizeEdge::kNone;
  GtkWidget* menu_ = nullptr;
  bool menuOpen_ = false;

  // The message popup while it is open.
  GtkWidget* message_ = nullptr;
  std::string messageText_;
  double messageScale_ = 1;
  shellwindow::MessageGeometry messageGeom_;
  bool messageHover_ = false;

  // ---- The chips row (gtk_chips.cpp) ----
 public:
  shellwindow::WindowLister* Windows() override;
  uint64_t OwnWindowID() override;
  void ChipsChanged(bool listChanged) override;
  // The hit test of the chrome with the chips row as laid out.
  shellwindow::Hit HitAt(int32_t x, int32_t y) const;

 private:
  void initChips();  // before the window is realised: the wheel's events
  void initChipTooltip();
  void destroyChips();
  void layoutChips(double scale);
  void chipsClick(const shellwindow::Hit& hit);
  void updateChipTooltip();
  void hideChipTooltip();
  static gboolean onScroll(GtkWidget*, GdkEventScroll* e, gpointer self);
  std::unique_ptr<shellwindow::WindowLister> lister_;
  bool listerFailed_ = false;
  GtkWidget* chipTooltip_ = nullptr;
  GtkWidget* chipTooltipLabel_ = nullptr;

  // ---- The tabs' folder views (gtk_tabs.cpp) ----
 public:
  Result<std::unique_ptr<shellwindow::TabView>> CreateTabView(shellwindow::TabViewEvents events) override;
  Status SetClipboardText(const std::string& text) override;
  void PopupMenu(const std::vector<shellwindow::MenuItem>& items, int32_t x, int32_t y,
                 std::function<void(int id)> chosen) override;

 private:
  // The window's content: the chrome's drawing area, and over its content rectangle a stack
  // with one page per tab.
  void buildContent();
  // After a layout of the chrome: the stack follows the content rectangle.
  void layoutContent();
  // The active view's own keys (Enter, F2, Delete, Ctrl+C, Ctrl+A) while its list has the
  // focus; true when taken.
  bool viewKey(const GdkEventKey* e);
  static gboolean onContentPosition(GtkOverlay*, GtkWidget* child, GdkRectangle* at, gpointer self);
  static gboolean onFocusIn(GtkWidget*, GdkEventFocus*, gpointer self);
  GtkWidget* overlay_ = nullptr;
  GtkWidget* stack_ = nullptr;
  int pageCount_ = 0;

  // A drag held over a tab opens that tab, so that it can drop into the tab's folder.
  void attachTabSpring();
  void springTo(int64_t tab);
  void cancelSpring();
  static gboolean onDragOverChrome(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self);
  static void onDragLeaveChrome(GtkWidget*, GdkDragContext*, guint, gpointer self);
  static gboolean onDropOnChrome(GtkWidget*, GdkDragContext* ctx, gint, gint, guint time, gpointer self);
  static gboolean onSpring(gpointer self);
  int64_t springTab_ = -1;  // the tab the drag rests on, -1 for none
  guint springSource_ = 0;
};

}  // namespace zandoric::window
