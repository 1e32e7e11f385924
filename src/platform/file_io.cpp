#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/locked_file.h"

namespace zandoric::platform {

Result<Fd> OpenRead(const std::filesystem::path& p, OpenOptions o) {
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
  if (o.no_follow) flags |= O_NOFOLLOW;
  if (o.non_block) flags |= O_NONBLOCK;
  int raw = ::open(p.c_str(), flags);
  if (raw < 0) return std::unexpected(ErrnoError("open", p, errno));
  return Fd(raw);
}

Result<Fd> ReopenRead(int fd, const std::filesystem::path& shown) {
  int raw = ::open(fmt::format("/proc/self/fd/{}", fd).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (raw < 0) return std::unexpected(ErrnoError("open", shown, errno));
  return Fd(raw);
}

Result<struct stat> StatFd(int fd, const std::filesystem::path& p) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(ErrnoError("stat", p, errno));
  return st;
}

Result<std::optional<int64_t>> BirthTimeFd(int fd, const std::filesystem::path& p) {
  struct statx stx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &stx) != 0) {
    if (errno == ENOSYS || errno == EOPNOTSUPP) return std::optional<int64_t>();
    return std::unexpected(ErrnoError("stat", p, errno));
  }
  if ((stx.stx_mask & STATX_BTIME) == 0) return std::optional<int64_t>();
  return std::optional<int64_t>(static_cast<int64_t>(stx.stx_btime.tv_sec) * 1000000000 + stx.stx_btime.tv_nsec);
}

Result<struct stat> Lstat(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::unexpected(ErrnoError("stat", p, errno));
  return st;
}

Result<struct stat> StatFollowStat(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::unexpected(ErrnoError("stat", p, errno));
  return st;
}

Result<std::optional<struct stat>> LstatIfExists(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0) return std::optional<struct stat>(st);
  if (errno == ENOENT || errno == ENOTDIR) return std::optional<struct stat>();
  return std::unexpected(ErrnoError("stat", p, errno));
}

Status Rewrite(int fd, const void* data, size_t n, const std::filesystem::path& p) {
  if (::ftruncate(fd, 0) != 0) return std::unexpected(ErrnoError("truncate", p, errno));
  return PwriteAll(fd, data, n, 0, p);
}

Status Unlink(const std::filesystem::path& p, bool missing_ok) {
  if (::unlink(p.c_str()) == 0 || (missing_ok && errno == ENOENT)) return Ok();
  return std::unexpected(ErrnoError("remove", p, errno));
}

void AdviseSequential(int fd) { (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

void StartWriteback(int fd, uint64_t off, uint64_t n) {
  (void)::sync_file_range(fd, static_cast<off_t>(off), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
}

}  // namespace zandoric::platform
