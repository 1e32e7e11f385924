#pragma once

// The control socket between the desktop program and a project-window process: one Unix
// stream socket per window process, "window-<pid>.sock" (0600) in the lock folder. The window
// program serves it on its own main loop, so a window whose loop is stalled does not answer;
// the desktop program asks with a short deadline and treats anything but a proper answer as
// busy. One line of at most 64 bytes per connection:
//   "busy\n"            -> "0\n" or "1\n"
//   "arrange-min W H\n" -> "ok\n"   (the temporary minimum size; "0 0" resets it)
//   "lang L\n"          -> "ok\n"   (the interface language: "ru", "en" or "zh-CN")
//   anything else       -> "error\n"
// Both sides check the peer: the server refuses another user, the client wants the pid it
// asked for.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zandoric::platform::x11 {

inline constexpr auto kBusyQueryTimeout = std::chrono::milliseconds(300);
inline constexpr auto kArrangeMinTimeout = std::chrono::milliseconds(1000);
inline constexpr auto kLanguageTimeout = std::chrono::milliseconds(1000);
inline constexpr size_t kControlLineMax = 64;

// dir / "window-<pid>.sock".
std::filesystem::path ControlSocketPath(const std::filesystem::path& dir, pid_t pid);

// The window program's side. Not thread-safe: Serve runs on the caller's main loop.
class ControlServer {
 public:
  struct Handlers {
    std::function<bool()> busy;                             // the "busy" answer
    std::function<void(int32_t w, int32_t h)> arrange_min;  // may be empty
    std::function<void(const std::string& lang)> language;  // may be empty
  };

  // Serves dir/window-<getpid()>.sock, replacing a stale file of that name (it can only be a
  // former process with our pid). The file appears once the socket listens.
  static Result<std::unique_ptr<ControlServer>> Listen(const std::filesystem::path& dir, Handlers h);
  ~ControlServer();  // closes and removes the socket file
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // The descriptor to watch: readable when a connection waits, a line has come or an
  // accepted connection's wait has run out.
  int fd() const { return epoll_; }
  const std::filesystem::path& path() const { return path_; }
  // Accepts every waiting connection and answers each whose line has come; never waits. A
  // connection that sends no line within a short wait is answered "error" and closed then,
  // and at most kMaxWaiting are kept (the oldest goes first), so silent peers can neither
  // hold the loop nor fill the backlog.
  void Serve();

  static constexpr size_t kMaxWaiting = 32;

 private:
  struct Waiting {
    int fd = -1;
    std::string buf;
    std::chrono::steady_clock::time_point deadline;
  };
  ControlServer() = default;
  // Reads what has come; true when the connection is done with (answered or given up).
  bool advance(Waiting& w, std::chrono::steady_clock::time_point now);
  void reply(int conn, const std::optional<std::string>& line);
  void drop(Waiting& w);
  void armTimer();

  int fd_ = -1;     // listening
  int epoll_ = -1;  // the listening socket, the waiting connections and the timer
  int timer_ = -1;  // the earliest deadline of a waiting connection
  std::vector<Waiting> waiting_;
  std::filesystem::path path_;
  Handlers handlers_;
};

// What a busy query found.
enum class BusyAnswer {
  kIdle,
  kBusy,      // "1", or no proper answer in time: refused, timed out, another peer, garbage
  kNoSocket,  // the socket file does not exist (the process has not served it yet)
};

// The desktop program's side. Connects without blocking and waits for the answer until one
// deadline.
BusyAnswer QueryBusy(const std::filesystem::path& dir, pid_t pid,
                     std::chrono::milliseconds timeout = kBusyQueryTimeout);
// "ok" answered in time, else the failure (callers move the window anyway).
Status SendArrangeMin(const std::filesystem::path& dir, pid_t pid, int32_t w, int32_t h,
                      std::chrono::milliseconds timeout = kArrangeMinTimeout);
// "ok" answered in time, else the failure (the window keeps the language it had).
Status SendLanguage(const std::filesystem::path& dir, pid_t pid, std::string_view lang,
                    std::chrono::milliseconds timeout = kLanguageTimeout);

}  // namespace zandoric::platform::x11
