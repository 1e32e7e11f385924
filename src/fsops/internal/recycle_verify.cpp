#include "fsops/internal/recycle_verify.h"
#include "fsops/recycle.h"
#include "platform/fs.h"

namespace zandoric::fsops {

Result<bool> recyclePathPresent(const std::filesystem::path& path) {
  auto st = platform::StatFollow(path);
  if (st) return true;
  // An element on the way that is no folder means nothing is there either.
  if (IsError(st.error(), platform::kErrNotExist) || IsError(st.error(), platform::kErrNotDir)) {
    return false;
  }
  return std::unexpected(st.error());
}

Status verifyRecycle(const RecycleInfo& info, const RecycleOutcome& outcome, const std::optional<Error>& afterErr,
                     const Result<bool>& stillThere) {
  const auto unverified = [](const Error& cause) {
    return std::unexpected(Error(kErrRecycleUnverified.Text() + ": " + cause.Text(), {kErrRecycleUnverified, cause}));
  };
  if (outcome.perform_err) return unverified(*outcome.perform_err);
  if (outcome.aborted_err) return unverified(*outcome.aborted_err);
  if (outcome.aborted) return unverified(Error("операция отменена"));
  if (afterErr) return unverified(*afterErr);
  // Only a definite "not there" counts as gone; a failure to look proves nothing.
  if (!stillThere) return unverified(stillThere.error());
  if (*stillThere) {
    return std::unexpected(Error("recycle: объект остался на месте: " + info.path));
  }
  if (info.items_after > info.items_before || info.size_after > info.size_before) return Ok();
  return unverified(Error("объект исчез, корзина не изменилась"));
}

}  // namespace zandoric::fsops
