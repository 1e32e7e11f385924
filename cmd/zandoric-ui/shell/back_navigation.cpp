// The main window's side of back navigation: every window of the user writes its title into
// one shared file when it is activated, so the main window knows which window the user came
// from and can bring it back.

#include "cmd/zandoric-ui/shell/back_navigation.h"

#include "base/unicode.h"
#include "cmd/zandoric-ui/shell/seam.h"
#include "windowtrack/windowtrack.h"

namespace zandoric::ui {

std::filesystem::path BackNavigation::lastWindowPath() const {
  return last_window_path_.empty() ? windowtrack::statePath() : last_window_path_;
}

std::string BackNavigation::backTarget() const {
  std::lock_guard l(back_mu_);
  return back_title_;
}

void BackNavigation::MainWindowActivated() {
  const std::filesystem::path path = lastWindowPath();
  const std::string& own = own_title_;
  std::string last = windowtrack::lastAt(path);
  if (!last.empty() && last != own) {
    std::lock_guard l(back_mu_);
    back_title_ = std::move(last);
  }
  windowtrack::rememberAt(path, own);
}

bool BackNavigation::CanGoBack() { return findBackWindow(backTarget()).has_value(); }

void BackNavigation::GoBack() {
  if (auto w = findBackWindow(backTarget())) (void)activateWindow(*w);
}

std::optional<platform::x11::WindowID> BackNavigation::findBackWindow(std::string_view title_text) {
  const std::string want = TrimSpace(title_text);
  // The main window never goes back to itself.
  if (want.empty() || want == own_title_) return std::nullopt;
  platform::x11::ClientLayer* x = layer_();
  if (!x) return std::nullopt;
  // The layer lists only managed clients (WM_STATE Normal or Iconic); a title is another
  // process's property, compared byte for byte.
  const auto clients = x->ClientsBottomToTop();
  for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
    auto cls = x->Class(*it);
    if (!cls || (*cls != windowtrack::kProjectWindowClass && *cls != windowtrack::kMainWindowClass)) continue;
    if (auto name = x->Title(*it); name && *name == want) return *it;
  }
  return std::nullopt;
}

Status BackNavigation::activateWindow(platform::x11::WindowID w) {
  platform::x11::ClientLayer* x = layer_();
  if (!x) return std::unexpected(Error(kNotReady));
  // The layer's activation de-iconifies first.
  return x->Focus(w);
}

}  // namespace zandoric::ui
