#include <sys/stat.h>

#include <cerrno>

#include "fsops/internal/recycle_verify.h"
#include "fsops/recycle.h"
#include "platform/fs.h"

namespace zandoric::fsops {

Result<bool> recyclePathPresent(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  const int e = errno;
  // An element on the way that is no folder means nothing is there either.
  if (e == ENOENT || e == ENOTDIR) return false;
  return std::unexpected(platform::ErrnoError("stat", path, e));
}

Status verifyRecycle(const RecycleInfo& info, const RecycleOutcome& outcome,
                     const std::optional<Error>& afterErr, const Result<bool>& stillThere) {
  const auto unverified = [](const Error& cause) {
    return std::unexpected(
        Error(kErrRecycleUnverified.Text() + ": " + cause.Text(), {kErrRecycleUnverified, cause}));
  };
  if (outcome.performErr) return unverified(*outcome.performErr);
  if (outcome.abortedErr) return unverified(*outcome.abortedErr);
  if (outcome.aborted) return unverified(Error("операция отменена"));
  if (afterErr) return unverified(*afterErr);
  // Only a definite "not there" counts as gone; a failure to look proves nothing.
  if (!stillThere) return unverified(stillThere.error());
  if (*stillThere) {
    return std::unexpected(Error("recycle: объект остался на месте: " + info.Path));
  }
  if (info.ItemsAfter > info.ItemsBefore || info.SizeAfter > info.SizeBefore) return Ok();
  return unverified(Error("объект исчез, корзина не изменилась"));
}

}  // namespace zandoric::fsops
