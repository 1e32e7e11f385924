#include <sys/stat.h>

#include <cerrno>

#include "fsops/internal/recycle_bin.h"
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
