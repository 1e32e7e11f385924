#include "cmd/zandoric-ui/host/gtk_host.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "base/json.h"
#include "base/log.h"
#include "base/unicode.h"
#include "cmd/zandoric-ui/host/main_loop.h"
#include "cmd/zandoric-ui/host/page_scheme.h"
#include "cmd/zandoric-ui/shell/menu.h"
#include "cmd/zandoric-ui/shell/placement.h"
#include "platform/clipboard_text.h"
#include "platform/host.h"
#include "platform/open_uri.h"
#include "platform/toolkit_language.h"
#include "platform/x11/x11.h"

// GDK's X11 id of a window (gdk/gdkx.h would bring Xlib's macros, which clash with this
// tree's names).
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace zandoric::ui {

namespace {

constexpr std::string_view kOrigin = kPageOrigin;
// How long an open waits for xdg-open's answer: it hands the file over and ends, unless it
// runs the program itself.
constexpr std::chrono::seconds kOpenerWait{5};

// The test builds' stand-in for the message handler the page once called through:
// postMessage({method, args}) resolves to the envelope's text, over the page's own transport.
// It can be replaced or wrapped, as the tests do to answer a method otherwise.
constexpr char kTestTransport[] = R"JS((() => {
  const zandoric = {
    postMessage: (msg) =>
      fetch("zandoric://app/bridge", {method: "POST", body: JSON.stringify(msg), cache: "no-store"}).then((r) => r.text()),
  };
  Object.defineProperty(window, "webkit", {value: {messageHandlers: {zandoric}}, configurable: true, writable: true});
})();)JS";

// ---- A pool that never makes a call wait for another: an idle thread takes the task, or a
// new one is started. Threads that stay idle for a minute end.
class CachedPool {
 public:
  void Submit(std::function<void()> f) {
    std::unique_lock lock(mu_);
    tasks_.push_back(std::move(f));
    if (idle_ > 0) {
      --idle_;
      cv_.notify_one();
      return;
    }
    std::thread([this] { worker(); }).detach();
  }

 private:
  void worker() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (!tasks_.empty()) {
        auto f = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        f();
        lock.lock();
        continue;
      }
      ++idle_;
      if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return !tasks_.empty(); })) {
        if (tasks_.empty()) {
          --idle_;
          return;
        }
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  int idle_ = 0;  // threads waiting that no task has been promised to
};

CachedPool& pool() {
  static auto* p = new CachedPool();  // lives past main: tasks may still run at exit
  return *p;
}

std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Test hooks read their environment only in builds made for the tests.
struct TestHooks {
#if ZANDORIC_UI_TESTHOOKS
  static constexpr bool kOn = true;
#else
  static constexpr bool kOn = false;
#endif
  std::string script;
  std::filesystem::path out;
  bool answer_dialogs = false;
  // How long an open waits for xdg-open; the tests wait longer than they ever would.
  std::chrono::milliseconds opener_wait = kOpenerWait;
  std::deque<std::string> dialog_answers;
  std::mutex mu;

  void Load() {
    if (!kOn) return;
    // Such a build runs any page script its environment names with the whole bridge.
    std::fputs("zandoric-ui: warning: this build has test hooks; it is for the tests only\n", stderr);
    if (auto p = envText("ZANDORIC_UI_TEST_SCRIPT"); !p.empty()) {
      std::ifstream in(p, std::ios::binary);
      script.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (auto p = envText("ZANDORIC_UI_TEST_DIALOGS"); !p.empty()) {
      answer_dialogs = true;
      std::ifstream in(p);
      for (std::string l; std::getline(in, l);) dialog_answers.push_back(l);
    }
    out = envText("ZANDORIC_UI_TEST_OUT");
    if (const long long s = std::strtoll(envText("ZANDORIC_UI_TEST_OPENER_WAIT_S").c_str(), nullptr, 10); s > 0) {
      opener_wait = std::chrono::seconds(s);
    }
  }

  void Append(const char* file, const std::string& line) {
    if (out.empty()) return;
    std::lock_guard lock(mu);
    std::ofstream f(out / file, std::ios::app | std::ios::binary);
    f << line << '\n';
  }
};

class GtkHost final : public Host {
 public:
  GtkHost(HostedShell& ui, const HostOptions& opts) : ui_(ui), opts_(opts) { hooks_.Load(); }

