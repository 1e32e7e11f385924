#include "cmd/zandoric-window/host/gtk_host.h"

#include <glib-unix.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <utility>

#include "base/unicode.h"
#include "cmd/zandoric-window/crash_output.h"
#include "platform/toolkit_language.h"
#include "platform/x11/project_windows.h"

// Xlib last: it defines Status as a macro.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace zandoric::window {
namespace {

using shellwindow::Key;
using shellwindow::Rect;
using shellwindow::SizeKind;
using shellwindow::TimerID;

// A configure event is handed on once the window system has had a moment to announce the
// state change that goes with it: a maximise configures the window before _NET_WM_STATE
// says so, and that size must not count as the restored one.
constexpr guint kConfigureSettle = 40;  // ms

// The key of the hardware key in the first layout group, so that a command key is the same
// physical key under any keyboard layout.
Key keyOf(const GdkEventKey* e) {
  guint keyval = 0;
  GdkKeymap* map = gdk_keymap_get_for_display(gdk_window_get_display(e->window));
  if (!gdk_keymap_translate_keyboard_state(map, e->hardware_keycode, GdkModifierType(0), 0, &keyval, nullptr, nullptr,
                                           nullptr)) {
    keyval = e->keyval;
  }
  switch (keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_KP_Tab: return Key::kTab;
    case GDK_KEY_w:
    case GDK_KEY_W: return Key::kW;
    case GDK_KEY_a:
    case GDK_KEY_A: return Key::kA;
    case GDK_KEY_r:
    case GDK_KEY_R: return Key::kR;
    case GDK_KEY_o:
    case GDK_KEY_O: return Key::kO;
    case GDK_KEY_F6: return Key::kF6;
    case GDK_KEY_BackSpace: return Key::kBackspace;
    case GDK_KEY_F5: return Key::kF5;
    default: return Key::kOther;
  }
}

}  // namespace

void Guarded(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    DefaultLogger().Error("window panic", {Attr("error", e.what()), Attr("stack", StackText())});
    std::abort();
  } catch (...) {
    DefaultLogger().Error("window panic", {Attr("error", "unknown exception"), Attr("stack", StackText())});
    std::abort();
  }
}

GtkHost::GtkHost(Logger log, std::filesystem::path sockets, std::chrono::steady_clock::time_point started)
    : log_(std::move(log)), sockets_(std::move(sockets)), started_(started) {}

Result<std::unique_ptr<GtkHost>> GtkHost::Create(Logger log, std::filesystem::path sockets,
                                                 std::chrono::steady_clock::time_point started) {
  std::unique_ptr<GtkHost> h(new GtkHost(std::move(log), std::move(sockets), started));
  auto ws = platform::x11::Open();
  if (!ws) return std::unexpected(ws.error());
  h->ws_ = std::move(*ws);
  h->loop_ = g_main_loop_new(nullptr, FALSE);

  // The window icon first (every window of the program takes it), then the status images.
  h->windowIcons_ = LoadWindowIcons();
  if (h->windowIcons_ != nullptr) {
    gtk_window_set_default_icon_list(h->windowIcons_);
    h->chrome_.iconSm = GDK_PIXBUF(h->windowIcons_->data);
  }
  LoadStatusIcons(h->statusIcons_);
  h->chrome_.statusIcons = &h->statusIcons_;

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  h->win_ = win;
  gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
  // Set on this window only, before it is realised; dialogs keep the program's own class.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(GTK_WINDOW(win), kWindowInstance, kWindowClass);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_add_events(win, GDK_KEY_PRESS_MASK | GDK_STRUCTURE_MASK | GDK_BUTTON_PRESS_MASK);
  h->area_ = h->newChromeArea();
  gtk_widget_add_events(h->area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                      GDK_LEAVE_NOTIFY_MASK | GDK_ENTER_NOTIFY_MASK);
  h->buildContent();

  GtkHost* self = h.get();
  g_signal_connect(win, "key-press-event", G_CALLBACK(onKey), self);
  g_signal_connect(win, "delete-event", G_CALLBACK(onDelete), self);
  g_signal_connect(win, "configure-event", G_CALLBACK(onConfigure), self);
  g_signal_connect(win, "window-state-event", G_CALLBACK(onWindowState), self);
  g_signal_connect(win, "map-event", G_CALLBACK(onMap), self);
  g_signal_connect(win, "notify::is-active", G_CALLBACK(onActive), self);
  g_signal_connect(win, "notify::scale-factor", G_CALLBACK(onScaleFactor), self);
  g_signal_connect(h->area_, "draw", G_CALLBACK(onDraw), self);
  g_signal_connect(h->area_, "button-press-event", G_CALLBACK(onPress), self);
  g_signal_connect(h->area_, "button-release-event", G_CALLBACK(onRelease), self);
  g_signal_connect(h->area_, "motion-notify-event", G_CALLBACK(onMotion), self);
  g_signal_connect(h->area_, "leave-notify-event", G_CALLBACK(onLeave), self);
  g_signal_connect(h->area_, "enter-notify-event", G_CALLBACK(onEnter), self);
  g_signal_connect(h->area_, "grab-broken-event", G_CALLBACK(onGrabBroken), self);
  h->initChips();
  gtk_widget_realize(win);

  // Xft.dpi lives in RESOURCE_MANAGER on the root window: a change there is a DPI change.
  GdkWindow* root = gdk_get_default_root_window();
  gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
  h->resourceManagerAtom_ = gdk_x11_get_xatom_by_name("RESOURCE_MANAGER");
  gdk_window_add_filter(root, onRootEvent, self);
  return h;
}

