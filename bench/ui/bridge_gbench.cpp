// The bridge's frame, calls with arguments, and a list through the method table beside the
// bare catalogue call.

#include <benchmark/benchmark.h>

#include <filesystem>

#include <fmt/format.h>

#include "base/log.h"
#include "cmd/zandoric-ui/bridge/frame.h"
#include "cmd/zandoric-ui/shell/shell.h"
#include "testing/testutil.h"

namespace {

using namespace zandoric;
namespace fs = std::filesystem;

struct Catalogue {
  Catalogue(int projects) {
    SetDefaultLogger(Logger::Discard());
    ui::bridge::RegisterBridgeMethods();
    auto u = ui::Shell::Open(Context::Background(), {dir.path() / "data" / "zandoric.db", "bench", "dev"});
    if (!u) std::abort();
    ui = std::move(*u);
    for (int i = 0; i < projects; ++i) {
      const fs::path ws = dir.path() / fmt::format("W{:04}", i);
      fs::create_directories(ws / "PROJ_A_V1");
      if (!ui->core()->App().Projects().AddWorkspace(Context::Background(), ws.string())) std::abort();
    }
  }
  ~Catalogue() { (void)ui->Close(); }
  testutil::TempDir dir;
  std::unique_ptr<ui::Shell> ui;
};

Catalogue& thousand() {
  static Catalogue c(1000);
  return c;
}

void BM_ListProjectsThroughTheTable(benchmark::State& state) {
  auto& c = thousand();
  for (auto _ : state) benchmark::DoNotOptimize(ui::CallMethodText(*c.ui, "ListProjects", nlohmann::json::array()));
}
BENCHMARK(BM_ListProjectsThroughTheTable)->Unit(benchmark::kMillisecond);

void BM_ListProjectsBare(benchmark::State& state) {
  auto& c = thousand();
  auto core = c.ui->core();
  for (auto _ : state)
    benchmark::DoNotOptimize(core->Store().ListProjects(Context::Background(), core->App().Core().MachineID));
}
BENCHMARK(BM_ListProjectsBare)->Unit(benchmark::kMillisecond);

// A call with arguments through the table, decoded and answered, with no catalogue behind it:
// a bridge row (two lists of texts) and a shell row (one text).
void BM_ArgumentsThroughTheTable(benchmark::State& state) {
  static Catalogue c(0);
  const nlohmann::json args = nlohmann::json::array(
      {nlohmann::json::array({"*.tmp", "~$*", "Thumbs.db", "build/"}), nlohmann::json::array({"keep.tmp"})});
  for (auto _ : state) benchmark::DoNotOptimize(ui::CallMethodText(*c.ui, "ValidateTrashMasks", args));
}
BENCHMARK(BM_ArgumentsThroughTheTable)->Unit(benchmark::kMicrosecond);

void BM_ShellRowThroughTheTable(benchmark::State& state) {
  static Catalogue c(0);
  const nlohmann::json args = nlohmann::json::array({"trace line of the page"});
  for (auto _ : state) benchmark::DoNotOptimize(ui::CallMethodText(*c.ui, "Trace", args));
}
BENCHMARK(BM_ShellRowThroughTheTable)->Unit(benchmark::kMicrosecond);

// The frame alone: a deadline, the busy mark and the timing line around an empty body.
void BM_EmptyMethodFrame(benchmark::State& state) {
  static Catalogue c(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ui::bridge::RunBound(*c.ui, "Empty", ui::bridge::kMarkBusy | ui::bridge::kMarkTimed,
                                                  ui::bridge::kCatalogueClass,
                                                  [](ui::bridge::Call&) -> Result<Json> { return Json(); }));
  }
}
BENCHMARK(BM_EmptyMethodFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
