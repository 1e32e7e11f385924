// Drives restore and set copy directly for measurements; not a product feature.

#include "bench_restore.h"
#include "timeline.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/context.h"
#include "fsops/copy_set.h"
#include "fsops/restore.h"

namespace zandoric::bench {
namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: zandoric-bench restore [--threads N] SET DEST\n"
               "       zandoric-bench copy SET DESTDIR\n");
  return 2;
}

double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Options and paths may be mixed; what is not a thread count is kept in order, the first being SET
// and the second DEST.
int Restore(const std::vector<std::string>& args) {
  fsops::RestoreOptions o;
  std::vector<std::string> pos;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--threads" && i + 1 < args.size()) {
      o.threads = std::atoi(args[++i].c_str());
    } else {
      pos.push_back(args[i]);
    }
  }
  if (pos.size() != 2) return Usage();
  int64_t bytes = 0;
  int64_t reports = 0;
  // Captures the two counters by reference, so they must outlive the Restore call. bytes is
  // overwritten, not added up: it ends as the value of the last report and stays 0 if no report
  // comes.
  o.progress = [&](const fsops::RestoreProgress& p) {
    bytes = p.bytes;
    ++reports;
  };
  StageTimeline timeline;
  auto t0 = std::chrono::steady_clock::now();
  timeline.Start();
  auto r = fsops::Restore(Context::Background(), pos[0], pos[1], o);
  timeline.Mark("end");
  timeline.Print();
  double secs = Since(t0);
  if (!r) {
    std::fprintf(stderr, "restore: %s\n", r.error().Text().c_str());
    return 1;
  }
  // The casts are needed because int64_t is not long long on every platform, while %lld expects
  // exactly that. bytes comes from the progress reports, archive_bytes from the result.
  std::printf("restore seconds=%.3f files=%lld bytes=%lld archive_bytes=%lld parts=%d progress_reports=%lld\n", secs,
              static_cast<long long>(r->files), static_cast<long long>(bytes), static_cast<long long>(r->size_bytes),
              r->parts, static_cast<long long>(reports));
  return 0;
}

int Copy(const std::vector<std::string>& args) {
  if (args.size() != 2) return Usage();
  // Only the copy lies between the two clock readings; a failed copy prints its error and no time.
  auto t0 = std::chrono::steady_clock::now();
  auto r = fsops::CopyArchiveSet(Context::Background(), args[0], args[1]);
  double secs = Since(t0);
  if (!r) {
    std::fprintf(stderr, "copy: %s\n", r.error().Text().c_str());
    return 1;
  }
  std::printf("copy seconds=%.3f files=%lld bytes=%lld\n", secs, static_cast<long long>(r->files),
              static_cast<long long>(r->size_bytes));
  return 0;
}

}  // namespace

// args holds what follows the command name, so each command sees its own first argument at index
// 0.
int RunRestoreBench(std::string_view cmd, const std::vector<std::string>& args) {
  if (cmd == "restore") return Restore(args);
  if (cmd == "copy") return Copy(args);
  return Usage();
}

}  // namespace zandoric::bench
