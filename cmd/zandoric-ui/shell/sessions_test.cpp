/*
 * Checks how the set of open project windows is saved as a session and brought back, from the
 * delay timer alone up to whole restores through the shell. In most tests time is a variable moved
 * by hand, followed by a wait for the timer to deal with it, so limits such as 1499 ms against
 * 1500 ms need no sleeping. A hook stands in front of the catalogue's capture and records its
 * inputs; the tests compare those with the stored sessions and with the rectangles held by the
 * fake window layer. Data shared with the timer thread sits behind a mutex, which has to be
 * released before waiting for the timer.
 */
#include "cmd/zandoric-ui/shell/sessions.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <future>
#include <thread>

#include "app/runtime.h"
#include "cmd/zandoric-ui/shell/fakes_test.h"
#include "cmd/zandoric-ui/shell/project_windows.h"
#include "cmd/zandoric-ui/shell/shell.h"
#include "cmd/zandoric-ui/shell/windows_fixture_test.h"
#include "testing/testutil.h"

namespace zandoric::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::SessionWindowInput;
using testutil::TempDir;

// Gives the edges as an array, which EXPECT_EQ can compare and print number by number when a check
// fails.
std::array<int64_t, 4> R(const Rect& r) { return {r.left, r.top, r.right, r.bottom}; }

// Only "own", trimmed and in whatever case, selects that mode; other text, the longer "owner" and
// the empty string included, falls back to "alongside". The fallback is the mode that closes no
// windows, so a mistyped mode costs the user nothing.
TEST(SessionModeTest, OwnWhateverItsCaseAndBlanks) {
  struct Row {
    std::string in, want;
  };
  for (const Row& r : std::vector<Row>{{" OWN ", "own"},
                                       {"own", "own"},
                                       {"\tOwn\n", "own"},
                                       {"x", "alongside"},
                                       {"", "alongside"},
                                       {"owner", "alongside"},
                                       {"alongside", "alongside"}}) {
    // The brackets make blanks and tabs visible in a failure message.
    EXPECT_EQ(normalizeSessionRestoreMode(r.in), r.want) << "[" << r.in << "]";
  }
}

// On the steady clock a later time leaves the sleeping thread asleep: the action still runs
// once, not before the later time. An earlier time wakes it.
TEST(SessionTimerTest, OnTheSteadyClockTheLatestTimeHolds) {
  using Clock = std::chrono::steady_clock;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Clock::time_point> ran;
  // The action runs on the timer's own thread, so ran is touched only under mu, and the notify
  // wakes the wait in runs.
  SessionTimer timer([&] {
    std::lock_guard l(mu);
    ran.push_back(Clock::now());
    cv.notify_all();
  });
  // Waits for at least n runs. The 30 s only bound a failing test; a passing one returns as soon
  // as the action has run.
  auto runs = [&](size_t n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, 30s, [&] { return ran.size() >= n; });
  };
  timer.Schedule(20ms);
  // Read before the second Schedule: taken after it, the measured gap could come out slightly
  // under 150 ms although the timer kept its delay.
  const auto later = Clock::now();
  timer.Schedule(150ms);
  ASSERT_TRUE(runs(1));
  EXPECT_GE(ran[0] - later, 150ms);
  // The hour puts the thread into a long sleep. If the 1 ms schedule that follows did not wake it,
  // runs(2) would give up after 30 s.
  timer.Schedule(1h);
  timer.Schedule(1ms);
  ASSERT_TRUE(runs(2));
  std::lock_guard l(mu);
  // Exactly two: the 20 ms and one hour deadlines were replaced by later calls, not queued beside
  // them.
  EXPECT_EQ(ran.size(), 2u);
}

