#pragma once

// An open file descriptor, closed on destruction. Move-only. It sits below the platform
// layer (whose Fd adds the close that reports its error as a Status) so that the logger owns
// its file the same way.

namespace zandoric {

class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() { Reset(); }
  OwnedFd(OwnedFd&& o) noexcept : fd_(o.Release()) {}
  OwnedFd& operator=(OwnedFd&& o) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void Reset();  // closes, ignoring the result
  // Closes now: 0, or the errno that close reported. Linux releases the descriptor even
  // then, so a close is never retried.
  int CloseNow();

 private:
  int fd_ = -1;
};

}  // namespace zandoric
