/*
 * Reads and steers other programs' top-level windows over an X connection. XClientLayer reads
 * window properties for its answers and mostly asks the window manager for changes through client
 * messages to the root, so a successful Status means the request went out, not that the window has
 * changed. WaitWindows and WaitOuterRects are there to wait for the effect. SetNormalRect writes,
 * over a short-lived connection of its own, the property that NormalRect reads back. Connections
 * are opened and closed through one pair of helpers, which keep the list the error handler
 * consults.
 */
#include "platform/x11/project_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
// Xlib names its int return type "Status", which our Status type shares.
#undef Status

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "base/quote.h"
#include "platform/x11/internal/property.h"

namespace zandoric::platform::x11 {

namespace {

// Requests on windows that vanish under us fail through the process-wide error handler; the
// errors of our connections are dropped, every other goes on to the handler that was there.
std::mutex g_mu;
// Guarded by g_mu; a connection is listed from openDisplay until closeDisplay.
std::vector<Display*> g_ours;
XErrorHandler g_next = nullptr;
std::once_flag g_once;

// The lock ends before g_next is called, so a foreign handler does not run while g_mu is held.
int onError(Display* d, XErrorEvent* e) {
  {
    std::lock_guard l(g_mu);
    for (Display* o : g_ours)
      if (o == d) return 0;
  }
  return g_next ? g_next(d, e) : 0;
}

Display* openDisplay() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return nullptr;
  // Installed once only: a second XSetErrorHandler would return onError itself as the previous
  // handler, and g_next would then call back into onError without end.
  std::call_once(g_once, [] { g_next = XSetErrorHandler(onError); });
  std::lock_guard l(g_mu);
  g_ours.push_back(d);
  return d;
}

void closeDisplay(Display* d) {
  {
    std::lock_guard l(g_mu);
    std::erase(g_ours, d);
  }
  XCloseDisplay(d);
}

Error noDisplay() {
  const char* name = std::getenv("DISPLAY");
  return Errorf("x11: cannot open display {}", Quote(name ? name : ""));
}

// Gives true only for data of the wanted type; callers still check format and count. The length is
// in 32-bit units, so at most 65536 * 4 = 262144 bytes are read and a longer value is cut. out
// must be a fresh Property, since the call overwrites data without freeing what it held.
bool readProp(Display* d, Window w, Atom prop, Atom type, Property& out) {
  unsigned long after = 0;
  int rc =
      XGetWindowProperty(d, w, prop, 0, 1 << 16, False, type, &out.type, &out.format, &out.count, &after, &out.data);
  return rc == Success && out.data != nullptr && (type == AnyPropertyType || out.type == type);
}

// Owns d_ and borrows ws_, which must outlive it. Public methods that use d_ take mu_ themselves,
// while the private helpers expect it to be held already; mu_ is not recursive, so a public method
// must not call another such method under the lock.
class XClientLayer final : public ClientLayer {
 public:
  XClientLayer(Display* d, WindowSystem& ws) : d_(d), root_(DefaultRootWindow(d)), ws_(ws) {
    auto atom = [&](const char* n) { return XInternAtom(d_, n, False); };
    stacking_ = atom("_NET_CLIENT_LIST_STACKING");
    wm_state_ = atom("WM_STATE");
    pid_ = atom("_NET_WM_PID");
    name_ = atom("_NET_WM_NAME");
    utf8_ = atom("UTF8_STRING");
    extents_ = atom("_NET_FRAME_EXTENTS");
    normal_ = atom(kNormalRectProperty);
    active_ = atom("_NET_ACTIVE_WINDOW");
    moveresize_ = atom("_NET_MOVERESIZE_WINDOW");
    restack_ = atom("_NET_RESTACK_WINDOW");
    net_state_ = atom("_NET_WM_STATE");
    max_v_ = atom("_NET_WM_STATE_MAXIMIZED_VERT");
    max_h_ = atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    protocols_ = atom("WM_PROTOCOLS");
    delete_ = atom("WM_DELETE_WINDOW");
    timestamp_ = atom("_ZANDORIC_TIMESTAMP");
  }
  ~XClientLayer() override { closeDisplay(d_); }

  std::vector<WindowID> ClientsBottomToTop() override {
    std::lock_guard l(mu_);
    Property p;
    std::vector<WindowID> out;
    if (!readProp(d_, root_, stacking_, XA_WINDOW, p)) return out;
    for (unsigned long w : p.Longs()) {
      auto st = state(static_cast<Window>(w));
      // Drops withdrawn windows, and with them those whose WM_STATE cannot be read, for instance
      // because they vanished after the list was fetched.
      if (st == NormalState || st == IconicState) out.push_back(static_cast<WindowID>(w));
    }
    return out;
  }

