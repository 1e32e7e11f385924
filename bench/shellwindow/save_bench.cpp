// Times the project window's live save beside the bare catalogue writes it stands for; not
// a product feature.
//
//   zandoric-bench-shellwindow save [--views N]
//   zandoric-bench-shellwindow paint   (paint_bench.cpp)
//   zandoric-bench-shellwindow chips   (chips_bench.cpp, an X display with a window manager)
//   zandoric-bench-shellwindow list DIR   (list_bench.cpp)
//   zandoric-bench-shellwindow a11y    (a11y_bench.cpp)
//
// save makes a catalogue in a temporary folder with one project and a window session, then
// times Services::SaveLiveWindow of a state with N per-folder views (default 1000) against
// store::Store::SaveWindowState plus UpdateLatestSessionWindowBounds of the same snapshot,
// alternating, and prints both medians and ratio=. ZANDORIC_BENCH_ROUNDS sets the rounds
// (default 15), each round 20 saves.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "base/context.h"
#include "base/log.h"
#include "domain/records.h"
#include "platform/fs.h"
#include "shellwindow/services.h"
#include "shellwindow/state.h"
#include "store/store.h"

namespace {

using namespace zandoric;
namespace fs = std::filesystem;

// One sample covers this many saves. Both timed lambdas loop to it and the medians are divided by
// it, so the two sides stay comparable.
constexpr int kSavesPerRound = 20;

// Exit code 2 marks a wrong command line, apart from the 1 that Fail returns for a failed run.
int Usage() {
  std::fprintf(stderr,
               "usage: zandoric-bench-shellwindow save [--views N] | paint | chips | list DIR | columns DIR | a11y\n");
  return 2;
}

// A string_view need not end in a zero byte, so its length is passed as the precision of %.*s.
int Fail(std::string_view what, const Error& e) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), e.Text().c_str());
  return 1;
}

// Unset, non-numeric, zero and negative values fall back to 15, because atoi gives 0 for text it
// can't read. The result is therefore at least 1, which Median relies on.
int Rounds() {
  const char* r = std::getenv("ZANDORIC_BENCH_ROUNDS");
  const int n = r ? std::atoi(r) : 15;
  return n > 0 ? n : 15;
}

