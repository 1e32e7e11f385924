#include "cmd/zandoric-ui/shell/windows.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <regex>
#include <set>
#include <thread>

#include "base/json.h"
#include "cmd/zandoric-ui/shell/fakes_test.h"
#include "cmd/zandoric-ui/shell/shell.h"
#include "cmd/zandoric-ui/shell/windows_fixture_test.h"
#include "platform/fs.h"
#include "platform/x11/window_control.h"
#include "testing/testutil.h"
#include "windowtrack/windowtrack.h"

namespace zandoric::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::x11::Rect;
using testutil::ReadFile;
using testutil::TempDir;

app::OpenResult project(const std::string& id, const std::string& path = "/work/p") {
  app::OpenResult r;
  r.project.id = id;
  r.project.title = "Title " + id;
  r.path = path;
  return r;
}

// The shell's process side on a temporary data folder, the stand-in window program, and a
// wait on "a child started or ended".
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "locks");
    ::setenv("ZANDORIC_WINDOW_LOCK_DIR", (dir / "locks").c_str(), 1);
    // No ui.json is written here, so a launch runs with an empty alias and the language ru unless
    // a test adds the file. The callback can come on the launching thread or a waiter's, which is
    // why it takes mu.
    pw = std::make_unique<WindowProcesses>(WindowProcesses::Options{
        ZANDORIC_FAKE_WINDOW, dir / "data" / "zandoric.db", "bench-7", dir / "data" / "ui.json", dir / "locks", [this] {
          std::lock_guard l(mu);
          ++changes;
          cv.notify_all();
        }});
    pw->Start();
  }
  void TearDown() override { pw.reset(); }

  // Until `n` changes have been seen (each start and each end is one).
  void WaitChanges(int n) {
    // The count is not reset within a test, so callers pass a total: a launch whose child also
    // ended makes 2, a second one makes 4. A timeout fails the test but returns only from this
    // helper.
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, 20s, [&] { return changes >= n; })) << "changes " << changes;
  }
  // Until the child answers on its socket: it has started serving.
  void WaitServing(pid_t pid) {
    for (int i = 0; i < 2000; ++i) {
      if (fs::exists(platform::x11::ControlSocketPath(dir / "locks", pid))) return;
      std::this_thread::sleep_for(5ms);
    }
    FAIL() << "no socket of " << pid;
  }
  pid_t pidOf(const std::string& id) {
    for (const auto& w : pw->Live())
      if (w.id == id) return w.pid;
    return 0;
  }

  TempDir dir;
  std::mutex mu;
  std::condition_variable cv;
  int changes = 0;
  std::unique_ptr<WindowProcesses> pw;
  FakeLayer x;
};

TEST_F(ProcessTest, ArgumentsAreWordsAndEveryStartHasItsLine) {
  ASSERT_TRUE(pw->Launch(project("quick-a"), &x));
  WaitChanges(2);
  // The first child must have ended by now: with its record still live this launch would focus the
  // window and start nothing, and the wait for 4 changes would run out.
  ASSERT_TRUE(pw->Launch(project("quick-a"), &x));
  WaitChanges(4);
  EXPECT_TRUE(pw->Live().empty());
  const fs::path data = dir / "data";
  EXPECT_EQ(ReadFile(data / "argv-quick-a.txt"),
            "[-db]\n[" + (data / "zandoric.db").string() +
                "]\n[-machine]\n[bench-7]\n[-alias]\n[]\n[-lang]\n[ru]\n[-project]\n[quick-a]\n[-log]\n[" +
                (data / "window.log").string() + "]\n");
  std::string log = ReadFile(data / "window.stderr.log");
  std::regex re(
      "=== \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d) window start ===\nfake window quick-a\n");
  // The full match allows two entries and nothing else, one for each start, so the log must be
  // appended to and not overwritten. The search below adds the exact form of the time.
  EXPECT_TRUE(std::regex_match(
      log, std::regex("(" + std::string("=== [^\n]+ window start ===\nfake window quick-a\n") + "){2}")))
      << log;
  EXPECT_TRUE(std::regex_search(log, re)) << log;
}