// Three schedules of 1500 ms are made at 0, 500 and 1000 ms, which moves the due time from 1500 to
// 2000 to 2500 ms. So nothing has run at 2499 ms, and one action has run at 2500 ms.
TEST(SessionTimerTest, ABurstGivesOneActionAfterTheLast) {
  std::mutex mu;
  auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  auto now = t0;
  std::atomic<int> runs{0};
  SessionTimer timer([&] { ++runs; },
                     [&] {
                       std::lock_guard l(mu);
                       return now;
                     });
  // Sets the time to t0 + d, counted from the start and not from the previous step, then waits
  // until the timer has dealt with it. The inner block ends the lock first, because the timer
  // reads the clock through the same mutex and could not settle while it was held.
  auto at = [&](std::chrono::milliseconds d) {
    {
      std::lock_guard l(mu);
      now = t0 + d;
    }
    EXPECT_TRUE(timer.Settle(30s));
  };
  timer.Schedule(1500ms);
  at(500ms);
  timer.Schedule(1500ms);
  at(1000ms);
  timer.Schedule(1500ms);
  at(2499ms);
  EXPECT_EQ(runs.load(), 0);
  at(2500ms);
  EXPECT_EQ(runs.load(), 1);
  // A run uses up its schedule, so time passing alone brings no second one.
  at(10s);
  EXPECT_EQ(runs.load(), 1);
  // Stopped: nothing runs.
  timer.Schedule(1500ms);
  // The schedule made at 10 s would be due at 11.5 s; the jump to 20 s passes that point and shows
  // that Stop dropped it.
  timer.Stop();
  at(20s);
  EXPECT_EQ(runs.load(), 1);
  // Stop leaves the timer usable, Close ends it: a later Schedule is ignored and leaves nothing
  // pending.
  timer.Close();
  timer.Schedule(1ms);
  EXPECT_FALSE(timer.pending());
}

// The whole text is compared, so the key order and the counters that stay at zero are part of the
// check. The counters are not set by hand: add derives them from each item's status, and an item
// without an error gets no "error" key.
TEST(SessionViewTest, KeysInOrderAndNoEmptyError) {
  SessionRestoreView v;
  v.session_id = "s";
  v.mode = "own";
  v.add({"p1", "One", "opened", ""});
  v.add({"p2", "p2", "failed", "проект p2 не найден"});
  v.add({"p3", "Three", "missing", ""});
  EXPECT_EQ(ToJson(v).dump(),
            R"({"session_id":"s","label":"","mode":"own","closed":0,"opened":1,"already_open":0,"missing":1,)"
            R"("failed":1,"items":[{"project_id":"p1","title":"One","status":"opened"},)"
            R"({"project_id":"p2","title":"p2","status":"failed","error":"проект p2 не найден"},)"
            R"({"project_id":"p3","title":"Three","status":"missing"}]})");
  // An empty list is written as [] and not as null, so a reader can walk it without a special
  // case.
  SessionsView none;
  EXPECT_EQ(ToJson(none).dump(), R"({"sessions":[],"last_startup_session_id":""})");
}

// The service on its own seam beside the project windows it is given: a capture needs the
// core and tells the host of a new session, the live inputs come from those windows' layer,
// and once the close path has recorded, the shutdown records nothing more.
TEST(SessionsSeam, CapturesOverTheGivenWindows) {
  WindowsOnSeam s;
  std::vector<std::vector<SessionWindowInput>> captured;
  Sessions sessions(s.seam, s.windows);
  // A clock that stands still keeps scheduled captures from falling due, so the ones counted below
  // come from the direct calls.
  sessions.SetSessionClockForTest([] { return std::chrono::steady_clock::time_point{}; });
  sessions.SetSessionCaptureForTest([&](const Context&, const std::vector<SessionWindowInput>& in) {
    captured.push_back(in);
    app::CaptureResult r;
    // Reporting a new session is what makes the service send "sessions-changed" to the host.
    r.created = true;
    return std::pair<app::CaptureResult, Status>{r, Ok()};
  });
  // Without a core the list is refused with the not-ready message instead of being shown as empty.
  EXPECT_EQ(sessions.List().error().Text(), kNotReady);
  const std::vector<SessionWindowInput> one{{"p0", {1, 2, 3, 4}, true}};
  sessions.captureSession(one);
  EXPECT_TRUE(captured.empty());  // no core: nothing to record into

  auto st = app::Runtime::OpenCatalogue(Context::Background(), s.dir / "data" / "zandoric.db");
  ASSERT_TRUE(st) << st.error().Text();
  s.seam.core_ = std::make_shared<app::Catalogue>(std::move(*st));
  auto none = sessions.List();
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->sessions.empty());
  sessions.captureSession(one);
  ASSERT_EQ(captured.size(), 1u);  // no host: nobody to tell

  FakeHost& host = s.host;
  // The host is connected only after the first capture that reached the hook, so the single
  // "sessions-changed" counted below belongs to closeSessions.
  s.seam.host_ = &host;
  s.windows.Start(nullptr);
  const pid_t pid = s.Launch("p1", {10, 20, 810, 620});
  EXPECT_EQ(sessions.projectWindowPID("p1"), pid);
  auto in = sessions.liveSessionInputs();
  EXPECT_EQ(in, (std::vector<SessionWindowInput>{{"p1", {10, 20, 810, 620}, true}}));
  // Records the inputs taken before the close. Shutdown then finds that done, so the count stays
  // at 2 even though the window of p1 was never closed in between.
  sessions.closeSessions(in);
  ASSERT_EQ(captured.size(), 2u);
  EXPECT_EQ(captured[1], in);
  EXPECT_EQ(host.Count("sessions-changed"), 1u);
  sessions.Shutdown();
  EXPECT_EQ(captured.size(), 2u);
  s.windows.Shutdown();
  ASSERT_TRUE(s.seam.core_->Store().Close());
}

