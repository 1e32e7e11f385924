// Catalogue opening costs: an up-to-date file (the start of every program) and a fresh one
// (all migration scripts), and how soon a cancelled statement that waits for another
// connection's write lock gives up.

#include <benchmark/benchmark.h>

#include <chrono>

#include "store/store.h"
#include "store/testutil/store_test_helper.h"
#include "testing/testutil.h"

namespace {

using namespace zandoric;
using namespace std::chrono_literals;

void BM_OpenUpToDate(benchmark::State& state) {
  testutil::TempDir dir;
  auto path = dir / "cat.db";
  auto ctx = Context::Background();
  {
    // The inner scope closes this first store, which created the file, so the timed opens find a
    // finished catalogue.
    auto s = store::Store::Open(ctx, path);
    if (!s) {
      state.SkipWithError(s.error().Text().c_str());
      return;
    }
  }
  for (auto _ : state) {
    auto s = store::Store::Open(ctx, path);
    if (!s) {
      state.SkipWithError(s.error().Text().c_str());
      return;
    }
    // s is destroyed at the end of each pass, so closing the store is part of the measured time.
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_OpenUpToDate)->Unit(benchmark::kMillisecond);

void BM_OpenFresh(benchmark::State& state) {
  testutil::TempDir dir;
  auto ctx = Context::Background();
  int n = 0;
  for (auto _ : state) {
    // A new name for each pass, cat0.db, cat1.db and so on; a reused one would already hold the
    // finished schema.
    auto path = dir / ("cat" + std::to_string(n++) + ".db");
    auto s = store::Store::Open(ctx, path);
    if (!s) {
      state.SkipWithError(s.error().Text().c_str());
      return;
    }
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_OpenFresh)->Unit(benchmark::kMillisecond);

// Time from the deadline to the return of a Begin blocked on another connection's lock.
void BM_CancelBlockedBegin(benchmark::State& state) {
  testutil::TempDir dir;
  auto path = dir / "cat.db";
  auto ctx = Context::Background();
  auto s = store::Store::Open(ctx, path);
  if (!s) {
    state.SkipWithError(s.error().Text().c_str());
    return;
  }
  sqlite3* other = nullptr;
  sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr);
  // BEGIN IMMEDIATE takes SQLite's write lock at once, and it is held until the ROLLBACK after the
  // loop, so each Begin below has to wait.
  sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  double worst_ms = 0;
  for (auto _ : state) {
    auto deadline = std::chrono::steady_clock::now() + 5ms;
    auto [c, cancel] = WithDeadline(ctx, deadline);
    auto tx = store::StoreTestHelper::DbOf(**s).Begin(c);
    auto late = std::chrono::steady_clock::now() - deadline;
    cancel();
    if (tx) {
      state.SkipWithError("Begin succeeded while another connection held the lock");
      break;
    }
    double ms = std::chrono::duration<double, std::milli>(late).count();
    if (ms > worst_ms) worst_ms = ms;
    // Only the time past the deadline is reported: a return after 5.3 ms counts as 300 µs.
    state.SetIterationTime(std::chrono::duration<double>(late).count());
  }
  state.counters["worst_late_ms"] = worst_ms;
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}
// The count is fixed because the 5 ms waits don't show in the manual time, and the library would
// otherwise choose far more passes. 200 of them wait about a second in total.
BENCHMARK(BM_CancelBlockedBegin)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
