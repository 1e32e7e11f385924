#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"
#include "fsops/recycle.h"

namespace zandoric::fsops {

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
Status verifyRecycle(const RecycleInfo& info, const RecycleOutcome& outcome, const std::optional<Error>& afterErr,
                     const Result<bool>& stillThere);
// Looks at path following links: true (present), false (ENOENT or ENOTDIR), else the error.
Result<bool> recyclePathPresent(const std::filesystem::path& path);

}  // namespace zandoric::fsops
