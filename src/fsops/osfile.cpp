/*
 * Wraps file system calls so that most failures come back as values naming the operation and path.
 * A new file is created exclusively and locked through the descriptor its Fd owns, so the lock
 * lasts as long as that descriptor stays open. Removal normally respects such locks; RemoveQuiet
 * unlinks regardless.
 */
#include "fsops/osfile.h"

#include "platform/fs.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zandoric::fsops {

Error OsError(std::string_view op, const std::filesystem::path& path, int err) {
  return platform::ErrnoError(op, path, err);
}

bool IsExist(const Error& err) { return IsError(err, platform::kErrExist); }

void Fd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status Fd::Close(const std::filesystem::path& path) {
  if (fd_ < 0) return Ok();
  // Ownership is given up before closing, so the destructor cannot close the same number again
  // after a failed close, when it may already belong to another file.
  int f = Release();
  if (::close(f) != 0) return std::unexpected(OsError("close", path, errno));
  return Ok();
}

std::string RandomTail(size_t n) { return platform::RandomTail(n); }

Result<Fd> CreateLocked(const std::filesystem::path& path, mode_t mode) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return std::unexpected(OsError("open", path, errno));
  Fd f(fd);
  // Zeroed l_start and l_len lock the whole file, including bytes written later; l_pid must be
  // zero for this kind of lock.
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &lk) != 0) {
    // Saved first, because unlink may overwrite errno.
    int e = errno;
    ::unlink(path.c_str());
    return std::unexpected(OsError("lock", path, e));
  }
  return f;
}

Result<std::pair<Fd, std::filesystem::path>> CreateLockedUnique(const std::filesystem::path& dir,
                                                                std::string_view prefix,
                                                                mode_t mode) {
  for (int attempt = 0;; ++attempt) {
    auto p = dir / (std::string(prefix) + RandomTail());
    auto f = CreateLocked(p, mode);
    if (f) return std::pair{std::move(*f), p};
    // Only a taken name is retried, up to 101 attempts in all.
    if (!IsExist(f.error()) || attempt >= 100) return std::unexpected(f.error());
  }
}

Status RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return platform::RenameNoReplace(from, to);
}

bool RemoveIfUnlocked(const std::filesystem::path& path, const struct stat& examined) {
  auto r = platform::RemoveIfUnlocked(path, [&](const struct stat& st) {
    return st.st_dev == examined.st_dev && st.st_ino == examined.st_ino;
  });
  // False covers both a failed call and a file left in place.
  return r && *r;
}

Status RemoveUnlockedPart(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Ok();
    return std::unexpected(OsError("stat", path, errno));
  }
  // lstat does not follow links, so a symbolic link is refused here too.
  if (!S_ISREG(st.st_mode)) return std::unexpected(OsError("remove", path, EISDIR));
  if (RemoveIfUnlocked(path, st)) return Ok();
  // Someone else may have removed the file in the meantime, which counts as success.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return Ok();
  return std::unexpected(OsError("remove", path, EBUSY));
}

Status SyncFd(int fd, const std::filesystem::path& path) {
  if (::fsync(fd) != 0) return std::unexpected(OsError("sync", path, errno));
  return Ok();
}

Status SyncDir(const std::filesystem::path& dir) {
  // A bare file name has an empty parent path, meaning the current directory.
  return platform::SyncDir(dir.empty() ? std::filesystem::path(".") : dir);
}

Status WriteAll(int fd, const void* data, size_t n, const std::filesystem::path& path) {
  auto p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(OsError("write", path, errno));
    }
    // Treated as an error, since retrying without progress could loop forever.
    if (w == 0) return std::unexpected(Errorf("write {}: short write", path.string()));
    p += w;
    n -= static_cast<size_t>(w);
  }
  return Ok();
}

void RemoveQuiet(const std::filesystem::path& path) { ::unlink(path.c_str()); }

}  // namespace zandoric::fsops
