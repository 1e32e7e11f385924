// statBounded of a file in the page cache against a bare stat: the price of the hand-off
// to a probe thread and back.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "app/internal/probe.h"

namespace {

// Creates the one-byte file on the first call and returns the same path afterwards. The process id
// keeps parallel runs apart.
std::filesystem::path File() {
  static std::filesystem::path p = [] {
    auto dir = std::filesystem::temp_directory_path() / ("zandoric-probe-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto f = dir / "file";
    std::FILE* out = std::fopen(f.c_str(), "w");
    std::fputs("x", out);
    std::fclose(out);
    return f;
  }();
  return p;
}

void BM_Stat(benchmark::State& state) {
  const auto p = File();
  for (auto _ : state) {
    struct stat st {};
    benchmark::DoNotOptimize(::stat(p.c_str(), &st));
  }
}
BENCHMARK(BM_Stat);

void BM_StatBounded(benchmark::State& state) {
  const auto p = File();
  for (auto _ : state) {
    // The limit lies far above the time of a cached stat, so the loop measures the hand-off and
    // not a timeout.
    auto r = zandoric::app::statBounded(p, std::chrono::seconds(12));
    if (!r) state.SkipWithError(r.error().Text().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_StatBounded);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The reason for a main of its own: the folder goes once all benchmarks are done. If a filter
  // selected none, File() creates it here first.
  std::filesystem::remove_all(File().parent_path());
  return 0;
}
