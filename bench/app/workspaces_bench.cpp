// Opening a project runs at every project window start and behind the command line's open,
// folders and close: its cost is the folder refresh, which must classify the workspace no
// more often than the profile needs (once for a found "auto" or "generic" project, twice
// when "auto" falls back to "generic"). Listing sessions looks each distinct project up
// and examines its folder once per listing, however many windows name it.
//
// Compare BM_OpenProject/<profile> with BM_Resolve/<profile>: "auto" and "generic" within
// 1.25x one classification, "fallback" within 1.25x two (BM_Resolve/fallback classifies
// twice, as the profile choice does).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <optional>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/internal/folder_scan.h"
#include "roles/roles.h"
#include "store/store.h"
#include "testing/testutil.h"

namespace {

namespace fs = std::filesystem;
using zandoric::Context;
using zandoric::app::App;

struct World {
  zandoric::testutil::TempDir root;
  std::unique_ptr<zandoric::store::Store> store;
  std::optional<App> auto_app, generic_app;
  std::string mixed, fallback;
  std::string auto_id, generic_id, fallback_id;
  std::vector<std::string> session_projects;
};

void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

// 50 project folders with a tool file, 80 other folders and an archive folder of 5,000 zips
// (or only the 80 others and the archive folder).
void MakeWorkspace(const fs::path& ws, bool projects) {
  fs::create_directories(ws / "0_bk_Work");
  if (projects) {
    for (int i = 0; i < 50; ++i) {
      fs::path p = ws / fmt::format("PROJ_Line{}_V{}", i, i + 1);
      fs::create_directories(p / "plc");
      Touch(p / "plc" / "main.tsproj");
    }
  }
  for (int i = 0; i < 80; ++i) {
    fs::path p = ws / fmt::format("Station_{}", i);
    fs::create_directories(p);
    Touch(p / "readme.txt");
  }
  for (int i = 0; i < 5000; ++i) {
    Touch(ws / "0_bk_Work" / fmt::format("PROJ_Line{}_V{}_{}.zip", i % 50, i % 50 + 1, i));
  }
}

World& TheWorld() {
  static World* const world = [] {
    auto* w = new World;
    Context ctx = Context::Background();
    auto s = zandoric::store::Store::Open(ctx, w->root / "catalogue.db");
    if (!s) std::abort();
    w->store = std::move(*s);
    w->auto_app.emplace(*w->store);
    w->auto_app->Core().MachineID = "machine-1";
    w->generic_app.emplace(*w->auto_app);
    w->generic_app->Core().MachineID = "machine-2";
    w->mixed = (w->root / "Mixed").string();
    w->fallback = (w->root / "Plain").string();
    MakeWorkspace(w->mixed, true);
    MakeWorkspace(w->fallback, false);
    w->auto_id = w->auto_app->Projects().AddWorkspace(ctx, w->mixed)->project.id;
    // The same folder bound for a second machine, as a "generic" project.
    w->generic_id = w->generic_app->Projects().AddWorkspace(ctx, w->mixed)->project.id;
    if (!w->generic_app->Projects().SetFolderProfile(ctx, w->generic_id, "generic")) std::abort();
    w->fallback_id = w->auto_app->Projects().AddWorkspace(ctx, w->fallback)->project.id;

    for (int i = 0; i < 10; ++i) {
      fs::path ws = w->root / fmt::format("S{}", i);
      fs::create_directories(ws / "PROJ_A");
      w->session_projects.push_back(w->auto_app->Projects().AddWorkspace(ctx, ws.string())->project.id);
    }
    // 40 captures of 10 windows in rotating order; every other one pinned.
    for (int n = 0; n < 40; ++n) {
      std::vector<zandoric::app::SessionWindowInput> in;
      for (int i = 0; i < 10; ++i) in.push_back({w->session_projects[(i + n) % 10], {}, false});
      auto [r, st] = w->auto_app->Board().CaptureSession(ctx, in);
      if (!st || !r.created) std::abort();
      if (n % 2 == 0 && !w->auto_app->Board().SetSessionPinned(ctx, r.session.id, true)) std::abort();
    }
    return w;
  }();
  return *world;
}

void BM_Resolve(benchmark::State& state, std::string which) {
  World& w = TheWorld();
  for (auto _ : state) {
    if (which == "fallback") {
      auto a = zandoric::roles::Resolve(zandoric::app::folderScanOptions(w.fallback, "auto"));
      auto g = zandoric::roles::Resolve(zandoric::app::folderScanOptions(w.fallback, "generic"));
      benchmark::DoNotOptimize(a);
      benchmark::DoNotOptimize(g);
    } else {
      auto r = zandoric::roles::Resolve(zandoric::app::folderScanOptions(w.mixed, which));
      benchmark::DoNotOptimize(r);
    }
  }
}

void BM_OpenProject(benchmark::State& state, std::string which) {
  World& w = TheWorld();
  Context ctx = Context::Background();
  const App& app = which == "generic" ? *w.generic_app : *w.auto_app;
  const std::string& id = which == "generic" ? w.generic_id : which == "auto" ? w.auto_id : w.fallback_id;
  size_t want = which == "auto" ? 50 : 80 + (which == "generic" ? 50 : 0);
  for (auto _ : state) {
    if (which == "fallback") {
      // Every opening of an "auto" project that falls back, not only the first.
      state.PauseTiming();
      if (!w.store->SetProjectFolderProfile(ctx, id, "auto")) state.SkipWithError("profile");
      state.ResumeTiming();
    }
    auto r = app.Projects().OpenProject(ctx, id);
    if (!r || r->folders.size() != want) {
      state.SkipWithError("open failed or wrong folder count");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}

void BM_ListSessions(benchmark::State& state) {
  World& w = TheWorld();
  Context ctx = Context::Background();
  for (auto _ : state) {
    auto r = w.auto_app->Board().ListSessions(ctx);
    if (!r || r->size() != 40) {
      state.SkipWithError("wrong session count");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK_CAPTURE(BM_Resolve, auto, std::string("auto")) -> Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenProject, auto, std::string("auto")) -> Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Resolve, generic, std::string("generic"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenProject, generic, std::string("generic"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Resolve, fallback, std::string("fallback"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenProject, fallback, std::string("fallback"))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSessions)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
