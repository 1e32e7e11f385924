#pragma once

#include <functional>
#include <string_view>

#include "app/core.h"
#include "base/context.h"
#include "base/error.h"
namespace zandoric::app {

// Where whole removable media are mounted ("/media", "/media/<user>", "/run/media",
// "/run/media/<user>", "/mnt"): with a medium away its mount point stays behind as an empty
// folder, or goes, while the folder above still shows the others.
bool mediaRoot(std::string_view dir);

// Whether a path that is missing in dir, an existing folder, is gone rather than on a volume
// that is not there. A folder with content shows its volume is there, unless it is a media
// root; an empty one is taken for a mount point left behind only when it is one now (an
// automount, a volume emptied) or lies where media are mounted ("/media", "/run/media",
// "/mnt"): a workspace deleted from an ordinary folder that it leaves empty is gone.
bool missingUnder(std::string_view dir, bool has_content, bool mount_point);

// Tests only: called by CleanupOrphans between its scan and its first removal. Not
// thread-safe; clear it (nullptr) afterwards.
void SetOrphanCleanupHookForTest(std::function<void()> hook);

// Steps of the operations, over the shared core.
// Drops the entries from the project's stored tabs on this machine; the active tab
// follows its entry, or becomes the first.
Status cleanupWindowTabs(const Core& core, const Context& ctx, std::string_view project_id, std::string_view title,
                         const std::vector<std::string>& remove);

}  // namespace zandoric::app
