/*
 * Reads and activates other programs' windows over a private Xlib connection, and reports
 * monitors, work areas and DPI. Open connects, installs the process-wide error handler once and
 * registers the connection in g_own, so that a request on a vanished window fails instead of
 * ending the process. The public methods hold mu_ for their whole run; the private helpers expect
 * it held and must not lock it again. NearestMonitor is plain geometry and needs no connection.
 */
#include "platform/x11/x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
// Xlib names its int return type "Status", which our Status type shares.
#undef Status

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/quote.h"
#include "platform/x11/internal/property.h"

namespace zandoric::platform::x11 {

namespace {

// Xlib reports a request on a window that has just gone away through the process-wide error
// handler, whose default ends the process. Ours swallows the errors of our own connection and
// hands every other one to the handler that was there before (the toolkit's).
std::atomic<Display*> g_own{nullptr};
// Null until XSetErrorHandler has returned the former handler, which is why onXError tests it.
XErrorHandler g_previous = nullptr;
std::once_flag g_handler_once;

// Xlib ignores the returned value. A caller learns of a swallowed error from the failed call
// itself, as when XGetWindowAttributes returns 0.
int onXError(Display* d, XErrorEvent* e) {
  if (d == g_own.load()) return 0;
  return g_previous ? g_previous(d, e) : 0;
}

class XWindowSystem final : public WindowSystem {
 public:
  explicit XWindowSystem(Display* d) : d_(d), root_(DefaultRootWindow(d)) {
    // False creates an atom that does not exist yet, so the fields are usable even before a window
    // manager has run.
    auto atom = [&](const char* n) { return XInternAtom(d_, n, False); };
    client_list_ = atom("_NET_CLIENT_LIST");
    wm_name_ = atom("_NET_WM_NAME");
    utf8_ = atom("UTF8_STRING");
    wm_state_ = atom("WM_STATE");
    net_state_ = atom("_NET_WM_STATE");
    hidden_ = atom("_NET_WM_STATE_HIDDEN");
    active_ = atom("_NET_ACTIVE_WINDOW");
    workarea_ = atom("_NET_WORKAREA");
    current_desktop_ = atom("_NET_CURRENT_DESKTOP");
  }
  ~XWindowSystem() override {
    // Cleared first: the pointer is dead after XCloseDisplay, and a later connection at the same
    // address must not be taken for ours.
    g_own.store(nullptr);
    XCloseDisplay(d_);
  }

  std::optional<WindowID> FindClient(std::string_view title) override {
    std::lock_guard lock(mu_);
    Property list;
    if (!get(root_, client_list_, XA_WINDOW, list)) return std::nullopt;
    for (unsigned long w : list.Longs()) {
      // The first match in list order wins. A window without a readable name compares as an empty
      // string.
      if (name(w) == title) return w;
    }
    return std::nullopt;
  }

  bool IsIconic(WindowID w) override {
    std::lock_guard lock(mu_);
    Property st;
    if (get(w, wm_state_, wm_state_, st)) {
      auto v = st.Longs();
      // The first item of WM_STATE is the state itself; any other value still leaves the
      // _NET_WM_STATE list to be asked.
      if (!v.empty() && v[0] == IconicState) return true;
    }
    Property net;
    if (get(w, net_state_, XA_ATOM, net)) {
      for (unsigned long a : net.Longs())
        if (a == hidden_) return true;
    }
    return false;
  }

  Status Activate(WindowID w) override {
    std::lock_guard lock(mu_);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = active_;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // a pager's request: window managers honour it at once
    ev.xclient.data.l[1] = CurrentTime;
    ev.xclient.data.l[2] = 0;
    // Goes to the root window, where the window manager listens under these masks; the target is
    // named in xclient.window. Success means that the event was sent, not that the window came to
    // the front.
    if (!XSendEvent(d_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev)) {
      return std::unexpected(Error("x11: activate: XSendEvent failed"));
    }
    XSync(d_, False);
    return Ok();
  }

  std::optional<WindowID> ActiveWindow() override {
    std::lock_guard lock(mu_);
    Property p;
    if (!get(root_, active_, XA_WINDOW, p)) return std::nullopt;
    auto v = p.Longs();
    // 0 is None, the way a window manager says that no window is active.
    if (v.empty() || v[0] == 0) return std::nullopt;
    return v[0];
  }

  Result<Rect> WindowRect(WindowID w) override {
    std::lock_guard lock(mu_);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d_, w, &a)) return std::unexpected(Error("x11: window attributes"));
    int x = 0, y = 0;
    Window child = 0;
    // The x and y in the attributes are relative to the parent, often a window manager's frame, so
    // the window's own origin is translated to the root instead. An origin of (100, 50) and a size
    // of 800 x 600 give {100, 50, 900, 650}.
    if (!XTranslateCoordinates(d_, w, root_, 0, 0, &x, &y, &child)) {
      return std::unexpected(Error("x11: window position"));
    }
    return Rect{x, y, int64_t{x} + a.width, int64_t{y} + a.height};
  }

