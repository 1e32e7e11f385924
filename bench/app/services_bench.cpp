// Times the archive services beside their bare engine calls in one run; not a product feature.
//
//   zandoric-bench-services open-files [--holders N] [--probes M] TREE
//   zandoric-bench-services import [--sets N] DIR
//   zandoric-bench-services previews SRC
//
// open-files adds M ".docx" files under TREE/_bench_probes, starts N helper processes that
// each hold 100 other files there open, and times CheckOpenFiles of TREE against a bare platform::Walk.
// import makes N small sets in DIR/0_bk_<DIR name>, imports them once, then times an
// up-to-date SyncArchiveHistory against a bare ScanArchiveFolder. previews times the
// exclusion preview against ScanExcluded plus PlanTrashWithRules, the parts preview against
// PlanParts, and a restore of one set against a bare fsops::Restore. TREE and SRC become the
// one folder of a project whose workspace is their parent. Each timing is the median of three
// rounds (ZANDORIC_BENCH_ROUNDS overrides), the two sides alternating.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <optional>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "base/context.h"
#include "domain/id.h"
#include "fsops/build.h"
#include "fsops/inventory.h"
#include "fsops/parts.h"
#include "fsops/restore.h"
#include "fsops/scan_excluded.h"
#include "fsops/trash_plan.h"
#include "platform/fs.h"
#include "platform/open_files.h"
#include "store/store.h"

namespace {

using namespace zandoric;
namespace fs = std::filesystem;

int Usage() {
  std::fprintf(stderr,
               "usage: zandoric-bench-services open-files [--holders N] [--probes M] TREE\n"
               "       zandoric-bench-services import [--sets N] DIR\n"
               "       zandoric-bench-services previews SRC\n");
  return 2;
}

// The length is passed along because a string_view need not end in a zero byte. The return value
// lets callers write return Fail(...).
int Fail(std::string_view what, const Error& e) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), e.Text().c_str());
  return 1;
}

// Unset, unparsable, zero or negative counts become 3, so Median never receives an empty list from
// the loops below.
int Rounds() {
  const char* r = std::getenv("ZANDORIC_BENCH_ROUNDS");
  const int n = r ? std::atoi(r) : 3;
  return n > 0 ? n : 3;
}

double Seconds(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Sorts its own copy and needs at least one value. An even count gives the upper of the two middle
// values, not their average: {1, 2, 3, 4} yields v[2] = 3.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The median of each side over the rounds, the two alternating.
std::pair<double, double> Compare(const std::function<void()>& service, const std::function<void()>& bare) {
  std::vector<double> a, b;
  // The service goes first in every round, and the alternation spreads slow changes in machine
  // load over both sides.
  for (int i = 0; i < Rounds(); ++i) {
    a.push_back(Seconds(service));
    b.push_back(Seconds(bare));
  }
  return {Median(a), Median(b)};
}

// A catalogue in a temporary folder with one project over folder's parent, folder its only
// (selected) project folder.
struct Bench {
  Context ctx = Context::Background();
  fs::path dir;
  // Declared before app, which is built on it, so that the app is destroyed first.
  std::unique_ptr<store::Store> store;
  std::optional<app::App> app;
  std::string folder_id = "bench-folder";

  // Must succeed before app is used. If a step fails, the members set so far stay in place and the
  // destructor clears them up.
  Status Open(const fs::path& folder) {
    Z_ASSIGN_OR_RETURN(dir, platform::CreateTempDir(fs::temp_directory_path(), "zandoric-bench-"));
    Z_ASSIGN_OR_RETURN(store, store::Store::Open(ctx, dir / "zandoric.db"));
    app.emplace(*store);
    app->Core().MachineID = "bench";
    app->Core().MachineName = "BENCH";
    app->Core().Logger = Logger::Discard();
    // For a folder /w/proj the title becomes "w", the location /w and the relative path "proj".
    const fs::path abs = fs::absolute(folder).lexically_normal();
    domain::Project p;
    p.id = "bench-project";
    p.title = abs.parent_path().filename().string();
    p.status = "act";
    p.created_at = p.updated_at = Time::Now();
    domain::ProjectFolder f;
    f.id = folder_id;
    f.project_id = p.id;
    f.rel_path = f.name = abs.filename().string();
    f.state = "active";
    f.archive_selected = true;
    f.markers = std::vector<std::string>{};
    f.last_seen = p.created_at;
    return store->CreateProject(ctx, p, {p.id, "bench", abs.parent_path().string(), true, p.created_at}, {f}, {});
  }
  // Closes the store before deleting the folder that holds its database. Both checks cover an Open
  // that failed early, when there may be no store or no folder yet.
  ~Bench() {
    if (store) (void)store->Close();
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// Takes a flag and its value out of args, so that what remains is positional: {"--probes", "50",
// "TREE"} sets out to 50 and leaves {"TREE"}. Without the flag, out keeps the caller's default.
// Writing i + 1 < size, not i < size - 1, avoids unsigned wraparound on an empty list.
bool Flag(std::vector<std::string>& args, const std::string& name, long& out) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) {
      out = std::atol(args[i + 1].c_str());
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      return true;
    }
  }
  return false;
}

