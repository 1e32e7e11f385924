#pragma once

// A host and an X layer that record what the shell asks of them.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

#include "cmd/zandoric-ui/shell/host.h"
#include "platform/x11/x11.h"

namespace zandoric::ui {

class FakeHost : public Host {
 public:
  void Emit(std::string_view name, const Json& payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(name), payload);
  }
  void Quit() override { ++quits; }
  void SetMenu(std::vector<Menu> m) override { menus = std::move(m); }
  WindowRect Bounds() override { return bounds; }
  bool Maximised() override { return maximised; }
  bool Minimised() override { return minimised; }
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
    dialogs.push_back(req);
    return dialog_answer;
  }
  Status SetClipboard(const std::string& text) override {
    clipboard = text;
    return Ok();
  }
  Result<std::vector<EmbeddedFile>> EmbeddedDocs() override { return docs; }

  std::mutex mu;
  std::vector<std::pair<std::string, Json>> events;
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
  struct Client {
    std::string title;
    platform::x11::Rect rect;
    bool iconic = false;
  };

  std::optional<WindowID> FindClient(std::string_view title) override {
    for (const auto& [id, c] : clients)
      if (c.title == title) return id;
    return std::nullopt;
  }
  bool IsIconic(WindowID w) override { return clients[w].iconic; }
  Status Activate(WindowID w) override {
    activated.push_back(w);
    clients[w].iconic = false;
    active = w;
    return Ok();
  }
  std::optional<WindowID> ActiveWindow() override { return active; }
  Result<platform::x11::Rect> WindowRect(WindowID w) override {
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

}  // namespace zandoric::ui
