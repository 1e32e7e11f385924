#pragma once

// Keeping the machine awake through logind: each mark holds its own inhibitor descriptor.

#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "cmd/zandoric-ui/bridge/frame.h"
#include "platform/dbus/dbus.h"

namespace zandoric::ui::bridge {

class LogindKeepAwake : public KeepAwake {
 public:
  using Inhibit = std::function<Result<platform::dbus::SleepInhibitor>(std::string_view why)>;
  // inhibit: the logind call (a seam for tests).
  explicit LogindKeepAwake(Inhibit inhibit = platform::dbus::InhibitSleep) : inhibit_(std::move(inhibit)) {}
  // Without logind or a bus there is no mark, and one debug line says so.
  CancelFunc Acquire(std::string_view reason) override;

 private:
  Inhibit inhibit_;
};

}  // namespace zandoric::ui::bridge
