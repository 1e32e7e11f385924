/*
 * Tests the control socket end to end over real Unix sockets in temporary folders. Where an answer
 * is needed, the server runs on a poll thread inside the test process, or in a forked child for
 * the case of a real second process. Other tests leave the server unserved, rename its file or
 * leave a dead one, to reach the failure paths. Requests go through the public client calls, or as
 * raw bytes where a malformed line or the exact answer matters. Handlers run on the loop thread,
 * so what they record is shared with the test thread.
 */
#include "platform/x11/window_control.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testing/testutil.h"

namespace zandoric::platform::x11 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A server answered on a loop thread of its own, as a window's main loop would.
class ServedServer {
 public:
  // A failed Listen is recorded as a test failure and leaves server_ null with no thread started;
  // the destructor checks for that, and server() must not be called then.
  ServedServer(const fs::path& dir, ControlServer::Handlers h) {
    auto s = ControlServer::Listen(dir, std::move(h));
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().Text());
    if (!s) return;
    server_ = std::move(*s);
    (void)!::pipe(stop_);
    // Started last, because the loop reads server_ and stop_ without a lock. It polls with no
    // timeout, so it sleeps until the control descriptor or the stop pipe wakes it.
    loop_ = std::thread([this] {
      for (;;) {
        pollfd p[2] = {{server_->fd(), POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        // Looked at before the server, so a stop wins over connections that are still waiting.
        if (p[1].revents) return;
        if (p[0].revents) server_->Serve();
      }
    });
  }
  // One byte wakes the poll, and the join comes before the pipe and server_ go away, since the
  // loop uses both until it returns. Whatever the handlers capture must be declared before the
  // ServedServer, so that it outlives the thread.
  ~ServedServer() {
    if (!server_) return;
    char c = 0;
    (void)!::write(stop_[1], &c, 1);
    loop_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  ControlServer& server() { return *server_; }

 private:
  std::unique_ptr<ControlServer> server_;
  int stop_[2] = {-1, -1};
  std::thread loop_;
};

// The raw answer to one line sent to dir's socket of our own pid.
std::string rawExchange(const fs::path& path, std::string_view line) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The zeroed struct and the bound of size - 1 keep sun_path terminated.
  std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return "connect failed";
  }
  (void)!::write(fd, line.data(), line.size());
  std::string out;
  char buf[128];
  // Reads until the server closes the connection, so stray bytes or a second reply would show up
  // in the compared string. A line without a break therefore has to wait until the server gives
  // the connection up.
  for (ssize_t n; (n = ::read(fd, buf, sizeof(buf))) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

TEST(ControlTest, BusyAnswersFollowTheWindow) {
  testutil::TempDir dir;
  // Atomic because the test thread writes it while the loop thread reads it in the handler.
  std::atomic<bool> busy{false};
  ServedServer s(dir.path(), {[&] { return busy.load(); }, nullptr, nullptr});
  EXPECT_EQ(QueryBusy(dir.path(), ::getpid()), BusyAnswer::kIdle);
  busy = true;
  EXPECT_EQ(QueryBusy(dir.path(), ::getpid()), BusyAnswer::kBusy);
}

TEST(ControlTest, ArrangeMinReachesTheWindowAndResets) {
  testutil::TempDir dir;
  std::mutex mu;
  std::vector<std::pair<int32_t, int32_t>> got;
  ServedServer s(dir.path(), {[] { return false; },
                              [&](int32_t w, int32_t h) {
                                std::lock_guard l(mu);
                                got.emplace_back(w, h);
                              },
                              nullptr});
  // The check below relies on the handler having run before "ok" is sent: once both calls have
  // returned, both pairs must be in got, in this order.
  EXPECT_TRUE(SendArrangeMin(dir.path(), ::getpid(), 640, 520).has_value());
  EXPECT_TRUE(SendArrangeMin(dir.path(), ::getpid(), 0, 0).has_value());
  // Declared after s, so it is released before s joins the loop thread.
  std::lock_guard l(mu);
  EXPECT_EQ(got, (std::vector<std::pair<int32_t, int32_t>>{{640, 520}, {0, 0}}));
}

// A language the window knows reaches it; any other line is an error and reaches nothing.
TEST(ControlTest, LanguageReachesTheWindow) {
  testutil::TempDir dir;
  std::mutex mu;
  std::vector<std::string> got;
  ServedServer s(dir.path(), {[] { return false; }, nullptr,
                              [&](const std::string& lang) {
                                std::lock_guard l(mu);
                                got.push_back(lang);
                              }});
  for (const char* lang : {"en", "zh-CN", "ru"}) EXPECT_TRUE(SendLanguage(dir.path(), ::getpid(), lang).has_value());
  // Near misses: an unknown language, "zh" without its region, the wrong case, an empty name and
  // two words. None may reach got, which the last check compares in full.
  for (const char* lang : {"de", "zh", "EN", "", "en ru"}) {
    EXPECT_FALSE(SendLanguage(dir.path(), ::getpid(), lang).has_value()) << lang;
  }
  std::lock_guard l(mu);
  EXPECT_EQ(got, (std::vector<std::string>{"en", "zh-CN", "ru"}));
}

TEST(ControlTest, MalformedLinesAreAnsweredWithError) {
  testutil::TempDir dir;
  int calls = 0;
  ServedServer s(dir.path(),
                 {[] { return true; }, [&](int32_t, int32_t) { ++calls; }, [&](const std::string&) { ++calls; }});
  const fs::path p = s.server().path();
  struct Case {
    std::string line, want;
  };
  // The cases pin the grammar: lower-case words, single spaces, no trailing blank, exactly two
  // numbers, none negative and none as large as 99999999. The last line has 80 characters before
  // its break, over the limit of 64.
  for (const Case& c : std::vector<Case>{
           {"busy\n", "1\n"},
           {"arrange-min 1 2\n", "ok\n"},
           {"BUSY\n", "error\n"},
           {"hello\n", "error\n"},
           {"arrange-min -1 2\n", "error\n"},
           {"arrange-min 1\n", "error\n"},
           {"arrange-min 1 2 3\n", "error\n"},
           {"arrange-min 99999999 2\n", "error\n"},
           {"lang en\n", "ok\n"},
           {"lang fr\n", "error\n"},
           {"lang  en\n", "error\n"},
           {"lang en \n", "error\n"},
           {"busy", "error\n"},  // no line break: the connection ends first
           {std::string(80, 'x') + "\n", "error\n"},
       }) {
    EXPECT_EQ(rawExchange(p, c.line), c.want) << c.line;
  }
  // "arrange-min 1 2" and "lang en" make the two calls; an error line that still reached a handler
  // would raise the count.
  EXPECT_EQ(calls, 2);
}

// A connected socket to path that sends nothing; -1 when no connection came within guard.
int silentConnection(const fs::path& path, std::chrono::steady_clock::time_point guard) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
  while (std::chrono::steady_clock::now() < guard) {
    // Non-blocking, so a full backlog gives EAGAIN at once instead of holding connect, and the
    // guard can end the loop. With room in the backlog the connect succeeds before the server has
    // accepted.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) return fd;
    ::close(fd);
    if (errno != EAGAIN) return -1;
    // A full backlog: the server has not accepted yet.
    std::this_thread::yield();
  }
  return -1;
}

// 200 silent connections of the same user neither fill the backlog nor hold the loop: a
// query beside them is answered, and each of them gets "error" once its wait is over.
TEST(ControlTest, SilentConnectionsAreClosedWithoutHoldingTheLoop) {
  testutil::TempDir dir;
  ServedServer s(dir.path(), {[] { return false; }, nullptr, nullptr});
  // One budget of 10 seconds shared by the 200 connections, not one for each.
  const auto guard = std::chrono::steady_clock::now() + 10s;
  std::vector<int> silent;
  // 200 is far above kMaxWaiting (32), so a connection may end by that limit as well as by its
  // wait; the same "error" line is expected in both cases.
  for (int i = 0; i < 200; ++i) {
    int fd = silentConnection(s.server().path(), guard);
    ASSERT_GE(fd, 0) << "connection " << i << " was not accepted";
    silent.push_back(fd);
  }
  // A late answer counts as kBusy, so the 5 seconds keep a slow machine from failing this check.
  EXPECT_EQ(QueryBusy(dir.path(), ::getpid(), 5s), BusyAnswer::kIdle);
  for (int fd : silent) {
    std::string got;
    char buf[16];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // Bounds the wait for each piece of input, so a connection that is never closed fails the
      // test instead of hanging it.
      ASSERT_EQ(::poll(&p, 1, 10'000), 1) << "still open";
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "error\n");
    ::close(fd);
  }
  EXPECT_EQ(QueryBusy(dir.path(), ::getpid()), BusyAnswer::kIdle);
}

TEST(ControlTest, MissingSocketIsToldApartFromAFailedOne) {
  testutil::TempDir dir;
  EXPECT_EQ(QueryBusy(dir.path(), ::getpid()), BusyAnswer::kNoSocket);
  // Unlike QueryBusy, the send calls have no separate result for a missing socket; it is a plain
  // failure.
  EXPECT_FALSE(SendArrangeMin(dir.path(), ::getpid(), 1, 1).has_value());
  // A file nobody serves: the connection is refused, which is busy.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, ControlSocketPath(dir.path(), 4242).c_str(), sizeof(a.sun_path) - 1);
  // bind creates the file and close does not remove it, which leaves a socket file without a
  // listener. No process 4242 is needed, as the connect already fails.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ::close(fd);
  EXPECT_EQ(QueryBusy(dir.path(), 4242), BusyAnswer::kBusy);
}

TEST(ControlTest, AStalledLoopCountsBusyByTheDeadline) {
  testutil::TempDir dir;
  // Serve is never called. The kernel still completes the connect on the listening socket, so the
  // query gets as far as waiting for its answer.
  auto s = ControlServer::Listen(dir.path(), {[] { return false; }, nullptr, nullptr});
  ASSERT_TRUE(s.has_value());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(QueryBusy(dir.path(), ::getpid(), 300ms), BusyAnswer::kBusy);
  auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the query really waited, and did not get kBusy from an early
  // refusal.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5s);  // bounded by the deadline, not by the server
}

TEST(ControlTest, AnotherProcessBehindTheNameCountsBusy) {
  testutil::TempDir dir;
  ServedServer s(dir.path(), {[] { return false; }, nullptr, nullptr});
  // Our socket under the name of another pid: the peer is not the process asked for.
  pid_t other = ::getpid() + 1;
  // Renaming leaves the listener attached to the file, so connections under the new name still
  // reach this server. Its handler would say idle, so kBusy has to come from the check of the
  // peer's pid.
  fs::rename(s.server().path(), ControlSocketPath(dir.path(), other));
  EXPECT_EQ(QueryBusy(dir.path(), other), BusyAnswer::kBusy);
  EXPECT_FALSE(SendArrangeMin(dir.path(), other, 1, 1).has_value());
  // Put back so that the server finds its file under its own path when it removes it.
  fs::rename(ControlSocketPath(dir.path(), other), s.server().path());
}

TEST(ControlTest, TheFileIsPrivateReplacesAStaleOneAndGoesAtExit) {
  testutil::TempDir dir;
  fs::path p = ControlSocketPath(dir.path(), ::getpid());
  // A regular file, so replacing it is not limited to old sockets.
  testutil::WriteFile(p, "stale");
  {
    auto s = ControlServer::Listen(dir.path(), {[] { return false; }, nullptr, nullptr});
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    struct stat st {};
    // lstat describes the name itself, so a link to a socket would not pass.
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(fs::exists(p));
}

// A client that finds the file reaches a listening socket, even as the window starts: the
// watcher connects the moment the file is there, each round. A leftover of the name the
// socket is first bound under is replaced, and nothing else is left beside the socket.
TEST(ControlTest, TheFileAppearsOnlyOnceTheSocketListens) {
  testutil::TempDir dir;
  const fs::path p = ControlSocketPath(dir.path(), ::getpid());
  testutil::WriteFile(dir / ("window-" + std::to_string(::getpid()) + ".new"), "stale");
  constexpr int kRounds = 1000;
  // Round numbers passed between the threads. The main thread stores r in go before it listens,
  // the watcher stores r in seen after its connect, and the server of round r lives until seen
  // reaches r. So its file is gone before go becomes r + 1.
  std::atomic<int> go{-1}, seen{-1}, refused{0};
  std::atomic<bool> stop{false};  // the server failed: the watcher gives up
  std::thread watcher([&] {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, p.c_str(), sizeof(a.sun_path) - 1);
    for (int r = 0; r < kRounds; ++r) {
      while (go.load() < r && !stop.load()) std::this_thread::yield();
      struct stat st {};
      // Spins without yielding, to connect as soon as possible after the file appears.
      while (::lstat(p.c_str(), &st) != 0 && !stop.load()) {
      }
      if (stop.load()) return;
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // Counted rather than asserted, so the watcher still reaches seen.store and the main thread
      // is not left waiting.
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) refused.fetch_add(1);
      ::close(fd);
      seen.store(r);
    }
  });
  for (int r = 0; r < kRounds; ++r) {
    go.store(r);  // the last round's file is gone
    auto s = ControlServer::Listen(dir.path(), {[] { return false; }, nullptr, nullptr});
    if (!s) {
      ADD_FAILURE() << s.error().Text();
      // Ends both waits of the watcher, so the join below returns.
      stop.store(true);
      break;
    }
    // Checked in the first round, the one that starts with the planted leftover.
    if (r == 0) {
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
      EXPECT_EQ(names, std::vector<std::string>{p.filename().string()});
    }
    while (seen.load() < r) std::this_thread::yield();
  }
  watcher.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_FALSE(fs::exists(p));
}

TEST(ControlTest, AChildWindowProcessAnswersForItsOwnPid) {
  testutil::TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit, so it never runs the parent's remaining checks or the
  // destructor of dir, which the parent still uses.
  if (pid == 0) {
    auto s = ControlServer::Listen(dir.path(), {[] { return true; }, nullptr, nullptr});
    char c = s ? 1 : 0;
    (void)!::write(ready[1], &c, 1);
    // The exit code tells the parent what happened: 1 when listening failed, 2 when nothing woke
    // the poll within 10 seconds, 0 otherwise.
    if (!s) ::_exit(1);
    for (int served = 0; served < 1;) {
      pollfd p{(*s)->fd(), POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) ::_exit(2);
      (*s)->Serve();
      ++served;
    }
    // _exit runs no destructors, so the server is destroyed by hand to remove its file, which the
    // parent checks.
    s->reset();
    ::_exit(0);
  }
  char c = 0;
  // Waits until the child listens; an earlier query could find no socket file yet.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 1);
  EXPECT_EQ(QueryBusy(dir.path(), pid), BusyAnswer::kBusy);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(ControlSocketPath(dir.path(), pid)));
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace zandoric::platform::x11
