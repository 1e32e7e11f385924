/*
 * Runs the progress callbacks against an opened Shell whose fake host collects the events. The
 * copy and archive cases use a clock moved by hand, so the number of events does not depend on the
 * machine's speed. Each emitter lives in an inner block, because its destructor sends what is
 * still held and the checks must come after that.
 */
#include "cmd/zandoric-ui/bridge/progress.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "cmd/zandoric-ui/shell/fakes_test.h"
#include "testing/testutil.h"

namespace zandoric::ui::bridge {
namespace {

using namespace std::chrono_literals;

class BridgeProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto u = Shell::Open(Context::Background(), {dir.path() / "data" / "zandoric.db", "m-1", "dev"});
    ASSERT_TRUE(u) << u.error().Text();
    ui = std::move(*u);
  }
  void TearDown() override { ASSERT_TRUE(ui->Close()); }
  // Kept apart from SetUp so that a test can report progress before the shell has started.
  void Start() { ui->startup(Context::Background(), &host, &windows); }

  // Members are destroyed in reverse order, so the shell goes before the host and windows it was
  // given pointers to, and before its folder.
  testutil::TempDir dir;
  FakeHost host;
  FakeWindows windows;
  std::unique_ptr<Shell> ui;
};

TEST_F(BridgeProgressTest, CopyCallbacksCoalesceAndPhasesPassInOrder) {
  Start();
  auto t = std::chrono::steady_clock::time_point{};
  {
    ProgressEmitter e(*ui, "copy-progress", [&] { return t; });
    auto cb = EmitCopyProgress(e);
    // Three copies in one second: 100,000 byte reports at 10 µs each, the phases between.
    const int kCalls = 100000;
    // Copy 0 takes reports 0 to 33332, copy 1 goes on from 33333, and so on; at 10 µs each a copy
    // lasts about 333 ms.
    const int bounds[] = {0, 33333, 66666, kCalls};
    for (int copy = 0; copy < 3; ++copy) {
      const std::string id = "c" + std::to_string(copy);
      cb({3, copy, "start", id, "f", "d", "", 0, 0});
      for (int i = bounds[copy]; i < bounds[copy + 1]; ++i) {
        cb({3, copy, "copy", id, "f", "d", "", i + 1, kCalls});
        t += 10us;
      }
      cb({3, copy + 1, "ok", id, "f", "d", "", 0, 0});
    }
    cb({3, 3, "done", "", "", "", "", 0, 0});
  }
  std::vector<std::string> phases;
  int copies = 0;
  int64_t last_bytes = 0;
  for (const auto& [name, payload] : host.events) {
    ASSERT_EQ(name, "copy-progress");
    const std::string phase = payload["phase"];
    if (phase == "copy") {
      ++copies;
      // The byte count runs on across the copies, so it must rise strictly over the whole list. A
      // held count sent twice, or after a newer one, would break this.
      EXPECT_GT(payload["bytes_done"].get<int64_t>(), last_bytes);
      last_bytes = payload["bytes_done"];
    } else {
      // The closing "done" has no copy_id, and reading a missing key of a const object is not
      // allowed.
      phases.push_back(phase + (payload.contains("copy_id") ? std::string(payload["copy_id"]) : ""));
    }
  }
  EXPECT_LE(copies, 21 + 3);  // one per 50 ms, plus one held back before each phase change
  // Each copy's "start" restarts the interval, so six counts pass, at 50 to 300 ms, and one more
  // is let out before "ok": 3 × 7 = 21, inside both bounds.
  EXPECT_GE(copies, 19);
  EXPECT_EQ(phases, (std::vector<std::string>{"startc0", "okc0", "startc1", "okc1", "startc2", "okc2", "done"}));
  // The last byte count reached the page before the copy's "ok".
  EXPECT_EQ(last_bytes, 100000);
  // The final report carries no copy keys.
  EXPECT_EQ(host.events.back().second, (Json{{"total", 3}, {"done", 3}, {"phase", "done"}}));
}

TEST_F(BridgeProgressTest, HeldEventIsFlushedAndLatestWins) {
  Start();
  auto t = std::chrono::steady_clock::time_point{};
  {
    ProgressEmitter e(*ui, "archive-progress", [&] { return t; });
    auto cb = EmitArchiveProgress(e);
    cb({1, 10, 100, 1000, 0, 0});
    t += 10ms;
    cb({2, 10, 200, 1000, 0, 0});
    t += 10ms;
    cb({3, 10, 300, 1000, 1, 2});
  }
  // The first report goes out at 0 ms. The second is held at 10 ms and replaced by the third at 20
  // ms, which leaves when the emitter is destroyed.
  ASSERT_EQ(host.events.size(), 2u);
  EXPECT_EQ(host.events[0].second["files"], 1);
  EXPECT_EQ(
      host.events[1].second,
      (Json{{"files", 3}, {"total_files", 10}, {"bytes", 300}, {"total_bytes", 1000}, {"part", 1}, {"parts", 2}}));
}

TEST_F(BridgeProgressTest, NoEventsBeforeStartUpAndReceiveKeysAlwaysThere) {
  {
    ProgressEmitter e(*ui, "receive-progress");
    EmitStorageReceiveProgress(e)({1, 0, 1, "", "", "", "copy", 0, 0, ""});
  }
  EXPECT_TRUE(host.events.empty());
  Start();
  {
    ProgressEmitter e(*ui, "receive-progress");
    EmitStorageReceiveProgress(e)({1, 0, 1, "", "", "", "copy", 0, 0, ""});
  }
  ASSERT_EQ(host.events.size(), 1u);
  // Comparing the dumped text checks the order of the keys too.
  EXPECT_EQ(
      host.events[0].second.dump(),
      R"({"total":1,"done":0,"index":1,"name":"","folder":"","source":"","phase":"copy","bytes_done":0,"bytes_total":0,"error":""})");
}

}  // namespace
}  // namespace zandoric::ui::bridge
