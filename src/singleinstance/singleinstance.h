#pragma once

// Makes sure only one copy of a program runs for the user. The lock is an flock on
// $XDG_RUNTIME_DIR/zandoric/<name>.lock, held for as long as the descriptor stays open and
// dropped by the system when the process ends however it ends. Without an absolute
// XDG_RUNTIME_DIR the folder is the fixed /tmp/zandoric-<uid> (not $TMPDIR, which differs
// between processes), used only when it is a real folder of this user with mode 0700.
//
// The scope is per user, not per logon session: two sessions of one user on the machine
// share the lock (XDG_RUNTIME_DIR is per user on systemd machines).

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "platform/fs.h"

namespace zandoric::singleinstance {

// "singleinstance: already running": another holder has the name, in this process or another.
extern const Error kErrAlreadyRunning;

// A held name. Move-only; Release (idempotent, also on destruction) gives the name up. The
// lock file itself is never removed: two processes could otherwise lock two different files
// of one name.
class Lock {
 public:
  Lock() = default;
  ~Lock() = default;
  Lock(Lock&& o) noexcept = default;
  Lock& operator=(Lock&& o) noexcept = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  bool held() const { return fd_.valid(); }
  void Release();

 private:
  friend Result<Lock> Acquire(std::string_view name);
  explicit Lock(platform::Fd fd) : fd_(std::move(fd)) {}
  platform::Fd fd_;
};

// Takes the name. kErrAlreadyRunning while someone holds it; a name that is empty or holds
// "/" or NUL is refused; other failures are the system's.
Result<Lock> Acquire(std::string_view name);

// The pid the holder of the name wrote when it took it; none when the file holds no pid
// (nobody took the name yet, or its holder is between taking it and writing). The holder
// may have ended since: a caller matches the pid with what it finds of that process.
std::optional<pid_t> HolderPID(std::string_view name);

// The folder that holds the lock files (created when missing).
Result<std::filesystem::path> LockDir();

// Tests only: the folder in which the fallback "zandoric-<uid>" is made, in place of /tmp.
// Not thread-safe; an empty path restores /tmp.
void SetFallbackBaseForTest(const std::filesystem::path& base);

}  // namespace zandoric::singleinstance