TEST_F(ProcessTest, SettingsGiveAliasAndLanguage) {
  // The space and the semicolon would split the alias if a shell read the command line; it has to
  // reach the program as one word.
  testutil::WriteFile(dir / "data" / "ui.json", R"({"language":"en","machine_alias":"Desk 2; rm -rf"})");
  ASSERT_TRUE(pw->Launch(project("quick-s"), &x));
  WaitChanges(2);
  std::string argv = ReadFile(dir / "data" / "argv-quick-s.txt");
  EXPECT_NE(argv.find("[-alias]\n[Desk 2; rm -rf]\n[-lang]\n[en]\n"), std::string::npos) << argv;
}

TEST_F(ProcessTest, LaunchRefusals) {
  auto no_path = pw->Launch(project("idle-a", "  "), &x);
  ASSERT_FALSE(no_path);
  EXPECT_EQ(no_path.error().Text(), kNoPathHere);
  WindowProcesses missing({dir / "nothing" / "zandoric-window", dir / "data" / "zandoric.db", "m", dir / "ui.json",
                           dir / "locks", nullptr});
  auto st = missing.Launch(project("idle-a"), &x);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), kWindowProgramMissing);
}

// A launch returns before its process exists; whoever reads a pid right after gets the child's.
TEST_F(ProcessTest, PidsReadRightAfterLaunchesAreTheChildren) {
  // No wait for changes comes between the launches and the reads, so PIDOf and LivePIDs must
  // themselves hold back until the pids are recorded.
  for (const char* id : {"idle-a", "idle-b", "idle-c"}) ASSERT_TRUE(pw->Launch(project(id), &x));
  auto p = pw->PIDOf("idle-b");
  ASSERT_TRUE(p);
  EXPECT_GT(*p, 0);
  EXPECT_EQ(::kill(*p, 0), 0);
  std::set<pid_t> pids;
  for (pid_t q : pw->LivePIDs()) pids.insert(q);
  EXPECT_EQ(pids.size(), 3u);
  EXPECT_FALSE(pids.contains(0));
  EXPECT_TRUE(pids.contains(*p));
}

// A program that cannot be started is a start that failed: the launch returns the exec's error,
// its record is gone, and the page hears the change twice (the record made, then removed).
TEST_F(ProcessTest, AFailedExecIsAFailedLaunch) {
  const fs::path exe = dir / "not-a-program";
  testutil::WriteFile(exe, "plain text\n");
  WindowProcesses bad({exe, dir / "data" / "zandoric.db", "m", dir / "data" / "ui.json", dir / "locks", [this] {
                         std::lock_guard l(mu);
                         ++changes;
                         cv.notify_all();
                       }});
  bad.Start();
  struct Case {
    mode_t mode;
    int err;
  };
  int want_changes = 0;
  // The same text file fails in two ways: without execute permission exec gives EACCES, and with
  // it ENOEXEC, as the text has no #! line or known binary format. Each round adds two changes, so
  // the totals waited for are 2 and 4.
  for (const Case& c : {Case{0644, EACCES}, Case{0755, ENOEXEC}}) {
    SCOPED_TRACE(c.mode);
    ::chmod(exe.c_str(), c.mode);
    auto st = bad.Launch(project("idle-x"), &x);
    ASSERT_FALSE(st);
    EXPECT_EQ(platform::ErrnoOf(st.error()), c.err) << st.error().Text();
    EXPECT_NE(st.error().Text().find("start project window " + exe.string() + ": "), std::string::npos)
        << st.error().Text();
    WaitChanges(want_changes += 2);
    EXPECT_FALSE(bad.AnyLive());
    EXPECT_FALSE(bad.PIDOf("idle-x"));
  }
}

