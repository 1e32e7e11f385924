/*
 * Takes a snapshot of the window manager's stacking list, topmost window first, with class, title
 * and state decoded from raw property bytes. Open connects, finds the root window and interns the
 * atoms once; TopFirst then reuses that connection under a mutex. Each call reads the list, queues
 * four property requests per window, and collects the replies in the same order, so the two passes
 * must walk the list identically. Replies are heap blocks owned by small guards, and text is
 * copied out before they go.
 */
#include "platform/x11/top_levels.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "base/quote.h"
#include "base/unicode.h"

namespace zandoric::platform::x11 {

namespace {

// Requested lengths in 32-bit units: enough for the longest title kept in any encoding.
constexpr uint32_t kClassLongs = 128;
// 1024 units are 4096 bytes, while 511 code points of UTF-8 take at most 2044.
constexpr uint32_t kTitleLongs = 1024;
constexpr uint32_t kStacking = 1 << 16;
constexpr uint32_t kNormalState = 1;
constexpr uint32_t kIconicState = 3;

// Owns one malloc'ed XCB reply and frees it at scope end; a copy would free the same block twice.
template <typename T>
struct Freed {
  T* p = nullptr;
  ~Freed() { std::free(p); }
};

// The bytes of a format-8 property of the given type; none for anything else.
std::optional<std::string_view> bytesOf(xcb_get_property_reply_t* r, xcb_atom_t type) {
  // A missing property still yields a reply, with type None, and fails the type test. The returned
  // view points into the reply, so it must not outlive it.
  if (r == nullptr || r->type != type || r->format != 8) return std::nullopt;
  const int n = xcb_get_property_value_length(r);
  if (n < 0) return std::nullopt;
  return std::string_view(static_cast<const char*>(xcb_get_property_value(r)), static_cast<size_t>(n));
}

}  // namespace

std::string Latin1ToUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Without the cast, a signed char would turn bytes above 0x7F negative; 0xE9 must arrive as
  // U+00E9, which becomes C3 A9.
  for (char ch : text) AppendUTF8(out, static_cast<unsigned char>(ch));
  return out;
}

struct TopLevelReader::Conn {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  xcb_atom_t stacking = 0, netName = 0, utf8 = 0, wmState = 0;
  ~Conn() {
    if (c != nullptr) xcb_disconnect(c);
  }
};

TopLevelReader::TopLevelReader(std::unique_ptr<Conn> c) : c_(std::move(c)) {}
TopLevelReader::~TopLevelReader() = default;

Result<std::unique_ptr<TopLevelReader>> TopLevelReader::Open() {
  // Conn owns the connection from here on, so each early return below disconnects it.
  auto conn = std::make_unique<Conn>();
  int screen = 0;
  conn->c = xcb_connect(nullptr, &screen);
  if (conn->c == nullptr || xcb_connection_has_error(conn->c) != 0) {
    const char* name = std::getenv("DISPLAY");
    return std::unexpected(Errorf("x11: cannot open display {}", Quote(name ? name : "")));
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn->c));
  // The screen number comes from the display name: for ":0.1" it is 1, so the iterator steps once.
  for (int i = 0; i < screen && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) return std::unexpected(Error("x11: no screen"));
  conn->root = it.data->root;
  const char* names[] = {"_NET_CLIENT_LIST_STACKING", "_NET_WM_NAME", "UTF8_STRING", "WM_STATE"};
  xcb_intern_atom_cookie_t cookies[4];
  for (int i = 0; i < 4; ++i) {
    cookies[i] = xcb_intern_atom(conn->c, 0, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
  }
  // Same order as the names above, since reply i is stored through pointer i.
  xcb_atom_t* atoms[] = {&conn->stacking, &conn->netName, &conn->utf8, &conn->wmState};
  for (int i = 0; i < 4; ++i) {
    Freed<xcb_intern_atom_reply_t> r{xcb_intern_atom_reply(conn->c, cookies[i], nullptr)};
    if (r.p == nullptr) return std::unexpected(Error("x11: intern atom failed"));
    *atoms[i] = r.p->atom;
  }
  return std::unique_ptr<TopLevelReader>(new TopLevelReader(std::move(conn)));
}

