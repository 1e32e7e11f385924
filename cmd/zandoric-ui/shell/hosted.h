#pragma once

// What the GTK host sees of the shell, and nothing more: the lifecycle hooks it calls, the
// page's calls it hands over, the work accounting it takes part in and the menu it shows. The
// shell object implements it; the host includes this header instead of the shell's own.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "cmd/zandoric-ui/shell/host.h"
#include "cmd/zandoric-ui/shell/menu.h"

namespace zandoric::platform::x11 {
class WindowSystem;
}  // namespace zandoric::platform::x11

namespace zandoric::ui {

class HostedShell {
 public:
  virtual ~HostedShell() = default;

  // On the main loop after the window is realised, before the page loads. ws may be null
  // (no X connection): placement is then skipped with its warning.
  virtual void startup(const Context& shell, Host* host, platform::x11::WindowSystem* ws) = 0;
  virtual void domReady() = 0;
  // True keeps the window open. Runs on a task, never on the main loop.
  virtual bool beforeClose() = 0;
  virtual void shutdown() = 0;

  virtual std::pair<Context, CancelFunc> beginCancelableWork(std::chrono::milliseconds timeout) = 0;
  virtual void logUITiming(std::string_view op, std::chrono::steady_clock::time_point start) const = 0;
  virtual void ApproveCloseBusy() = 0;
  virtual std::vector<Menu> buildAppMenu(std::string_view language) = 0;

  // One page call through the method table, as the page receives it: the envelope's compact
  // text ({"ok":true,"value":...} or {"ok":false,"error":...}).
  virtual std::string CallText(std::string_view method, const nlohmann::json& args) = 0;
};

// The page's message as the web view hands it over: the JSON text of {"method": name,
// "args": [...]}. A text that does not parse (a lone UTF-16 surrogate in a string, which
// JavaScript strings may hold and JSON cannot) is "неверный запрос: %w"; a message of
// another shape has no method, and so is answered as an unknown one.
struct BridgeRequest {
  std::string method;
  nlohmann::json args = nlohmann::json::array();
};
Result<BridgeRequest> ParseBridgeRequest(std::string_view text);

}  // namespace zandoric::ui
