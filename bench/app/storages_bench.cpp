// Measures the copy send, the storage check, the copy queue and the backfill on a temporary
// catalogue; not a product feature.
//
//   zandoric-bench-storages send SET DESTDIR
//   zandoric-bench-storages storage-check [--verify] --sets N DIR
//   zandoric-bench-storages copy-queue --copies C --sets N DIR
//   zandoric-bench-storages backfill --runs N DIR
//
// send copies SET into DESTDIR (emptied first, untimed) through RetryCopy end to end.
// storage-check makes (once) DIR/storage-N: N sets of 64 KiB, every tenth a 3-part set, one
// foreign file for every ten sets, spread over sub-folders; each call registers the sets as
// runs of a fresh catalogue with 500 "ok" copies and times CheckStorages. copy-queue sends C
// queued small copies into that storage and prints, beside it, ref_seconds: C bare copies
// plus C target checks of the same storage. backfill times the second backfill of N runs to
// two storages (every pair already queued). Each prints "<name> seconds=S" (the median of
// ZANDORIC_BENCH_ROUNDS rounds, default 1).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/internal/archive.h"
#include "base/context.h"
#include "base/json.h"
#include "base/log.h"
#include "fsops/build.h"
#include "fsops/copy_set.h"
#include "platform/fs.h"
#include "store/store.h"

namespace {

using namespace zandoric;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Returns 2 while Fail returns 1, so a caller can tell a wrong command line from a failed
// measurement by the exit code.
int Usage() {
  std::fprintf(stderr,
               "usage: zandoric-bench-storages send SET DESTDIR\n"
               "       zandoric-bench-storages storage-check [--verify] --sets N DIR\n"
               "       zandoric-bench-storages copy-queue --copies C --sets N DIR\n"
               "       zandoric-bench-storages backfill --runs N DIR\n");
  return 2;
}

// The text goes out through %.*s with an explicit length because a string_view need not end in a
// zero byte.
int Fail(std::string_view what, const Error& e) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), e.Text().c_str());
  return 1;
}

