#pragma once

// The archive engine's file helpers: exclusive, locked temporary files under exact names,
// and thin forms of the platform primitives (no-replace commit, lock-respecting removal).

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zandoric::fsops {

// "<op> <path>: <strerror>" for a failed system call.
Error OsError(std::string_view op, const std::filesystem::path& path, int err);

// An open file descriptor, closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& o) noexcept : fd_(o.Release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = o.Release();
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void Reset();
  // Closes and reports the close error.
  Status Close(const std::filesystem::path& path);

 private:
  int fd_ = -1;
};

// A random tail of lower-case letters and digits for unique temporary names.
std::string RandomTail(size_t n = 12);

// Creates path exclusively (O_CREAT|O_EXCL, read-write) and takes an open-file-description
// write lock on it, which it holds until the descriptor is closed: the sweep never deletes
// a file whose lock it cannot take. An existing name fails with EEXIST in the error text.
Result<Fd> CreateLocked(const std::filesystem::path& path, mode_t mode = 0644);
// Creates "<dir>/<prefix><random tail>" with CreateLocked, retrying on a taken name.
Result<std::pair<Fd, std::filesystem::path>> CreateLockedUnique(const std::filesystem::path& dir,
                                                                std::string_view prefix,
                                                                mode_t mode = 0600);

// True when the error came from an existing name (EEXIST) in RenameNoReplace or CreateLocked.
bool IsExist(const Error& err);

// Renames from to to without ever replacing an existing to (renameat2 RENAME_NOREPLACE; a
// link-and-unlink fallback where the file system refuses it). A taken name wraps kErrExist.
Status RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes path only when nobody holds a lock on it and it is still the file (device and
// inode) that was examined. Returns true when it deleted the file.
bool RemoveIfUnlocked(const std::filesystem::path& path, const struct stat& examined);
// Removes path when it exists and no one holds its lock. Ok when it is gone; an error
// when it is locked (in use) or cannot be removed.
Status RemoveUnlockedPart(const std::filesystem::path& path);

Status SyncFd(int fd, const std::filesystem::path& path);
Status SyncDir(const std::filesystem::path& dir);

// Writes all of data at the file's current position.
Status WriteAll(int fd, const void* data, size_t n, const std::filesystem::path& path);

// unlink ignoring errors.
void RemoveQuiet(const std::filesystem::path& path);

}  // namespace zandoric::fsops