GtkHost::~GtkHost() {
  gdk_window_remove_filter(gdk_get_default_root_window(), onRootEvent, this);
  if (controlSource_ != 0) g_source_remove(controlSource_);
  control_.reset();
  cancelSpring();
  for (auto& [id, source] : timers_) g_source_remove(source);
  timers_.clear();
  if (configureSource_ != 0) g_source_remove(configureSource_);
  for (GtkWidget* b : boxes_) gtk_widget_destroy(b);
  if (menu_ != nullptr) gtk_widget_destroy(menu_);
  if (message_ != nullptr) gtk_widget_destroy(message_);
  destroyChips();
  if (pressOutside_ != nullptr) g_object_unref(pressOutside_);
  if (win_ != nullptr) gtk_widget_destroy(win_);
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  DestroyStatusIcons(&statusIcons_);
  if (windowIcons_ != nullptr) g_list_free_full(windowIcons_, g_object_unref);
}

void GtkHost::Attach(shellwindow::Window& w) {
  window_ = &w;
  text_ = std::make_unique<ChromeText>(w.Language());
  if (sockets_.empty()) return;
  platform::x11::ControlServer::Handlers handlers;
  handlers.busy = [this] { return window_ != nullptr && window_->QueryBusy(); };
  handlers.arrange_min = [this](int32_t width, int32_t height) {
    // The desktop program gives device pixels, as it moves the window.
    const int32_t scale = WindowScale();
    if (alive()) window_->OnArrangeMin(width / scale, height / scale);
  };
  handlers.language = [this](const std::string& lang) { SetLanguage(lang); };
  auto server = platform::x11::ControlServer::Listen(sockets_, std::move(handlers));
  if (!server) {
    log_.Warn("control socket", {Attr("error", server.error())});
    return;
  }
  control_ = std::move(*server);
  controlSource_ = g_unix_fd_add(control_->fd(), G_IO_IN, onControl, this);
}

// GTK's own texts follow at once, as does everything the window draws; an open menu is
// closed, so that no item of the old language is chosen. The chrome's fonts are those of
// the language (the CJK face for Chinese).
void GtkHost::SetLanguage(const std::string& lang) {
  if (!alive() || lang == window_->Language()) return;
  platform::SetToolkitLanguage(lang);
  if (menu_ != nullptr) gtk_menu_popdown(GTK_MENU(menu_));
  hideChipTooltip();
  window_->SetLanguage(lang);
  text_ = std::make_unique<ChromeText>(lang);
  Layout();
  Invalidate();
  log_.Info("window language", {Attr("language", lang)});
}

// ---- Posts and timers ----