// atoi gives 0 for text that is not a number, so an unset variable, "abc", "0" and "-3" all lead
// to one round. The result is at least 1, which Median relies on.
int Rounds() {
  const char* r = std::getenv("ZANDORIC_BENCH_ROUNDS");
  int n = r ? std::atoi(r) : 1;
  return n > 0 ? n : 1;
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes its own copy to sort, so the caller's list keeps its order. The list must not be empty.
// With an even count it takes the upper of the two middle values: for 1, 2, 3, 4 the index is 2
// and the result is 3.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A fresh catalogue in a temporary folder with project "p1" ("Proj") bound at ws.
struct Bench {
  const Context ctx = Context::Background();
  fs::path dir;
  std::unique_ptr<store::Store> store;
  // Optional because the app is built from *store, which does not exist until Open has run.
  std::optional<app::App> app;

  // Must succeed before AddRun or any use of app: it creates the project "p1" and folder "f1" that
  // every run names. The first failing step returns its error, and the destructor then clears away
  // whatever had been made by that point.
  Status Open(const fs::path& parent) {
    Z_ASSIGN_OR_RETURN(dir, platform::CreateTempDir(parent, ".bench-cat-"));
    Z_ASSIGN_OR_RETURN(store, store::Store::Open(ctx, dir / "catalogue.db"));
    app.emplace(*store);
    app->Core().MachineID = "m1";
    app->Core().MachineName = "bench";
    app->Core().Logger = Logger::Discard();
    domain::Project p;
    p.id = "p1";
    p.title = "Proj";
    p.status = "dev";
    p.created_at = Time::Now();
    p.updated_at = p.created_at;
    domain::ProjectLocation loc{"p1", "m1", (dir / "ws").string(), true, p.created_at};
    Z_RETURN_IF_ERROR(store->CreateProject(ctx, p, loc, {}, {}));
    domain::ProjectFolder f{"f1", "p1", "f1", "f1", "", "active", {}, false, Time::Now()};
    return store->UpsertProjectFolders(ctx, "p1", {f});
  }
  // Copes with an Open that stopped halfway, when store may be null or dir empty. The store is
  // closed before the folder goes because the catalogue file lies inside it. Errors are dropped,
  // since a destructor has nobody to report them to.
  ~Bench() {
    if (store) (void)store->Close();
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  // Each run belongs to the same project, folder and batch and counts as finished ("ok"); runs
  // differ by id, paths and time alone.
  Status AddRun(const std::string& id, const std::string& archive, const std::string& manifest, const Time& at) {
    domain::ArchiveRun r;
    r.id = id;
    r.project_id = "p1";
    r.project_folder_id = "f1";
    r.batch_id = "bench";
    r.status = "ok";
    r.level = "normal";
    r.created_at = at;
    r.archive_path = archive;
    r.manifest_path = manifest;
    return store->RecordArchiveRun(ctx, r);
  }
};

// Removes what is in d but keeps d itself, which is registered as the storage. A folder that
// cannot be opened gives an empty loop.
void EmptyFolder(const fs::path& d) {
  std::error_code ec;
  for (auto& e : fs::directory_iterator(d, ec)) fs::remove_all(e.path(), ec);
}

int Send(const std::vector<std::string>& args) {
  if (args.size() != 2) return Usage();
  const fs::path set = fs::absolute(args[0]);
  const fs::path dest = fs::absolute(args[1]);
  fs::create_directories(dest);
  Bench b;
  if (auto st = b.Open(dest.parent_path()); !st) return Fail("catalogue", st.error());
  // A SET ending in .zip is recorded without a manifest path. Anything else is taken to be the
  // manifest itself and is recorded as both the archive and the manifest.
  const bool zip = set.extension() == ".zip";
  // The archive path only has to exist for the queue; the copy reads the set named by SET.
  if (auto st = b.AddRun("r1", set.string(), zip ? "" : set.string(), Time::Now()); !st) {
    return Fail("run", st.error());
  }
  auto s = b.app->Distribution().AddStorage(b.ctx, "p1", "dest", dest.string());
  if (!s) return Fail("storage", s.error());
  const Time at = Time::Now();
  const std::string id = "c1";
  // One copy row serves all rounds: the loop below retries the same id each time instead of
  // queueing again.
  auto in = b.store->RecordCopyIfMissing(b.ctx, {id, "r1", s->id, s->path, "pending", 0, 0, "", 0, at, at});
  if (!in) return Fail("queue", in.error());
  std::vector<double> secs;
  for (int i = 0; i < Rounds(); ++i) {
    // Without this, every round after the first would find the set of the round before and have
    // nothing to copy.
    EmptyFolder(dest);
    const auto start = Clock::now();
    auto [rep, st] = b.app->Distribution().RetryCopy(b.ctx, id);
    // The clock is read before the result is examined, so the checks stay out of the measured
    // time.
    secs.push_back(Seconds(start));
    if (!st) return Fail("send", st.error());
    // A round that found the set in place measured no copying, so it ends the run instead of
    // lowering the median.
    if (rep.already_present) return Fail("send", Error("the set was already there"));
  }
  std::printf("send seconds=%.4f\n", Median(secs));
  return 0;
}

// DIR/storage-N with its sets, made once; the sets' run ids are s00000.. in creation order.
Result<fs::path> StorageCorpus(const fs::path& dir, int n) {
  const fs::path root = dir / fmt::format("storage-{}", n);
  // The marker is written last, so a corpus whose build was cut short has none and is made again
  // from nothing. It is tied to the count alone: after changing how the sets are built, delete the
  // old storage-N folder by hand, or it will be reused.
  if (fs::exists(root / ".complete")) return root;
  const Context ctx = Context::Background();
  fs::remove_all(root);
  const fs::path src = dir / "src-64k";
  fs::create_directories(src);
  std::string data(64 << 10, '\0');
  // A fixed start value gives the same 64 KiB on each build. The unsigned product wraps by
  // definition, and the top byte is used because the low bits of such a generator repeat after
  // short periods.
  uint32_t x = 12345;
  for (char& c : data) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  {
    FILE* f = std::fopen((src / "data.bin").c_str(), "wb");
    if (!f) return std::unexpected(Error("cannot write the source file"));
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  for (int i = 0; i < n; ++i) {
    // One hundred sets share a sub-folder, so set 250 goes to g02. RegisterCorpus works out the
    // same folders and file names again, so both must change together.
    const fs::path sub = root / fmt::format("g{:02}", i / 100);
    fs::create_directories(sub);
    fsops::Options o;
    o.project_id = "p1";
    o.run_id = fmt::format("s{:05}", i);
    o.workspace = "Proj";
    o.project_folder = "f1";
    o.machine = "bench";
    o.level = "store";
    o.threads = 1;
    // Sets 9, 19, 29 and so on are split. At 24 KiB a part, 64 KiB of stored data needs three
    // parts: 24, 24 and a rest of about 16.
    if (i % 10 == 9) o.part_size = 24 << 10;
    auto built = fsops::Build(ctx, src, sub / fmt::format("Proj_{}.zip", o.run_id), o);
    if (!built) return std::unexpected(built.error());
    if (i % 10 == 0) {
      FILE* f = std::fopen((sub / fmt::format("notes-{}.txt", i)).c_str(), "wb");
      if (f) {
        std::fputs("foreign\n", f);
        std::fclose(f);
      }
    }
  }
  FILE* done = std::fopen((root / ".complete").c_str(), "wb");
  if (done) std::fclose(done);
  return root;
}

// The corpus's sets as runs, and `ok` copies of the first of them to the storage.
Result<domain::Storage> RegisterCorpus(Bench& b, const fs::path& root, int n, int ok) {
  const Time base = Time::Now();
  for (int i = 0; i < n; ++i) {
    const std::string id = fmt::format("s{:05}", i);
    const fs::path sub = root / fmt::format("g{:02}", i / 100);
    // A split set is described by a .parts.json file and a whole one by .manifest.json, so this
    // test must match the one that sets part_size in StorageCorpus.
    const std::string manifest = (sub / ("Proj_" + id + (i % 10 == 9 ? ".parts.json" : ".manifest.json"))).string();
    // The times lie one millisecond apart, so the runs have distinct creation times in the order
    // of their ids.
    Z_RETURN_IF_ERROR(b.AddRun(id, (sub / fmt::format("Proj_{}.zip", id)).string(), manifest,
                               base.Add(std::chrono::milliseconds(i))));
  }
  Z_ASSIGN_OR_RETURN(auto s, b.app->Distribution().AddStorage(b.ctx, "p1", "storage", root.string()));
  const Time at = Time::Now();
  // The smaller number wins: asking for 500 copies of a 200-set corpus records 200, and asking for
  // 0 records none.
  for (int i = 0; i < ok && i < n; ++i) {
    domain::ArchiveCopy c{fmt::format("c{:05}", i), fmt::format("s{:05}", i), s.id, s.path, "ok", 2, 1, "", 1, at, at};
    Z_ASSIGN_OR_RETURN(bool in, b.store->RecordCopyIfMissing(b.ctx, c));
    (void)in;
  }
  return s;
}

int StorageCheck(const std::vector<std::string>& args) {
  bool verify = false;
  int n = 0;
  std::string dir;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--verify") {
      // Arguments may come in any order. A final "--sets" with no value falls through and is taken
      // as DIR, but n is then still 0 unless set earlier, and the test after the loop answers with
      // the usage text.
      verify = true;
    } else if (args[i] == "--sets" && i + 1 < args.size()) {
      n = std::atoi(args[++i].c_str());
    } else if (dir.empty()) {
      dir = args[i];
    } else {
      return Usage();
    }
  }
  if (n <= 0 || dir.empty()) return Usage();
  auto root = StorageCorpus(fs::absolute(dir), n);
  if (!root) return Fail("corpus", root.error());
  // The catalogue is made beside storage-N, not within it, so its files are not part of the
  // storage being checked.
  Bench b;
  if (auto st = b.Open(fs::absolute(dir)); !st) return Fail("catalogue", st.error());
  if (auto s = RegisterCorpus(b, *root, n, 500); !s) return Fail("register", s.error());
  std::vector<double> secs;
  for (int i = 0; i < Rounds(); ++i) {
    const auto start = Clock::now();
    auto [rep, st] = b.app->Distribution().CheckStorages(b.ctx, "p1", {.verify = verify});
    secs.push_back(Seconds(start));
    if (!st) return Fail("check", st.error());
    // A split set has to count as one and the foreign files not at all. With 1,000 sets the
    // snapshot must hold exactly 1,000, or the time would belong to a different amount of work.
    if (rep.storages.size() != 1 || static_cast<int>(rep.storages[0].archives.size()) != n) {
      return Fail("check", Errorf("snapshot holds {} sets, not {}: {}",
                                  rep.storages.empty() ? 0 : rep.storages[0].archives.size(), n,
                                  rep.storages.empty() ? "" : rep.storages[0].error));
    }
  }
  std::printf("storage-check%s seconds=%.4f\n", verify ? "-verify" : "", Median(secs));
  return 0;
}

int CopyQueue(const std::vector<std::string>& args) {
  // Only the number of copies has a default; leaving out --sets keeps n at 0 and ends in the usage
  // text.
  int copies = 200, n = 0;
  std::string dir;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--copies" && i + 1 < args.size()) {
      copies = std::atoi(args[++i].c_str());
    } else if (args[i] == "--sets" && i + 1 < args.size()) {
      n = std::atoi(args[++i].c_str());
    } else if (dir.empty()) {
      dir = args[i];
    } else {
      return Usage();
    }
  }
  if (n <= 0 || copies <= 0 || dir.empty()) return Usage();
  const fs::path base = fs::absolute(dir);
  auto root = StorageCorpus(base, n);
  if (!root) return Fail("corpus", root.error());
  Bench b;
  if (auto st = b.Open(base); !st) return Fail("catalogue", st.error());
  // No finished copies are recorded here, so the queue filled below is the whole of the copy work.
  auto storage = RegisterCorpus(b, *root, n, 0);
  if (!storage) return Fail("register", storage.error());

  // The small sets to send, kept beside the catalogue; their copies land in the storage's
  // folder "incoming", removed again after each round.
  const fs::path small = b.dir / "small";
  fs::create_directories(small / "src");
  {
    FILE* f = std::fopen((small / "src" / "a.txt").c_str(), "wb");
    if (!f) return Fail("source", Error("cannot write"));
    std::fputs("small\n", f);
    std::fclose(f);
  }
  std::vector<std::string> sources;
  const Time at = Time::Now();
  for (int i = 0; i < copies; ++i) {
    fsops::Options o;
    o.project_id = "p1";
    o.run_id = fmt::format("q{:05}", i);
    o.workspace = "Proj";
    o.project_folder = "f1";
    o.machine = "bench";
    o.level = "store";
    o.threads = 1;
    auto built = fsops::Build(b.ctx, small / "src", small / fmt::format("Proj_{}.zip", o.run_id), o);
    if (!built) return Fail("build", built.error());
    // The reference loop copies from these manifests, so it moves the same sets as the queue does.
    sources.push_back(built->manifest_path);
    if (auto st = b.AddRun(o.run_id, built->archive_path, built->manifest_path, at); !st)
      return Fail("run", st.error());
  }
  std::vector<double> secs, refs;
  for (int round = 0; round < Rounds(); ++round) {
    // Queue the copies to the storage (removed by the previous round's clean-up).
    for (int i = 0; i < copies; ++i) {
      // The round is part of the id: k0-00003 and k1-00003 are different rows, though both send
      // run q00003.
      domain::ArchiveCopy c{fmt::format("k{}-{:05}", round, i),
                            fmt::format("q{:05}", i),
                            storage->id,
                            storage->path,
                            "pending",
                            0,
                            0,
                            "",
                            0,
                            at,
                            at};
      auto in = b.store->RecordCopyIfMissing(b.ctx, c);
      if (!in) return Fail("queue", in.error());
    }
    auto start = Clock::now();
    auto [rep, st] = b.app->Distribution().SyncPendingCopies(b.ctx, "p1");
    secs.push_back(Seconds(start));
    if (!st) return Fail("send", st.error());
    // A partly sent queue would look faster than it is, so anything short of all copies fails,
    // with the first item's error as a hint.
    if (rep.synced != copies)
      return Fail("send", Errorf("{} of {} copies synced: {}", rep.synced, copies,
                                 rep.items.empty() ? "" : rep.items[0].error));
    // Deletes the two files of each small set from the top folder of the storage. It runs twice a
    // round: after the queue, so that the reference really copies again, and after the reference,
    // so that the next round starts from the corpus alone.
    auto clean = [&] {
      for (int i = 0; i < copies; ++i) {
        for (const char* ext : {".zip", ".manifest.json"}) {
          std::error_code ec;
          fs::remove(*root / fmt::format("Proj_q{:05}{}", i, ext), ec);
        }
      }
    };
    clean();
    (void)b.store->DeletePendingCopiesForProject(b.ctx, "p1");
    // Drops this round's rows by id so that the next round can queue the same runs to the same
    // storage once more.
    for (int i = 0; i < copies; ++i) (void)b.store->DeleteCopy(b.ctx, fmt::format("k{}-{:05}", round, i));

    // The reference: the same copies, each after a target check, with no catalogue.
    domain::Project p;
    p.id = "p1";
    p.title = "Proj";
    start = Clock::now();
    // The target is checked once for each copy, not once for the batch. With 200 copies this is
    // 200 checks of the whole storage, the cost against which the queue's time is to be read.
    for (int i = 0; i < copies; ++i) {
      auto check = checkTargetForProject(b.app->Core(), b.ctx, root->string(), p);
      if (!check) return Fail("reference check", check.error());
      auto c = fsops::CopyArchiveSet(b.ctx, sources[i], *root);
      if (!c) return Fail("reference copy", c.error());
    }
    refs.push_back(Seconds(start));
    clean();
  }
  std::printf("copy-queue seconds=%.4f ref_seconds=%.4f\n", Median(secs), Median(refs));
  return 0;
}

