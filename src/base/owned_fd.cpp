/*
 * Closes and replaces an owned descriptor; fd_ is -1 while nothing is owned, so a second close
 * does nothing.
 */
#include "base/owned_fd.h"

#include <unistd.h>

#include <cerrno>

namespace zandoric {

OwnedFd& OwnedFd::operator=(OwnedFd&& o) noexcept {
  if (this != &o) {
    Reset();
    fd_ = o.Release();
  }
  return *this;
}

void OwnedFd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int OwnedFd::CloseNow() {
  if (fd_ < 0) return 0;
  // Release clears fd_ first, so the destructor cannot close the number again.
  return ::close(Release()) != 0 ? errno : 0;
}

}  // namespace zandoric