TEST_F(ProcessTest, ASecondOpenFocusesTheFirstWindow) {
  ASSERT_TRUE(pw->Launch(project("idle-a"), &x));
  WaitChanges(1);
  pid_t pid = pidOf("idle-a");
  ASSERT_GT(pid, 0);
  WindowID w = x.Add(win(pid));
  ASSERT_TRUE(pw->Launch(project("idle-a"), &x));
  EXPECT_EQ(pw->Live().size(), 1u);
  EXPECT_EQ(x.focused, std::vector<WindowID>{w});
}

TEST_F(ProcessTest, BusyAsksEveryChildThroughItsSocket) {
  for (const char* id : {"idle-a", "busy-b", "stall-c", "nosock-d", "nosock-e"})
    ASSERT_TRUE(pw->Launch(project(id), &x));
  WaitChanges(5);
  for (const char* id : {"idle-a", "busy-b", "stall-c"}) WaitServing(pidOf(id));
  // A window that shows itself should have a socket; one without either is still starting.
  x.Add(win(pidOf("nosock-e")));
  auto start = std::chrono::steady_clock::now();
  auto busy = pw->Busy(Context::Background(), nullptr, &x);
  auto took = std::chrono::steady_clock::now() - start;
  std::set<std::string> got(busy.begin(), busy.end());
  // idle-a answers that it is not busy, and nosock-d has neither socket nor window, so it counts
  // as still starting. nosock-e has a window but no socket and therefore counts as busy.
  EXPECT_EQ(got, (std::set<std::string>{"busy-b", "stall-c", "nosock-e"}));
  EXPECT_LT(took, 2s);  // asked together under one deadline
}

TEST_F(ProcessTest, AStoppedChildIsBusyAndAHiddenClosingOneToo) {
  ASSERT_TRUE(pw->Launch(project("idle-a"), &x));
  ASSERT_TRUE(pw->Launch(project("busy-h"), &x));
  WaitChanges(2);
  WaitServing(pidOf("idle-a"));
  WaitServing(pidOf("busy-h"));
  // busy-h shows no window (it hides while it closes), yet it is asked and answers busy.
  ::kill(pidOf("idle-a"), SIGSTOP);
  auto busy = pw->Busy(Context::Background(), nullptr, &x);
  ::kill(pidOf("idle-a"), SIGCONT);
  std::set<std::string> got(busy.begin(), busy.end());
  EXPECT_EQ(got, (std::set<std::string>{"idle-a", "busy-h"}));
}

TEST_F(ProcessTest, CloseReturnsWhenAllHaveEndedOrAfterTheLimit) {
  for (const char* id : {"idle-a", "idle-b", "idle-c"}) ASSERT_TRUE(pw->Launch(project(id), &x));
  WaitChanges(3);
  for (const char* id : {"idle-a", "idle-b", "idle-c"}) x.Add(win(pidOf(id)));
  pw->Close(&x, 20s);
  EXPECT_FALSE(pw->AnyLive());
  EXPECT_EQ(x.closed.size(), 3u);

  ASSERT_TRUE(pw->Launch(project("nosock-late"), &x));  // no window to close
  pw->Close(&x, 100ms);
  EXPECT_TRUE(pw->AnyLive());
  pid_t late = pidOf("nosock-late");
  pw->Shutdown();  // the job's end: killed
  // Three starts and three ends, then the start and end of nosock-late, make 8 changes. The last
  // end may be counted before or after this reading, so the wait is for 8 in either case.
  int before = 0;
  {
    std::lock_guard l(mu);
    before = changes;
  }
  WaitChanges(before >= 8 ? before : 8);
  EXPECT_FALSE(pw->AnyLive());
  // A killed process that has not been reaped still accepts signal 0, so a failure here shows that
  // its waiter has collected it.
  EXPECT_NE(::kill(late, 0), 0);
}