// The shell over a real catalogue, the stand-in window program, the fake window layer and a
// clock of the test's own for the capture timer. Every catalogue capture is counted.
class SessionsTest : public WindowsUITest {
 protected:
  // Both hooks are in place before a test calls Start, so no capture can fall due by real time or
  // go uncounted.
  void SetUp() override {
    WindowsUITest::SetUp();
    ui->sessions().SetSessionClockForTest([this] {
      std::lock_guard l(clock_mu);
      return now;
    });
    ui->sessions().SetSessionCaptureForTest([this](const Context& ctx, const std::vector<SessionWindowInput>& in) {
      {
        // Held for the append only: the catalogue call below must not keep the clock locked, since
        // the timer and Advance need it.
        std::lock_guard l(clock_mu);
        captured.push_back(in);
      }
      return ui->core()->App().Board().CaptureSession(ctx, in);
    });
  }
  // Shuts the program down and opens its catalogue again, not started.
  void Reopen() {
    // Shutting down can itself record the live windows, so this goes through the old shell and its
    // counting hook.
    ui->shutdown();
    ui.reset();
    // The same catalogue file is read again, but the new shell gets neither the test clock nor the
    // hook; captured keeps what the old shell recorded.
    auto u = Shell::Open(Context::Background(), {dir / "data" / "zandoric.db", "bench-7", "1.0.76"});
    ASSERT_TRUE(u) << u.error().Text();
    ui = std::move(*u);
  }
  // Moves the time and returns once the timer has dealt with it, so a capture that became due is
  // finished and Captures can be read at once. Not usable while a capture is blocked on the test
  // itself, as the wait would not end.
  void Advance(std::chrono::milliseconds d) {
    {
      std::lock_guard l(clock_mu);
      now += d;
    }
    ASSERT_TRUE(ui->sessions().SessionClockMovedForTest());
  }
  size_t Captures() {
    // The timer thread appends to captured, so its size is read under the lock.
    std::lock_guard l(clock_mu);
    return captured.size();
  }
  // 0 stands for a project without a window process, so a check for more than 0 means that one is
  // running.
  pid_t PID(const std::string& id) { return ui->sessions().projectWindowPID(id).value_or(0); }
  // A stored session of these projects with these rectangles.
  std::string Session(const std::vector<std::pair<std::string, domain::Bounds>>& ws) {
    std::vector<SessionWindowInput> in;
    for (const auto& [id, b] : ws) in.push_back({id, b, true});
    // Goes to the catalogue directly, past the hook, so sessions made here are not counted in
    // captured.
    auto [r, st] = ui->core()->App().Board().CaptureSession(Context::Background(), in);
    EXPECT_TRUE(st);
    // A set equal to the newest session would create nothing, so a test has to pass one that
    // differs from it.
    EXPECT_TRUE(r.created);
    return r.session.id;
  }
  // Project ids of the first session listed, which is the newest, in their stored order. Empty
  // when the listing fails or holds no sessions.
  std::vector<std::string> NewestProjects() {
    auto d = ui->core()->App().Board().ListSessions(Context::Background());
    EXPECT_TRUE(d);
    if (!d || d->empty()) return {};
    auto detail = ui->core()->App().Board().SessionDetail(Context::Background(), d->front().id);
    std::vector<std::string> out;
    for (const auto& w : detail->windows) out.push_back(w.project_id);
    return out;
  }
  // Joins status and error, as in "failed: ...", so that one map comparison covers both for all
  // the projects.
  std::map<std::string, std::string> Statuses(const SessionRestoreView& v) {
    std::map<std::string, std::string> out;
    for (const auto& i : v.items) out[i.project_id] = i.status + (i.error.empty() ? "" : ": " + i.error);
    return out;
  }