  std::optional<std::string> Class(WindowID w) override {
    std::lock_guard l(mu_);
    Property p;
    if (!readProp(d_, w, XA_WM_CLASS, XA_STRING, p) || p.format != 8) return std::nullopt;
    // Two NUL-terminated strings: instance, then class.
    std::string_view s(reinterpret_cast<const char*>(p.data), p.count);
    auto nul = s.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;
    // From "term\0XTerm\0" this leaves "XTerm\0", and the result is "XTerm"; a value without the
    // second NUL is refused.
    s.remove_prefix(nul + 1);
    auto end = s.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(s.substr(0, end));
  }

  std::optional<pid_t> PID(WindowID w) override {
    std::lock_guard l(mu_);
    Property p;
    if (!readProp(d_, w, pid_, XA_CARDINAL, p)) return std::nullopt;
    auto v = p.Longs();
    // A larger value would not fit a positive 32-bit pid_t, and 0 names no process.
    if (v.size() != 1 || v[0] == 0 || v[0] > 0x7fffffff) return std::nullopt;
    return static_cast<pid_t>(v[0]);
  }

  std::optional<std::string> Title(WindowID w) override {
    std::lock_guard l(mu_);
    Property p;
    if (readProp(d_, w, name_, utf8_, p) && p.format == 8)
      return std::string(reinterpret_cast<const char*>(p.data), p.count);
    // A second Property, because a failed read can still have left a buffer in p that its
    // destructor has to free.
    Property legacy;
    if (readProp(d_, w, XA_WM_NAME, XA_STRING, legacy) && legacy.format == 8) {
      return std::string(reinterpret_cast<const char*>(legacy.data), legacy.count);
    }
    return std::nullopt;
  }

  bool IsIconic(WindowID w) override {
    std::lock_guard l(mu_);
    return state(w) == IconicState;
  }

