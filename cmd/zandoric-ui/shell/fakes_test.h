/*
 * Replaces the desktop in tests: answers come from public fields a test fills beforehand, and many
 * requests are logged in vectors it checks afterwards. FakeHost and FakeLayer each have a mutex
 * that their locking methods take themselves, so a test must not hold mu while calling one, yet
 * should take it to read guarded fields while other threads run. FakeWindows and FakeSeam have no
 * lock and suit one thread at a time. FakeSeam hands out whatever host and core the test put in.
 */
#pragma once

// A host and an X layer that record what the shell asks of them.

#include <gtest/gtest.h>

#include <signal.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "base/json.h"
#include "cmd/zandoric-ui/shell/host.h"
#include "cmd/zandoric-ui/shell/seam.h"
#include "platform/x11/project_windows.h"
#include "platform/x11/x11.h"

namespace zandoric::ui {

// mu guards events alone. quits is atomic, and the other fields are plain, so read them once no
// other thread is calling.
class FakeHost : public Host {
 public:
  void Emit(std::string_view name, const Json& payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(name), payload);
    // Wakes all waiters, since each may be waiting for a different name or count.
    event_cv.notify_all();
  }
  size_t Count(std::string_view name) {
    std::lock_guard lock(mu);
    size_t n = 0;
    for (const auto& e : events) n += e.first == name;
    return n;
  }
  // Until `n` events of `name` have come (false after a generous bound).
  bool WaitFor(std::string_view name, size_t n) {
    std::unique_lock lock(mu);
    // The wait releases mu so that Emit can get in, and checks the condition before sleeping.
    // Events are counted from the start, not from this call: with two already there, asking for 2
    // returns at once, and waiting for one more means asking for 3. Count cannot be used inside,
    // as mu is not recursive.
    return event_cv.wait_for(lock, std::chrono::seconds(30), [&] {
      size_t k = 0;
      for (const auto& e : events) k += e.first == name;
      return k >= n;
    });
  }
  void Quit() override { ++quits; }
  void SetMenu(std::vector<Menu> m) override { menus = std::move(m); }
  WindowRect Bounds() override { return bounds; }
  bool Maximised() override { return maximised; }
  bool Minimised() override { return minimised; }
  // Changes the same rectangle Bounds returns, so a later read sees the new size.
  void SetSize(int64_t w, int64_t h) override {
    bounds.width = w;
    bounds.height = h;
  }
  void SetPosition(int64_t x, int64_t y) override {
    bounds.x = x;
    bounds.y = y;
  }
  double ScreenScale() override { return scale; }
  Status OpenURI(const std::string& uri) override {
    uris.push_back(uri);
    return Ok();
  }
  std::string RunDialog(const DialogRequest& req) override {
    // Returns at once with the prepared answer; a test that needs different answers must change
    // dialog_answer between dialogs.
    dialogs.push_back(req);
    return dialog_answer;
  }
  Status SetClipboard(const std::string& text) override {
    clipboard = text;
    return Ok();
  }
  Result<std::vector<EmbeddedFile>> EmbeddedDocs() override { return docs; }

  std::mutex mu;
  std::condition_variable event_cv;
  std::vector<std::pair<std::string, Json>> events;
  // Atomic because Quit raises it without taking mu.
  std::atomic<int> quits{0};
  std::vector<Menu> menus;
  WindowRect bounds{0, 0, 1180, 760};
  bool maximised = false, minimised = false;
  double scale = 1;
  std::vector<std::string> uris;
  std::vector<DialogRequest> dialogs;
  std::string dialog_answer;  // what every dialog returns: "" is a cancel
  std::string clipboard;
  std::vector<EmbeddedFile> docs;
};

class FakeWindows : public platform::x11::WindowSystem {
 public:
  using WindowID = platform::x11::WindowID;
  // Tests write these into clients directly, under ids of their choice.
  struct Client {
    std::string title;
    platform::x11::Rect rect;
    bool iconic = false;
  };

  std::optional<WindowID> FindClient(std::string_view title) override {
    // The map runs in id order, so of two clients with the same title the lower id is returned.
    for (const auto& [id, c] : clients)
      if (c.title == title) return id;
    return std::nullopt;
  }
  bool IsIconic(WindowID w) override { return clients[w].iconic; }
  // Activation also brings an iconic window back, so IsIconic is false afterwards.
  Status Activate(WindowID w) override {
    activated.push_back(w);
    clients[w].iconic = false;
    active = w;
    return Ok();
  }
  std::optional<WindowID> ActiveWindow() override { return active; }
  Result<platform::x11::Rect> WindowRect(WindowID w) override {
    // Asked first because clients[w] would insert an empty client and turn a missing window into a
    // success.
    if (!clients.contains(w)) return std::unexpected(Error("x11: no window"));
    return clients[w].rect;
  }
  Result<std::vector<platform::x11::Monitor>> Monitors() override { return monitors; }
  int DPI() override { return dpi; }

  std::map<WindowID, Client> clients;
  std::optional<WindowID> active;
  std::vector<WindowID> activated;
  std::vector<platform::x11::Monitor> monitors;
  int dpi = 0;
};

using platform::x11::Rect;
using platform::x11::WindowID;

// The shell's side a service takes: the host once a test sets it, contexts under the
// background one, and the core a test gives (none by default).
class FakeSeam : public Seam {
 public:
  Host* host() const override { return host_; }
  Status needShell() const override {
    // The same error a service gives before the shell is up; setting host_ lifts it.
    if (!host_) return std::unexpected(Error(kNotReady));
    return Ok();
  }
  std::pair<Context, CancelFunc> opContext(std::chrono::milliseconds timeout) const override {
    // With no parent to cancel it, the context ends by its timeout or by the returned function.
    return WithTimeout(Context::Background(), timeout);
  }
  std::shared_ptr<const app::Catalogue> core() const override { return core_; }