  // Guards now and captured. Tests read captured without it only after Advance has returned or the
  // old shell is gone.
  std::mutex clock_mu;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1h;
  std::vector<std::vector<SessionWindowInput>> captured;
};

// The opens come at 0, 500 and 1000 ms, and each one restarts the 1500 ms delay, so the capture is
// due at 2500 ms. The time stands at 2499 ms when none is expected, and the last millisecond
// brings it.
TEST_F(SessionsTest, ThreeOpensInOneSecondGiveOneCaptureAfterTheThird) {
  Start();
  std::string a = AddProject("A"), b = AddProject("B"), c = AddProject("C");
  Open(a, {10, 10, 810, 610});
  Advance(500ms);
  Open(b);
  Advance(500ms);
  Open(c);
  Advance(1499ms);
  EXPECT_EQ(Captures(), 0u);
  Advance(1ms);
  ASSERT_EQ(Captures(), 1u);
  EXPECT_EQ(captured[0].size(), 3u);
  EXPECT_EQ(host.Count("sessions-changed"), 1u);
  auto s = ui->sessions().List();
  ASSERT_TRUE(s) << s.error().Text();
  ASSERT_EQ(s->sessions.size(), 1u);
  EXPECT_EQ(s->sessions[0].window_count, 3);
  const std::string created_at = ToJson(*s)["sessions"][0]["created_at"].get<std::string>();
  // The page is given the time in UTC, marked by the closing Z.
  EXPECT_TRUE(created_at.ends_with("Z")) << created_at;
  // The same set again records nothing and tells the page nothing.
  ui->sessions().scheduleSessionSnapshot();
  Advance(1500ms);
  // The hook counts the attempt, which is why this rises to 2 while the stored sessions and the
  // event count stay at 1.
  EXPECT_EQ(Captures(), 2u);
  EXPECT_EQ(host.Count("sessions-changed"), 1u);
  EXPECT_EQ(ui->sessions().List()->sessions.size(), 1u);
}