TEST_F(ProcessTest, AChildStartedFromAnEndedThreadKeepsRunning) {
  // The death signal follows the thread that forked. Were the child forked on t, it would be
  // killed when t ends, so the start must happen on the spawner's thread, which lives on.
  std::thread t([&] { ASSERT_TRUE(pw->Launch(project("idle-t"), &x)); });
  t.join();
  WaitChanges(1);
  pid_t pid = pidOf("idle-t");
  WaitServing(pid);
  EXPECT_EQ(platform::x11::QueryBusy(dir / "locks", pid, 5s), platform::x11::BusyAnswer::kIdle);
  EXPECT_TRUE(pw->AnyLive());
}

TEST(FindTest, ClassPidAndStackingDecide) {
  FakeLayer x;
  WindowID first = x.Add(win(10));
  x.Add(win(10, "GtkDialog"));
  x.Add(win(99));  // our class, a process that is not ours
  WindowID second = x.Add(win(11));
  auto minimised = win(12);
  minimised.iconic = true;
  minimised.normal = Rect{5, 6, 700, 500};
  WindowID third = x.Add(minimised);
  EXPECT_EQ(findProjectWindow(x, 10), first);
  EXPECT_EQ(findProjectWindow(x, 13), std::nullopt);
  // The pids are given out of order to show that the result follows the stacking. The dialog of
  // pid 10 is left out for its class, the window of pid 99 for its pid.
  EXPECT_EQ(projectWindowsInZOrder(x, {12, 10, 11}), (std::vector<WindowID>{first, second, third}));
  EXPECT_FALSE(projectWindowRect(x, 12));
  auto n = projectWindowNormalRect(x, 12);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->left, 5);
  EXPECT_EQ(n->bottom, 500);
  auto r = projectWindowNormalRect(x, 11);  // no published rectangle: the current one
  ASSERT_TRUE(r);
  EXPECT_EQ(r->right, 800);
  EXPECT_TRUE(moveProjectWindow(x, 11, {1, 2, 301, 202}));
  EXPECT_FALSE(moveProjectWindow(x, 13, {1, 2, 301, 202}));
  // A zero timeout still allows one look, and focusing also restores the minimised window.
  EXPECT_TRUE(focusProjectWindow(x, 12, 0ms));
  EXPECT_FALSE(x.clients[third].iconic);
  EXPECT_FALSE(focusProjectWindow(x, 13, 100ms));
}

TEST(FindTest, WorkAreaMonitorAndScale) {
  FakeLayer x;
  x.monitors = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true}, {{1920, 0, 4480, 1440}, {1920, 0, 4480, 1400}, false}};
  WindowID a = x.Add(win(1, kProjectWindowClass, Rect{100, 100, 500, 500}));
  WindowID b = x.Add(win(2, kProjectWindowClass, Rect{2000, 100, 2500, 500}));
  WindowID c = x.Add(win(3, kProjectWindowClass, Rect{3000, 100, 3500, 500}));
  // The centres are (300, 300), (2250, 300) and (3250, 300), so the second monitor holds two of
  // three and wins. The result is its work area, hence a bottom of 1400 and not 1440.
  auto area = projectWindowsWorkArea(x, {a, b, c}, 1.25);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->left, 1920);
  EXPECT_EQ(area->bottom, 1400);
  EXPECT_EQ(area->scale, 1.25);  // DPI 0: the screen's scale
  x.active = a;
  x.dpi = 144;
  // The active window now decides against the majority, and 144 DPI over the usual 96 gives 1.5.
  area = projectWindowsWorkArea(x, {a, b, c}, 1.25);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->left, 0);
  EXPECT_EQ(area->scale, 1.5);
  x.active.reset();
  area = projectWindowsWorkArea(x, {a, b}, 1);  // a tie: the first monitor listed
  ASSERT_TRUE(area);
  EXPECT_EQ(area->left, 0);
}