  Result<std::vector<Monitor>> Monitors() override {
    std::lock_guard lock(mu_);
    int n = 0;
    XRRMonitorInfo* info = XRRGetMonitors(d_, root_, True, &n);
    std::vector<Monitor> out;
    std::optional<Rect> wa = workArea();
    for (int i = 0; i < n; ++i) {
      Monitor m;
      m.bounds = {info[i].x, info[i].y, int64_t{info[i].x} + info[i].width, int64_t{info[i].y} + info[i].height};
      m.primary = info[i].primary != 0;
      m.work = m.bounds;
      if (wa) {
        // The work area is one rectangle for the whole desktop, so it is cut to this monitor:
        // bounds {1920, 0, 3840, 1080} and area {0, 30, 3840, 1080} give {1920, 30, 3840, 1080}.
        // If nothing remains, the full bounds stay.
        Rect r{std::max(m.bounds.left, wa->left), std::max(m.bounds.top, wa->top), std::min(m.bounds.right, wa->right),
               std::min(m.bounds.bottom, wa->bottom)};
        if (r.right > r.left && r.bottom > r.top) m.work = r;
      }
      out.push_back(m);
    }
    if (info) XRRFreeMonitors(info);
    // With no monitor from XRandR the default screen stands in as the primary one, so the list
    // returned is never empty.
    if (out.empty()) {
      Monitor m;
      m.bounds = {0, 0, DisplayWidth(d_, DefaultScreen(d_)), DisplayHeight(d_, DefaultScreen(d_))};
      m.work = wa.value_or(m.bounds);
      m.primary = true;
      out.push_back(m);
    }
    return out;
  }

  int DPI() override {
    std::lock_guard lock(mu_);
    // Xlib keeps this string from the time the display was opened; later changes of the resource
    // database do not show.
    const char* res = XResourceManagerString(d_);
    if (!res) return 0;
    std::string_view s(res);
    for (size_t pos = 0; pos < s.size();) {
      size_t end = s.find('\n', pos);
      if (end == std::string_view::npos) end = s.size();
      std::string_view line = s.substr(pos, end - pos);
      pos = end + 1;
      if (!line.starts_with("Xft.dpi:")) continue;
      line.remove_prefix(8);
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      int v = 0;
      // Stops at the first character that is not a digit: "96.5" gives 96, and a value without
      // leading digits gives 0. The limit is tested after each digit, long before int could
      // overflow.
      for (char c : line) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        if (v > 100000) return 0;
      }
      return v;
    }
    return 0;
  }

 private:
  // The length is in 32-bit units, so up to 256 KiB are read. True does not promise items: for a
  // property of another type Xlib reports that type and no items, so callers also test the count
  // they need.
  bool get(Window w, Atom prop, Atom type, Property& out) {
    int rc = XGetWindowProperty(d_, w, prop, 0, 1 << 16, False, type, &out.type, &out.format, &out.count, &after_,
                                &out.data);
    return rc == Success && out.type != None && out.data != nullptr;
  }

  std::string name(Window w) {
    Property p;
    if (get(w, wm_name_, utf8_, p) && p.format == 8) {
      return std::string(reinterpret_cast<const char*>(p.data), p.count);
    }
    Property legacy;
    // Taken in whatever text type it has and not converted, so a legacy title is sure to compare
    // equal to UTF-8 only when it is plain ASCII.
    if (get(w, XA_WM_NAME, AnyPropertyType, legacy) && legacy.format == 8) {
      return std::string(reinterpret_cast<const char*>(legacy.data), legacy.count);
    }
    return {};
  }

  std::optional<Rect> workArea() {
    Property cur;
    unsigned long desktop = 0;
    if (get(root_, current_desktop_, XA_CARDINAL, cur)) {
      auto v = cur.Longs();
      if (!v.empty()) desktop = v[0];
    }
    Property wa;
    if (!get(root_, workarea_, XA_CARDINAL, wa)) return std::nullopt;
    auto v = wa.Longs();
    if (v.size() < 4) return std::nullopt;
    // There are four values per desktop: x, y, width and height. Desktop 1 uses items 4 to 7 and
    // so needs 8 values; with fewer, the first desktop's area is used.
    if (v.size() < (desktop + 1) * 4) desktop = 0;
    // The step through long keeps a negative coordinate negative when it is widened.
    const auto at = [&](size_t i) { return static_cast<int64_t>(static_cast<long>(v[desktop * 4 + i])); };
    return Rect{at(0), at(1), at(0) + at(2), at(1) + at(3)};
  }

  std::mutex mu_;
  Display* d_;
  Window root_;
  unsigned long after_ = 0;
  Atom client_list_, wm_name_, utf8_, wm_state_, net_state_, hidden_, active_, workarea_, current_desktop_;
};

}  // namespace

std::optional<Monitor> NearestMonitor(const std::vector<Monitor>& monitors, const Rect& r) {
  if (monitors.empty()) return std::nullopt;
  const int64_t cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  const Monitor* best = nullptr;
  int64_t best_d = 0;
  for (const auto& m : monitors) {
    // Distance to the monitor along one axis, 0 inside it. right and bottom are exclusive, hence
    // the + 1: cx 5300 against a right edge of 3840 gives 1461.
    const int64_t dx = cx < m.bounds.left ? m.bounds.left - cx : cx >= m.bounds.right ? cx - m.bounds.right + 1 : 0;
    const int64_t dy = cy < m.bounds.top ? m.bounds.top - cy : cy >= m.bounds.bottom ? cy - m.bounds.bottom + 1 : 0;
    const int64_t d = dx * dx + dy * dy;
    // Strictly less, so on a tie, as with mirrored monitors, the earlier one stays.
    if (!best || d < best_d) {
      best = &m;
      best_d = d;
    }
  }
  return *best;
}

Result<std::unique_ptr<WindowSystem>> Open() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    const char* name = std::getenv("DISPLAY");
    return std::unexpected(Errorf("x11: cannot open display {}", Quote(name ? name : "")));
  }
  // Installing it twice would store onXError in g_previous, and it would then call itself without
  // end.
  std::call_once(g_handler_once, [] { g_previous = XSetErrorHandler(onXError); });
  // Set before the constructor sends its first requests.
  g_own.store(d);
  return std::unique_ptr<WindowSystem>(new XWindowSystem(d));
}

}  // namespace zandoric::platform::x11