// An idle source of default priority: from any thread it wakes the loop, and the posts run
// in the order of the calls, also when the window's own thread posts.
void GtkHost::Post(std::function<void()> f) {
  auto* fn = new std::function<void()>(std::move(f));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        Guarded(*static_cast<std::function<void()>*>(data));
        return G_SOURCE_REMOVE;
      },
      fn, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkHost::SetTimer(TimerID id, std::chrono::milliseconds period) {
  if (destroyed_) return;
  KillTimer(id);
  auto* data = new TimerData{this, id};
  timers_[id] = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(period.count()), onTimer, data,
                                   [](gpointer d) { delete static_cast<TimerData*>(d); });
}

void GtkHost::KillTimer(TimerID id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  guint source = it->second;
  timers_.erase(it);
  g_source_remove(source);
}

gboolean GtkHost::onTimer(gpointer data) {
  auto* t = static_cast<TimerData*>(data);
  GtkHost* h = t->host;
  TimerID id = t->id;
  if (h->alive()) Guarded([&] { h->window_->OnTimer(id); });
  // The callback may have killed or re-armed this very timer; the source then ends here.
  auto it = h->timers_.find(id);
  return it != h->timers_.end() && it->second == g_source_get_id(g_main_current_source()) ? G_SOURCE_CONTINUE
                                                                                          : G_SOURCE_REMOVE;
}

void GtkHost::RunLoop() {
  if (!destroyed_) g_main_loop_run(loop_);
}

// ---- The window ----

void GtkHost::Invalidate() {
  if (area_ != nullptr && !destroyed_) gtk_widget_queue_draw(area_);
  a11ySync();
}

void GtkHost::Show() {
  if (destroyed_) return;
  gtk_widget_show_all(win_);
}

void GtkHost::Hide() {
  if (destroyed_) return;
  gtk_widget_hide(win_);
}

void GtkHost::Destroy() {
  if (destroyed_) return;
  a11yClose();
  destroyed_ = true;
  cancelSpring();
  for (auto& [id, source] : timers_) g_source_remove(source);
  timers_.clear();
  if (configureSource_ != 0) g_source_remove(configureSource_);
  configureSource_ = 0;
  for (GtkWidget* b : boxes_) gtk_widget_destroy(b);
  boxes_.clear();
  if (menu_ != nullptr) gtk_widget_destroy(menu_);
  menu_ = nullptr;
  if (message_ != nullptr) gtk_widget_destroy(message_);
  message_ = nullptr;
  destroyChips();
  gtk_widget_destroy(win_);
  win_ = nullptr;
  area_ = nullptr;
  DestroyStatusIcons(&statusIcons_);
  // The control socket goes on answering until the loop ends: a closing window is busy.
  g_main_loop_quit(loop_);
}

void GtkHost::SetTitle(const std::string& title) {
  if (!destroyed_) gtk_window_set_title(GTK_WINDOW(win_), title.c_str());
}

// The taskbar button is the desktop program's: the window keeps out of the task list and
// the pager.
void GtkHost::SetSkipTaskbar() {
  if (destroyed_) return;
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win_), TRUE);
}

Rect GtkHost::WindowRect() {
  if (destroyed_) return {};
  GdkWindow* gw = gtk_widget_get_window(win_);
  if (!mapped_ || gw == nullptr) {
    if (requested_) return *requested_;
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(GTK_WINDOW(win_), &x, &y);
    gtk_window_get_default_size(GTK_WINDOW(win_), &w, &h);
    if (w <= 0 || h <= 0) gtk_window_get_size(GTK_WINDOW(win_), &w, &h);
    return Rect{x, y, x + w, y + h};
  }
  GdkRectangle r{};
  gdk_window_get_frame_extents(gw, &r);
  return Rect{r.x, r.y, r.x + r.width, r.y + r.height};
}

void GtkHost::MoveWindow(const Rect& r) {
  if (destroyed_ || r.Width() <= 0 || r.Height() <= 0) return;
  if (!mapped_) {
    // A saved position is the user's choice: the window manager must not place it anew.
    requested_ = r;
    userPos_ = true;
    applyHints();
    gtk_window_set_default_size(GTK_WINDOW(win_), r.Width(), r.Height());
  }
  gtk_window_move(GTK_WINDOW(win_), r.left, r.top);
  gtk_window_resize(GTK_WINDOW(win_), r.Width(), r.Height());
}

void GtkHost::SetDefaultSize(int32_t width, int32_t height) {
  if (!destroyed_) gtk_window_set_default_size(GTK_WINDOW(win_), width, height);
}

