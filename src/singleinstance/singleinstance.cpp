#include "singleinstance/singleinstance.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "base/quote.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/sys.h"

namespace zandoric::singleinstance {

namespace fs = std::filesystem;

const Error kErrAlreadyRunning("singleinstance: already running");

namespace {

fs::path& FallbackBase() {
  static fs::path base = "/tmp";
  return base;
}

// Makes dir (mode 0700) when missing and accepts it only when it is a real folder (not a
// link) of this user that nobody else can enter.
Status EnsurePrivateDir(const fs::path& dir) {
  if (platform::sys::Mkdir(dir, 0700) == 0) {
    // A strict umask would leave a folder that the check below refuses.
    if (platform::sys::Chmod(dir, 0700) != 0) return std::unexpected(platform::ErrnoError("chmod", dir, errno));
  } else if (errno != EEXIST) {
    return std::unexpected(platform::ErrnoError("mkdir", dir, errno));
  }
  struct stat st {};
  if (platform::sys::Lstat(dir, &st) != 0) return std::unexpected(platform::ErrnoError("stat", dir, errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != platform::sys::UserId() || (st.st_mode & 07777) != 0700) {
    return std::unexpected(Errorf("singleinstance: unsafe lock folder {}", Quote(dir.string())));
  }
  return Ok();
}

}  // namespace

// Closing the only descriptor of the description drops the flock.
void Lock::Release() { fd_.Reset(); }

Result<fs::path> LockDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  fs::path dir;
  if (runtime != nullptr && runtime[0] == '/') {
    dir = fs::path(runtime) / "zandoric";
  } else {
    dir = FallbackBase() / fmt::format("zandoric-{}", platform::sys::UserId());
  }
  Z_RETURN_IF_ERROR(EnsurePrivateDir(dir));
  return dir;
}

Result<Lock> Acquire(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return std::unexpected(Errorf("singleinstance: invalid name {}", Quote(name)));
  }
  Z_ASSIGN_OR_RETURN(fs::path dir, LockDir());
  const fs::path p = dir / (std::string(name) + ".lock");
  platform::Fd fd = platform::sys::Open(p, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (!fd.valid()) return std::unexpected(platform::ErrnoError("open", p, errno));
  // The test and the taking are one call, so two processes started together cannot both win;
  // a second open in this process is a description of its own and loses too.
  if (platform::sys::Flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) return std::unexpected(kErrAlreadyRunning);
    return std::unexpected(platform::ErrnoError("flock", p, err));
  }
  // The holder's pid, for a second start to find the holder's windows by; only its holder
  // writes the file, and a failure leaves a name that HolderPID reads as none.
  const std::string pid = fmt::format("{}\n", platform::sys::ProcessId());
  (void)platform::Rewrite(fd.get(), pid.data(), pid.size(), p);
  return Lock(std::move(fd));
}

std::optional<pid_t> HolderPID(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  auto dir = LockDir();
  if (!dir) return std::nullopt;
  platform::Fd fd =
      platform::sys::Open(*dir / (std::string(name) + ".lock"), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (platform::sys::Fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  char buf[24];
  const ssize_t n = platform::sys::Read(fd.get(), buf, sizeof buf);
  if (n <= 1 || buf[n - 1] != '\n') return std::nullopt;
  pid_t pid = 0;
  for (ssize_t i = 0; i + 1 < n; ++i) {
    if (buf[i] < '0' || buf[i] > '9' || pid > 100'000'000) return std::nullopt;
    pid = pid * 10 + (buf[i] - '0');
  }
  if (pid <= 0) return std::nullopt;
  return pid;
}

void SetFallbackBaseForTest(const fs::path& base) { FallbackBase() = base.empty() ? fs::path("/tmp") : base; }

}  // namespace zandoric::singleinstance
