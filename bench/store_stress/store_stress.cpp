// Runs the desktop program, worker and project window roles side by side on one fresh
// catalogue and reports throughput and the latency of each catalogue call.
//
//   zandoric_store_stress [--procs N] [--ops N] [--dir FOLDER]
//
// N processes (default 4: ui, worker, window, window, then the roles again), each doing
// --ops calls (default 5000). The catalogue lives in a new folder under --dir (default
// $TMPDIR or /tmp), removed at the end.

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "store/testutil/catalogue_stress.h"

namespace {

namespace fs = std::filesystem;
using namespace zandoric;

int Usage() {
  std::fprintf(stderr, "usage: zandoric_store_stress [--procs N] [--ops N] [--dir FOLDER]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // RunStress below is given this same executable, so a process that has the role variable set
  // must turn into a child here, before it reads arguments or makes a folder of its own.
  if (std::getenv(std::string(testutil::kStressRoleEnv).c_str()) != nullptr) return testutil::RunStressChild();

  int procs = 4, ops = 5000;
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Each option takes a value, so an argument with nothing after it ends in the usage text.
    if (i + 1 >= argc) return Usage();
    if (a == "--procs") {
      procs = std::atoi(argv[++i]);
    } else if (a == "--ops") {
      ops = std::atoi(argv[++i]);
    } else if (a == "--dir") {
      dir = argv[++i];
    } else {
      return Usage();
    }
  }
  // atoi gives 0 for text that is not a number, so "--ops abc" is refused here as well.
  if (procs < 1 || ops < 1) return Usage();

  // mkdtemp writes the final name over the six X characters, so it needs this writable string, and
  // tmpl names the real folder afterwards.
  std::string tmpl = dir + "/zandoric-stress-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::fprintf(stderr, "mkdtemp %s: %s\n", tmpl.c_str(), std::strerror(errno));
    return 1;
  }
  const fs::path folder = tmpl;
  const fs::path db = folder / "zandoric.db";
  const Context ctx = Context::Background();
  int rc = 0;
  {
    auto st = store::Store::Open(ctx, db);
    if (!st) {
      std::fprintf(stderr, "open: %s\n", st.error().Text().c_str());
      fs::remove_all(folder);
      return 1;
    }
    if (auto s = testutil::SeedStressCatalogue(**st, ctx); !s) {
      std::fprintf(stderr, "seed: %s\n", s.error().Text().c_str());
      // No return here: rc skips the run, while the store is still closed and the folder still
      // removed.
      rc = 1;
    }
    (void)(*st)->Close();
  }
  if (rc == 0) {
    static const char* kRoles[] = {"ui", "worker", "window", "window"};
    std::vector<std::string> roles;
    // With --procs 6 the roles are ui, worker, window, window, ui, worker.
    for (int i = 0; i < procs; ++i) roles.push_back(kRoles[i % 4]);
    auto run = testutil::RunStress({fs::read_symlink("/proc/self/exe").string()}, db, roles, ops);
    for (const auto& p : run.problems) std::fprintf(stderr, "problem: %s\n", p.c_str());
    for (const auto& e : run.total.errors) std::fprintf(stderr, "error: %s\n", e.c_str());

    // Opened again only after the run, so the check reads what the processes left on disk. A
    // failed open puts its text in integrity, which then differs from "ok" and fails the run.
    auto st = store::Store::Open(ctx, db);
    std::string integrity = "ok";
    if (!st) {
      integrity = st.error().Text();
    } else {
      if (auto s = (*st)->Integrity(ctx); !s) integrity = s.error().Text();
      (void)(*st)->Close();
    }
    const auto& lat = run.total.latencies_us;
    std::printf("processes      %d (%d exited cleanly)\n", run.children, run.exited_ok);
    std::printf("calls          %lld in %.2f s\n", static_cast<long long>(run.total.ops), run.seconds);
    std::printf("throughput     %.0f calls/s\n", run.seconds > 0 ? run.total.ops / run.seconds : 0.0);
    std::printf("latency p50    %lld us\n", static_cast<long long>(testutil::LatencyQuantile(lat, 0.50)));
    std::printf("latency p99    %lld us\n", static_cast<long long>(testutil::LatencyQuantile(lat, 0.99)));
    std::printf("latency max    %lld us\n", static_cast<long long>(testutil::LatencyQuantile(lat, 1.0)));
    // Latencies are in microseconds, so 1,000,000 is one second.
    const auto slow = std::count_if(lat.begin(), lat.end(), [](int64_t us) { return us >= 1000000; });
    std::printf("calls >= 1 s   %lld\n", static_cast<long long>(slow));
    std::printf("locked         %lld\n", static_cast<long long>(run.total.locked));
    std::printf("other failures %lld\n", static_cast<long long>(run.total.failed));
    std::printf("integrity      %s\n", integrity.c_str());
    // Slow calls and the printed problems do not change the exit code by themselves; an unclean
    // exit, a locked or failed call, or a bad integrity result does.
    if (run.exited_ok != run.children || run.total.locked != 0 || run.total.failed != 0 || integrity != "ok") rc = 1;
  }
  // With an error_code the removal does not throw, so a failed cleanup leaves the result as it is.
  std::error_code ec;
  fs::remove_all(folder, ec);
  return rc;
}