double Seconds(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Takes a copy, so the caller's samples keep their order. The vector must not be empty. With 15
// samples index 7 is the true middle; with an even count the upper of the two middle values is
// returned.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The settings depend on i alone, so runs write the same data while neighbouring views differ. For
// i = 5: mode 6, icon size 32, second column 125 wide, sort flag false. The pattern repeats after
// 200 views.
shellwindow::ViewSetting viewOf(int i) {
  shellwindow::ViewSetting v;
  v.Mode = 1 + i % 8;
  v.IconSize = 16 * (1 + i % 4);
  v.Columns = {{"B725F130-47EF-101A-A5F1-02608C9EEBAC-10", 240},
               {"B725F130-47EF-101A-A5F1-02608C9EEBAC-14", 120 + i % 50},
               {"B725F130-47EF-101A-A5F1-02608C9EEBAC-12", 90}};
  v.Sort = {{"B725F130-47EF-101A-A5F1-02608C9EEBAC-14", i % 2 == 0}};
  return v;
}

int Save(long views) {
  const Context ctx = Context::Background();
  auto dir = platform::CreateTempDir(fs::temp_directory_path(), "zandoric-bench-");
  if (!dir) return Fail("temp dir", dir.error());
  // Declared before the session so that it is destroyed after it: the catalogue is gone by the
  // time its folder is removed, on early returns too. The error_code overload keeps remove_all
  // from throwing out of the destructor.
  struct Cleanup {
    fs::path d;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(d, ec);
    }
  } cleanup{*dir};
  const fs::path ws = *dir / "Line7";
  fs::create_directories(ws / "PROJ_A");

  auto session = std::make_unique<shellwindow::Session>();
  auto st = store::Store::Open(ctx, *dir / "zandoric.db");
  if (!st) return Fail("open", st.error());
  // The store moves into the catalogue here, so st must not be used afterwards; later calls go
  // through session->catalogue->Store().
  session->catalogue = std::make_unique<app::Catalogue>(std::move(*st));
  // The same machine id stands in the project's location row and in the bare side's WindowState.
  // All three have to change together, or the two sides would save for different machines.
  session->catalogue->App().Core().MachineID = "bench";
  session->catalogue->App().Core().MachineName = "BENCH";
  session->catalogue->App().Core().Logger = Logger::Discard();
  domain::Project p;
  p.id = "bench-project";
  p.title = "Line7";
  p.status = "act";
  p.created_at = p.updated_at = Time::Now();
  domain::ProjectFolder f;
  f.id = "bench-folder";
  f.project_id = p.id;
  f.rel_path = f.name = "PROJ_A";
  f.state = "active";
  f.archive_selected = true;
  f.markers = std::vector<std::string>{};
  f.last_seen = p.created_at;
  // The project has to be in the catalogue before OpenProject can find it by id.
  if (Status s =
          session->catalogue->Store().CreateProject(ctx, p, {p.id, "bench", ws.string(), true, p.created_at}, {f}, {});
      !s) {
    return Fail("project", s.error());
  }
  auto opened = session->catalogue->App().Projects().OpenProject(ctx, p.id);
  if (!opened) return Fail("open project", opened.error());
  session->res = std::move(*opened);
  // UpdateLatestSessionWindowBounds works on a recorded session, so one is captured before the
  // timing starts.
  auto [captured, cst] = session->catalogue->App().Board().CaptureSession(ctx, {{p.id, {0, 0, 1000, 700}, true}});
  if (!cst) return Fail("session", cst.error());

  shellwindow::State state;
  state.Bounds = {100, 100, 1300, 860};
  state.Tabs = {ws.string(), (ws / "PROJ_A").string(), (ws / "PROJ_A" / "Docs").string()};
  state.ActiveTab = 1;
  state.Views = {viewOf(0), viewOf(1), viewOf(2)};
  for (long i = 0; i < views; ++i) {
    // The padded number keeps the keys distinct, as in proj_a/folder00042/sub; emplace would drop
    // a repeated key and leave fewer views than asked for. With views at 0 the map stays empty.
    state.PathViews.emplace(fmt::format("proj_a/folder{:05}/sub", i), viewOf(static_cast<int>(i)));
  }

  const shellwindow::Services svc(*session, Logger::Discard(), ctx);
  // The bare side writes exactly what the service writes.
  const app::WindowSnapshot snap = shellwindow::SnapshotOf(ws.string(), state, Logger::Discard());
  domain::WindowState w;
  w.project_id = p.id;
  w.machine_id = "bench";
  w.bounds = snap.bounds;
  w.tabs = snap.tabs;
  w.active_tab = snap.active_tab;
  w.views = snap.views;
  w.path_views = snap.path_views;
  w.restore_on_start = true;
  bool bare_ok = true;
  auto bare = [&] {
    for (int i = 0; i < kSavesPerRound; ++i) {
      // After the first failure && skips the remaining writes, which would make later bare samples
      // far too short. The flag is therefore checked before any result is printed.
      bare_ok = bare_ok && session->catalogue->Store().SaveWindowState(ctx, w).has_value() &&
                session->catalogue->Store().UpdateLatestSessionWindowBounds(ctx, p.id, w.bounds).has_value();
    }
  };
  auto service = [&] {
    for (int i = 0; i < kSavesPerRound; ++i) svc.SaveLiveWindow(state);
  };
  service();  // warm both paths once
  bare();
  std::vector<double> a, b;
  for (int i = 0; i < Rounds(); ++i) {
    a.push_back(Seconds(service));
    b.push_back(Seconds(bare));
  }
  if (!bare_ok) {
    std::fprintf(stderr, "bare save failed\n");
    return 1;
  }
  // Seconds per single save: a median of 0.1 s over 20 saves is 0.005 s, printed as 5 ms.
  const double sa = Median(a) / kSavesPerRound;
  const double sb = Median(b) / kSavesPerRound;
  std::printf("views=%ld save_live_window_ms=%.3f bare_ms=%.3f ratio=%.3f\n", views, sa * 1e3, sb * 1e3, sa / sb);
  session->Close(Logger::Discard());
  return 0;
}

}  // namespace

namespace zandoric::window {
// These are defined in the other benchmark sources and have no shared header, so a changed
// signature there must be repeated here or the link fails.
int PaintBench(int rounds);
int ChipsBench(int rounds);
int ListBench(const std::string& dir);
int ColumnsBench(const std::string& dir);
int A11yBench(int rounds);
}  // namespace zandoric::window

// Each command needs its exact number of arguments. An extra word, as in "paint x", matches none
// of these lines and ends in Usage.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "paint") return zandoric::window::PaintBench(Rounds());
  if (args.size() == 1 && args[0] == "chips") return zandoric::window::ChipsBench(Rounds());
  if (args.size() == 2 && args[0] == "list") return zandoric::window::ListBench(args[1]);
  if (args.size() == 2 && args[0] == "columns") return zandoric::window::ColumnsBench(args[1]);
  if (args.size() == 1 && args[0] == "a11y") return zandoric::window::A11yBench(Rounds());
  if (args.empty() || args[0] != "save") return Usage();
  long views = 1000;
  if (args.size() == 3 && args[1] == "--views") {
    // atol gives 0 for text that is not a number, which runs the benchmark with no per-folder
    // views.
    views = std::atol(args[2].c_str());
  } else if (args.size() != 1) {
    return Usage();
  }
  return Save(views);
}
