#include "platform/open_uri.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace zandoric::platform {

namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The last line the opener wrote to its standard error (its closing 4 KiB), or "".
std::string lastLine(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return "";
  const off_t from = st.st_size > 4096 ? st.st_size - 4096 : 0;
  std::string text(static_cast<size_t>(st.st_size - from), '\0');
  const ssize_t n = ::pread(fd, text.data(), text.size(), from);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (auto nl = text.rfind('\n'); nl != std::string::npos) text.erase(0, nl + 1);
  return text;
}

// Starts opener with its standard error in err; the signal mask and dispositions are the
// defaults whatever thread asks, and no descriptor of ours leaks into the desktop's program.
int spawn(const std::string& opener, const std::string& uri, int err, pid_t* pid) {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  if (int e = posix_spawnattr_init(&attr); e != 0) return e;
  if (int e = posix_spawn_file_actions_init(&actions); e != 0) {
    posix_spawnattr_destroy(&attr);
    return e;
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  int e = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (e == 0) e = posix_spawnattr_setsigmask(&attr, &none);
  if (e == 0) e = posix_spawnattr_setsigdefault(&attr, &all);
  if (e == 0) e = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (e == 0) e = posix_spawn_file_actions_adddup2(&actions, err, 2);
  if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (e == 0) {
    char* argv[] = {const_cast<char*>(opener.c_str()), const_cast<char*>(uri.c_str()), nullptr};
    e = posix_spawnp(pid, opener.c_str(), &actions, &attr, argv, environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return e;
}

}  // namespace

Status OpenWithDesktop(const std::string& opener, const std::string& uri, std::chrono::milliseconds wait) {
  Fd err{static_cast<int>(::memfd_create("opener-stderr", MFD_CLOEXEC))};
  if (err.fd < 0) return std::unexpected(Error(opener + ": " + std::strerror(errno)));
  pid_t pid = 0;
  if (int e = spawn(opener, uri, err.fd, &pid); e != 0) return std::unexpected(Error(opener + ": " + std::strerror(e)));
  // Nobody else waits for this child, so its pid stays ours until it is reaped here.
  Fd done{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
  pollfd p{done.fd, POLLIN, 0};
  if (done.fd < 0 || ::poll(&p, 1, static_cast<int>(wait.count())) != 1) {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return Ok();
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Ok();
  std::string why = lastLine(err.fd);
  // xdg-open starts its messages with its own name.
  const std::string name = opener.substr(opener.rfind('/') + 1) + ": ";
  if (why.starts_with(name)) why.erase(0, name.size());
  if (why.empty()) {
    why = WIFSIGNALED(status) ? "завершён сигналом " + std::to_string(WTERMSIG(status))
                              : "код выхода " + std::to_string(WEXITSTATUS(status));
  }
  return std::unexpected(Error(opener + ": " + why));
}

}  // namespace zandoric::platform