TEST_F(SessionsTest, LiveInputsByProjectWithTheRestoredRectangle) {
  Start();
  std::string a = AddProject("A"), b = AddProject("B"), c = AddProject("C");
  WindowID wa = Open(a, {10, 20, 810, 620});
  WindowID wb = Open(b, {0, 0, 1920, 1040});
  ASSERT_TRUE(ui->windows().OpenWindow(c));  // its window has not appeared
  {
    std::lock_guard l(x.mu);
    // Minimised: the session must keep the rectangle the window returns to, not the one it has
    // while iconic.
    x.clients[wa].iconic = true;
    x.clients[wa].normal = Rect{5, 6, 705, 506};
    x.clients[wb].normal = Rect{100, 100, 900, 700};  // maximised: the rectangle before it
  }
  const int lists = x.lists;
  auto in = ui->sessions().liveSessionInputs();
  EXPECT_EQ(x.lists, lists + 1);  // one reading of the stacking list for all of them
  // The inputs are ordered by project id and not by the order of opening, so the expected order is
  // worked out by sorting the ids.
  std::vector<std::string> ids{a, b, c};
  std::sort(ids.begin(), ids.end());
  ASSERT_EQ(in.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(in[i].project_id, ids[i]);
  std::map<std::string, SessionWindowInput> by;
  for (const auto& i : in) by[i.project_id] = i;
  EXPECT_EQ(by[a], (SessionWindowInput{a, {5, 6, 705, 506}, true}));
  EXPECT_EQ(by[b], (SessionWindowInput{b, {100, 100, 900, 700}, true}));
  // The process runs but has no window to measure. It still belongs to the session, with a zero
  // rectangle and the flag off to say that the bounds are unknown.
  EXPECT_EQ(by[c], (SessionWindowInput{c, {0, 0, 0, 0}, false}));
}

TEST_F(SessionsTest, AlongsideMovesTheOpenOnesAndStartsTheOthers) {
  Start();
  std::string a = AddProject("A"), b = AddProject("B"), c = AddProject("C"), d = AddProject("D");
  const domain::Bounds ba{10, 20, 810, 620}, bb{900, 20, 1700, 620};
  // Stored before any window opens, so the opens below differ from it both in their number and in
  // their places.
  std::string id = Session({{a, ba}, {b, bb}, {c, {0, 0, 640, 480}}, {d, {50, 50, 690, 530}}});
  WindowID wa = Open(a), wb = Open(b);
  // Lets the capture owed to the two opens happen now; what is counted later then belongs to the
  // restore alone.
  Advance(1500ms);
  const size_t before = Captures();
  ASSERT_EQ(before, 1u);
  // C's row holds a layout of its own, with views; D's already holds the session's.
  app::WindowSnapshot snap;
  snap.bounds = {7, 7, 107, 107};
  snap.views = {domain::WindowView{2, 48, {}, {}}};
  ASSERT_TRUE(ui->core()->App().Projects().SaveWindowSnapshot(Context::Background(), c, snap));
  ASSERT_TRUE(ui->core()->App().Projects().SaveWindow(Context::Background(), d, {50, 50, 690, 530}, {}, 0));

  // A capture that falls due while the restore runs is dropped.
  ui->sessions().scheduleSessionSnapshot();
  // The hook runs when the restore reads the stacking list, so the 1500 ms pass in the middle of
  // the restore.
  x.on_list = [&] { Advance(1500ms); };
  const uint64_t fired = ui->sessions().sessionTimerFiredForTest();
  auto v = ui->sessions().OpenSession(id);
  ASSERT_TRUE(v) << v.error().Text();
  // The timer did fire, yet Captures has not moved: the capture was given up during the restore,
  // not merely late.
  EXPECT_EQ(ui->sessions().sessionTimerFiredForTest(), fired + 1);
  EXPECT_EQ(Captures(), before);
  EXPECT_EQ(v->mode, "alongside");
  EXPECT_EQ(v->closed, 0);
  // A and B had windows, which are moved to the session's rectangles; C and D had none and are
  // launched.
  EXPECT_EQ(v->already_open, 2);
  EXPECT_EQ(v->opened, 2);
  EXPECT_EQ(v->missing + v->failed, 0);
  EXPECT_TRUE(x.closed.empty());
  EXPECT_EQ(R(x.clients[wa].rect), R(Rect{10, 20, 810, 620}));
  EXPECT_EQ(R(x.clients[wb].rect), R(Rect{900, 20, 1700, 620}));
  EXPECT_GT(PID(c), 0);
  EXPECT_GT(PID(d), 0);
  // The new windows open with the session's layout, and C's views are gone.
  auto st = ui->core()->Store().WindowState(Context::Background(), d, ui->machine());
  ASSERT_TRUE(st && *st);
  EXPECT_EQ((*st)->bounds, (domain::Bounds{50, 50, 690, 530}));
  st = ui->core()->Store().WindowState(Context::Background(), c, ui->machine());
  ASSERT_TRUE(st && *st);
  EXPECT_EQ((*st)->bounds, (domain::Bounds{0, 0, 640, 480}));
  EXPECT_EQ((*st)->views, std::nullopt);

  // Exactly one capture follows, of the restored set.
  Advance(1500ms);
  ASSERT_EQ(Captures(), before + 1);
  // Four windows: the two that were moved and the two that were launched.
  EXPECT_EQ(captured.back().size(), 4u);
}

TEST_F(SessionsTest, OwnClosesEveryWindowFirst) {
  Start();
  // One window refuses to close, so the restore waits for the whole limit; a short one keeps the
  // test quick.
  ui->sessions().SetSessionCloseWaitForTest(300ms);
  std::string a = AddProject("A"), b = AddProject("B"), c = AddProject("C"), d = AddProject("D");
  std::string id =
      Session({{a, {1, 1, 401, 301}}, {b, {2, 2, 402, 302}}, {c, {3, 3, 403, 303}}, {d, {4, 4, 404, 304}}});
  Open(a);
  Open(b);
  Open(c);
  WindowID wd = Open(d);
  const pid_t old_a = PID(a), keeper = PID(d);
  x.keep_open.insert(keeper);  // this one stays open past the wait
  auto v = ui->sessions().OpenSessionWithMode(id, " OWN ");
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(v->mode, "own");
  // All four were asked to close and three ended. The one left is neither closed nor opened again
  // but counted as already open and moved to its stored rectangle, as in the alongside mode.
  EXPECT_EQ(x.closed.size(), 4u);
  EXPECT_EQ(v->closed, 3);
  EXPECT_EQ(v->opened, 3);
  EXPECT_EQ(v->already_open, 1);
  EXPECT_EQ(Statuses(*v)[d], "already_open");
  EXPECT_EQ(R(x.clients[wd].rect), R(Rect{4, 4, 404, 304}));
  EXPECT_EQ(PID(d), keeper);
  EXPECT_GT(PID(a), 0);
  // A different process id shows that A was started anew and not just moved.
  EXPECT_NE(PID(a), old_a);
}

TEST_F(SessionsTest, AWindowThatEndsAfterTheWaitIsOpenedAgain) {
  Start();
  ui->sessions().SetSessionCloseWaitForTest(200ms);
  std::string a = AddProject("A"), b = AddProject("B");
  std::string id = Session({{a, {1, 1, 401, 301}}, {b, {2, 2, 402, 302}}});
  WindowID wa = Open(a);
  Open(b);
  const pid_t old_a = PID(a);
  x.keep_open = {old_a, PID(b)};  // neither closes within the wait
  // Once both were asked, A's process ends just before the restore moves its window.
  x.on_close = [&](size_t n) {
    // n is the number of windows asked so far. Setting on_list only at the second one places the
    // kill after both requests, at a later reading of the window list.
    if (n != 2) return;
    x.on_list = [&] {
      // Counted before the kill, so the event caused by it cannot slip in ahead of the count.
      const size_t seen = host.Count("windows-changed");
      ::kill(old_a, SIGKILL);
      // Waits until the shell has noticed the end of the process; only then is the window taken
      // out of the fake layer, so the restore meets a project that has really ended.
      ASSERT_TRUE(host.WaitFor("windows-changed", seen + 1));
      x.Remove(wa);
    };
  };
  auto v = ui->sessions().OpenSessionWithMode(id, "own");
  ASSERT_TRUE(v) << v.error().Text();
  // Neither window ended within the 200 ms, and A's later end is not counted as a close, though A
  // is reported as opened.
  EXPECT_EQ(v->closed, 0);
  EXPECT_EQ(Statuses(*v), (std::map<std::string, std::string>{{a, "opened"}, {b, "already_open"}}));
  EXPECT_GT(PID(a), 0);
  EXPECT_NE(PID(a), old_a);
}

// The launches come after every window's catalogue steps: one that fails marks its own
// window failed, and the layouts are saved all the same.
TEST_F(SessionsTest, AFailedLaunchFailsItsWindowOnly) {
  // A path that does not exist makes each launch fail with the missing-program text.
  ui->windows().SetWindowProgramForTest(dir / "nothing" / "zandoric-window");
  Start();
  std::string a = AddProject("A"), b = AddProject("B"), gone = AddProject("Gone");
  // The project to be deleted sits in the middle, so the check also shows that a missing one does
  // not stop those after it.
  std::string id = Session({{a, {1, 1, 401, 301}}, {gone, {}}, {b, {2, 2, 402, 302}}});
  ASSERT_TRUE(ui->core()->App().Projects().DeleteProject(Context::Background(), gone));
  auto v = ui->sessions().OpenSession(id);
  ASSERT_TRUE(v) << v.error().Text();
  const std::string failed = std::string("failed: ") + kWindowProgramMissing;
  EXPECT_EQ(Statuses(*v), (std::map<std::string, std::string>{{a, failed}, {gone, "missing"}, {b, failed}}));
  EXPECT_EQ(v->failed, 2);
  EXPECT_EQ(v->missing, 1);
  EXPECT_EQ(v->opened, 0);
  ASSERT_EQ(v->items.size(), 3u);
  EXPECT_EQ(v->items[2].project_id, b);  // in the session's order
  auto st = ui->core()->Store().WindowState(Context::Background(), b, ui->machine());
  ASSERT_TRUE(st && *st);
  EXPECT_EQ((*st)->bounds, (domain::Bounds{2, 2, 402, 302}));
}

TEST_F(SessionsTest, MissingProjectsAndFolders) {
  Start();
  std::string gone = AddProject("Gone"), away = AddProject("Away"), here = AddProject("Here");
  std::string id = Session({{gone, {}}, {away, {}}, {here, {}}});
  ASSERT_TRUE(ui->core()->App().Projects().DeleteProject(Context::Background(), gone));
  // Only the folder goes, the project stays in the catalogue. Both cases count as missing, but
  // this one can still show its title.
  fs::remove_all(dir / "Away");
  auto v = ui->sessions().OpenSession(id);
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(v->missing, 2);
  EXPECT_EQ(v->opened, 1);
  EXPECT_EQ(Statuses(*v), (std::map<std::string, std::string>{{gone, "missing"}, {away, "missing"}, {here, "opened"}}));
  EXPECT_EQ(v->items[0].title, gone);  // an unknown project shows its id
  EXPECT_EQ(v->items[1].title, "Away");
  EXPECT_EQ(PID(gone), 0);
  EXPECT_EQ(PID(away), 0);
}

TEST_F(SessionsTest, LastStartupSessionAndTheMethods) {
  Start();
  // No session has been marked as the startup one yet, so there is nothing to restore.
  auto none = ui->sessions().RestoreLastSessionWithMode("own");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "сессия перед запуском не найдена");
  Json unknown = CallMethod(*ui, "OpenSession", nlohmann::json::array({"nope"}));
  EXPECT_EQ(unknown["ok"], false);
  // The page receives the catalogue's own error text unchanged.
  EXPECT_EQ(unknown["error"], ui->core()->App().Board().SessionDetail(Context::Background(), "nope").error().Text());

  std::string a = AddProject("A");
  std::string id = Session({{a, {0, 0, 500, 400}}});
  // With one session stored, that one becomes the startup session which RestoreLastSession uses
  // below.
  ASSERT_TRUE(ui->core()->App().Board().MarkStartupSession(Context::Background()));
  Json list = CallMethod(*ui, "Sessions", nlohmann::json::array());
  ASSERT_EQ(list["ok"], true) << list.dump();
  EXPECT_EQ(list["value"]["last_startup_session_id"], id);
  const Json& s = list["value"]["sessions"][0];
  // The keys are collected in iteration order, so the check covers their order as well as their
  // names.
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "created_at", "window_count", "missing", "project_titles",
                                            "startup", "pinned"}));
  EXPECT_EQ(s["startup"], true);
  EXPECT_EQ(s["project_titles"], Json::array({"A"}));

  EXPECT_EQ(CallMethod(*ui, "SetSessionPinned", nlohmann::json::array({id, true}))["ok"], true);
  EXPECT_EQ(CallMethod(*ui, "RenameSession", nlohmann::json::array({id, "  Work  "}))["ok"], true);
  Json blank = CallMethod(*ui, "RenameSession", nlohmann::json::array({id, " "}));
  // A blank name is refused with the catalogue's message and leaves the label set just before,
  // "Work", in place.
  EXPECT_EQ(blank["error"], ui->core()->App().Board().RenameSession(Context::Background(), id, " ").error().Text());
  auto after = ui->sessions().List();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->sessions[0].pinned);
  EXPECT_EQ(after->sessions[0].label, "Work");

  Json r = CallMethod(*ui, "RestoreLastSession", nlohmann::json::array());
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["value"]["opened"], 1);
  EXPECT_EQ(r["value"]["label"], "Work");
  // The session is pinned and marked as the startup one at this point, and neither prevents
  // deleting it.
  EXPECT_EQ(CallMethod(*ui, "DeleteSession", nlohmann::json::array({id}))["ok"], true);
  EXPECT_TRUE(ui->sessions().List()->sessions.empty());
}

