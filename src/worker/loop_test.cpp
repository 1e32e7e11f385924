/*
 * Tests the worker loop mostly without real waiting. FakeSyncer records each call and moves a
 * shared FakeTime forward by the scripted pass length; FakeTicker moves the same time to the next
 * due tick, so start times come out exact. A stop predicate given to FakeClock ends Run after the
 * wanted number of calls. Two tests use real cancellation instead, and the last one runs the
 * system ticker itself.
 */
#include "worker/loop.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/log.h"
#include "testing/testutil.h"

namespace zandoric::worker {
namespace {

using namespace std::chrono_literals;

// Virtual time in whole nanoseconds, moved only by the fake syncer's passes and the ticker.
struct FakeTime {
  Duration now{0};
};

// A ticker on virtual time. It must share its FakeTime with the syncer, since overdue ticks show
// up only when a pass has moved the time past next_.
class FakeTicker : public Ticker {
 public:
  FakeTicker(FakeTime* t, Duration period, std::function<bool()> stop)
      : t_(t), period_(period), next_(t->now + period), start_(t->now), stop_(std::move(stop)) {}
  bool Wait(const Context& ctx) override {
    // The predicate is asked after a pass and before the next one, so a test ends Run without
    // cancelling a context.
    if (stop_() || ctx.Done()) return false;
    // Time jumps forward only when the tick is still ahead; after an overlong pass it stays, and
    // the tick is taken at once.
    if (t_->now < next_) t_->now = next_;
    // Taking the tick drops every other one missed meanwhile, like a timer's count.
    const auto k = (t_->now - start_) / period_ + 1;
    // With a 15 min period and a first pass of 25 min, k is 25 / 15 + 1 = 2, so the next tick is
    // at 30 min, not at 25 + 15 = 40.
    next_ = start_ + k * period_;
    return true;
  }

 private:
  FakeTime* t_;
  Duration period_;
  Duration next_;
  Duration start_;
  std::function<bool()> stop_;
};

class FakeClock : public Clock {
 public:
  FakeClock(FakeTime* t, std::function<bool()> stop) : t_(t), stop_(std::move(stop)) {}
  Result<std::unique_ptr<Ticker>> NewTicker(Duration period) override {
    return std::unique_ptr<Ticker>(new FakeTicker(t_, period, stop_));
  }

 private:
  FakeTime* t_;
  std::function<bool()> stop_;
};

// Stands in for the services. The interface's methods are const, so the records they write, calls
// and lists, are mutable. A null time leaves every recorded start at zero.
class FakeSyncer : public Syncer {
 public:
  Result<std::vector<store::ProjectSummary>> ListProjects(const Context&) const override {
    ++lists;
    if (list_error) return std::unexpected(*list_error);
    std::vector<store::ProjectSummary> out;
    for (const auto& [id, title] : catalogue) {
      store::ProjectSummary s;
      s.project.id = id;
      s.project.title = title;
      out.push_back(s);
    }
    return out;
  }
  Reported<app::SyncAllReport> SyncAll(const Context& ctx, std::string_view ref,
                                       const app::SyncAllOptions& opts) const override {
    // Recorded before the time moves, so `at` is the start of the call, and before on_call, so its
    // argument counts from 1.
    calls.push_back({std::string(ref), time ? time->now : Duration(0), opts.verify});
    if (on_call) on_call(calls.size());
    if (time && !pass_lengths.empty()) {
      // The call just recorded makes the count at least 1, so the index cannot wrap. With lengths
      // {25min, 1min}, calls 1, 2 and 3 use indexes 0, 1 and 1.
      const size_t i = std::min(passes_started(), pass_lengths.size()) - 1;
      time->now += pass_lengths[i];
    }
    app::SyncAllReport r;
    // A failing project has still spent its pass length by this point, as a real one would.
    if (failing.contains(std::string(ref))) {
      return {r, std::unexpected(Errorf("проект {} сломан", ref))};
    }
    r.project.title = "T-" + std::string(ref);
    r.copies.synced = 2;
    r.copies.failed = 1;
    r.warnings = {"w"};
    (void)ctx;
    return {r, Ok()};
  }
  size_t passes_started() const {
    // One project per pass in the timing tests.
    return calls.size();
  }

