#pragma once

// Safe removal of the removable volume a storage lies on.

#include <functional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "base/error.h"

namespace zandoric::ui::bridge {

// Where the eject reads the mount table and whom it asks to remove the device; empty
// members are /proc/self/mountinfo and UDisks2 (platform::dbus::EjectDevice).
struct EjectSeams {
  std::function<std::string()> mount_table;
  std::function<Status(const std::string& device)> eject;
};

// Checks the path (blank, not removable, not there, no block device under it) before any
// call reaches the device.
Status EjectStorage(const app::App& a, std::string_view path, const EjectSeams& seams = {});

}  // namespace zandoric::ui::bridge