// A capture that takes long holds sessionMu; schedules and stops meanwhile return at once and
// the next capture runs after it.
TEST_F(SessionsTest, SchedulesDuringALongCaptureDoNotWait) {
  Start();
  std::string a = AddProject("A");
  Open(a);
  std::promise<void> entered, release;
  auto release_f = release.get_future().share();
  std::atomic<int> calls{0};
  // Replaces the fixture's hook, so calls does the counting here and captured stays empty. Only
  // the first call blocks; later ones go straight through to the catalogue.
  ui->sessions().SetSessionCaptureForTest([&](const Context& ctx, const std::vector<SessionWindowInput>& in) {
    if (calls.fetch_add(1) == 0) {
      entered.set_value();
      release_f.wait();
    }
    return ui->core()->App().Board().CaptureSession(ctx, in);
  });
  {
    // The time is moved by hand because Advance would wait for the timer, which cannot settle
    // before release is set.
    std::lock_guard l(clock_mu);
    now += 1500ms;
  }
  ui->sessions().SessionClockMovedForTest(false);
  // From here on the first capture is known to be running and blocked.
  entered.get_future().wait();
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&] {
      for (int k = 0; k < 50; ++k) {
        ui->sessions().scheduleSessionSnapshot();
        // The last round, k = 49, ends with a stop because 49 % 7 is 0, so each thread schedules
        // once more after its loop. Whichever thread finishes last, the final call is then a
        // schedule and one capture stays pending.
        if (k % 7 == 0) ui->sessions().stopSessionTimer();
      }
      ui->sessions().scheduleSessionSnapshot();
    });
  }
  for (auto& t : ts) t.join();  // none waited for the capture
  EXPECT_EQ(calls.load(), 1);
  release.set_value();
  // Waits for the blocked capture to end and for the pending one to run. The two hundred and more
  // schedules come to one further capture.
  Advance(1500ms);
  EXPECT_EQ(calls.load(), 2);
  // The shutdown's capture still meets this test's seam.
  ui->shutdown();
  // The hook refers to locals of this test, so the shell has to be gone before they are destroyed.
  ui.reset();
}

