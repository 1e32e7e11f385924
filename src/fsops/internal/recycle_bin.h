#pragma once

// The recycle bin on this platform: the desktop trash, with the volume policy that decides
// whether a folder's volume can take items into it.

#include <filesystem>
#include <string>

#include "fsops/recycle.h"
#include "storagekind/storagekind.h"

namespace zandoric::fsops {

// The policy for path from the given mount and device tables (tests pass fixtures).
RecyclePolicy recyclePolicy(const storagekind::System& sys, const std::filesystem::path& path);
RecyclePolicy recyclePolicy(const std::filesystem::path& path);

// The policy's answer for a volume: its root, its kind as storagekind tells it and its
// file-system name.
RecyclePolicy policyFor(const std::string& root, const std::string& kind, const std::string& fs);

// RecyclePath that also hands back the counts when the verification fails, so that the
// caller can report them; info stays empty on every earlier failure.
Status recyclePath(const Context& ctx, const std::filesystem::path& path, RecycleInfo& info);

}  // namespace zandoric::fsops