  Status Run();

  // ---- Host ----
  void Emit(std::string_view name, const Json& payload) override {
    if (!live_.load()) return;
    std::string n(name);
    std::string p = JsonCompact(payload);
    if (hooks_.kOn) hooks_.Append("events.txt", n + "\t" + p);
    PostToMain([this, event = "[" + JsonCompact(Json(n)) + "," + p + "]"]() mutable {
      if (!live_.load() || !page_listens_) return;
      if (events_bytes_ + event.size() > kMaxPendingEventBytes) {
        if (!events_overflowed_) DefaultLogger().Warn("page events dropped: the page has not taken them");
        events_overflowed_ = true;
        return;
      }
      events_bytes_ += event.size();
      events_.push_back(std::move(event));
      flushEvents();
    });
  }

  void Quit() override {
    PostToMain([this] {
      if (window_ && live_.load()) gtk_window_close(GTK_WINDOW(window_));
    });
  }

  void SetMenu(std::vector<Menu> menus) override {
    auto shared = std::make_shared<std::vector<Menu>>(std::move(menus));
    PostToMain([this, shared] {
      if (window_ && live_.load()) installMenu(std::move(*shared));
    });
  }

  WindowRect Bounds() override {
    std::lock_guard lock(geo_mu_);
    return bounds_;
  }
  bool Maximised() override { return maximised_.load(); }
  bool Minimised() override { return minimised_.load(); }

  void SetSize(int64_t w, int64_t h) override {
    if (!live_.load()) return;
    {
      std::lock_guard lock(geo_mu_);
      bounds_.width = w;
      bounds_.height = h;
    }
    RunOnMain([&] {
      if (window_) gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(w), static_cast<int>(h));
    });
  }
  void SetPosition(int64_t x, int64_t y) override {
    if (!live_.load()) return;
    {
      std::lock_guard lock(geo_mu_);
      bounds_.x = x;
      bounds_.y = y;
    }
    RunOnMain([&] {
      if (window_) gtk_window_move(GTK_WINDOW(window_), static_cast<int>(x), static_cast<int>(y));
    });
  }
  double ScreenScale() override { return scale_.load(); }

  Status OpenURI(const std::string& uri) override {
    return platform::OpenWithDesktop("xdg-open", uri, hooks_.opener_wait);
  }

  std::string RunDialog(const DialogRequest& req) override {
    if (hooks_.kOn && hooks_.answer_dialogs) {
      std::string filter = req.filters.empty() ? "" : req.filters.front().pattern;
      hooks_.Append("report.txt", "dialog\t" + req.title + "\t" + req.default_name + "\t" + filter);
      std::lock_guard lock(hooks_.mu);
      if (hooks_.dialog_answers.empty()) return "";
      std::string a = hooks_.dialog_answers.front();
      hooks_.dialog_answers.pop_front();
      return a;
    }
    std::string chosen;
    RunOnMain([&] { chosen = runDialogOnMain(req); });
    return chosen;
  }

  Status SetClipboard(const std::string& text) override {
    Z_RETURN_IF_ERROR(platform::CheckClipboardText(text));
    RunOnMain([&] {
      GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
      gtk_clipboard_store(cb);
    });
    return Ok();
  }

  Result<std::vector<EmbeddedFile>> EmbeddedDocs() override { return ui::EmbeddedDocs(); }

 private:
  std::string runDialogOnMain(const DialogRequest& req) {
    GtkFileChooserAction action = req.kind == DialogKind::kPickFolder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                  : req.kind == DialogKind::kSaveFile ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* d =
        gtk_file_chooser_native_new(req.title.c_str(), GTK_WINDOW(window_), action, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
    if (!req.folder.empty()) gtk_file_chooser_set_current_folder(fc, req.folder.c_str());
    if (!req.default_name.empty() && req.kind == DialogKind::kSaveFile) {
      gtk_file_chooser_set_current_name(fc, req.default_name.c_str());
    }
    if (req.kind == DialogKind::kSaveFile) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    for (const auto& f : req.filters) {
      GtkFileFilter* ff = gtk_file_filter_new();
      gtk_file_filter_set_name(ff, f.name.c_str());
      // Patterns match without letter case: "*.zip" also takes "BACKUP.ZIP".
      std::string pat;
      for (char c : f.pattern) {
        const char lo = static_cast<char>(g_ascii_tolower(c)), up = static_cast<char>(g_ascii_toupper(c));
        if (lo != up) {
          pat += '[';
          pat += lo;
          pat += up;
          pat += ']';
        } else {
          pat += c;
        }
      }
      gtk_file_filter_add_pattern(ff, pat.c_str());
      gtk_file_chooser_add_filter(fc, ff);
    }
    std::string out;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
      if (gchar* name = gtk_file_chooser_get_filename(fc)) {
        out = name;
        g_free(name);
      }
    }
    g_object_unref(d);
    return out;
  }

