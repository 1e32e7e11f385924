#include "platform/locked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace zandoric::platform {

Result<Fd> CreateLocked(const std::filesystem::path& p, mode_t mode) {
  int raw = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (raw < 0) return std::unexpected(ErrnoError("open", p, errno));
  Fd fd(raw);
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // A sweep may be probing the new file this very moment; its lock lasts only as long as
  // the probe, so wait for it rather than fail.
  int rc;
  do {
    rc = ::fcntl(fd.get(), F_OFD_SETLKW, &fl);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    if (err == ENOLCK || err == EOPNOTSUPP || err == EINVAL || err == ENOSYS) return fd;
    ::unlink(p.c_str());
    return std::unexpected(ErrnoError("lock", p, err));
  }
  return fd;
}

Result<std::pair<Fd, std::filesystem::path>> CreateLockedUnique(const std::filesystem::path& dir,
                                                                std::string_view prefix,
                                                                mode_t mode) {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path p = dir / (std::string(prefix) + RandomTail());
    auto fd = CreateLocked(p, mode);
    if (fd) return std::pair{std::move(*fd), std::move(p)};
    if (!IsError(fd.error(), kErrExist) || attempt >= 100) return std::unexpected(fd.error());
  }
}

Status RemoveUnlockedFile(const std::filesystem::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) return Ok();
    return std::unexpected(ErrnoError("stat", p, errno));
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(ErrnoError("remove", p, EISDIR));
  auto removed = RemoveIfUnlocked(p, [&](const struct stat& now) {
    return now.st_dev == st.st_dev && now.st_ino == st.st_ino;
  });
  if (removed && *removed) return Ok();
  // Someone else removed it meanwhile: gone is what was asked for.
  if (::lstat(p.c_str(), &st) != 0 && errno == ENOENT) return Ok();
  return std::unexpected(ErrnoError("remove", p, EBUSY));
}

Status WriteAll(int fd, const void* data, size_t n, const std::filesystem::path& p) {
  auto at = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, at, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ErrnoError("write", p, errno));
    }
    if (w == 0) return std::unexpected(Errorf("write {}: short write", p.string()));
    at += w;
    n -= static_cast<size_t>(w);
  }
  return Ok();
}

void RemoveQuiet(const std::filesystem::path& p) { ::unlink(p.c_str()); }

}  // namespace zandoric::platform