  struct Call {
    std::string ref;
    Duration at;
    bool verify;
  };
  std::vector<std::pair<std::string, std::string>> catalogue;
  std::set<std::string> failing;
  std::optional<Error> list_error;
  FakeTime* time = nullptr;
  std::vector<Duration> pass_lengths;  // the last one repeats
  std::function<void(size_t)> on_call;
  mutable std::vector<Call> calls;
  mutable int lists = 0;
};

// A logger whose lines the test reads back from a file.
struct LogFile {
  testutil::TempDir dir;
  // Built from dir, so dir has to be declared first; members are initialised in declaration order.
  Logger log = *Logger::OpenFile(dir / "w.log");
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    std::string all = testutil::ReadFile(dir / "w.log");
    size_t p = 0;
    while (p < all.size()) {
      size_t e = all.find('\n', p);
      if (e == std::string::npos) e = all.size();
      // Drop the time for comparisons.
      std::string line = all.substr(p, e - p);
      // If " level=" is absent, npos + 1 wraps to 0 and the whole line is kept.
      out.push_back(line.substr(line.find(" level=") + 1));
      p = e + 1;
    }
    return out;
  }
};

std::vector<Duration> startTimes(const FakeSyncer& s) {
  std::vector<Duration> out;
  for (const auto& c : s.calls) out.push_back(c.at);
  return out;
}

TEST(LoopTest, PassesFallDueFromTheStartAndMissedTicksAreDropped) {
  struct Case {
    std::vector<Duration> lengths;
    std::vector<Duration> starts;
  };
  // In the second case the passes start at 0, 25 and 50. At 50 the overdue tick is taken and 50 /
  // 15 + 1 = 4 puts the next at 60, so the one missed at 45 is dropped. In the last case a pass
  // ends exactly on a tick and the next one starts without a gap.
  const Case cases[] = {
      {{25min, 1min}, {0min, 25min, 30min}},
      {{25min, 25min, 1min}, {0min, 25min, 50min, 60min}},
      {{1min}, {0min, 15min, 30min}},
      {{15min}, {0min, 15min, 30min}},
  };
  for (const auto& c : cases) {
    FakeTime t;
    FakeSyncer s;
    s.time = &t;
    s.pass_lengths = c.lengths;
    const size_t want = c.starts.size();
    // The predicate compares with >=, so Run ends in the Wait that follows the last expected pass.
    FakeClock clock(&t, [&] { return s.calls.size() >= want; });
    Options o;
    o.Interval = 15min;
    o.ProjectRef = "p";
    o.Logger = Logger::Discard();
    ASSERT_TRUE(worker::Run(Context::Background(), s, o, clock));
    EXPECT_EQ(startTimes(s), c.starts);
  }
}

TEST(LoopTest, SelectionRules) {
  FakeSyncer s;
  s.catalogue = {{"id1", "B"}, {"id2", "A"}};
  Options o;
  o.Logger = Logger::Discard();
  o.Verify = true;

  // Both selections are set to show that the list wins: "z" must not be called, and lists staying
  // 0 shows that the catalogue is not even read.
  o.Projects = {"x", "y"};
  o.ProjectRef = "z";
  ASSERT_TRUE(SyncOnce(Context::Background(), s, o));
  ASSERT_EQ(s.calls.size(), 2u);
  EXPECT_EQ(s.calls[0].ref, "x");
  EXPECT_EQ(s.calls[1].ref, "y");
  EXPECT_TRUE(s.calls[0].verify);
  EXPECT_EQ(s.lists, 0);

  s.calls.clear();
  o.Projects.clear();
  ASSERT_TRUE(SyncOnce(Context::Background(), s, o));
  ASSERT_EQ(s.calls.size(), 1u);
  EXPECT_EQ(s.calls[0].ref, "z");

  s.calls.clear();
  o.ProjectRef.clear();
  ASSERT_TRUE(SyncOnce(Context::Background(), s, o));
  ASSERT_EQ(s.calls.size(), 2u);
  EXPECT_EQ(s.calls[0].ref, "id1");  // the catalogue's order, by id
  EXPECT_EQ(s.calls[1].ref, "id2");

  s.calls.clear();
  // A failed listing must come back with its own text and leave no project called.
  s.list_error = Error("список сломан");
  auto st = SyncOnce(Context::Background(), s, o);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "список сломан");
  EXPECT_TRUE(s.calls.empty());
}