// The close path: the windows as they were before the close are the newest session, however
// the windows end meanwhile.
TEST_F(SessionsTest, AForcedCloseWithAStragglerKeepsTheFullSet) {
  Start();
  std::string a = AddProject("A"), b = AddProject("B"), c = AddProject("C");
  Open(a);
  Open(b);
  Open(c);
  Advance(1500ms);
  ASSERT_EQ(NewestProjects().size(), 3u);
  // A session of B alone, the newest: the close must record the full set again.
  Session({{b, {}}});
  // C ignores the request to close, which holds the close path open long enough for the other
  // thread to act.
  const pid_t straggler = PID(c);
  x.keep_open.insert(straggler);
  const size_t changes = host.Count("windows-changed");
  // While the close waits for C: A and B have ended, a capture would fall due, then C ends.
  std::thread late([&] {
    // One event each for the ends of A and B, counted from before the close.
    ASSERT_TRUE(host.WaitFor("windows-changed", changes + 2));
    // Five seconds are well past the 1500 ms delay, so a capture still pending would now record C
    // alone and displace the full set.
    Advance(5s);
    ::kill(straggler, SIGKILL);
  });
  ui->ApproveCloseBusy();
  EXPECT_FALSE(ui->beforeClose());
  late.join();
  Reopen();
  std::vector<std::string> want{a, b, c};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(NewestProjects(), want);
  // The session of B alone was stored past the hook and is not counted here.
  EXPECT_EQ(captured.size(), 2u);  // the timer's first one, then the close's
}

// beforeClose is not called here, so the shutdown inside Reopen has to record the live windows
// itself. The clock is never advanced, so the single capture cannot have come from the timer.
TEST_F(SessionsTest, AQuitPastTheCloseHandlerRecordsTheLiveWindows) {
  Start();
  std::string a = AddProject("A"), b = AddProject("B");
  Open(a);
  Open(b);
  Reopen();
  std::vector<std::string> want{a, b};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(NewestProjects(), want);
  EXPECT_EQ(captured.size(), 1u);
}

}  // namespace
}  // namespace zandoric::ui