  void installMenu(std::vector<Menu> menus) {
    if (accel_) {
      gtk_window_remove_accel_group(GTK_WINDOW(window_), accel_);
      g_object_unref(accel_);
    }
    accel_ = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window_), accel_);
    if (menubar_) gtk_widget_destroy(menubar_);
    menus_ = std::make_shared<std::vector<Menu>>(std::move(menus));
    menubar_ = gtk_menu_bar_new();
    for (auto& m : *menus_) {
      GtkWidget* top = gtk_menu_item_new_with_label(m.label.c_str());
      GtkWidget* sub = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(sub), accel_);
      for (auto& item : m.items) {
        GtkWidget* w =
            item.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.label.c_str());
        if (!item.separator) {
          // An item's work runs on the pool, as the page's calls do: a guide waits for
          // xdg-open's answer, which must not hold up the window.
          g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
                             auto* it = static_cast<MenuItem*>(p);
                             if (it->on_click) pool().Submit(it->on_click);
                           }),
                           &item);
          if (!item.accel.empty()) {
            guint key = item.accel == "," ? GDK_KEY_comma : gdk_unicode_to_keyval(static_cast<guint32>(item.accel[0]));
            gtk_widget_add_accelerator(w, "activate", accel_, key, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
          }
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(sub), w);
      }
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
      gtk_menu_shell_append(GTK_MENU_SHELL(menubar_), top);
    }
    if (hooks_.kOn) {
      std::string labels;
      for (const auto& m : *menus_) labels += (labels.empty() ? "" : "|") + m.label;
      hooks_.Append("report.txt", "menu\t" + labels);
    }
    gtk_box_pack_start(GTK_BOX(box_), menubar_, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box_), menubar_, 0);
    gtk_widget_show_all(menubar_);
  }

  // ---- The bridge ----
  // The page calls on the program's own scheme: a POST of {method, args} to
  // zandoric://app/bridge, answered with the envelope's JSON text as the response's bytes. The
  // request is held until its answer, however long the call runs (a file dialog left open), and
  // nothing in this process becomes a script value: the host made replies as script values in a
  // script context of its own before, and at some megabytes of replies, or after a late one,
  // that corrupted WebKit's heap and the program died.
  static void onBridgeCall(WebKitURISchemeRequest* req, std::string_view path, gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    if (path == kBridgeEventsPath) {
      h->holdEventsRequest(req);
    } else {
      h->handleCall(req);
    }
  }

  // Events wait, in the order they came, for the page's request for them, which is held until
  // there is one: the page asks again as soon as it has its answer. Events of a page that has
  // gone (a reload) are dropped, as are events beyond kMaxPendingEventBytes that a page which
  // stopped asking has left waiting. Main thread only.
  static constexpr size_t kMaxPendingEventBytes = size_t{64} << 20;

  void holdEventsRequest(WebKitURISchemeRequest* req) {
    if (!fromOwnPage(req)) {
      FinishBridgeCall(req, "[]");
      return;
    }
    // A request still held is one the page no longer waits on (a page that went away).
    if (events_request_ != nullptr) {
      FinishBridgeCall(events_request_, "[]");
      g_object_unref(events_request_);
    }
    events_request_ = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req));
    page_listens_ = true;
    flushEvents();
  }

  void flushEvents() {
    if (events_request_ == nullptr || events_.empty()) return;
    std::string list = "[";
    for (size_t i = 0; i < events_.size(); ++i) {
      if (i > 0) list += ',';
      list += events_[i];
    }
    list += ']';
    events_.clear();
    events_bytes_ = 0;
    events_overflowed_ = false;
    WebKitURISchemeRequest* req = events_request_;
    events_request_ = nullptr;
    FinishBridgeCall(req, std::move(list));
    g_object_unref(req);
  }

  // A new page load drops what the last page had not taken.
  void forgetEvents() {
    page_listens_ = false;
    events_.clear();
    events_bytes_ = 0;
    events_overflowed_ = false;
  }

  // A request of a call is at most this large (the largest the page sends is a few kilobytes).
  static constexpr size_t kMaxRequestBytes = size_t{16} << 20;

  // Answers the call on the main thread and lets its request go.
  void answer(WebKitURISchemeRequest* req, std::string text) {
    PostToMain([req, text = std::move(text)]() mutable {
      FinishBridgeCall(req, std::move(text));
      g_object_unref(req);
    });
  }

  // A call counts only from the program's own page, shown in its own view: the view's page and
  // the request's Origin (when it has one) are both the page's origin.
  bool fromOwnPage(WebKitURISchemeRequest* req) const {
    if (view_ == nullptr || webkit_uri_scheme_request_get_web_view(req) != view_) return false;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(req);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    return CallFromOwnPage(webkit_web_view_get_uri(view_), origin);
  }

  void handleCall(WebKitURISchemeRequest* req) {
    g_object_ref(req);
    if (!fromOwnPage(req)) {
      answer(req, JsonCompact(Json{{"ok", false}, {"error", "чужая страница"}}));
      return;
    }
    std::optional<std::string> body = BridgeCallBody(req, kMaxRequestBytes);
    if (!body) {
      answer(req, JsonCompact(Json{{"ok", false}, {"error", "неверный запрос"}}));
      return;
    }
    pool().Submit([this, req, text = std::move(*body)] {
      std::string env;
      auto request = ParseBridgeRequest(text);
      if (!request) {
        answer(req, JsonCompact(Json{{"ok", false}, {"error", request.error().Text()}}));
        return;
      }
      const std::string& method = request->method;
      const nlohmann::json& args = request->args;
      if (hooks_.kOn && method == "TestCheckpoint") {
        env = JsonCompact(checkpoint(args));
      } else if (hooks_.kOn && method == "TestHoldOperation") {
        env = JsonCompact(holdOperation());
      } else if (hooks_.kOn && method == "TestReply") {
        env = JsonCompact(testReply(args));
      } else if (hooks_.kOn && method == "TestEmit") {
        env = JsonCompact(testEmit(args));
      } else {
        env = ui_.CallText(method, args);
      }
      answer(req, std::move(env));
    });
  }

  Json checkpoint(const nlohmann::json& args) {
    std::string name, text;
    if (args.is_array() && args.size() >= 1 && args[0].is_string()) name = args[0].get<std::string>();
    if (args.is_array() && args.size() >= 2 && args[1].is_string()) text = args[1].get<std::string>();
    if (name.empty() || name.find('/') != std::string::npos || name.starts_with(".")) {
      return Json{{"ok", false}, {"error", "checkpoint: bad name"}};
    }
    if (!hooks_.out.empty()) {
      // The window's paints wait behind the main loop's other work (the web view's messages
      // among it), so a frame of the page can have reached the program and not yet the screen:
      // the shot is taken once the window has been painted again after this call came in.
      // With the page's mark (its colour as "#rrggbb"), the shot waits on until the screen
      // shows the mark in that colour, the page's frames coming from the web process on their
      // own time; the mark is then painted over with the colour beside it. The time limit only
      // keeps a window that no longer paints (an iconified one) from stopping the call.
      std::optional<std::array<int, 3>> mark;
      if (args.is_array() && args.size() >= 3 && args[2].is_string()) mark = parseMark(args[2].get<std::string>());
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      for (bool saved = false; !saved;) {
        waitForPaint().wait_until(until);
        const bool last = std::chrono::steady_clock::now() >= until;
        RunOnMain([&] {
          GdkWindow* root = gdk_get_default_root_window();
          const int w = gdk_window_get_width(root), h = gdk_window_get_height(root);
          GdkPixbuf* pb = gdk_pixbuf_get_from_window(root, 0, 0, w, h);
          if (pb == nullptr) {
            saved = true;
            return;
          }
          if (!mark || coverMark(pb, w, *mark) || last) {
            if (mark && last) DefaultLogger().Warn("checkpoint: the page's mark did not show", {Attr("name", name)});
            gdk_pixbuf_save(pb, (hooks_.out / (name + ".png")).c_str(), "png", nullptr, nullptr);
            saved = true;
          }
          g_object_unref(pb);
        });
      }
      hooks_.Append("report.txt", name + "\t" + text);
    }
    return Json{{"ok", true}, {"value", nullptr}};
  }

  // "#rrggbb" as its three channels.
  static std::optional<std::array<int, 3>> parseMark(const std::string& s) {
    if (s.size() != 7 || s[0] != '#') return std::nullopt;
    std::array<int, 3> rgb{};
    for (size_t i = 0; i < 3; ++i) {
      const std::string part = s.substr(1 + 2 * i, 2);
      if (part.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
      rgb[i] = std::stoi(part, nullptr, 16);
    }
    return rgb;
  }

  // Whether the screenshot pb (of the root window, rootWidth window units wide) shows the
  // page's mark in colour rgb at the web view's top left corner; if so the mark's pixels take
  // the colour of the pixel to their right. On the main thread.
  bool coverMark(GdkPixbuf* pb, int rootWidth, const std::array<int, 3>& rgb) {
    if (view_ == nullptr || window_ == nullptr || !gtk_widget_get_realized(window_) || rootWidth <= 0) return false;
    int vx = 0, vy = 0;
    if (!gtk_widget_translate_coordinates(GTK_WIDGET(view_), window_, 0, 0, &vx, &vy)) return false;
    const int scale = std::max(1, gdk_pixbuf_get_width(pb) / rootWidth);
    const auto [ox, oy] = deviceOrigin(gtk_widget_get_window(window_), scale);
    const int x = ox + vx * scale, y = oy + vy * scale;
    const int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
    if (x < 0 || y < 0 || x + scale >= gdk_pixbuf_get_width(pb) || y + scale > gdk_pixbuf_get_height(pb) || n < 3) {
      return false;
    }
    guchar* px = gdk_pixbuf_get_pixels(pb);
    auto at = [&](int cx, int cy) { return px + ptrdiff_t(cy) * stride + ptrdiff_t(cx) * n; };
    for (int i = 0; i < 3; ++i) {
      if (std::abs(int(at(x, y)[i]) - rgb[size_t(i)]) > 8) return false;
    }
    for (int dy = 0; dy < scale; ++dy) {
      const guchar* beside = at(x + scale, y + dy);
      for (int dx = 0; dx < scale; ++dx) std::copy(beside, beside + 3, at(x + dx, y + dy));
    }
    return true;
  }

  // Where the window's top left corner lies on the screen, in device pixels. GDK gives it in
  // window units, rounded down: at twice the scale a window the window manager has put at an
  // odd pixel would be found a pixel off, so the server is asked where the window is.
  std::pair<int, int> deviceOrigin(GdkWindow* gw, int scale) {
    if (xws_ != nullptr) {
      if (auto r = xws_->WindowRect(gdk_x11_window_get_xid(gw))) {
        return {static_cast<int>(r->left), static_cast<int>(r->top)};
      }
    }
    int ox = 0, oy = 0;
    gdk_window_get_origin(gw, &ox, &oy);
    return {ox * scale, oy * scale};
  }

  // Asks the main window for a paint; ready after the paint has been drawn (at once without a
  // realized window).
  std::future<void> waitForPaint() {
    struct Wait {
      std::promise<void> painted;
      GdkFrameClock* clock = nullptr;
      gulong handler = 0;
    };
    auto* wait = new Wait;
    std::future<void> painted = wait->painted.get_future();
    PostToMain([this, wait] {
      GdkFrameClock* clock =
          window_ && gtk_widget_get_realized(window_) ? gtk_widget_get_frame_clock(window_) : nullptr;
      if (clock == nullptr) {
        wait->painted.set_value();
        delete wait;
        return;
      }
      wait->clock = clock;
      wait->handler = g_signal_connect_data(
          clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer p) {
            auto* w = static_cast<Wait*>(p);
            w->painted.set_value();
            g_signal_handler_disconnect(w->clock, w->handler);  // deletes w
          }),
          wait, [](gpointer p, GClosure*) { delete static_cast<Wait*>(p); }, G_CONNECT_DEFAULT);
      gtk_widget_queue_draw(window_);
    });
    return painted;
  }

  // The whole number at args[i], 0 when there is none.
  static int64_t intArg(const nlohmann::json& args, size_t i) {
    return args.is_array() && args.size() > i && args[i].is_number_integer() ? args[i].get<int64_t>() : 0;
  }

  // A reply of the size asked for, after the wait asked for: the tests' large and late answers.
  // Its text is "zandoric архив " over and over, cut to the count of characters asked for.
  static Json testReply(const nlohmann::json& args) {
    constexpr int64_t kMaxChars = int64_t{64} << 20;
    constexpr int64_t kMaxWaitMs = 120'000;
    const int64_t chars = std::clamp<int64_t>(intArg(args, 0), 0, kMaxChars);
    const int64_t wait_ms = std::clamp<int64_t>(intArg(args, 1), 0, kMaxWaitMs);
    if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    static constexpr std::string_view kCycle[] = {"z", "a", "n", "d", "o", "r", "i", "c",
                                                  " ", "а", "р", "х", "и", "в", " "};
    std::string text;
    text.reserve(static_cast<size_t>(chars) * 2);
    for (int64_t i = 0; i < chars; ++i) text += kCycle[static_cast<size_t>(i) % std::size(kCycle)];
    return Json{{"ok", true}, {"value", text}};
  }

  // Events "test-event" {"i": 0…count-1, "text": chars of "e"} as many and as large as asked for:
  // the tests' events at volume.
  Json testEmit(const nlohmann::json& args) {
    const int64_t count = std::clamp<int64_t>(intArg(args, 0), 0, 100'000);
    const std::string text(static_cast<size_t>(std::clamp<int64_t>(intArg(args, 1), 0, int64_t{8} << 20)), 'e');
    for (int64_t i = 0; i < count; ++i) Emit("test-event", Json{{"i", i}, {"text", text}});
    return Json{{"ok", true}, {"value", nullptr}};
  }

  // A cancelable operation that runs until it is cancelled (by ApproveCloseBusy, say), so that
  // the tests can close a busy program; answers once it has started.
  Json holdOperation() {
    auto [ctx, release] = ui_.beginCancelableWork(std::chrono::hours(1));
    pool().Submit([ctx = std::move(ctx), release = std::move(release)] {
      ctx.Wait();
      release();
    });
    return Json{{"ok", true}, {"value", nullptr}};
  }

  // ---- Window events ----
  static gboolean onConfigure(GtkWidget* w, GdkEventConfigure*, gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    int x = 0, y = 0, cw = 0, ch = 0;
    gtk_window_get_position(GTK_WINDOW(w), &x, &y);
    gtk_window_get_size(GTK_WINDOW(w), &cw, &ch);
    {
      std::lock_guard lock(h->geo_mu_);
      h->bounds_ = {x, y, cw, ch};
    }
    if (GdkWindow* gw = gtk_widget_get_window(w)) {
      if (GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_display_get_default(), gw)) {
        h->scale_.store(gdk_monitor_get_scale_factor(m));
      }
    }
    return FALSE;
  }

  static void onHasTooltip(GObject* view, GParamSpec*, gpointer) {
    if (gtk_widget_get_has_tooltip(GTK_WIDGET(view))) gtk_widget_set_has_tooltip(GTK_WIDGET(view), FALSE);
  }

  static gboolean onWindowState(GtkWidget*, GdkEventWindowState* e, gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    h->maximised_.store((e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
    h->minimised_.store((e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    return FALSE;
  }

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkHost*>(self)->requestClose();
    return TRUE;  // the close goes on only once the shell agrees, from a task
  }

  void requestClose() {
    if (closing_.exchange(true)) return;
    pool().Submit([this] {
      if (ui_.beforeClose()) {
        closing_.store(false);
        return;
      }
      ui_.shutdown();
      PostToMain([this] { finish(); });
    });
  }

  // The window went away without our close path (its X window destroyed by someone else):
  // shut down as after a close, so that the program does not live on without a window.
  static void onDestroyed(GtkWidget*, gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    if (!h->live_.load() || h->window_ == nullptr) return;
    h->live_.store(false);
    h->window_ = nullptr;
    h->view_ = nullptr;
    pool().Submit([h] {
      h->ui_.shutdown();
      PostToMain([h] { h->finish(); });
    });
  }

  void finish() {
    live_.store(false);
    if (window_) {
      GtkWidget* w = window_;
      window_ = nullptr;
      view_ = nullptr;
      gtk_widget_destroy(w);
    }
    gtk_main_quit();
    cancel_shell_();
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent ev, gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    if (ev == WEBKIT_LOAD_STARTED) h->forgetEvents();
    if (ev != WEBKIT_LOAD_FINISHED) return;
    // The page's bridge is there once it has loaded: what comes from now on waits for it.
    h->page_listens_ = true;
    h->ui_.domReady();
    if (!h->timed_dom_ready_) {
      h->timed_dom_ready_ = true;
      h->ui_.logUITiming("domReady", h->opts_.process_start);
    }
  }

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(d);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* a =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
      const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
      if (!uri || !std::string_view(uri).starts_with(kOrigin)) {
        DefaultLogger().Warn("navigation refused", {Attr("uri", uri ? uri : "")});
        webkit_policy_decision_ignore(d);
        return TRUE;
      }
    }
    return FALSE;
  }

  static gboolean onSignal(gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    // The first stop signal closes like Exit; another one closes even while work runs.
    if (h->signals_++ == 0) {
      h->Quit();
    } else {
      pool().Submit([h] { h->ui_.ApproveCloseBusy(); });
    }
    return G_SOURCE_CONTINUE;
  }

  // Files dragged in from another program are the host's: it accepts them over the whole
  // window, reads their list only once they are dropped and hands the paths to the page as
  // "files-dropped". Every other drag, the page's own tiles and tabs first, is left to the web
  // view, which asks for the data of its drags while they move: a drag finished from here
  // would end under the pointer and leave the page waiting for a drop that never comes.
  static bool isFileDrag(GtkWidget* w, GdkDragContext* ctx) {
    if (gtk_drag_get_source_widget(ctx) != nullptr) return false;  // from this program
    return gtk_drag_dest_find_target(w, ctx, fileTargets()) != GDK_NONE;
  }

  static GtkTargetList* fileTargets() {
    static GtkTargetList* list = [] {
      GtkTargetList* l = gtk_target_list_new(nullptr, 0);
      gtk_target_list_add_uri_targets(l, 0);
      return l;
    }();
    return list;
  }

  static gboolean onDragMotion(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
    if (!isFileDrag(w, ctx)) return FALSE;
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static gboolean onDragDrop(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer self) {
    if (!isFileDrag(w, ctx)) return FALSE;
    auto* h = static_cast<GtkHost*>(self);
    h->file_drop_ = ctx;
    gtk_drag_get_data(w, ctx, gtk_drag_dest_find_target(w, ctx, fileTargets()), time);
    return TRUE;
  }

  static void onDragData(GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint, guint time,
                         gpointer self) {
    auto* h = static_cast<GtkHost*>(self);
    if (ctx != h->file_drop_) return;
    h->file_drop_ = nullptr;
    Json paths = Json::array();
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
      for (gchar** u = uris; *u; ++u) {
        // Another machine's file is never taken for the path it names here.
        gchar* host = nullptr;
        if (gchar* p = g_filename_from_uri(*u, &host, nullptr)) {
          if (g_path_is_absolute(p) && platform::LocalURIHost(host != nullptr ? host : "")) {
            paths.push_back(std::string(p));
          }
          g_free(p);
        }
        g_free(host);
      }
      g_strfreev(uris);
    }
    if (!paths.empty()) h->Emit("files-dropped", paths);
    gtk_drag_finish(ctx, TRUE, FALSE, time);
  }

  HostedShell& ui_;
  HostOptions opts_;
  TestHooks hooks_;
  GtkWidget* window_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkWidget* menubar_ = nullptr;
  GtkAccelGroup* accel_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GdkDragContext* file_drop_ = nullptr;  // the file drop whose list was asked for; compared only
  // The page's events (main thread only): each "[name,payload]", the request held for them.
  std::vector<std::string> events_;
  size_t events_bytes_ = 0;
  bool events_overflowed_ = false;
  bool page_listens_ = false;
  WebKitURISchemeRequest* events_request_ = nullptr;
  platform::x11::WindowSystem* xws_ = nullptr;  // the shell's connection, which lives past the loop
  std::shared_ptr<std::vector<Menu>> menus_;
  std::mutex geo_mu_;
  WindowRect bounds_;
  std::atomic<bool> maximised_{false}, minimised_{false};
  std::atomic<double> scale_{1.0};
  std::atomic<bool> live_{false}, closing_{false};
  bool timed_dom_ready_ = false;
  int signals_ = 0;
  CancelFunc cancel_shell_ = [] {};
};