int Backfill(const std::vector<std::string>& args) {
  int n = 0;
  std::string dir;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--runs" && i + 1 < args.size()) {
      n = std::atoi(args[++i].c_str());
    } else if (dir.empty()) {
      dir = args[i];
    } else {
      return Usage();
    }
  }
  if (n <= 0 || dir.empty()) return Usage();
  const fs::path base = fs::absolute(dir);
  fs::create_directories(base);
  Bench b;
  if (auto st = b.Open(base); !st) return Fail("catalogue", st.error());
  const fs::path arch = b.dir / "arch";
  fs::create_directories(arch);
  const Time t0 = Time::Now();
  for (int i = 0; i < n; ++i) {
    // Empty files are enough: the backfill only queues copies and this command never sends them.
    const fs::path zip = arch / fmt::format("Proj_r{:05}.zip", i);
    FILE* f = std::fopen(zip.c_str(), "wb");
    if (f) std::fclose(f);
    if (auto st = b.AddRun(fmt::format("r{:05}", i), zip.string(), "", t0.Add(std::chrono::milliseconds(i))); !st) {
      return Fail("run", st.error());
    }
  }
  for (const char* s : {"s1", "s2"}) {
    fs::create_directories(b.dir / s);
    if (auto st = b.app->Distribution().AddStorage(b.ctx, "p1", s, (b.dir / s).string()); !st)
      return Fail("storage", st.error());
  }
  // The untimed first call queues all pairs, so each timed call meets only pairs that exist
  // already.
  auto [first, st0] = b.app->Distribution().EnqueueCopiesForRuns(b.ctx, "p1", {});
  if (!st0) return Fail("backfill", st0.error());
  std::vector<double> secs;
  for (int i = 0; i < Rounds(); ++i) {
    const auto start = Clock::now();
    auto [rep, st] = b.app->Distribution().EnqueueCopiesForRuns(b.ctx, "p1", {});
    secs.push_back(Seconds(start));
    if (!st) return Fail("backfill", st.error());
    // Two storages make two pairs per run: 1,000 runs must report 2,000 existing. Fewer would mean
    // that a timed call had also added rows.
    if (rep.existing != 2 * n) return Fail("backfill", Errorf("{} existing, not {}", rep.existing, 2 * n));
  }
  std::printf("backfill seconds=%.4f\n", Median(secs));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string cmd = argv[1];
  // Leaves out the program and command names; with a command alone the list is empty and the
  // command itself answers with the usage text.
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (cmd == "send") return Send(args);
  if (cmd == "storage-check") return StorageCheck(args);
  if (cmd == "copy-queue") return CopyQueue(args);
  if (cmd == "backfill") return Backfill(args);
  return Usage();
}