int OpenFiles(std::vector<std::string> args) {
  long holders = 0, probes = 0;
  Flag(args, "--holders", holders);
  Flag(args, "--probes", probes);
  if (args.size() != 1) return Usage();
  const fs::path tree = fs::absolute(args[0]).lexically_normal();
  const fs::path probeDir = tree / "_bench_probes";
  fs::create_directories(probeDir);
  std::vector<fs::path> probeFiles;
  for (long i = 0; i < probes; ++i) {
    probeFiles.push_back(probeDir / fmt::format("p{:06}.docx", i));
    // Probe files from an earlier invocation are used again, so a repeat on the same tree creates
    // just the ones still lacking.
    if (!fs::exists(probeFiles.back())) {
      const int fd = ::open(probeFiles.back().c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
  }
  // The helpers hold files of no probe type, so that the check walks the whole tree.
  std::vector<fs::path> heldFiles;
  for (long i = 0; i < holders * 100; ++i) {
    heldFiles.push_back(probeDir / fmt::format("h{:06}.txt", i));
    const int fd = ::open(heldFiles.back().c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  std::vector<pid_t> kids;
  // The helpers are forked before the catalogue is opened, because an SQLite connection must not
  // be carried across a fork. Keep this order.
  for (long h = 0; h < holders; ++h) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Helper h takes files h * 100 to h * 100 + 99, so helper 2 holds 200 to 299. The
      // descriptors are left open on purpose: an open file is what the check looks for. The helper
      // then sleeps until the SIGTERM sent after the timings.
      for (int k = 0; k < 100; ++k) (void)::open(heldFiles[static_cast<size_t>(h * 100 + k)].c_str(), O_RDONLY);
      ::pause();
      ::_exit(0);
    }
    if (pid > 0) kids.push_back(pid);
  }
  ::usleep(200000);  // the helpers open their files

  Bench b;
  if (auto st = b.Open(tree); !st) return Fail("catalogue", st.error());
  int64_t checked = 0, found = 0;
  auto [svc, walk] = Compare(
      [&] {
        auto r = b.app->Archives().CheckOpenFiles(b.ctx, "bench-project", {b.folder_id});
        if (!r) {
          Fail("open files", r.error());
          std::exit(1);
        }
        checked = r->checked;
        found = static_cast<int64_t>(r->files.size());
      },
      [&] {
        int64_t n = 0;
        (void)platform::Walk(b.ctx, tree, [&](const platform::WalkEntry&) -> Result<platform::WalkAction> {
          // Counting gives the callback next to nothing to do, so the time is that of the walk
          // itself.
          ++n;
          return platform::WalkAction::kContinue;
        });
      });
  // The share of the one /proc snapshot in the check.
  std::vector<double> idx;
  // Timed while the helpers still hold their files, so the snapshot meets the same set of open
  // files as the check did.
  for (int i = 0; i < Rounds(); ++i) idx.push_back(Seconds([] { (void)platform::OpenFileIndex().Held(0, 0); }));
  // All helpers are signalled before the first wait, so they end side by side; the waits then reap
  // them.
  for (pid_t k : kids) ::kill(k, SIGTERM);
  for (pid_t k : kids) ::waitpid(k, nullptr, 0);
  std::printf("seconds=%.4f walk_seconds=%.4f checked=%lld found=%lld snapshot_seconds=%.4f\n", svc, walk,
              static_cast<long long>(checked), static_cast<long long>(found), Median(idx));
  return 0;
}

int Import(std::vector<std::string> args) {
  long sets = 100;
  Flag(args, "--sets", sets);
  if (args.size() != 1) return Usage();
  const fs::path ws = fs::absolute(args[0]).lexically_normal();
  const fs::path folder = ws / "F";
  // For DIR /w/proj this is /w/proj/0_bk_proj. Neither the project nor the sync call is told of an
  // output folder, so the sync has to find this one by itself.
  const fs::path out = ws / ("0_bk_" + ws.filename().string());
  fs::create_directories(folder);
  fs::create_directories(out);
  {
    FILE* f = std::fopen((folder / "a.txt").c_str(), "w");
    if (f) {
      std::fputs("bench", f);
      std::fclose(f);
    }
  }
  Bench b;
  if (auto st = b.Open(folder); !st) return Fail("catalogue", st.error());
  for (long i = 0; i < sets; ++i) {
    const fs::path name = out / fmt::format("F_{:06}.zip", i);
    // Sets from an earlier invocation are kept, so a repeat on the same DIR skips their builds.
    if (fs::exists(name)) continue;
    fsops::Options o;
    o.project_id = "bench-project";
    o.run_id = domain::NewID();
    o.workspace = ws.filename().string();
    o.project_folder = "F";
    o.level = "store";
    if (auto r = fsops::Build(b.ctx, folder, name, o); !r) return Fail("build", r.error());
  }
  // The real import happens here, outside the timing, and its count is printed as imported_first.
  // The timed rounds then meet a catalogue that already knows the sets.
  auto [first, st] = b.app->History().SyncArchiveHistory(b.ctx, "bench-project", {});
  if (!st) return Fail("import", st.error());
  auto [svc, scan] = Compare(
      [&] {
        auto [rep, s] = b.app->History().SyncArchiveHistory(b.ctx, "bench-project", {});
        // A round that still imports something was not an up-to-date sync, so the process stops
        // instead of printing a time for different work.
        if (!s || rep.imported != 0) std::exit(1);
      },
      [&] { (void)fsops::ScanArchiveFolder(b.ctx, out, {.verify_hash = false, .recursive = true}); });
  std::printf("seconds=%.4f scan_seconds=%.4f sets=%ld imported_first=%lld\n", svc, scan, sets,
              static_cast<long long>(first.imported));
  return 0;
}

// Makes three comparisons over one catalogue and prints a line after each, so a failure in a later
// one leaves the earlier results on the output.
int Previews(std::vector<std::string> args) {
  if (args.size() != 1) return Usage();
  const fs::path src = fs::absolute(args[0]).lexically_normal();
  Bench b;
  if (auto st = b.Open(src); !st) return Fail("catalogue", st.error());
  // Reports recycling as supported for every path, so the answer does not depend on the machine
  // the benchmark runs on.
  b.app->Core().RecyclePolicyOf = [](const fs::path&) {
    fsops::RecyclePolicy p;
    p.supported = true;
    return p;
  };
  const std::vector<std::string> trash = {"*.tmp", "*.bak", "*.log"};
  const std::vector<std::string> ignore = {"*.obj"};
  app::ArchiveOptions opts;
  opts.TrashPatterns = trash;
  opts.IgnorePatterns = ignore;
  auto [ex, exBare] = Compare(
      [&] {
        if (auto r = b.app->Archives().PreviewArchiveExclusions(b.ctx, "bench-project", opts); !r) std::exit(1);
      },
      [&] {
        // The bare side gets the same masks as opts, and building its rule set is part of its
        // time. The ignore masks go into the rules; the trash masks are handed to the plan
        // separately.
        auto rules = fsops::RuleSet().WithLegacy({}, ignore);
        (void)fsops::ScanExcluded(b.ctx, src, std::nullopt, ignore, *rules);
        (void)fsops::PlanTrashWithRules(src, domain::NewID(), trash, {}, *rules);
      });
  std::printf("exclusions seconds=%.4f bare_seconds=%.4f\n", ex, exBare);

  app::ArchiveOptions parts;
  // 64 << 20 is 64 * 1048576 = 67108864 bytes, or 64 MiB. The bare side reads the same field, so
  // both plan for equal parts.
  parts.PartSize = 64 << 20;
  parts.Level = "fast";
  auto [pp, ppBare] = Compare(
      [&] {
        auto [r, st] = b.app->Archives().PreviewParts(b.ctx, "bench-project", parts);
        if (!st) std::exit(1);
      },
      [&] {
        fsops::Options o;
        o.level = "fast";
        o.part_size = parts.PartSize;
        (void)fsops::PlanParts(b.ctx, src, o);
      });
  std::printf("parts seconds=%.4f bare_seconds=%.4f\n", pp, ppBare);

  const fs::path out = b.dir / "out";
  fs::create_directories(out);
  fsops::Options o;
  o.project_id = "bench-project";
  o.run_id = domain::NewID();
  o.workspace = src.parent_path().filename().string();
  o.project_folder = src.filename().string();
  o.level = "fast";
  // One set of SRC, built outside the timing, serves both restore sides.
  auto built = fsops::Build(b.ctx, src, out / "Set_20250101_000000_bench.zip", o);
  if (!built) return Fail("build", built.error());
  domain::ArchiveRun run;
  // The row carries the id the set was built under, and its paths come from the build result.
  // RestoreArchive is given this id alone, so the row must be recorded before the comparison
  // starts.
  run.id = o.run_id;
  run.project_id = "bench-project";
  run.project_folder_id = b.folder_id;
  run.batch_id = "bench";
  run.status = "ok";
  run.archive_path = built->archive_path;
  run.manifest_path = built->manifest_path;
  run.created_at = Time::Now();
  if (auto st = b.store->RecordArchiveRun(b.ctx, run); !st) return Fail("record", st.error());
  // Shared by both sides and raised on each restore, so no target is used twice: r0, bare1, r2,
  // bare3 and so on.
  int n = 0;
  auto [rs, rsBare] = Compare(
      [&] {
        auto [rep, st] = b.app->History().RestoreArchive(b.ctx, run.id, (b.dir / fmt::format("r{}", n++)).string());
        if (!st) {
          Fail("restore", st.error());
          std::exit(1);
        }
        // Removing the restored tree falls inside the timed part on both sides, so both times
        // include it. It also keeps the copies from piling up on disk.
        fs::remove_all(rep.result.target);
      },
      [&] {
        const fs::path t = b.dir / fmt::format("bare{}", n++);
        (void)fsops::Restore(b.ctx, built->manifest_path, t, {});
        fs::remove_all(t);
      });
  std::printf("restore seconds=%.4f bare_seconds=%.4f\n", rs, rsBare);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string cmd = argv[1];
  // With the command alone this range is empty, and the chosen handler then prints the usage
  // because its folder argument is absent.
  std::vector<std::string> args(argv + 2, argv + argc);
  if (cmd == "open-files") return OpenFiles(std::move(args));
  if (cmd == "import") return Import(std::move(args));
  if (cmd == "previews") return Previews(std::move(args));
  return Usage();
}
