#pragma once

// The name tests of the open-file check.

#include <string_view>

namespace zandoric::app {

// "~$…", ".~lock.…#", or the extension .dwl, .dwl2 or .lck (any letter case).
bool isLockFileName(std::string_view name);
// The extension is ".ap" and at least one more character, all of them ASCII digits.
bool isTIAProjectName(std::string_view name);
// A document or project type whose open by another program matters.
bool isProbeFileName(std::string_view name);

}  // namespace zandoric::app