// A busy window manager that lets a window's first move requests go: the arrangement asks
// again until every window has its rectangle, and does not wait for a window that is gone.
TEST(ArrangeTest, MovesAreAskedForAgainUntilEachWindowHasItsRectangle) {
  struct BusyManager : FakeLayer {
    std::map<WindowID, int> dropped;    // how many more moves of the window are let go
    std::optional<WindowID> vanishing;  // gone with its process at its first move
    // Both special cases report Ok, so the caller cannot learn from the status that a move did not
    // take; it has to look at the window again. A dropped request is still recorded in moves,
    // which lets the test count it.
    Status MoveResize(WindowID w, const Rect& r) override {
      if (vanishing == w) {
        Remove(w);
        return Ok();
      }
      {
        std::lock_guard l(mu);
        if (dropped[w] > 0) {
          --dropped[w];
          moves.push_back({w, r});
          return Ok();
        }
      }
      return FakeLayer::MoveResize(w, r);
    }
  };
  BusyManager x;
  WindowID a = x.Add(win(1)), b = x.Add(win(2)), c = x.Add(win(3));
  x.dropped[b] = 3;
  x.vanishing = c;
  TempDir locks;  // no control sockets: the minimums cannot be told
  // These are x, y, width and height, unlike Rect with its four edges: {960, 0, 960, 520} becomes
  // left 960, right 1920, bottom 520.
  const std::vector<layoutRect> rects{{0, 0, 960, 520}, {960, 0, 960, 520}, {0, 520, 960, 520}};
  const auto start = std::chrono::steady_clock::now();
  applyWindowRects(x, locks.path(), {a, b, c}, rects);
  // The three dropped moves of b cost about three waits of kArrangeSettle, some 3 s, well inside
  // the 10 s limit. Reaching the limit would point to a wait for c, whose window is gone.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kArrangeLimit);
  EXPECT_EQ(x.clients[a].rect.right, 960);
  EXPECT_EQ(x.clients[b].rect.left, 960);
  EXPECT_EQ(x.clients[b].rect.bottom, 520);
  EXPECT_EQ(std::count_if(x.moves.begin(), x.moves.end(), [&](const auto& m) { return m.first == b; }), 4);
  EXPECT_FALSE(x.clients.contains(c));
}

}  // namespace
}  // namespace zandoric::ui

namespace zandoric::ui {
namespace {

// A desktop program killed outright takes its project windows along: the death signal.
TEST(ProcessKillTest, ChildrenDieWithAKilledDesktop) {
  TempDir dir;
  fs::create_directories(dir / "data");
  ::setenv("ZANDORIC_WINDOW_LOCK_DIR", dir.path().c_str(), 1);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t desktop = ::fork();
  ASSERT_GE(desktop, 0);
  if (desktop == 0) {
    ::close(report[0]);
    WindowProcesses pw({ZANDORIC_FAKE_WINDOW, dir / "data" / "zandoric.db", "m", dir / "ui.json", dir.path(), nullptr});
    pw.Start();
    FakeLayer x;
    for (const char* id : {"idle-1", "nosock-2"}) {
      if (!pw.Launch(project(id), &x)) ::_exit(1);
    }
    for (const auto& w : pw.Live()) (void)!::write(report[1], &w.pid, sizeof(w.pid));
    ::close(report[1]);
    // Waits for the SIGKILL. Leaving the block would run the destructor of pw, which ends the
    // children by itself and would hide a death signal that does not work.
    for (;;) ::pause();
  }
  ::close(report[1]);
  std::vector<int> pidfds;
  pid_t child = 0;
  while (::read(report[0], &child, sizeof(child)) == sizeof(child)) {
    // The children are the desktop's and not this process's, so waitpid cannot be used on them. A
    // pidfd taken while the child lives stays with that process even if its number is used again.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    ASSERT_GE(fd, 0) << "child " << child << " already gone";
    pidfds.push_back(fd);
  }
  ::close(report[0]);
  ASSERT_EQ(pidfds.size(), 2u);
  ::kill(desktop, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(desktop, &status, 0), desktop);
  for (int fd : pidfds) {
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 20000), 1);  // readable once the process has ended
    ::close(fd);
  }
}

}  // namespace
}  // namespace zandoric::ui