TEST(LoopTest, AFailingProjectIsLoggedAndThePassGoesOn) {
  LogFile lf;
  FakeTime t;
  FakeSyncer s;
  s.catalogue = {{"a", "A"}, {"b", "B"}, {"c", "C"}};
  s.failing = {"b"};
  // Three calls make up one whole pass here, so Run stops after the first.
  FakeClock clock(&t, [&] { return s.calls.size() >= 3; });
  Options o;
  o.Interval = 1h;
  o.Logger = lf.log;
  ASSERT_TRUE(worker::Run(Context::Background(), s, o, clock));
  EXPECT_EQ(s.calls.size(), 3u);
  // The failure appears twice: once when project b fails, and once more as the pass's joined
  // error, logged by Run after c has been handled.
  EXPECT_EQ(lf.Lines(), (std::vector<std::string>{
                            "level=INFO msg=\"sync project\" project=T-a copies=2 failed=1 warnings=1",
                            "level=ERROR msg=\"sync project\" project=b error=\"проект b сломан\"",
                            "level=INFO msg=\"sync project\" project=T-c copies=2 failed=1 warnings=1",
                            "level=ERROR msg=\"background sync\" error=\"проект b сломан\"",
                        }));
}

TEST(LoopTest, EmptyCatalogueGivesAQuietPass) {
  LogFile lf;
  FakeSyncer s;
  Options o;
  o.Logger = lf.log;
  ASSERT_TRUE(SyncOnce(Context::Background(), s, o));
  EXPECT_TRUE(s.calls.empty());
  EXPECT_TRUE(lf.Lines().empty());
}

TEST(LoopTest, IntervalMustBePositiveForRunOnly) {
  FakeSyncer s;
  s.catalogue = {{"a", "A"}};
  // Run refuses these values before it asks the default system clock for a ticker. SyncOnce does
  // not look at Interval, so the same options still give one full pass.
  for (Duration d : {Duration(0), Duration(-5min)}) {
    Options o;
    o.Interval = d;
    o.Logger = Logger::Discard();
    auto st = worker::Run(Context::Background(), s, o);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "worker: interval must be positive");
    EXPECT_TRUE(s.calls.empty());
    EXPECT_TRUE(SyncOnce(Context::Background(), s, o));
    EXPECT_EQ(s.calls.size(), 1u);
    s.calls.clear();
  }
}

TEST(LoopTest, AStopDuringAPassEndsItBeforeTheNextProject) {
  LogFile lf;
  FakeSyncer s;
  s.catalogue = {{"1", "A"}, {"2", "B"}, {"3", "C"}, {"4", "D"}, {"5", "E"}};
  auto [ctx, cancel] = WithCancel(Context::Background());
  s.on_call = [&](size_t n) {
    // The cancellation arrives inside the first project, which still finishes and is logged. The
    // check before the second project then ends the pass, so the context's error is the only one
    // joined.
    if (n == 1) cancel();
  };
  Options o;
  o.Logger = lf.log;
  auto st = SyncOnce(ctx, s, o);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "context canceled");
  EXPECT_TRUE(IsError(st.error(), kErrCanceled));
  EXPECT_EQ(s.calls.size(), 1u);
  EXPECT_EQ(lf.Lines().size(), 1u);

  // Through Run: nothing more is logged and the stop is no error.
  s.calls.clear();
  LogFile lf2;
  o.Logger = lf2.log;
  o.Interval = 15min;
  auto [ctx2, cancel2] = WithCancel(Context::Background());
  // The old callback would cancel the first context, which has already ended, so it is replaced by
  // one for ctx2.
  s.on_call = [&](size_t n) {
    if (n == 1) cancel2();
  };
  EXPECT_TRUE(worker::Run(ctx2, s, o));
  EXPECT_EQ(s.calls.size(), 1u);
  EXPECT_EQ(lf2.Lines().size(), 1u);
}

TEST(LoopTest, SystemTickerWaitEndsOnCancelWithoutATick) {
  auto ticker = SystemClock().NewTicker(1h);
  ASSERT_TRUE(ticker);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The cancel may land before or during the wait; either way the result must be false, long
  // before the one-hour tick.
  std::thread t([&, c = cancel] { c(); });
  EXPECT_FALSE((*ticker)->Wait(ctx));
  t.join();
  EXPECT_FALSE((*ticker)->Wait(ctx));  // already ended

  // A short period ticks.
  auto fast = SystemClock().NewTicker(1ms);
  ASSERT_TRUE(fast);
  EXPECT_TRUE((*fast)->Wait(Context::Background()));
}

}  // namespace
}  // namespace zandoric::worker