int GtkHost::WindowScale() {
  if (win_ == nullptr || destroyed_) return 1;
  return std::max(1, gtk_widget_get_scale_factor(win_));
}

// The window's lengths are GTK's window units, device pixels divided by the window scale of
// its monitor. One scale sizes the chrome and its text: the larger of that window scale and
// Xft.dpi / 96, so that a screen that sets both (GDK_SCALE 2 with Xft.dpi 192) is not scaled
// twice; given here as the DPI of a window unit.
int GtkHost::DPI() {
  int dpi = ws_ ? ws_->DPI() : 0;
  if (dpi <= 0) dpi = 96;
  const int scale = WindowScale();
  return std::max(dpi, 96 * scale) / scale;
}

std::optional<Rect> GtkHost::WorkAreaNear(int32_t x, int32_t y) {
  GdkDisplay* d = gdk_display_get_default();
  if (d == nullptr) return std::nullopt;
  // GDK's monitors are in window units already.
  GdkMonitor* m = gdk_display_get_monitor_at_point(d, x, y);
  if (m == nullptr) return std::nullopt;
  GdkRectangle wa{};
  gdk_monitor_get_workarea(m, &wa);
  if (wa.width <= 0 || wa.height <= 0) return std::nullopt;
  return Rect{wa.x, wa.y, wa.x + wa.width, wa.y + wa.height};
}

void GtkHost::SetMinSize(int32_t width, int32_t height) {
  minW_ = width;
  minH_ = height;
  applyHints();
}

void GtkHost::applyHints() {
  if (destroyed_) return;
  GdkGeometry g{};
  g.min_width = minW_;
  g.min_height = minH_;
  int mask = GDK_HINT_MIN_SIZE;
  if (userPos_) mask |= GDK_HINT_USER_POS;
  gtk_window_set_geometry_hints(GTK_WINDOW(win_), nullptr, &g, GdkWindowHints(mask));
}

void GtkHost::showBox(GtkMessageType type, const std::string& title, const std::string& text) {
  if (destroyed_) return;
  // Modal to its window, as a message box is: the window takes no input while it is open.
  GtkWidget* box =
      gtk_message_dialog_new(GTK_WINDOW(win_), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                             GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  // Selectable, so the text can be copied with Ctrl+C.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* c = children; c != nullptr; c = c->next) {
    if (GTK_IS_LABEL(c->data)) gtk_label_set_selectable(GTK_LABEL(c->data), TRUE);
  }
  g_list_free(children);
  // Ctrl+C copies the whole text while nothing of it is selected (the list the box shows).
  g_object_set_data_full(G_OBJECT(box), "zandoric-text", g_strdup(text.c_str()), g_free);
  g_signal_connect(box, "key-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEventKey* e, gpointer) -> gboolean {
                     const guint mods = e->state & gtk_accelerator_get_default_mod_mask();
                     if (mods != GDK_CONTROL_MASK) return FALSE;
                     guint keyval = 0;
                     GdkKeymap* map = gdk_keymap_get_for_display(gdk_window_get_display(e->window));
                     if (!gdk_keymap_translate_keyboard_state(map, e->hardware_keycode, GdkModifierType(0), 0, &keyval,
                                                              nullptr, nullptr, nullptr)) {
                       keyval = e->keyval;
                     }
                     if (keyval != GDK_KEY_c && keyval != GDK_KEY_C) return FALSE;
                     GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(w));
                     if (focus != nullptr && GTK_IS_LABEL(focus) &&
                         gtk_label_get_selection_bounds(GTK_LABEL(focus), nullptr, nullptr)) {
                       return FALSE;  // the label copies its selection
                     }
                     const auto* all = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "zandoric-text"));
                     gtk_clipboard_set_text(gtk_widget_get_clipboard(w, GDK_SELECTION_CLIPBOARD), all, -1);
                     return TRUE;
                   }),
                   nullptr);
  boxes_.push_back(box);
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer self) {
                     auto* h = static_cast<GtkHost*>(self);
                     std::erase(h->boxes_, GTK_WIDGET(d));
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   this);
  gtk_widget_show_all(box);
}

void GtkHost::ShowInfo(const std::string& title, const std::string& message) {
  showBox(GTK_MESSAGE_INFO, title, message);
}

