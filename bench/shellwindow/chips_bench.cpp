// zandoric-bench-shellwindow chips: on the X display of $DISPLAY (a window manager running),
// 30 client windows of the project window's class; the window record's refreshChips over
// the batched top-level read, against one bare round of the same requests on a raw XCB
// connection (the stacking list, then WM_CLASS, _NET_WM_NAME, WM_NAME and WM_STATE of every
// window sent before the first reply is read). Prints both medians and ratio= for a refresh
// that finds the same windows and for one that lays a new list out.

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "bench/shellwindow/timing.h"
#include "platform/x11/top_levels.h"
#include "shellwindow/chips.h"
#include "shellwindow/testutil/fake_host.h"
#include "shellwindow/window.h"

namespace zandoric::window {
namespace {

constexpr int kWindows = 30;

// Waits for the reply, so each call costs a round trip; the callers do this before timing starts.
// The 0 after the name length is only_if_exists, so a missing atom is created. Gives 0 when there
// is no reply.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r != nullptr ? r->atom : 0;
  std::free(r);
  return a;
}

// Puts the real X11 reader behind the interface the window record asks for its list, so
// RefreshChips is timed with the actual requests. Activate does nothing, as only listing is
// measured.
class Lister final : public shellwindow::WindowLister {
 public:
  explicit Lister(std::unique_ptr<platform::x11::TopLevelReader> r) : reader_(std::move(r)) {}
  std::vector<shellwindow::ListedWindow> TopLevels() override {
    std::vector<shellwindow::ListedWindow> out;
    for (platform::x11::TopLevel& t : reader_->TopFirst()) {
      out.push_back({t.id, std::move(t.className), std::move(t.title), t.shown});
    }
    return out;
  }
  void Activate(uint64_t) override {}

 private:
  std::unique_ptr<platform::x11::TopLevelReader> reader_;
};

// A fake host whose window list is real. Windows() gives null until lister is set, so ChipsBench
// fills in both fields before it builds the Window.
class Host final : public shellwindow::testlib::FakeHost {
 public:
  shellwindow::WindowLister* Windows() override { return lister.get(); }
  uint64_t OwnWindowID() override { return own; }
  std::unique_ptr<Lister> lister;
  uint64_t own = 0;
};

}  // namespace

