// Times bridge methods through the method table beside the bare core calls they stand for;
// not a product feature.
//
//   zandoric-ui-bench bridge-archives [--runs N] [--foreign M] DIR
//   zandoric-ui-bench bridge-delivery [--runs N] [--storages S] DIR
//
// Each makes a catalogue and a workspace under DIR (on the disk it measures) with one project,
// N recorded runs whose archives (with their manifests) lie in its archive folder, M foreign files beside them or S
// storages, then times the method through the table against the core: "Archives" against
// App::SyncArchiveHistory plus App::ListArchives(200); "Delivery" against App::Delivery.
// Rounds alternate; the medians are printed as seconds= and ref_seconds=, with ratio=.
// ZANDORIC_BENCH_ROUNDS sets the rounds (default 15). DIR is left as made.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "base/log.h"
#include "bench/ui/bridge_bench.h"
#include "cmd/zandoric-ui/bridge/frame.h"
#include "cmd/zandoric-ui/shell/shell.h"
#include "domain/records.h"
#include "fsops/build.h"

namespace {

using namespace zandoric;
namespace fs = std::filesystem;

int Usage() {
  std::fprintf(stderr,
               "usage: zandoric-ui-bench bridge-archives [--runs N] [--foreign M] DIR\n"
               "       zandoric-ui-bench bridge-delivery [--runs N] [--storages S] DIR\n");
  return 2;
}

int Fail(std::string_view what, const std::string& e) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), e.c_str());
  return 1;
}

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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Touch(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

struct Fixture {
  std::unique_ptr<ui::Shell> ui;
  std::string project;
};

// One project with `runs` runs recorded in its archive folder, `foreign` stray files there
// and `storages` storages.
Result<Fixture> Make(const fs::path& dir, int runs, int foreign, int storages) {
  const fs::path ws = dir / "Work";
  Touch(ws / "PROJ_A_V1" / "a.txt", "a");
  const fs::path out = ws / "0_bk_Work";
  fs::create_directories(out);
  Z_ASSIGN_OR_RETURN(auto u, ui::Shell::Open(Context::Background(), {dir / "data" / "zandoric.db", "bench", "dev"}));
  Fixture f{std::move(u), ""};
  const auto& a = f.ui->core()->App();
  Z_ASSIGN_OR_RETURN(auto w, a.Projects().AddWorkspace(Context::Background(), ws.string()));
  f.project = w.project.id;
  for (int i = 0; i < foreign; ++i) Touch(out / "stray" / fmt::format("f{:04}.txt", i), "x");
  const Time t0 = Time::FromUnix(1714557600);
  for (int i = 0; i < runs; ++i) {
    domain::ArchiveRun r;
    r.id = fmt::format("run-{:04}", i);
    r.project_id = f.project;
    r.project_folder_id = w.folders.front().id;
    r.status = "ok";
    fsops::Options o;
    o.project_id = f.project;
    o.run_id = r.id;
    o.workspace = "Work";
    o.project_folder = "PROJ_A_V1";
    Z_ASSIGN_OR_RETURN(
        auto b, fsops::Build(Context::Background(), ws / "PROJ_A_V1", out / fmt::format("Work_{:04}.zip", i), o));
    r.archive_path = b.archive_path;
    r.manifest_path = b.manifest_path;
    r.parts = 1;
    r.created_at = t0.Add(std::chrono::seconds(i));
    Z_RETURN_IF_ERROR(f.ui->core()->Store().RecordArchiveRun(Context::Background(), r));
  }
  for (int i = 0; i < storages; ++i) {
    const fs::path s = dir / fmt::format("storage{}", i);
    fs::create_directories(s);
    Z_ASSIGN_OR_RETURN(
        auto st, a.Distribution().AddStorage(Context::Background(), f.project, fmt::format("S{}", i), s.string()));
    (void)st;
  }
  return f;
}

int Run(const std::string& name, Fixture& f, const std::function<void()>& method, const std::function<void()>& ref) {
  std::vector<double> mine, bare;
  method();  // warm the page cache and the statements
  ref();
  for (int r = 0; r < Rounds(); ++r) {
    mine.push_back(Seconds(method));
    bare.push_back(Seconds(ref));
  }
  const double s = Median(mine), rs = Median(bare);
  std::printf("%s seconds=%.6f ref_seconds=%.6f ratio=%.3f\n", name.c_str(), s, rs, s / rs);
  (void)f;
  return 0;
}

}  // namespace

int BridgeBenchMain(int argc, char** argv) {
  using namespace zandoric;
  SetDefaultLogger(std::getenv("ZANDORIC_BENCH_LOG") ? Logger::Stderr(LogLevel::kDebug) : Logger::Discard());
  if (argc < 3) return Usage();
  const std::string cmd = argv[1];
  int runs = 200, foreign = 1000, storages = 5;
  std::string dir;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--runs" || a == "--foreign" || a == "--storages") && i + 1 < argc) {
      const int v = std::atoi(argv[++i]);
      (a == "--runs" ? runs : a == "--foreign" ? foreign : storages) = v;
    } else if (!a.starts_with("--") && dir.empty()) {
      dir = a;
    } else {
      return Usage();
    }
  }
  if (dir.empty() || (cmd != "bridge-archives" && cmd != "bridge-delivery")) return Usage();
  // The runs are recorded with absolute paths, as the archive service records them: with a
  // relative DIR the scan's absolute paths would match no run, and every archive would be
  // looked at again.
  dir = fs::absolute(dir).lexically_normal().string();
  ui::bridge::RegisterBridgeMethods();
  const bool archives = cmd == "bridge-archives";
  auto f = Make(dir, runs, archives ? foreign : 0, archives ? 0 : storages);
  if (!f) return Fail("fixture", f.error().Text());
  const nlohmann::json args = nlohmann::json::array({f->project});
  const auto& a = f->ui->core()->App();
  bool ok = true;
  // The envelope's text is what the page receives.
  auto call = [&](const char* method) {
    return [&, method] { ok = ok && ui::CallMethodText(*f->ui, method, args).starts_with(R"({"ok":true,)"); };
  };
  int rc;
  if (archives) {
    rc = Run(cmd, *f, call("Archives"), [&] {
      auto [rep, st] = a.History().SyncArchiveHistory(Context::Background(), f->project, app::ArchiveFolderOptions{});
      (void)st;
      (void)a.History().ListArchives(Context::Background(), f->project, 200);
    });
  } else {
    rc = Run(cmd, *f, call("Delivery"), [&] { (void)a.Distribution().Delivery(Context::Background(), f->project); });
  }
  if (!ok) return Fail(cmd, "the method failed");
  if (auto st = f->ui->Close(); !st) return Fail("close", st.error().Text());
  return rc;
}
