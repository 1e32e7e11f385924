#pragma once

// Several programs writing one catalogue at once: child processes that act like the desktop
// program ("ui"), the background worker ("worker") and project windows ("window"), each
// doing a fixed number of mixed catalogue calls, counting failures and timing every call.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "domain/records.h"
#include "store/store.h"
#include "testing/multiprocess.h"

namespace zandoric::testutil {

inline constexpr std::string_view kStressRoleEnv = "ZANDORIC_STRESS_ROLE";
inline constexpr std::string_view kStressDbEnv = "ZANDORIC_STRESS_DB";
inline constexpr std::string_view kStressIndexEnv = "ZANDORIC_STRESS_INDEX";
inline constexpr std::string_view kStressOpsEnv = "ZANDORIC_STRESS_OPS";
// Projects, storages and pages the seed makes; every role writes all of them.
inline constexpr int kStressProjects = 4;

struct StressStats {
  int64_t ops = 0;
  int64_t locked = 0;  // calls that failed because another process held the catalogue
  int64_t failed = 0;  // every other failed call
  std::vector<int64_t> latencies_us;
  std::vector<std::string> errors;  // the first few failure texts
};

// True for the engine's "locked"/"busy" failures, however wrapped.
bool IsLockedError(const Error& err);

// The rows every role writes to: projects with a folder and runs, a storage each, one page
// each in the default binder, and a machine row per role index.
Status SeedStressCatalogue(store::Store& st, const Context& ctx);

// Runs `ops` calls of one role. `index` keeps the names of different processes apart, so
// that every failure counted is a real one.
StressStats RunStressRole(store::Store& st, const Context& ctx, std::string_view role, int index, int ops);

// The child side: opens the catalogue named in the environment, meets its siblings at a
// barrier, runs its role and reports. Returns the process's exit code.
int RunStressChild();

struct StressRun {
  int children = 0;
  int exited_ok = 0;
  StressStats total;
  double seconds = 0;                 // from the start of the children to the end of the last one
  std::vector<std::string> problems;  // children that failed to start, open or report
};

// Starts one child per role (argv_prefix re-runs a program that calls RunStressChild) on the
// catalogue at db, `ops` calls each, and sums up their reports.
StressRun RunStress(const std::vector<std::string>& argv_prefix, const std::filesystem::path& db,
                    const std::vector<std::string>& roles, int ops);

// The q-th quantile (0..1) of the latencies, in microseconds.
int64_t LatencyQuantile(std::vector<int64_t> us, double q);

}  // namespace zandoric::testutil