int ChipsBench(int rounds) {
  // xcb_connect reports failure through the connection's error state, not by returning null.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c) != 0) {
    std::fprintf(stderr, "chips: no X display\n");
    return 1;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t root = screen->root;
  const xcb_atom_t stacking = Atom(c, "_NET_CLIENT_LIST_STACKING");
  const xcb_atom_t netName = Atom(c, "_NET_WM_NAME");
  const xcb_atom_t utf8 = Atom(c, "UTF8_STRING");
  const xcb_atom_t wmState = Atom(c, "WM_STATE");

  // The clients: project windows with their class and title.
  std::vector<xcb_window_t> made;
  for (int i = 0; i < kWindows; ++i) {
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, static_cast<int16_t>(20 * i), 20, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    // The explicit length keeps the embedded NULs, at which a plain C string would stop: 15 + 1
    // bytes for the instance name and 21 + 1 for the class make 38.
    const std::string cls = std::string("zandoric-window\0ZandoricProjectWindow\0", 38);
    const std::string title = "Проект " + std::to_string(i) + " — Zandoric";
    // Class and title are set before the map request, so the window manager finds them when it
    // first handles the window.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(cls.size()), cls.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netName, utf8, 8, static_cast<uint32_t>(title.size()),
                        title.data());
    xcb_map_window(c, w);
    made.push_back(w);
  }
  // Requests sit in the connection's buffer until flushed, and xcb_poll_for_event in the wait
  // below does not send them.
  xcb_flush(c);
  auto reader = platform::x11::TopLevelReader::Open();
  if (!reader) {
    std::fprintf(stderr, "chips: %s\n", reader.error().Text().c_str());
    return 1;
  }
  // The window manager lists them once it manages them.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  size_t listed = 0;
  // Counts just the windows made here that are shown, so other clients on the display cannot end
  // the wait early. The count also stays in listed for the messages.
  auto ours = [&] {
    const std::vector<platform::x11::TopLevel> all = (*reader)->TopFirst();
    listed = 0;
    for (const platform::x11::TopLevel& t : all) {
      if (t.shown && std::find(made.begin(), made.end(), t.id) != made.end()) ++listed;
    }
    return listed;
  };
  while (ours() < static_cast<size_t>(kWindows)) {
    if (std::chrono::steady_clock::now() > until) {
      std::fprintf(stderr, "chips: the window manager lists %zu of %d windows\n", listed, kWindows);
      return 1;
    }
    // Takes at most one pending event per pass and drops it; free accepts the null of an empty
    // queue.
    xcb_generic_event_t* e = xcb_poll_for_event(c);
    std::free(e);
  }

  Host host;
  // The reader moves into the lister here, so ours, which goes through it, must not be called from
  // this point on.
  host.lister = std::make_unique<Lister>(std::move(*reader));
  // 30 / 2 = 15, the window titled with the same number as o.Title below.
  host.own = made[kWindows / 2];
  shellwindow::Options o;
  o.Title = "Проект 15 — Zandoric";
  o.Tabs = {"/ws/a"};
  o.Language = "ru";
  shellwindow::Window w(Context::Background(), std::move(o), host);
  w.lastWindowFile = "/nonexistent/last_window.txt";
  host.Attach(&w);
  w.Start();
  w.LayoutChipsRow(shellwindow::Rect{0, 34, 1920, 64}, 30, 1.0, 40);
  std::printf("windows=%zu chips=%zu\n", listed, w.chipsRow.chips.size());

  auto bare = [&] {
    // The length is in 4-byte units, so up to 65536 window ids fit.
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, stacking, XCB_ATOM_WINDOW, 0, 1 << 16), nullptr);
    if (r == nullptr) return;
    // The value length is in bytes and an id takes 4: 30 windows give 120 bytes, so n = 30.
    const int n = xcb_get_property_value_length(r) / 4;
    const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(r));
    std::vector<xcb_get_property_cookie_t> cookies;
    cookies.reserve(static_cast<size_t>(n) * 4);
    // The stacking list runs from bottom to top, so going backwards asks for the topmost window
    // first.
    for (int i = n - 1; i >= 0; --i) {
      cookies.push_back(xcb_get_property(c, 0, ids[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 128));
      cookies.push_back(xcb_get_property(c, 0, ids[i], netName, utf8, 0, 1024));
      // The windows made here set no WM_NAME, but the request is still sent, so the count stays at
      // four per window.
      cookies.push_back(xcb_get_property(c, 0, ids[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 1024));
      cookies.push_back(xcb_get_property(c, 0, ids[i], wmState, wmState, 0, 2));
    }
    // Reading starts after the last request is queued, so 30 windows cost about one round trip of
    // waiting instead of 120.
    for (xcb_get_property_cookie_t k : cookies) std::free(xcb_get_property_reply(c, k, nullptr));
    // Freed last, because ids points into this reply.
    std::free(r);
  };
  // An untimed round first, so that the medians leave out the first-use cost.
  bare();
  std::vector<double> same, fresh, b;
  for (int i = 0; i < rounds; ++i) {
    same.push_back(Ms([&] { w.RefreshChips(); }));
    b.push_back(Ms(bare));
    // Emptying the list, outside the timed part, makes the next refresh lay all chips out anew.
    // That refresh also fills the list again, which the first measurement of the next round relies
    // on to find the same windows.
    w.chipsRow.chips.clear();
    fresh.push_back(Ms([&] { w.RefreshChips(); }));
  }
  // Both ratios divide by the same bare median, so they can be compared with each other.
  std::printf("refresh_same_ms=%.3f bare_ms=%.3f ratio=%.3f\n", Median(same), Median(b), Median(same) / Median(b));
  std::printf("refresh_new_ms=%.3f bare_ms=%.3f ratio=%.3f\n", Median(fresh), Median(b), Median(fresh) / Median(b));
  w.Finish();
  for (xcb_window_t m : made) xcb_destroy_window(c, m);
  xcb_disconnect(c);
  return 0;
}

}  // namespace zandoric::window
