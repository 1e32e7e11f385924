/*
 * Runs one of four measurements chosen by name in RunBackupBench and prints a single result line
 * for it. The catalogue commands feed each other through files: BackupCorpus writes a database,
 * Backup opens it and makes a zip from it, and Validate takes such a zip with a work folder.
 * JournalExport stands apart and works on a folder of session files. The handlers share no state;
 * wrong arguments give 2, and a failed call goes through Fail and gives 1.
 */
#include "bench_backup.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "app/backup.h"
#include "catalogue_corpus.h"
#include "journal/journal.h"
#include "platform/fs.h"
#include "store/store.h"

namespace zandoric::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

int Fail(const Error& e) {
  std::fprintf(stderr, "error: %s\n", e.Text().c_str());
  return 1;
}

int JournalExport(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  // A journal opened on the corpus folder exports every session file there (its own, tiny
  // and removed afterwards, among them).
  auto j = journal::Journal::Open(args[0], {});
  if (!j) return Fail(j.error());
  const fs::path own = (*j)->Path();
  (void)(*j)->Close();
  journal::ExportOptions o;
  o.out_path = args[1];
  o.since = Time::FromUnix(1);
  auto t0 = Clock::now();
  auto r = (*j)->Export(o);
  const double secs = Since(t0);
  // The cleanup comes before the check of r, so a failed export also leaves no extra session file
  // behind. The error code overload keeps a failed removal from throwing.
  std::error_code ec;
  fs::remove(own, ec);
  if (!r) return Fail(r.error());
  std::printf("journal-export seconds=%.3f files=%lld bytes=%lld\n", secs, static_cast<long long>(r->files),
              static_cast<long long>(r->bytes));
  return 0;
}

int BackupCorpus(const std::vector<std::string>& args) {
  std::string db;
  int runs = 100000;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--runs" && i + 1 < args.size()) {
      runs = std::atoi(args[++i].c_str());
    } else {
      db = args[i];
    }
  }
  if (db.empty()) return 2;
  const Context ctx = Context::Background();
  fs::create_directories(fs::path(db).parent_path());
  auto s = store::Store::Open(ctx, db);
  if (!s) return Fail(s.error());
  CorpusSpec spec;
  // One project for every 500 runs, at least one. The divisions drop remainders: --runs 1201 gives
  // 2 projects of 600 runs, so the result line prints the product 1200 and not the number asked
  // for.
  spec.projects = std::max(1, runs / 500);
  spec.runs_per_project = runs / spec.projects;
  spec.storages_per_project = 2;
  spec.with_copies = true;
  spec.note_bytes = 700;
  spec.root = fs::path(db).parent_path() / "corpus-tree";
  auto ids = MakeCorpus(**s, db, spec);
  if (!ids) return Fail(ids.error());
  // Checkpoint and Close come before file_size, so that the printed size counts rows that had not
  // yet reached the main file.
  if (auto st = (*s)->Checkpoint(ctx); !st) return Fail(st.error());
  if (auto st = (*s)->Close(); !st) return Fail(st.error());
  std::printf("backup-corpus runs=%d bytes=%lld\n", spec.projects * spec.runs_per_project,
              static_cast<long long>(fs::file_size(db)));
  return 0;
}

int Backup(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  const Context ctx = Context::Background();
  auto s = store::Store::Open(ctx, args[0]);
  if (!s) return Fail(s.error());
  app::App a(*s->get());
  a.Core().MachineID = "m1";
  a.Core().MachineName = "bench";
  a.Core().Logger = Logger::Discard();

  fs::create_directories(args[1]);
  // A ListProjects alone, so that a stall counts only the wait behind the backup.
  int64_t alone_us = std::numeric_limits<int64_t>::max();
  // The fastest of five calls is kept, which drops the cost of a first call on cold caches.
  for (int i = 0; i < 5; ++i) {
    auto q0 = Clock::now();
    if (auto r = a.Projects().ListProjects(ctx); !r) return Fail(r.error());
    alone_us =
        std::min<int64_t>(alone_us, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - q0).count());
  }

  // A second thread lists the projects all along, as the desktop's refresh would: first
  // while a bare snapshot is taken (the reference), then during the backup.
  std::atomic<bool> stop{false};
  // Longest listing so far, in microseconds. The reader thread writes it and the main thread
  // resets it between the two phases, hence the atomic.
  std::atomic<int64_t> worst_us{0};
  std::thread reader([&] {
    while (!stop.load()) {
      auto q0 = Clock::now();
      auto r = a.Projects().ListProjects(ctx);
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - q0).count();
      if (us > worst_us.load()) worst_us = us;
      if (!r) break;
    }
  });
  const fs::path bare = fs::path(args[1]) / fmt::format(".vacuum-{}.db", ::getpid());
  auto t0 = Clock::now();
  auto snap = (*s)->BackupTo(ctx, bare.string());
  const double vacuum = Since(t0);
  std::error_code ec;
  fs::remove(bare, ec);
  // Forgets the maximum gathered during the bare snapshot, before the backup phase begins.
  worst_us = 0;
  t0 = Clock::now();
  // A failed snapshot is carried in r instead of returned at once, because the reader must still
  // be stopped and joined: destroying a joinable std::thread terminates the process.
  auto r = snap ? a.Maintenance().CreateBackupWith(ctx, args[1], app::BackupOptions{"", 0, {}})
                : Result<app::BackupResult>(std::unexpected(snap.error()));
  const double secs = Since(t0);
  stop = true;
  reader.join();
  if (!r) return Fail(r.error());
  // The stall is the longest listing less the fastest undisturbed one, held at 0 or above. With
  // 52000 us at worst and 2000 us alone it prints max_stall_ms=50.0.
  std::printf(
      "backup seconds=%.3f vacuum_seconds=%.3f max_stall_ms=%.1f list_ms=%.1f size_bytes=%lld "
      "zip_bytes=%lld path=%s\n",
      secs, vacuum, static_cast<double>(std::max<int64_t>(0, worst_us.load() - alone_us)) / 1000.0,
      static_cast<double>(alone_us) / 1000.0, static_cast<long long>(r->size_bytes),
      static_cast<long long>(fs::file_size(r->path)), r->path.c_str());
  return (*s)->Close() ? 0 : 1;
}

int Validate(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  fs::create_directories(args[1]);
  auto t0 = Clock::now();
  auto r = app::ValidateBackup(Context::Background(), args[0], args[1]);
  const double secs = Since(t0);
  if (!r) return Fail(r.error());
  std::printf("validate-backup seconds=%.3f size_bytes=%lld\n", secs, static_cast<long long>(r->manifest.size_bytes));
  return 0;
}

}  // namespace

int RunBackupBench(std::string_view cmd, const std::vector<std::string>& args) {
  if (cmd == "journal-export") return JournalExport(args);
  if (cmd == "backup-corpus") return BackupCorpus(args);
  if (cmd == "backup") return Backup(args);
  if (cmd == "validate-backup") return Validate(args);
  return 2;
}

}  // namespace zandoric::bench