std::vector<TopLevel> TopLevelReader::TopFirst() {
  std::lock_guard l(mu_);
  xcb_connection_t* c = c_->c;
  std::vector<TopLevel> out;
  if (xcb_connection_has_error(c) != 0) return out;
  std::vector<xcb_window_t> windows;
  {
    Freed<xcb_get_property_reply_t> r{xcb_get_property_reply(
        c, xcb_get_property(c, 0, c_->root, c_->stacking, XCB_ATOM_WINDOW, 0, kStacking), nullptr)};
    if (r.p == nullptr || r.p->type != XCB_ATOM_WINDOW || r.p->format != 32) return out;
    // The length is in bytes and XCB packs format-32 items into 4 bytes each: 12 bytes are 3
    // windows.
    const int n = xcb_get_property_value_length(r.p) / 4;
    const auto* v = static_cast<const xcb_window_t*>(xcb_get_property_value(r.p));
    windows.assign(v, v + n);
  }
  struct Pending {
    xcb_get_property_cookie_t cls, netName, name, state;
  };
  std::vector<Pending> pending;
  pending.reserve(windows.size());
  // Every request first; the replies then come back in one stream.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    const xcb_window_t w = *it;
    pending.push_back(Pending{
        xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, kClassLongs),
        xcb_get_property(c, 0, w, c_->netName, c_->utf8, 0, kTitleLongs),
        xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, kTitleLongs),
        xcb_get_property(c, 0, w, c_->wmState, c_->wmState, 0, 2),
    });
  }
  out.reserve(windows.size());
  size_t i = 0;
  for (auto it = windows.rbegin(); it != windows.rend(); ++it, ++i) {
    const Pending& p = pending[i];
    // A window gone meanwhile answers with an error, which each reply drops.
    auto reply = [&](xcb_get_property_cookie_t k) {
      xcb_generic_error_t* e = nullptr;
      xcb_get_property_reply_t* r = xcb_get_property_reply(c, k, &e);
      std::free(e);
      return r;
    };
    // All four replies are taken before the skip below, so none is left queued in the connection.
    Freed<xcb_get_property_reply_t> cls{reply(p.cls)}, netName{reply(p.netName)}, name{reply(p.name)},
        state{reply(p.state)};
    // A living window without WM_STATE still gives a reply and stays listed with shown false; null
    // means the request itself failed.
    if (state.p == nullptr) continue;
    TopLevel t;
    t.id = *it;
    if (state.p->type == c_->wmState && state.p->format == 32 && xcb_get_property_value_length(state.p) >= 4) {
      const uint32_t s = *static_cast<const uint32_t*>(xcb_get_property_value(state.p));
      t.shown = s == kNormalState || s == kIconicState;
    }
    // Two NUL-terminated strings: the instance, then the class.
    if (auto v = bytesOf(cls.p, XCB_ATOM_STRING)) {
      // For "xterm\0XTerm\0" the first NUL is at 5, the rest is "XTerm\0", and its NUL at 5 ends
      // the class "XTerm".
      const size_t nul = v->find('\0');
      if (nul != std::string_view::npos) {
        std::string_view k = v->substr(nul + 1);
        const size_t end = k.find('\0');
        if (end != std::string_view::npos) {
          t.className = CutCodePoints(Latin1ToUTF8(k.substr(0, end)), kClassMaxChars);
        }
      }
    }
    // A present but empty _NET_WM_NAME also counts, so WM_NAME is then not consulted.
    if (auto v = bytesOf(netName.p, c_->utf8)) {
      t.title = CutCodePoints(ToValidUTF8(*v), kTitleMaxChars);
    } else if (auto legacy = bytesOf(name.p, XCB_ATOM_STRING)) {
      t.title = CutCodePoints(Latin1ToUTF8(*legacy), kTitleMaxChars);
    }
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace zandoric::platform::x11