// The restored rectangle as a property of the window, for the desktop program's arranging:
// in the screen's pixels, as the desktop program reads every window, so the window units are
// multiplied by the toolkit's window scale.
void GtkHost::publishNormalRect() {
  if (!alive() || !mapped_) return;
  GdkWindow* gw = gtk_widget_get_window(win_);
  if (gw == nullptr) return;
  const int k = std::max(1, gdk_window_get_scale_factor(gw));
  const Rect& n = window_->lastNormal;
  const Rect r{n.left * k, n.top * k, n.right * k, n.bottom * k};
  if (r.Width() <= 0 || r.Height() <= 0 || (published_ && *published_ == r)) return;
  auto st =
      platform::x11::SetNormalRect(gdk_x11_window_get_xid(gw), platform::x11::Rect{r.left, r.top, r.right, r.bottom});
  if (!st) {
    log_.Warn("normal rect", {Attr("error", st.error())});
    return;
  }
  published_ = r;
}

// GDK learns a window's origin from a real configure by asking the server where the window
// is then, or from the window manager's synthetic configure after a move. A window mapped
// where it asked to be has neither in time: the real configure is read after openbox has
// put the window into its frame but before it moves the frame there, and openbox then
// sends no synthetic one, the window not having moved from where it asked. GDK then keeps
// the frame's first place (0,0), and a drag over the window finds its widgets that far
// off. Once mapped, the window sends itself the notice the window manager would have sent.
void GtkHost::announceOrigin() {
  GdkWindow* gw = gtk_widget_get_window(win_);
  if (gw == nullptr) return;
  Display* d = GDK_WINDOW_XDISPLAY(gw);
  const Window xid = gdk_x11_window_get_xid(gw);
  int x = 0, y = 0;
  Window child = 0;
  gdk_x11_display_error_trap_push(gdk_window_get_display(gw));
  const Bool ok = XTranslateCoordinates(d, xid, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  if (gdk_x11_display_error_trap_pop(gdk_window_get_display(gw)) != 0 || !ok) return;
  const int k = std::max(1, gdk_window_get_scale_factor(gw));
  int gx = 0, gy = 0;
  gdk_window_get_position(gw, &gx, &gy);
  if (gx == x / k && gy == y / k) return;
  XEvent ev{};
  ev.xconfigure.type = ConfigureNotify;
  ev.xconfigure.send_event = True;
  ev.xconfigure.display = d;
  ev.xconfigure.event = xid;
  ev.xconfigure.window = xid;
  ev.xconfigure.x = x;
  ev.xconfigure.y = y;
  ev.xconfigure.width = gdk_window_get_width(gw) * k;
  ev.xconfigure.height = gdk_window_get_height(gw) * k;
  ev.xconfigure.above = None;
  ev.xconfigure.override_redirect = False;
  XSendEvent(d, xid, False, StructureNotifyMask, &ev);
  XFlush(d);
  announced_ = std::pair{x, y};
}

void GtkHost::reopenWindowSystem() {
  // Xlib reads the resource database once per connection.
  auto ws = platform::x11::Open();
  if (ws) ws_ = std::move(*ws);
}

// ---- Signals ----

gboolean GtkHost::onKey(GtkWidget*, GdkEventKey* e, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  if (!h->alive()) return FALSE;
  // A key hides the chip tooltip, as it hides any tooltip (Ctrl+Tab changes what it is about).
  h->hideChipTooltip();
  const guint mods = e->state & gtk_accelerator_get_default_mod_mask();
  // Alt+Up climbs a folder as Backspace does, as in the desktop's file managers.
  if (mods == GDK_MOD1_MASK && (e->keyval == GDK_KEY_Up || e->keyval == GDK_KEY_KP_Up)) {
    bool climbed = false;
    Guarded([&] {
      if (!h->chromeFocus_.on()) climbed = h->window_->TranslateShellAccelerator(Key::kBackspace, false, false);
    });
    return climbed ? TRUE : FALSE;
  }
  if ((mods & ~(GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0) return FALSE;
  bool taken = false;
  Guarded([&] {
    if (h->chromeKey(e)) {
      taken = true;
      return;
    }
    const bool ctrl = (mods & GDK_CONTROL_MASK) != 0;
    // While the chrome has the keyboard the view gets no key: only the window's Ctrl
    // commands still work, and nothing goes on to the focused list.
    if (h->chromeFocus_.on()) {
      if (ctrl) (void)h->window_->OnKey(keyOf(e), ctrl, (mods & GDK_SHIFT_MASK) != 0);
      taken = true;
      return;
    }
    taken = h->window_->OnKey(keyOf(e), ctrl, (mods & GDK_SHIFT_MASK) != 0);
    if (!taken) taken = h->viewKey(e);
  });
  return taken ? TRUE : FALSE;
}

gboolean GtkHost::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  if (h->alive()) Guarded([&] { h->window_->OnCloseRequest(); });
  return TRUE;  // the close protocol destroys the window itself
}

gboolean GtkHost::onConfigure(GtkWidget*, GdkEventConfigure* e, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  if (!h->alive() || !h->mapped_) return FALSE;
  if (h->announced_ && e->send_event != 0) {
    // The window's own notice of where it already is: GDK takes the origin from it, and
    // the window's state has not changed.
    const int k = std::max(1, gdk_window_get_scale_factor(e->window));
    const bool same = e->x == h->announced_->first / k && e->y == h->announced_->second / k;
    h->announced_.reset();
    if (same) return FALSE;
  }
  if (h->configureSource_ != 0) g_source_remove(h->configureSource_);
  h->configureSource_ = g_timeout_add(kConfigureSettle, onConfigureSettled, h);
  return FALSE;
}

gboolean GtkHost::onConfigureSettled(gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  h->configureSource_ = 0;
  if (!h->alive()) return G_SOURCE_REMOVE;
  Guarded([&] {
    h->window_->OnConfigure(h->WindowRect());
    h->publishNormalRect();
    h->endSizeMove();
  });
  return G_SOURCE_REMOVE;
}

gboolean GtkHost::onWindowState(GtkWidget*, GdkEventWindowState* e, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  const bool iconified = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  const bool maximized = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  const bool changed = iconified != h->iconified_ || maximized != h->maximized_;
  h->iconified_ = iconified;
  h->maximized_ = maximized;
  if (!changed || !h->alive()) return FALSE;
  Guarded([&] {
    h->window_->OnSizeState(iconified ? SizeKind::kMinimized : maximized ? SizeKind::kMaximized : SizeKind::kRestored);
  });
  return FALSE;
}

gboolean GtkHost::onMap(GtkWidget*, GdkEvent*, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  if (!h->mapped_) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - h->started_);
    h->log_.Info("window mapped", {Attr("duration_ms", static_cast<int64_t>(ms.count()))});
  }
  h->mapped_ = true;
  h->requested_.reset();
  if (!h->alive()) return FALSE;
  h->announceOrigin();
  Guarded([&] {
    h->window_->OnShown();
    h->publishNormalRect();
  });
  return FALSE;
}

