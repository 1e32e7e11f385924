#include "cmd/zandoric-ui/bridge/keep_awake.h"

#include "base/log.h"

namespace zandoric::ui::bridge {

CancelFunc LogindKeepAwake::Acquire(std::string_view reason) {
  auto r = inhibit_(reason);
  if (!r) {
    const auto level = IsError(r.error(), platform::dbus::kErrNoService) ? LogLevel::kDebug : LogLevel::kWarn;
    DefaultLogger().Log(level, "keep awake", {Attr("error", r.error())});
    return [] {};
  }
  // Shared so that the release may be copied; the descriptor closes once, at the release.
  auto held = std::make_shared<platform::dbus::SleepInhibitor>(std::move(*r));
  return [held] { held->Release(); };
}

}  // namespace zandoric::ui::bridge