Status GtkHost::Run() {
  WebKitWebContext* wctx = nullptr;
  if (!opts_.web_data.empty()) {
    WebKitWebsiteDataManager* dm =
        webkit_website_data_manager_new("base-data-directory", opts_.web_data.c_str(), "base-cache-directory",
                                        opts_.web_cache.empty() ? nullptr : opts_.web_cache.c_str(), nullptr);
    wctx = webkit_web_context_new_with_website_data_manager(dm);
    g_object_unref(dm);
  } else {
    wctx = WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_context_get_default()));
  }
  ServePage(wctx, &GtkHost::onBridgeCall, this);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  if (hooks_.kOn) {
    // The tests' and the benchmarks' page scripts call through the message handler's name, as
    // the page did before it called on the scheme: a stand-in there makes the same call.
    WebKitUserScript* us = webkit_user_script_new(kTestTransport, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
  }
  if (hooks_.kOn && !hooks_.script.empty()) {
    WebKitUserScript* us = webkit_user_script_new(hooks_.script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
  }

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), opts_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(opts_.width), static_cast<int>(opts_.height));
  GdkGeometry geo{};
  geo.min_width = static_cast<int>(kMinWidth);
  geo.min_height = static_cast<int>(kMinHeight);
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geo, GDK_HINT_MIN_SIZE);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: rgb(242,242,239); }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), box_);
  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", wctx, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  g_object_unref(wctx);
  WebKitSettings* ws = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(ws, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(ws, FALSE);
  GdkRGBA bg{242 / 255.0, 242 / 255.0, 239 / 255.0, 1.0};
  webkit_web_view_set_background_color(view_, &bg);
  gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
  installMenu(ui_.buildAppMenu(opts_.language));

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkHost::onDecidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkHost::onLoadChanged), this);
  g_signal_connect(view_, "drag-motion", G_CALLBACK(&GtkHost::onDragMotion), this);
  // The page draws its tooltips itself (hidden at the first click, key or scroll, kept inside
  // the window); the web view's own tooltip for a title is turned off as soon as it is asked for.
  g_signal_connect(view_, "notify::has-tooltip", G_CALLBACK(&GtkHost::onHasTooltip), nullptr);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(&GtkHost::onDragDrop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(&GtkHost::onDragData), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkHost::onConfigure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkHost::onWindowState), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkHost::onDelete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkHost::onDestroyed), this);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, &GtkHost::onSignal, this);

  live_.store(true);
  gtk_widget_show_all(window_);
  // The window scale before the first configure event: the placement at start reads it.
  if (GdkWindow* gw = gtk_widget_get_window(window_)) {
    if (GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_display_get_default(), gw)) {
      scale_.store(gdk_monitor_get_scale_factor(m));
    }
  }
  {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    std::lock_guard lock(geo_mu_);
    bounds_.width = w;
    bounds_.height = h;
  }

  std::unique_ptr<platform::x11::WindowSystem> xws;
  if (auto x = platform::x11::Open(); x) {
    xws = std::move(*x);
  } else {
    DefaultLogger().Warn("x11", {Attr("error", x.error())});
  }
  auto [shell_ctx, cancel] = WithCancel(Context::Background());
  cancel_shell_ = cancel;
  xws_ = xws.get();
  ui_.startup(shell_ctx, this, xws.get());
  webkit_web_view_load_uri(view_, "zandoric://app/index.html");
  gtk_main();
  // Tasks that still run keep their references to this host: the process ends without
  // tearing it down.
  (void)xws.release();
  return Ok();
}

}  // namespace

bool InitToolkit() {
  MarkMainThread();
  return gtk_init_check(nullptr, nullptr);
}

void ShowStartFailure(const std::string& error, const std::filesystem::path& data_dir, const std::string& language) {
  const StartFailureTexts& t = startFailureTextFor(language);
  platform::SetToolkitLanguage(language);
  const std::string text =
      std::string(t.text) + "\n\n" + error + "\n\n" + std::string(t.data_folder) + data_dir.string();
  GtkWidget* box =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), std::string(t.title).c_str());
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

Status RunHost(HostedShell& ui, const HostOptions& opts) {
  auto* host = new GtkHost(ui, opts);  // outlives main: tasks may still hold it
  return host->Run();
}

}  // namespace zandoric::ui