void GtkHost::onActive(GObject*, GParamSpec*, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  if (!h->alive()) return;
  Guarded([&] { h->window_->OnActivate(gtk_window_is_active(GTK_WINDOW(h->win_)) != FALSE); });
}

gboolean GtkHost::onDraw(GtkWidget*, cairo_t* cr, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  bool done = false;
  Guarded([&] { done = h->draw(cr); });
  return done ? TRUE : FALSE;
}

gboolean GtkHost::onControl(gint, GIOCondition, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  if (h->control_) Guarded([&] { h->control_->Serve(); });
  return G_SOURCE_CONTINUE;
}

// On a monitor of another scale the chrome is laid out anew, as for a new Xft.dpi.
void GtkHost::onScaleFactor(GObject*, GParamSpec*, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  if (!h->alive()) return;
  Guarded([&] {
    if (h->text_) h->text_->ResetFonts();
    h->window_->OnDPIChanged();
    h->Layout();
  });
}

GdkFilterReturn GtkHost::onRootEvent(GdkXEvent* xev, GdkEvent*, gpointer self) {
  auto* h = static_cast<GtkHost*>(self);
  auto* x = static_cast<XEvent*>(xev);
  if (x->type == PropertyNotify && x->xproperty.atom == h->resourceManagerAtom_ && h->alive()) {
    Guarded([&] {
      h->reopenWindowSystem();
      if (h->text_) h->text_->ResetFonts();
      h->window_->OnDPIChanged();
      h->Layout();
    });
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace zandoric::window