  std::optional<Rect> OuterRect(WindowID w) override {
    std::lock_guard l(mu_);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d_, w, &a)) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(d_, w, root_, 0, 0, &x, &y, &child)) return std::nullopt;
    auto e = frame(w);
    // A client area of 800x600 at (100, 130) with a frame of 4, 4, 24, 4 gives left 96, top 106,
    // right 904, bottom 734; right and bottom lie just past the last pixel.
    return Rect{x - e[0], y - e[2], int64_t{x} + a.width + e[1], int64_t{y} + a.height + e[3]};
  }

  std::optional<Rect> NormalRect(WindowID w) override {
    std::lock_guard l(mu_);
    Property p;
    if (!readProp(d_, w, normal_, XA_CARDINAL, p)) return std::nullopt;
    auto v = p.Longs();
    if (v.size() != 4) return std::nullopt;
    // CARDINAL items carry 32 bits; a coordinate left of the screen comes as its two's complement.
    auto c = [&](size_t i) { return int64_t{static_cast<int32_t>(static_cast<uint32_t>(v[i]))}; };
    return Rect{c(0), c(1), c(2), c(3)};
  }

  Status Focus(WindowID w) override {
    std::lock_guard l(mu_);
    // An iconic window has to be mapped to return to the normal state; the flush in send carries
    // this request out together with the activation.
    if (state(w) == IconicState) XMapRaised(d_, w);
    return send(w, active_, {2, static_cast<long>(serverTime()), 0, 0, 0});
  }

  Status Restore(WindowID w) override {
    std::lock_guard l(mu_);
    if (state(w) == IconicState) {
      XMapWindow(d_, w);
      XFlush(d_);
    }
    return Ok();
  }

  Status MoveResize(WindowID w, const Rect& r) override {
    std::lock_guard l(mu_);
    // _NET_WM_STATE remove (0) both maximised states, from a pager (2).
    Z_RETURN_IF_ERROR(send(w, net_state_, {0, static_cast<long>(max_v_), static_cast<long>(max_h_), 2, 0}));
    // The message takes the client's size, r is the outer one: 808x628 with a frame of 4, 4, 24, 4
    // asks for 800x600. A rect smaller than its frame still asks for 1x1, as X knows no zero-sized
    // window.
    auto e = frame(w);
    long width = std::max<long>(1, static_cast<long>(r.right - r.left) - e[0] - e[1]);
    long height = std::max<long>(1, static_cast<long>(r.bottom - r.top) - e[2] - e[3]);
    // North-west gravity: x, y place the frame's corner; all four values given; from a pager.
    long flags = 1 | (0xF << 8) | (2 << 12);
    return send(w, moveresize_, {flags, static_cast<long>(r.left), static_cast<long>(r.top), width, height});
  }

  Status Raise(WindowID w) override {
    std::lock_guard l(mu_);
    // Source 2 (a pager) and sibling 0: with no sibling named, Above means the top of the whole
    // stack.
    return send(w, restack_, {2, 0, Above, 0, 0});
  }

  Status Iconify(WindowID w) override {
    std::lock_guard l(mu_);
    if (!XIconifyWindow(d_, w, DefaultScreen(d_))) return std::unexpected(Error("x11: iconify failed"));
    XSync(d_, False);
    return Ok();
  }

  Status RequestClose(WindowID w) override {
    std::lock_guard l(mu_);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = protocols_;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(delete_);
    ev.xclient.data.l[1] = CurrentTime;
    // Unlike send, this goes to the window itself: with an empty event mask the server delivers it
    // to the client that created the window. That program decides what to do, so it may ask the
    // user or stay open.
    if (!XSendEvent(d_, w, False, NoEventMask, &ev)) return std::unexpected(Error("x11: close: XSendEvent failed"));
    XSync(d_, False);
    return Ok();
  }

  std::optional<WindowID> ActiveWindow() override { return ws_.ActiveWindow(); }
  Result<std::vector<Monitor>> Monitors() override { return ws_.Monitors(); }
  int DPI() override { return ws_.DPI(); }

  std::optional<std::pair<int64_t, int64_t>> MinSize(WindowID w) override {
    std::lock_guard l(mu_);
    XSizeHints h{};
    long supplied = 0;
    // The hints can exist without a minimum, in which case min_width and min_height carry no
    // meaning.
    if (XGetWMNormalHints(d_, w, &h, &supplied) == 0 || (h.flags & PMinSize) == 0) return std::nullopt;
    return std::pair<int64_t, int64_t>{h.min_width, h.min_height};
  }

  bool WaitWindows(const std::vector<WindowID>& ws, const std::function<bool()>& holds,
                   std::chrono::milliseconds limit) override {
    const auto until = std::chrono::steady_clock::now() + limit;
    {
      // A move changes the client's geometry or sends it a synthetic ConfigureNotify; a new
      // frame comes with _NET_FRAME_EXTENTS, new size hints with WM_NORMAL_HINTS.
      std::lock_guard l(mu_);
      // Selected before the first holds(), so that a change falling between that check and the
      // poll still wakes the loop.
      for (WindowID w : ws) XSelectInput(d_, w, StructureNotifyMask | PropertyChangeMask);
      XSync(d_, False);
    }
    // Called without mu_, since the condition may use this layer's own methods: the one from
    // WaitOuterRects calls OuterRect, which locks it. It runs at least once, even with a limit of
    // zero.
    bool done = holds();
    while (!done) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      bool queued = false;
      {
        std::lock_guard l(mu_);
        // Xlib may already have read events into its queue while waiting for some reply; the
        // socket would then be silent and poll would sleep through them.
        queued = XPending(d_) > 0;
      }
      if (!queued) {
        pollfd pf{ConnectionNumber(d_), POLLIN, 0};
        (void)::poll(&pf, 1, static_cast<int>(left.count()));
      }
      {
        std::lock_guard l(mu_);
        // The events serve only as a wake-up, so their contents are dropped; holds() looks at the
        // windows afresh.
        while (XPending(d_) > 0) {
          XEvent ev;
          XNextEvent(d_, &ev);
        }
      }
      done = holds();
    }
    std::lock_guard l(mu_);
    for (WindowID w : ws) XSelectInput(d_, w, NoEventMask);
    XSync(d_, False);
    return done;
  }

 private:
  // A window without a readable WM_STATE counts as withdrawn, so callers need no separate error
  // case.
  long state(Window w) {
    Property p;
    if (!readProp(d_, w, wm_state_, wm_state_, p)) return WithdrawnState;
    auto v = p.Longs();
    return v.size() >= 1 ? static_cast<long>(v[0]) : WithdrawnState;
  }

  // Left, right, top, bottom of the frame; zero without a valid _NET_FRAME_EXTENTS.
  std::array<long, 4> frame(Window w) {
    Property p;
    std::array<long, 4> e{0, 0, 0, 0};
    if (!readProp(d_, w, extents_, XA_CARDINAL, p)) return e;
    auto v = p.Longs();
    if (v.size() != 4) return e;
    // The values are unsigned, so a negative extent also lands above the limit; one bad side
    // discards all four.
    for (size_t i = 0; i < 4; ++i)
      if (v[i] > 10000) return {0, 0, 0, 0};
    return {static_cast<long>(v[0]), static_cast<long>(v[1]), static_cast<long>(v[2]), static_cast<long>(v[3])};
  }

  // A server timestamp: a zero-length append to a property of the root, and its PropertyNotify.
  Time serverTime() {
    // The append leaves the property's value as it is but still raises PropertyNotify, which
    // carries the server's time. The mask must be set first or no event would come. mu_, held by
    // the caller, keeps the draining loop in WaitWindows from taking the event.
    XSelectInput(d_, root_, PropertyChangeMask);
    XChangeProperty(d_, root_, timestamp_, XA_CARDINAL, 32, PropModeAppend, nullptr, 0);
    XEvent ev;
    // Blocks until the matching event arrives and leaves other queued events in place.
    XIfEvent(
        d_, &ev,
        [](Display*, XEvent* e, XPointer arg) -> int {
          return e->type == PropertyNotify && e->xproperty.atom == *reinterpret_cast<Atom*>(arg);
        },
        reinterpret_cast<XPointer>(&timestamp_));
    XSelectInput(d_, root_, NoEventMask);
    return ev.xproperty.time;
  }

  Status send(Window w, Atom type, std::array<long, 5> data) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    for (size_t i = 0; i < 5; ++i) ev.xclient.data.l[i] = data[i];
    // Sent to the root with the substructure masks, which is how the window manager receives
    // requests about a window; w is only named inside the event.
    if (!XSendEvent(d_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev)) {
      return std::unexpected(Error("x11: XSendEvent failed"));
    }
    // Sent, not awaited: the server keeps one connection's requests in order, and a reply
    // after this one comes only once it is done.
    XFlush(d_);
    return Ok();
  }

  std::mutex mu_;
  Display* d_;
  Window root_;
  WindowSystem& ws_;
  Atom stacking_, wm_state_, pid_, name_, utf8_, extents_, normal_, active_, moveresize_, restack_, net_state_, max_v_,
      max_h_, protocols_, delete_, timestamp_;
};

}  // namespace

