#include "singleinstance/singleinstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "base/quote.h"
#include "platform/fs.h"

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
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // A strict umask would leave a folder that the check below refuses.
    if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(platform::ErrnoError("chmod", dir, errno));
  } else if (errno != EEXIST) {
    return std::unexpected(platform::ErrnoError("mkdir", dir, errno));
  }
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(platform::ErrnoError("stat", dir, errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 07777) != 0700) {
    return std::unexpected(Errorf("singleinstance: unsafe lock folder {}", Quote(dir.string())));
  }
  return Ok();
}

}  // namespace

Lock& Lock::operator=(Lock&& o) noexcept {
  if (this != &o) {
    Release();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void Lock::Release() {
  if (fd_ < 0) return;
  ::close(fd_);  // closing the only descriptor of the description drops the flock
  fd_ = -1;
}

Result<fs::path> LockDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  fs::path dir;
  if (runtime != nullptr && runtime[0] == '/') {
    dir = fs::path(runtime) / "zandoric";
  } else {
    dir = FallbackBase() / fmt::format("zandoric-{}", ::getuid());
  }
  Z_RETURN_IF_ERROR(EnsurePrivateDir(dir));
  return dir;
}

Result<Lock> Acquire(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::unexpected(Errorf("singleinstance: invalid name {}", Quote(name)));
  }
  Z_ASSIGN_OR_RETURN(fs::path dir, LockDir());
  const fs::path p = dir / (std::string(name) + ".lock");
  int fd;
  do {
    fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(platform::ErrnoError("open", p, errno));
  // The test and the taking are one call, so two processes started together cannot both win;
  // a second open in this process is a description of its own and loses too.
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unexpected(kErrAlreadyRunning);
    return std::unexpected(platform::ErrnoError("flock", p, err));
  }
  return Lock(fd);
}

void SetFallbackBaseForTest(const fs::path& base) {
  FallbackBase() = base.empty() ? fs::path("/tmp") : base;
}

}  // namespace zandoric::singleinstance
