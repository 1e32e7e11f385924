#include "platform/locked_file.h"
#include "base/write_fully.h"
#include "platform/sys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace zandoric::platform {

const Error kErrReplaced("the temporary name no longer holds the file written");

namespace {

CreateHooksForTest& hooks() {
  static CreateHooksForTest h;
  return h;
}

void announce(const std::filesystem::path& p) {
  if (hooks().visible) hooks().visible(p);
}

bool noLocks(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == EINVAL || err == ENOSYS; }

// Waits for the write lock: a sweep may be probing the new file this very moment, and its
// lock lasts only as long as the probe. Returns the errno, 0 on success.
int lockWait(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  int rc;
  do {
    rc = ::fcntl(fd, F_OFD_SETLKW, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

std::filesystem::path folderOf(const std::filesystem::path& p) {
  auto d = p.parent_path();
  return d.empty() ? std::filesystem::path(".") : d;
}

// An unnamed file in p's folder; nullopt where the file system has none.
std::optional<Result<Fd>> openUnnamed(const std::filesystem::path& p, mode_t mode) {
  if (hooks().no_tmpfile) return std::nullopt;
  int raw = ::open(folderOf(p).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (raw < 0) {
    int err = errno;
    if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOSYS) return std::nullopt;
    return Result<Fd>(std::unexpected(ErrnoError("open", p, err)));
  }
  return Result<Fd>(Fd(raw));
}

// Gives the unnamed file its name. /proc/self/fd links the open inode without the
// capability AT_EMPTY_PATH asks for; a link never replaces an existing name (a symbolic link
// counts as one). nullopt when /proc is not there to do it.
std::optional<Status> linkUnnamed(int fd, const std::filesystem::path& p) {
  std::string self = fmt::format("/proc/self/fd/{}", fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, p.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    int err = errno;
    if (err == ENOENT && ::access("/proc/self/fd", X_OK) != 0) return std::nullopt;
    return Status(std::unexpected(ErrnoError("open", p, err)));
  }
  return Ok();
}

// The unnamed-file path: nobody can see the file before it holds its lock. nullopt when the
// file system (or a missing /proc) does not allow it, so the caller falls back.
std::optional<Result<Fd>> createUnnamed(const std::filesystem::path& p, mode_t mode, bool* locked) {
  auto opened = openUnnamed(p, mode);
  if (!opened || !*opened) return opened;
  Fd fd = std::move(**opened);
  int lerr = lockWait(fd.get());
  if (lerr != 0 && !noLocks(lerr)) return Result<Fd>(std::unexpected(ErrnoError("lock", p, lerr)));
  *locked = lerr == 0;
  auto linked = linkUnnamed(fd.get(), p);
  if (!linked) return std::nullopt;
  if (!*linked) return Result<Fd>(std::unexpected(linked->error()));
  announce(p);
  return Result<Fd>(std::move(fd));
}

}  // namespace

void SetCreateHooksForTest(CreateHooksForTest h) { hooks() = std::move(h); }

Result<Fd> CreateLocked(const std::filesystem::path& p, mode_t mode, bool* locked) {
  bool dummy = false;
  if (locked == nullptr) locked = &dummy;
  *locked = false;
  if (auto unnamed = createUnnamed(p, mode, locked)) return std::move(*unnamed);
  for (int attempt = 0;; ++attempt) {
    int raw = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (raw < 0) return std::unexpected(ErrnoError("open", p, errno));
    Fd fd(raw);
    // Between the creation and the lock another process can find the name unlocked; the
    // commit's check of the name against this descriptor keeps that from doing harm.
    announce(p);
    int err = lockWait(fd.get());
    if (err != 0) {
      if (noLocks(err)) return fd;
      ::unlink(p.c_str());
      return std::unexpected(ErrnoError("lock", p, err));
    }
    // A sweep that found the new, empty file unlocked in that moment took it away: the
    // name is made again, unless another writer has it by now (kErrExist above).
    Z_ASSIGN_OR_RETURN(bool same, NamesFile(p, fd.get()));
    if (same) {
      *locked = true;
      return fd;
    }
    if (attempt >= 8) return std::unexpected(ErrnoError("open", p, EAGAIN));
  }
}

Status WriteNewFile(const std::filesystem::path& p, std::string_view data, mode_t mode) {
  if (auto opened = openUnnamed(p, mode)) {
    if (!*opened) return std::unexpected(opened->error());
    Fd fd = std::move(**opened);
    Z_RETURN_IF_ERROR(WriteAll(fd.get(), data.data(), data.size(), p));
    if (::fsync(fd.get()) != 0) return std::unexpected(ErrnoError("fsync", p, errno));
    if (auto linked = linkUnnamed(fd.get(), p)) {
      Z_RETURN_IF_ERROR(*linked);
      announce(p);
      return fd.Close(p);
    }
  }
  Z_ASSIGN_OR_RETURN(Fd fd, CreateLocked(p, mode));
  Status st = WriteAll(fd.get(), data.data(), data.size(), p);
  if (st && ::fsync(fd.get()) != 0) st = std::unexpected(ErrnoError("fsync", p, errno));
  if (st) st = fd.Close(p);
  if (!st) ::unlink(p.c_str());
  return st;
}

Result<std::pair<Fd, std::filesystem::path>> CreateLockedUnique(const std::filesystem::path& dir,
                                                                std::string_view prefix, mode_t mode) {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path p = dir / (std::string(prefix) + RandomTail());
    auto fd = CreateLocked(p, mode);
    if (fd) return std::pair{std::move(*fd), std::move(p)};
    if (!IsError(fd.error(), kErrExist) || attempt >= 100) return std::unexpected(fd.error());
  }
}

Result<bool> NamesFile(const std::filesystem::path& p, int fd) {
  struct stat mine {};
  if (::fstat(fd, &mine) != 0) return std::unexpected(ErrnoError("stat", p, errno));
  struct stat named {};
  if (::lstat(p.c_str(), &named) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(ErrnoError("stat", p, errno));
  }
  return named.st_dev == mine.st_dev && named.st_ino == mine.st_ino;
}

Status CommitLockedNoReplace(int fd, const std::filesystem::path& tmp, const std::filesystem::path& final_path) {
  Z_ASSIGN_OR_RETURN(bool ours, NamesFile(tmp, fd));
  if (!ours) {
    return std::unexpected(Wrap(fmt::format("rename {} -> {}: ", tmp.string(), final_path.string()), kErrReplaced));
  }
  return RenameNoReplace(tmp, final_path);
}

Result<std::optional<Fd>> OpenUnlocked(const std::filesystem::path& p) {
  // O_NONBLOCK keeps a FIFO planted under a temporary's name from stalling the sweep.
  constexpr int kFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  short lockType = F_WRLCK;
  int raw = ::open(p.c_str(), O_RDWR | kFlags);
  if (raw < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY)) {
    // A read lock conflicts with the writer's lock just the same, and needs only read access.
    lockType = F_RDLCK;
    raw = ::open(p.c_str(), O_RDONLY | kFlags);
  }
  if (raw < 0) {
    int err = errno;
    if (err == ENOENT || err == ELOOP || err == ENXIO || err == EISDIR) return std::nullopt;
    return std::unexpected(ErrnoError("open", p, err));
  }
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(ErrnoError("stat", p, errno));
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  struct flock fl {};
  fl.l_type = lockType;
  fl.l_whence = SEEK_SET;
  int rc;
  do {
    rc = ::fcntl(fd.get(), F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EAGAIN || errno == EACCES) return std::nullopt;
    return std::unexpected(ErrnoError("lock", p, errno));
  }
  return std::optional<Fd>(std::move(fd));
}

Status RemoveUnlockedFile(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) return Ok();
    return std::unexpected(ErrnoError("stat", p, errno));
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(ErrnoError("remove", p, EISDIR));
  auto removed =
      RemoveIfUnlocked(p, [&](const struct stat& now) { return now.st_dev == st.st_dev && now.st_ino == st.st_ino; });
  if (removed && *removed) return Ok();
  // Someone else removed it meanwhile: gone is what was asked for.
  if (::lstat(p.c_str(), &st) != 0 && errno == ENOENT) return Ok();
  return std::unexpected(ErrnoError("remove", p, EBUSY));
}

namespace {

// A whole buffer at the descriptor's offset when off is empty.
Status writeLoop(int fd, const void* data, size_t n, std::optional<uint64_t> off, const std::filesystem::path& p) {
  int e = sys::FaultOfFd(sys::Call::kWrite, fd);
  if (e == 0) e = zandoric::WriteFully(fd, data, n, off);
  if (e == kWriteTookNothing) return std::unexpected(Errorf("write {}: short write", p.string()));
  if (e != 0) return std::unexpected(ErrnoError("write", p, e));
  return Ok();
}

}  // namespace

Status WriteAll(int fd, const void* data, size_t n, const std::filesystem::path& p) {
  return writeLoop(fd, data, n, std::nullopt, p);
}

Status PwriteAll(int fd, const void* data, size_t n, uint64_t off, const std::filesystem::path& p) {
  return writeLoop(fd, data, n, off, p);
}

Result<size_t> PreadFull(int fd, void* buf, size_t n, uint64_t off, const std::filesystem::path& p) {
  auto at = static_cast<char*>(buf);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, at + got, n - got, static_cast<off_t>(off + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ErrnoError("read", p, errno));
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

void RemoveQuiet(const std::filesystem::path& p) { ::unlink(p.c_str()); }

}  // namespace zandoric::platform
