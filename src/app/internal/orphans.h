#pragma once

#include <functional>
#include <string_view>

namespace zandoric::app {

// Where a whole removable medium is mounted ("/media", "/media/<user>", "/run/media/<user>"):
// with the medium away the mount point stays behind as an empty folder.
bool mediaRoot(std::string_view dir);

// Tests only: called by CleanupOrphans between its scan and its first removal. Not
// thread-safe; clear it (nullptr) afterwards.
void SetOrphanCleanupHookForTest(std::function<void()> hook);

}  // namespace zandoric::app
