#pragma once

// The recycle bin on this platform: the desktop trash, with the volume policy that decides
// whether a folder's volume can take items into it.

#include <filesystem>
#include <optional>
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

// The verification after a send, kept apart from the platform so that it can be tested on
// its own: perform_err / aborted_err / aborted describe the send, afterErr the failed bin
// query after it, and stillThere the result of looking at the path (following links): true
// when it was found, false when it is gone ("no such file" or "not a directory"), or an
// error when looking failed otherwise, which is not proof that the item left.
struct RecycleOutcome {
  std::optional<Error> perform_err;
  std::optional<Error> aborted_err;
  bool aborted = false;
};
Status verifyRecycle(const RecycleInfo& info, const RecycleOutcome& outcome,
                     const std::optional<Error>& afterErr, const Result<bool>& stillThere);
// Looks at path following links: true (present), false (ENOENT or ENOTDIR), else the error.
Result<bool> recyclePathPresent(const std::filesystem::path& path);

}  // namespace zandoric::fsops
