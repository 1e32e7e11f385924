// Classification of a workspace of 200 project folders beside an archive folder of 5,000
// zips: the archive folder must be listed once per call, not once per project folder.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "roles/roles.h"
#include "testing/testutil.h"

namespace {

namespace fs = std::filesystem;
using zandoric::roles::Options;
using zandoric::roles::Resolve;

// Builds the tree on the first call and keeps it in statics, so both runs of BM_Resolve measure
// the same files and pay for the setup before their timed loop.
const fs::path& Workspace() {
  static zandoric::testutil::TempDir root;
  static const fs::path ws = [] {
    fs::path w = root / "Work";
    fs::create_directories(w / "0_bk_Work");
    for (int i = 0; i < 200; ++i) {
      fs::path p = w / fmt::format("PROJ_Line{}_V{}", i, i % 40);
      fs::create_directories(p / "sub");
      std::ofstream(p / "sub" / "main.ap17") << "x";
    }
    for (int i = 0; i < 5000; ++i) {
      // 40 divides 200, so the name of each zip matches an existing folder: i = 205 gives
      // PROJ_Line5_V5_205.zip for PROJ_Line5_V5. That makes 25 zips per project.
      std::ofstream(w / "0_bk_Work" / fmt::format("PROJ_Line{}_V{}_{}.zip", i % 200, i % 40, i)) << "z";
    }
    return w;
  }();
  return ws;
}

void BM_Resolve(benchmark::State& state) {
  Options o;
  o.workspace = Workspace().string();
  o.profile = "auto";
  o.project_patterns = {"PROJ_*"};
  o.backup_patterns = {"0_bk_*"};
  o.docs_patterns = {"*_DOC*"};
  o.markers = {"*.ap*", "*.sln"};
  o.marker_depth = 1;
  o.scan = state.range(0) != 0;
  for (auto _ : state) {
    auto r = Resolve(o);
    benchmark::DoNotOptimize(r);
    // Keeps a wrong classification from passing as a timing: the archive folder must not be
    // counted among the 200.
    if (r.project_folders.size() != 200) state.SkipWithError("wrong project count");
  }
}
// The argument becomes o.scan: one run with it off, one with it on.
BENCHMARK(BM_Resolve)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
