#include "platform/x11/window_control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "platform/fs.h"

namespace zandoric::platform::x11 {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// How long the server waits for the line of a connection it accepted: the client writes it
// right after connecting, so this only bounds a silent peer.
constexpr auto kServerReadWait = std::chrono::milliseconds(100);

class FD {
 public:
  explicit FD(int fd = -1) : fd_(fd) {}
  ~FD() {
    if (fd_ >= 0) ::close(fd_);
  }
  FD(const FD&) = delete;
  FD& operator=(const FD&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

std::optional<sockaddr_un> address(const fs::path& p) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string& s = p.native();
  if (s.empty() || s.size() >= sizeof(a.sun_path)) return std::nullopt;
  std::memcpy(a.sun_path, s.data(), s.size());
  return a;
}

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Reads up to kControlLineMax bytes until a line break, EOF or the deadline: the line
// without its break, none when no complete line came.
std::optional<std::string> readLine(int fd, Clock::time_point deadline) {
  std::string buf;
  char tmp[kControlLineMax];
  while (buf.size() < kControlLineMax) {
    ssize_t n = ::recv(fd, tmp, kControlLineMax - buf.size(), MSG_DONTWAIT);
    if (n > 0) {
      buf.append(tmp, static_cast<size_t>(n));
      if (auto nl = buf.find('\n'); nl != std::string::npos) {
        if (nl + 1 != buf.size()) return std::nullopt;  // more than one line
        buf.resize(nl);
        return buf;
      }
      continue;
    }
    if (n == 0) return std::nullopt;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
    int ms = remainingMs(deadline);
    if (ms == 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, ms);
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (r == 0) return std::nullopt;
  }
  return std::nullopt;
}

bool writeAll(int fd, std::string_view s, Clock::time_point deadline) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      s.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    int ms = remainingMs(deadline);
    if (ms == 0) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
  }
  return true;
}

std::optional<ucred> peer(int fd) {
  ucred c{};
  socklen_t len = sizeof(c);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &c, &len) != 0 || len != sizeof(c)) return std::nullopt;
  return c;
}

std::optional<int32_t> parseSize(std::string_view s) {
  int32_t v = 0;
  if (s.empty() || s.size() > 6) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

// "arrange-min W H" with two non-negative decimal numbers separated by one blank.
std::optional<std::pair<int32_t, int32_t>> parseArrangeMin(std::string_view line) {
  constexpr std::string_view kPrefix = "arrange-min ";
  if (!line.starts_with(kPrefix)) return std::nullopt;
  line.remove_prefix(kPrefix.size());
  auto sp = line.find(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  auto w = parseSize(line.substr(0, sp));
  auto h = parseSize(line.substr(sp + 1));
  if (!w || !h) return std::nullopt;
  return std::pair{*w, *h};
}

// "lang L" with one of the interface languages.
std::optional<std::string> parseLanguage(std::string_view line) {
  constexpr std::string_view kPrefix = "lang ";
  if (!line.starts_with(kPrefix)) return std::nullopt;
  line.remove_prefix(kPrefix.size());
  if (line != "ru" && line != "en" && line != "zh-CN") return std::nullopt;
  return std::string(line);
}

enum class Exchange { kAnswer, kNoSocket, kFailed };

// One request and its answer line under one deadline, the peer checked to be `pid`.
Exchange exchange(const fs::path& dir, pid_t pid, std::string_view request, std::chrono::milliseconds timeout,
                  std::string* answer) {
  auto deadline = Clock::now() + timeout;
  auto addr = address(ControlSocketPath(dir, pid));
  if (!addr || pid <= 0) return Exchange::kFailed;
  FD fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Exchange::kFailed;
  int r;
  for (;;) {
    r = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr));
    if (r == 0) break;
    if (errno == EINTR) continue;
    // A full backlog refuses a Unix socket's connect at once (EAGAIN) and nothing signals
    // room: the connect is tried again, every millisecond, until the deadline.
    if (errno != EAGAIN || remainingMs(deadline) == 0) break;
    ::poll(nullptr, 0, 1);
  }
  if (r != 0) {
    if (errno == ENOENT) return Exchange::kNoSocket;
    if (errno != EINPROGRESS) return Exchange::kFailed;
    pollfd p{fd.get(), POLLOUT, 0};
    if (::poll(&p, 1, remainingMs(deadline)) <= 0) return Exchange::kFailed;
    int err = 0;
    socklen_t len = sizeof(err);
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return Exchange::kFailed;
  }
  auto cred = peer(fd.get());
  if (!cred || cred->pid != pid) return Exchange::kFailed;
  if (!writeAll(fd.get(), request, deadline)) return Exchange::kFailed;
  auto line = readLine(fd.get(), deadline);
  if (!line) return Exchange::kFailed;
  *answer = std::move(*line);
  return Exchange::kAnswer;
}

}  // namespace

