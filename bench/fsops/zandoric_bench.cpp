// Drives the archive engine directly for measurements; not a product feature.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "../app/bench_backup.h"
#include "base/context.h"
#include "bench_restore.h"
#include "corpus.h"
#include "fsops/build.h"
#include "fsops/internal/verify.h"
#include "timeline.h"

namespace {

using namespace zandoric;

// The 2 returned here is also what main reads from RunBackupBench as "not handled", after which it
// prints this text.
int Usage() {
  std::fprintf(stderr,
               "usage: zandoric-bench corpus DIR [--size-mb N] [--seed S]\n"
               "       zandoric-bench archive [--level L] [--part-size BYTES] [--threads N] SRC DEST.zip\n"
               "       zandoric-bench restore [--threads N] SET DEST\n"
               "       zandoric-bench copy SET DESTDIR\n"
               "       zandoric-bench journal-export DIR OUT.zip\n"
               "       zandoric-bench backup-corpus DB [--runs N]\n"
               "       zandoric-bench backup DB DIR\n"
               "       zandoric-bench validate-backup ZIP WORK\n");
  return 2;
}

int Corpus(const std::vector<std::string>& args) {
  std::string dir;
  int64_t size = 750;
  uint64_t seed = 1;
  for (size_t i = 0; i < args.size(); ++i) {
    // A flag counts only when a word follows it. As the last word it falls through to the branches
    // below and is taken as a plain argument.
    if (args[i] == "--size-mb" && i + 1 < args.size()) {
      size = std::atoll(args[++i].c_str());
    } else if (args[i] == "--seed" && i + 1 < args.size()) {
      seed = std::strtoull(args[++i].c_str(), nullptr, 10);
    } else if (dir.empty()) {
      dir = args[i];
    } else {
      return Usage();
    }
  }
  if (dir.empty()) return Usage();
  auto st = bench::WriteCorpus(dir, size, seed);
  if (!st) {
    std::fprintf(stderr, "corpus: %s\n", st.error().Text().c_str());
    return 1;
  }
  std::printf("corpus files=%lld bytes=%lld\n", static_cast<long long>(st->files), static_cast<long long>(st->bytes));
  return 0;
}

int Archive(const std::vector<std::string>& args) {
  fsops::Options o;
  std::vector<std::string> pos;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--level" && i + 1 < args.size()) {
      o.level = args[++i];
    } else if (args[i] == "--part-size" && i + 1 < args.size()) {
      o.part_size = std::atoll(args[++i].c_str());
    } else if (args[i] == "--threads" && i + 1 < args.size()) {
      o.threads = std::atoi(args[++i].c_str());
    } else {
      pos.push_back(args[i]);
    }
  }
  if (pos.size() != 2) return Usage();
  int64_t bytesIn = 0, files = 0;
  // The callback writes to locals of this function, so the hook must not outlive the call. Each
  // report overwrites the one before, and the last one is what the result line prints as files and
  // bytes_in.
  o.progress = [&](const fsops::Progress& p) {
    bytesIn = p.bytes;
    files = p.files;
  };
  // ZANDORIC_BENCH_KILL_AT=STEP ends the process with SIGKILL at that commit step of the
  // build (the step names of SetBuildStepHookForTest), as a power cut or a killed program
  // would: the kill soak (kill_soak.sh) then checks what the next builds make of it.
  if (const char* at = std::getenv("ZANDORIC_BENCH_KILL_AT"); at != nullptr && *at != '\0') {
    // The hook owns a copy of the step name. SIGKILL cannot be caught, so neither destructors nor
    // clean-up code run after the raise.
    fsops::SetBuildStepHookForTest([want = std::string(at)](std::string_view step) {
      if (step == want) ::raise(SIGKILL);
    });
  }
  // Built before the first clock reading, so that installing the stage hook is not timed. Start
  // then moves the zero of the marks next to t0.
  bench::StageTimeline timeline;
  auto t0 = std::chrono::steady_clock::now();
  timeline.Start();
  auto r = fsops::Build(Context::Background(), pos[0], pos[1], o);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Marked after secs is taken, so the bookkeeping stays out of the measured time. Print walks the
  // stages without the lock, which is why it waits until Build has returned.
  timeline.Mark("end");
  timeline.Print();
  if (!r) {
    std::fprintf(stderr, "archive: %s\n", r.error().Text().c_str());
    return 1;
  }
  // A build that yields a part set takes its output size from that set, any other build from the
  // manifest.
  int64_t out = r->part_set ? r->part_set->size_bytes : r->manifest.size_bytes;
  std::printf("archive seconds=%.3f files=%lld bytes_in=%lld bytes_out=%lld\n", secs, static_cast<long long>(files),
              static_cast<long long>(bytesIn), static_cast<long long>(out));
  return 0;
}

// Reads an archive back as the builder's verification does (for measurements).
int Verify(const std::vector<std::string>& args) {
  if (args.size() != 3) return Usage();
  auto t0 = std::chrono::steady_clock::now();
  auto st = fsops::verifyZip(Context::Background(), args[0], std::atoll(args[1].c_str()), std::atoi(args[2].c_str()));
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The error is read only when st holds one. Its text stays valid through the printf, as
  // temporaries live to the end of the full expression.
  std::printf("verify seconds=%.3f ok=%d %s\n", secs, st ? 1 : 0, st ? "" : st.error().Text().c_str());
  return st ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string_view cmd = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (cmd == "corpus") return Corpus(args);
  if (cmd == "archive") return Archive(args);
  if (cmd == "verify") return Verify(args);
  if (cmd == "restore" || cmd == "copy") return zandoric::bench::RunRestoreBench(cmd, args);
  // Any result but 2 is final, including 1 for a failure. Only 2 goes on to the usage text, so a
  // backup command with bad arguments ends there too.
  if (int rc = zandoric::bench::RunBackupBench(cmd, args); rc != 2) return rc;
  return Usage();
}