  // Not owned: the test keeps the host alive for as long as the seam is used.
  Host* host_ = nullptr;
  std::shared_ptr<const app::Catalogue> core_;
};

// Clients of the window manager as the shell sees them; closing one ends its process.
class FakeLayer : public platform::x11::ClientLayer {
 public:
  struct Client {
    std::string cls = "ZandoricProjectWindow";
    pid_t pid = 0;
    std::string title;
    bool iconic = false;
    Rect rect{0, 0, 800, 600};
    // Empty unless a test sets it, and then NormalRect has no answer even for an existing window.
    std::optional<Rect> normal;
  };

  // Ids run 100, 101 and so on; each new window goes to the back of stacking, which is the top.
  WindowID Add(Client c) {
    std::lock_guard l(mu);
    WindowID id = next++;
    clients[id] = std::move(c);
    stacking.push_back(id);
    return id;
  }

  std::vector<WindowID> ClientsBottomToTop() override {
    std::function<void()> hook;
    {
      std::lock_guard l(mu);
      // Taken out under the lock, which makes it run once, but called without it, so the hook may
      // use Add or Remove. stacking is read afterwards, so the result includes what the hook
      // changed. This lets a test alter the windows at the very moment they are listed.
      hook = std::exchange(on_list, nullptr);
    }
    if (hook) hook();
    std::lock_guard l(mu);
    ++lists;
    return stacking;
  }
  // The client goes with its process.
  void Remove(WindowID w) {
    std::lock_guard l(mu);
    std::erase(stacking, w);
    clients.erase(w);
  }
  std::optional<std::string> Class(WindowID w) override {
    std::lock_guard l(mu);
    // A caller working from an earlier list can meet a window that has gone since; it gets no
    // value here.
    if (!clients.contains(w)) return std::nullopt;
    return clients[w].cls;
  }
  std::optional<pid_t> PID(WindowID w) override {
    std::lock_guard l(mu);
    if (!clients.contains(w)) return std::nullopt;
    return clients[w].pid;
  }
  std::optional<std::string> Title(WindowID w) override {
    std::lock_guard l(mu);
    return clients[w].title;
  }
  bool IsIconic(WindowID w) override {
    std::lock_guard l(mu);
    return clients[w].iconic;
  }
  std::optional<Rect> OuterRect(WindowID w) override {
    std::lock_guard l(mu);
    if (!clients.contains(w)) return std::nullopt;
    return clients[w].rect;
  }
  std::optional<Rect> NormalRect(WindowID w) override {
    std::lock_guard l(mu);
    return clients[w].normal;
  }
  // Makes the window active but leaves the stacking order alone; only Raise changes that.
  Status Focus(WindowID w) override {
    std::lock_guard l(mu);
    clients[w].iconic = false;
    focused.push_back(w);
    active = w;
    return Ok();
  }
  // Unlike Focus, leaves active and the focus log as they are.
  Status Restore(WindowID w) override {
    std::lock_guard l(mu);
    clients[w].iconic = false;
    return Ok();
  }
  Status MoveResize(WindowID w, const Rect& r) override {
    std::lock_guard l(mu);
    clients[w].rect = r;
    moves.push_back({w, r});
    return Ok();
  }
  Status Raise(WindowID w) override {
    std::lock_guard l(mu);
    // Erased before it is appended, so the window keeps a single entry in the order.
    std::erase(stacking, w);
    stacking.push_back(w);
    return Ok();
  }
  Status Iconify(WindowID w) override {
    std::lock_guard l(mu);
    clients[w].iconic = true;
    return Ok();
  }
  Status RequestClose(WindowID w) override {
    std::lock_guard l(mu);
    closed.push_back(w);
    // A real signal, so pid must be that of a process the test started. The client stays listed
    // until Remove is called; close_kills set to false, or a pid in keep_open, plays a program
    // that ignores the request.
    if (close_kills && !keep_open.contains(clients[w].pid)) ::kill(clients[w].pid, SIGTERM);
    // mu is still held: the callback may change fields directly, but a call to a locking method
    // would deadlock. The first request passes 1.
    if (on_close) on_close(closed.size());
    return Ok();
  }
  std::optional<WindowID> ActiveWindow() override {
    std::lock_guard l(mu);
    return active;
  }
  Result<std::vector<platform::x11::Monitor>> Monitors() override { return monitors; }
  int DPI() override { return dpi; }

  std::mutex mu;
  WindowID next = 100;
  std::map<WindowID, Client> clients;
  std::vector<WindowID> stacking;
  std::vector<WindowID> focused, closed;
  std::vector<std::pair<WindowID, Rect>> moves;
  std::optional<WindowID> active;
  bool close_kills = true;
  std::set<pid_t> keep_open;  // closes that these processes ignore
  // Runs once, at the start of the next stacking read (outside the lock).
  std::function<void()> on_list;
  // After each close request, with the number of requests so far (under the lock).
  std::function<void(size_t)> on_close;
  // Raised after the hook has run, once for each stacking read.
  int lists = 0;
  std::vector<platform::x11::Monitor> monitors{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true}};
  int dpi = 0;
};

// Title, iconic and normal keep their defaults; set them on the result before passing it to Add.
inline FakeLayer::Client win(pid_t pid, std::string cls = "ZandoricProjectWindow", Rect r = {0, 0, 800, 600}) {
  FakeLayer::Client c;
  c.pid = pid;
  c.cls = std::move(cls);
  c.rect = r;
  return c;
}

}  // namespace zandoric::ui
