#pragma once

// The main window's side of back navigation: every window of the user writes its title into
// one shared file when it is activated, so the main window knows which window the user came
// from and can bring it back.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/x11/project_windows.h"

namespace zandoric::ui {

class BackNavigation {
 public:
  // own_title: the main window's title; layer: the X client layer of the moment (null before
  // start-up or without a display).
  BackNavigation(std::string own_title, std::function<platform::x11::ClientLayer*()> layer)
      : own_title_(std::move(own_title)), layer_(std::move(layer)) {}

  // The main window gained the focus: the title in the last-window file becomes the back
  // target unless it is our own, then our own title goes there.
  void MainWindowActivated();
  // Whether the back target names a window that exists now.
  bool CanGoBack();
  // Activates the back target's window, when there is one.
  void GoBack();
  // The upper managed window of ours (a project window or a main window) titled exactly
  // `title` trimmed; none for a blank title or our own.
  std::optional<platform::x11::WindowID> findBackWindow(std::string_view title);
  Status activateWindow(platform::x11::WindowID w);
  // The last-window file stands in for tests; empty: the user's one.
  void SetLastWindowPathForTest(std::filesystem::path p) { last_window_path_ = std::move(p); }

 private:
  std::filesystem::path lastWindowPath() const;
  std::string backTarget() const;

  const std::string own_title_;
  const std::function<platform::x11::ClientLayer*()> layer_;
  // back_mu_: held only while the text is copied or replaced, never across the file or the
  // window list.
  mutable std::mutex back_mu_;
  std::string back_title_;
  std::filesystem::path last_window_path_;
};

}  // namespace zandoric::ui