fs::path ControlSocketPath(const fs::path& dir, pid_t pid) { return dir / ("window-" + std::to_string(pid) + ".sock"); }

Result<std::unique_ptr<ControlServer>> ControlServer::Listen(const fs::path& dir, Handlers h) {
  fs::path p = ControlSocketPath(dir, ::getpid());
  // The socket is bound and listening under a name of its own first, then renamed into
  // place: a client that finds the file always reaches a listening socket. Bound at its
  // name, it would be refused between bind and listen, and a starting window read as busy.
  fs::path fresh = dir / ("window-" + std::to_string(::getpid()) + ".new");
  auto addr = address(p);
  auto fresh_addr = address(fresh);
  if (!addr || !fresh_addr) return std::unexpected(Error("control socket: path too long: " + p.string()));
  FD fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(ErrnoError("control socket", p, errno));
  // A file of our own pid is a leftover of a process that had our pid before and died
  // without removing it; nobody can be serving it. The rename replaces one at the name.
  if (::unlink(fresh.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(ErrnoError("control socket unlink", fresh, errno));
  }
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*fresh_addr), sizeof(*fresh_addr)) != 0) {
    return std::unexpected(ErrnoError("control socket bind", fresh, errno));
  }
  if (::chmod(fresh.c_str(), 0600) != 0 || ::listen(fd.get(), 16) != 0) {
    int e = errno;
    ::unlink(fresh.c_str());
    return std::unexpected(ErrnoError("control socket listen", fresh, e));
  }
  if (::rename(fresh.c_str(), p.c_str()) != 0) {
    int e = errno;
    ::unlink(fresh.c_str());
    return std::unexpected(ErrnoError("control socket rename", p, e));
  }
  // One descriptor for the caller's loop: the listening socket, the connections waiting for
  // their line and the timer of the earliest wait.
  FD ep(::epoll_create1(EPOLL_CLOEXEC));
  FD timer(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  bool watched = ep.get() >= 0 && timer.get() >= 0;
  for (int watch : {fd.get(), timer.get()}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = watch;
    watched = watched && ::epoll_ctl(ep.get(), EPOLL_CTL_ADD, watch, &ev) == 0;
  }
  if (!watched) {
    int e = errno;
    ::unlink(p.c_str());
    return std::unexpected(ErrnoError("control socket poll", p, e));
  }
  std::unique_ptr<ControlServer> s(new ControlServer());
  s->fd_ = fd.release();
  s->epoll_ = ep.release();
  s->timer_ = timer.release();
  s->path_ = std::move(p);
  s->handlers_ = std::move(h);
  return s;
}

ControlServer::~ControlServer() {
  if (fd_ < 0) return;
  for (Waiting& w : waiting_) ::close(w.fd);
  ::close(timer_);
  ::close(epoll_);
  ::close(fd_);
  ::unlink(path_.c_str());
}

