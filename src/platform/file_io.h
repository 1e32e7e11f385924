#pragma once

// Descriptor-level file services for code that reads and writes files it opened itself: opens
// that never follow a link or block on a special file where asked, the stat family with
// errors that name the path, whole positional writes, truncation, removal, and the kernel
// hints of sequential reads and early writeback.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/error.h"
#include "platform/fs.h"

namespace zandoric::platform {

struct OpenOptions {
  bool no_follow = false;  // a link in the last element fails (ELOOP)
  bool non_block = false;  // a FIFO or device never blocks the open
};
// O_RDONLY|O_CLOEXEC|O_NOCTTY and the options; "open <p>: ...".
Result<Fd> OpenRead(const std::filesystem::path& p, OpenOptions o = {});
// A second open file description of the file open at fd (its own offset), through
// /proc/self/fd: the same file whatever its name holds now. Errors name shown.
Result<Fd> ReopenRead(int fd, const std::filesystem::path& shown);

// fstat / lstat / stat; "stat <p>: ...".
Result<struct stat> StatFd(int fd, const std::filesystem::path& p);
Result<struct stat> Lstat(const std::filesystem::path& p);
// When the file open at fd was created, in nanoseconds since the Unix epoch (statx's birth
// time); nullopt where the file system does not record it. "stat <p>: ...".
Result<std::optional<int64_t>> BirthTimeFd(int fd, const std::filesystem::path& p);
Result<struct stat> StatFollowStat(const std::filesystem::path& p);
// lstat, nullopt when nothing is there (ENOENT or ENOTDIR on the way).
Result<std::optional<struct stat>> LstatIfExists(const std::filesystem::path& p);
inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Replaces the whole content of fd with n bytes (truncate, then positional writes from 0).
Status Rewrite(int fd, const void* data, size_t n, const std::filesystem::path& p);
// unlink; "remove <p>: ...". A missing p is Ok when missing_ok.
Status Unlink(const std::filesystem::path& p, bool missing_ok = false);

// Hints, whose failure changes nothing but speed.
void AdviseSequential(int fd);
void StartWriteback(int fd, uint64_t off, uint64_t n);

}  // namespace zandoric::platform
