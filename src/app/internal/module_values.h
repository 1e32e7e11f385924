#pragma once

// Values that the application core's operations share, fixed when the module starts.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zandoric::app {

// The only configuration files a configuration backup may carry.
const std::set<std::string, std::less<>>& backupConfigNames();

// The leftmost time stamp in an archive name: "20", six more digits, "_", six digits (a date
// of 2000-2099 and a time), as the pattern 20\d{6}_\d{6} finds it; nothing when there is none.
std::optional<std::string_view> archiveStamp(std::string_view name);

}  // namespace zandoric::app