std::optional<std::pair<int64_t, int64_t>> ClientLayer::MinSize(WindowID) { return std::nullopt; }

// A layer that cannot watch windows checks the condition once and does not wait.
bool ClientLayer::WaitWindows(const std::vector<WindowID>&, const std::function<bool()>& done,
                              std::chrono::milliseconds) {
  return done();
}

// Waits until each window sits exactly at its wanted rect; one whose rect cannot be read counts as
// not there yet. An empty want holds at once. The condition captures want by reference, so a
// WaitWindows override must not keep it after returning.
bool ClientLayer::WaitOuterRects(const std::vector<std::pair<WindowID, Rect>>& want, std::chrono::milliseconds limit) {
  std::vector<WindowID> ws;
  for (const auto& [w, r] : want) ws.push_back(w);
  return WaitWindows(
      ws,
      [&] {
        for (const auto& [w, r] : want) {
          auto now = OuterRect(w);
          if (!now || now->left != r.left || now->top != r.top || now->right != r.right || now->bottom != r.bottom)
            return false;
        }
        return true;
      },
      limit);
}

// The layer takes over the connection and closes it in its destructor; ws must stay alive as long
// as the layer.
Result<std::unique_ptr<ClientLayer>> OpenClientLayer(WindowSystem& ws) {
  Display* d = openDisplay();
  if (!d) return std::unexpected(noDisplay());
  return std::unique_ptr<ClientLayer>(new XClientLayer(d, ws));
}

Status SetNormalRect(WindowID w, const Rect& r) {
  Display* d = openDisplay();
  if (!d) return std::unexpected(noDisplay());
  // Xlib takes format-32 data as an array of long, whatever the width of long. The mask keeps the
  // low 32 bits: a left of -10 is stored as 0xfffffff6, which NormalRect turns back into -10.
  long v[4] = {static_cast<long>(r.left) & 0xffffffffL, static_cast<long>(r.top) & 0xffffffffL,
               static_cast<long>(r.right) & 0xffffffffL, static_cast<long>(r.bottom) & 0xffffffffL};
  XChangeProperty(d, w, XInternAtom(d, kNormalRectProperty, False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(v), 4);
  // Makes the server handle the write, and report a window that is gone, while d is still listed
  // in g_ours; that error is dropped, so the result is Ok even then.
  XSync(d, False);
  closeDisplay(d);
  return Ok();
}

}  // namespace zandoric::platform::x11
