// Attention over 200 projects (50 runs and 5 storages each) and the orphan scan over 100
// projects of 500 present runs, warm, with a bare-stat pass over the same paths beside it.
// ZANDORIC_BENCH_SCALE (default 1) scales the number of projects, for a run that only shows
// the benchmarks still work.

#include <sys/stat.h>
#include <unistd.h>
#include <optional>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "app/app.h"
#include "catalogue_corpus.h"

namespace {

namespace fs = std::filesystem;
using namespace zandoric;

int ScaledProjects(int n) {
  const char* v = std::getenv("ZANDORIC_BENCH_SCALE");
  const double scale = v != nullptr && std::atof(v) > 0 ? std::atof(v) : 1.0;
  return std::max(1, static_cast<int>(n * scale));
}

// A corpus in its own temporary folder with an App over it. The store is declared before the app,
// so the app is destroyed before the store it was built on.
struct Fixture {
  fs::path root;
  std::unique_ptr<store::Store> store;
  std::optional<app::App> app;
  std::vector<std::string> paths;  // what the scan examines, for the bare pass

  Fixture(const std::string& name, const bench::CorpusSpec& base) {
    root = fs::temp_directory_path() / fmt::format("zandoric-{}-bench-{}", name, ::getpid());
    fs::remove_all(root);
    fs::create_directories(root);
    const Context ctx = Context::Background();
    auto s = store::Store::Open(ctx, root / "catalogue.db");
    // A constructor has no result to return, and a time taken over a partial corpus would mean
    // nothing, so failure ends the process.
    if (!s) std::abort();
    store = std::move(*s);
    bench::CorpusSpec spec = base;
    spec.root = root;
    spec.projects = ScaledProjects(spec.projects);
    auto ids = bench::MakeCorpus(*store, root / "catalogue.db", spec);
    if (!ids) {
      std::fprintf(stderr, "corpus: %s\n", ids.error().Text().c_str());
      std::abort();
    }
    app.emplace(*store);
    // Must equal the machine name that MakeCorpus binds the project locations to.
    app->Core().MachineID = "m1";
    app->Core().Logger = Logger::Discard();
    // Repeats the path and id formats of MakeCorpus, so the two must change together. At full
    // scale the orphan corpus gives 100 * (2 + 500) = 50200 paths.
    for (int i = 0; i < spec.projects; ++i) {
      const fs::path ws = root / "ws" / std::to_string(i);
      paths.push_back(ws.string());
      paths.push_back((ws / "PROJ_A").string());
      for (int r = 0; r < spec.runs_per_project; ++r) {
        paths.push_back((root / "out" / std::to_string(i) / fmt::format("p{:04}-r{:06}.zip", i, r)).string());
      }
    }
  }
  ~Fixture() {
    (void)store->Close();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_Attention200(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count. The empty root in the spec is filled in by Fixture.
  static Fixture f("attention", bench::CorpusSpec{200, 50, 5, true, 0, {}, false});
  const Context ctx = Context::Background();
  for (auto _ : state) {
    auto r = f.app->Maintenance().Attention(ctx);
    if (!r) state.SkipWithError(r.error().Text().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Attention200)->Unit(benchmark::kMillisecond);

// One tree for both the scan and the bare pass, built by whichever runs first. The last field
// creates the archive files, so every run is present on disk.
Fixture& OrphanFixture() {
  static Fixture f("orphans", bench::CorpusSpec{100, 500, 0, false, 0, {}, true});
  return f;
}

void BM_ScanOrphans100x500(benchmark::State& state) {
  Fixture& f = OrphanFixture();
  const Context ctx = Context::Background();
  (void)f.app->Maintenance().ScanOrphans(ctx);  // warm
  for (auto _ : state) {
    auto r = f.app->Maintenance().ScanOrphans(ctx);
    if (!r) state.SkipWithError(r.error().Text().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ScanOrphans100x500)->Unit(benchmark::kMillisecond);

// One iteration covers the whole path list, so its time can be set directly against one scan.
void BM_BareStatSamePaths(benchmark::State& state) {
  Fixture& f = OrphanFixture();
  for (auto _ : state) {
    for (const std::string& p : f.paths) {
      struct stat st {};
      benchmark::DoNotOptimize(::stat(p.c_str(), &st));
    }
  }
}
BENCHMARK(BM_BareStatSamePaths)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