void ControlServer::Serve() {
  uint64_t expired = 0;
  (void)!::read(timer_, &expired, sizeof expired);
  for (;;) {
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;  // EAGAIN: none waits; anything else: try again on the next wake-up
    }
    auto cred = peer(c);
    if (!cred || cred->uid != ::getuid()) {
      ::close(c);
      continue;
    }
    // A client writes its line right after connecting: most are answered here at once.
    Waiting w{c, {}, Clock::now() + kServerReadWait};
    if (advance(w, Clock::now())) {
      ::close(c);
      continue;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = c;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, c, &ev) != 0) {
      ::close(c);
      continue;
    }
    if (waiting_.size() >= kMaxWaiting) {
      reply(waiting_.front().fd, std::nullopt);
      drop(waiting_.front());
      waiting_.erase(waiting_.begin());
    }
    waiting_.push_back(std::move(w));
  }
  const auto now = Clock::now();
  for (size_t i = 0; i < waiting_.size();) {
    if (advance(waiting_[i], now)) {
      drop(waiting_[i]);
      waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  armTimer();
}

bool ControlServer::advance(Waiting& w, Clock::time_point now) {
  char tmp[kControlLineMax];
  while (w.buf.size() < kControlLineMax) {
    ssize_t n = ::recv(w.fd, tmp, kControlLineMax - w.buf.size(), MSG_DONTWAIT);
    if (n > 0) {
      w.buf.append(tmp, static_cast<size_t>(n));
      if (auto nl = w.buf.find('\n'); nl != std::string::npos) {
        if (nl + 1 != w.buf.size()) {  // more than one line
          reply(w.fd, std::nullopt);
        } else {
          w.buf.resize(nl);
          reply(w.fd, w.buf);
        }
        return true;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (now < w.deadline) return false;
      break;  // the wait is over without a line
    }
    if (n < 0) return true;  // a broken connection: nothing to answer
    break;                   // the peer ended without a line
  }
  reply(w.fd, std::nullopt);
  return true;
}

void ControlServer::reply(int conn, const std::optional<std::string>& line) {
  std::string text = "error\n";
  if (line && *line == "busy") {
    text = handlers_.busy && handlers_.busy() ? "1\n" : "0\n";
  } else if (auto wh = line ? parseArrangeMin(*line) : std::nullopt) {
    if (handlers_.arrange_min) handlers_.arrange_min(wh->first, wh->second);
    text = "ok\n";
  } else if (auto lang = line ? parseLanguage(*line) : std::nullopt) {
    if (handlers_.language) handlers_.language(*lang);
    text = "ok\n";
  }
  // A few bytes into an empty socket buffer: never a wait.
  (void)writeAll(conn, text, Clock::now());
}

void ControlServer::drop(Waiting& w) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, w.fd, nullptr);
  ::close(w.fd);
  w.fd = -1;
}

void ControlServer::armTimer() {
  itimerspec when{};
  if (!waiting_.empty()) {
    Clock::time_point first = waiting_.front().deadline;
    for (const Waiting& w : waiting_) first = std::min(first, w.deadline);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(first.time_since_epoch()).count();
    when.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
  }
  ::timerfd_settime(timer_, TFD_TIMER_ABSTIME, &when, nullptr);
}

BusyAnswer QueryBusy(const fs::path& dir, pid_t pid, std::chrono::milliseconds timeout) {
  std::string answer;
  switch (exchange(dir, pid, "busy\n", timeout, &answer)) {
    case Exchange::kNoSocket: return BusyAnswer::kNoSocket;
    case Exchange::kFailed: return BusyAnswer::kBusy;
    case Exchange::kAnswer: break;
  }
  return answer == "0" ? BusyAnswer::kIdle : BusyAnswer::kBusy;
}

namespace {

// A request of `what` whose answer is "ok".
Status sendExpectingOk(const fs::path& dir, pid_t pid, std::string_view what, const std::string& req,
                       std::chrono::milliseconds timeout) {
  std::string answer;
  if (exchange(dir, pid, req, timeout, &answer) != Exchange::kAnswer || answer != "ok") {
    return std::unexpected(Error(std::string(what) + ": no answer from window " + std::to_string(pid)));
  }
  return Ok();
}

}  // namespace

Status SendArrangeMin(const fs::path& dir, pid_t pid, int32_t w, int32_t h, std::chrono::milliseconds timeout) {
  return sendExpectingOk(dir, pid, "arrange-min", "arrange-min " + std::to_string(w) + " " + std::to_string(h) + "\n",
                         timeout);
}

Status SendLanguage(const fs::path& dir, pid_t pid, std::string_view lang, std::chrono::milliseconds timeout) {
  return sendExpectingOk(dir, pid, "lang", "lang " + std::string(lang) + "\n", timeout);
}

}  // namespace zandoric::platform::x11
