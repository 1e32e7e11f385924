#pragma once

// The system calls of the tree outside this folder, one thin function each. They behave as
// the calls do (-1 or an invalid Fd with errno set on failure, so each caller keeps its own
// error texts) except that EINTR is retried where the call can be interrupted, every
// descriptor comes back owned by an Fd, and a test can make the calls of one kind fail on a
// path prefix (FailCallsForTest below), the way a file system with I/O errors would.

// The flag and mode names the calls take (O_*, AT_*, LOCK_*, S_*, X_OK), so that callers need no
// system header of their own.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fs.h"

namespace zandoric::platform::sys {

// Opens; a relative name of OpenAt is taken in the folder open at dirfd (AT_FDCWD: the
// working folder).
Fd Open(const std::filesystem::path& p, int flags, mode_t mode = 0);
Fd OpenAt(int dirfd, const std::filesystem::path& name, int flags, mode_t mode = 0);
// A second descriptor of fd, close-on-exec.
Fd Dup(int fd);

// The stat family; FstatAt takes the fstatat flags (AT_SYMLINK_NOFOLLOW).
int Stat(const std::filesystem::path& p, struct stat* st);
int Lstat(const std::filesystem::path& p, struct stat* st);
int Fstat(int fd, struct stat* st);
int FstatAt(int dirfd, const std::filesystem::path& name, struct stat* st, int flags);
// access(2) with F_OK, R_OK, W_OK or X_OK.
int Access(const std::filesystem::path& p, int mode);
// The target of the link p, nullopt (errno set) when p is no link or cannot be read.
std::optional<std::string> ReadLink(const std::filesystem::path& p);
// The same for the link name in the folder open at dirfd.
std::optional<std::string> ReadLinkAt(int dirfd, const std::filesystem::path& name);
// A link name holding target in the folder open at dirfd (symlinkat).
int SymlinkAt(const std::string& target, int dirfd, const std::filesystem::path& name);

// Names.
int Mkdir(const std::filesystem::path& p, mode_t mode);
int MkdirAt(int dirfd, const std::filesystem::path& name, mode_t mode);
int Rmdir(const std::filesystem::path& p);
int Unlink(const std::filesystem::path& p);
int UnlinkAt(int dirfd, const std::filesystem::path& name, int flags);
int Rename(const std::filesystem::path& from, const std::filesystem::path& to);
int RenameAt(int fromfd, const std::filesystem::path& from, int tofd, const std::filesystem::path& to);
// The two names change places in one step (renameat2 with RENAME_EXCHANGE); EINVAL where the
// file system cannot.
int ExchangeAt(int fromfd, const std::filesystem::path& from, int tofd, const std::filesystem::path& to);
int Chmod(const std::filesystem::path& p, mode_t mode);
int Fchmod(int fd, mode_t mode);
// The access and modification times of the file open at fd (futimens).
int Futimens(int fd, const struct timespec& atime, const struct timespec& mtime);

// Descriptors.
// Closes fd now (it is invalid afterwards): 0, or -1 with errno when the close reported an
// error.
int Close(Fd& fd);
ssize_t Read(int fd, void* buf, size_t n);
// Adds status flags (O_APPEND, O_NONBLOCK) to the open file description.
int AddStatusFlags(int fd, int flags);
// flock(2), retried on EINTR.
int Flock(int fd, int op);

// The working folder, nullopt when it cannot be named.
std::optional<std::string> WorkingDir();
// The process id.
pid_t ProcessId();
// The real user id of the process.
uid_t UserId();

// The calls a test can make fail.
enum class Call { kOpen, kStat, kMkdir, kRemove, kRename, kRead, kWrite };

// Tests only: from the nth call on (1 = the first) of kind `call` on a path at or below
// prefix, that call fails with err without touching the disk, `times` times (0: every call
// from then on). Descriptor calls (kRead, kWrite) are matched by the path the descriptor was
// opened under. Within platform the same switch covers the opens and stats of folder walks
// and listings. Thread-safe. The guard ends the fault.
class FaultForTest {
 public:
  FaultForTest(Call call, std::filesystem::path prefix, int err, int nth = 1, int times = 0);
  ~FaultForTest();
  FaultForTest(const FaultForTest&) = delete;
  FaultForTest& operator=(const FaultForTest&) = delete;
  // How many calls failed so far.
  int failed() const;

 private:
  int id_;
};

// The errno a test fault gives this call, 0 when none applies (for the platform layer's own
// calls; cheap when no fault is set).
int FaultOf(Call call, const std::filesystem::path& p);
int FaultOfAt(Call call, int dirfd, const std::filesystem::path& name);
int FaultOfFd(Call call, int fd);

}  // namespace zandoric::platform::sys

namespace zandoric::platform {

// Reads fd to its end, retrying short reads and EINTR; "read <p>: ...". It stops as soon as
// more than cap bytes have come, so a result longer than cap means the file is larger.
Result<std::string> ReadToEnd(int fd, const std::filesystem::path& p, size_t cap = SIZE_MAX);

// Writes all n bytes at fd's offset, retrying short writes and EINTR: 0, or the errno of
// the write that failed (EIO for a write that took nothing). written, when given, is how
// many bytes went out.
int WriteFully(int fd, const void* data, size_t n, size_t* written = nullptr);

// A periodic timer on the boot clock (it counts suspended time) and a wake-up that another
// thread may ring, waited on together. Missed periods are one tick: the kernel counts them
// and Wait takes them all at once.
class TickTimer {
 public:
  // "timerfd_create: ...", "eventfd: ...", "timerfd_settime: ..." on failure.
  static Result<TickTimer> Start(std::chrono::nanoseconds period);

  TickTimer(TickTimer&&) noexcept = default;
  TickTimer& operator=(TickTimer&&) noexcept = default;

  enum class Woken { kTick, kWakeUp, kTimeout, kError };
  // Waits for a tick or a wake-up; timeout -1 waits without end. A wake-up stays rung until
  // a Wait sees it.
  Woken Wait(int timeout_ms) const;
  // Rings the wake-up; safe from any thread and from a cancellation callback.
  void WakeUp() const;

 private:
  TickTimer(Fd timer, Fd wake) : timer_(std::move(timer)), wake_(std::move(wake)) {}
  Fd timer_;
  Fd wake_;
};

// Changes to the names and files of one folder (inotify), for waiting until something
// appears there without polling the disk.
class FolderWatch {
 public:
  // Invalid when the system keeps no watch (then every Wait returns at once).
  explicit FolderWatch(const std::filesystem::path& dir);
  bool valid() const { return fd_.valid(); }
  // Waits up to timeout_ms for a change and takes every change that came.
  void Wait(int timeout_ms) const;

 private:
  Fd fd_;
};

}  // namespace zandoric::platform
