// Measures the hub exchange; not a product feature.
//
//   zandoric-bench-hub hub-read [--files N] [--archives N] DIR
//                                           ReadHub of N machine files (20) of N archives each
//                                           (2,000; 4,000 make a file of about 1 MiB), with the
//                                           process's peak memory
//   zandoric-bench-hub hub-clean DIR        CleanupHubInbox of 1,000 received deliveries
//   zandoric-bench-hub hub-road [--mib N] DIR
//                                           StageHub and PullHub of an N MiB set (default 1024)
//                                           beside cp + sync -f + sha256sum of the same files
//   zandoric-bench-hub receive [--folder-mib N] [--items N] [--item-mib N] DIR
//                                           ProcessStorageReceivesWith of N items of N MiB (20 of
//                                           16) into an archive folder of N MiB (2048), beside one
//                                           hashed import of that folder + cp + sync -f of the
//                                           items' files
//
// DIR is an empty scratch folder on the volume to measure. Rounds: ZANDORIC_BENCH_ROUNDS
// (default 3), medians printed.

#include <sys/resource.h>
#include <optional>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "base/context.h"
#include "base/json.h"
#include "domain/id.h"
#include "fsops/build.h"
#include "fsops/inventory.h"
#include "store/store.h"

namespace {

using namespace zandoric;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const Context kCtx = Context::Background();

// Bad arguments end with 2, while a measurement that fails ends with 1 through Fail, so a calling
// script can tell them apart.
int Usage() {
  std::fprintf(stderr,
               "usage: zandoric-bench-hub hub-read [--files N] [--archives N] DIR\n"
               "       zandoric-bench-hub hub-clean|hub-road [--mib N] DIR\n"
               "       zandoric-bench-hub receive [--folder-mib N] [--items N] [--item-mib N] DIR\n");
  return 2;
}

// Prints the error under a short label and returns the exit status, so that a caller can write
// "return Fail(...)". The label is printed by its length because a string_view need not end in a
// zero byte.
int Fail(std::string_view what, const Error& e) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), e.Text().c_str());
  return 1;
}

// A value that is not a number reads as 0 and is raised to 1. At least one round is needed,
// because Median must not get an empty list.
int Rounds() {
  const char* r = std::getenv("ZANDORIC_BENCH_ROUNDS");
  return r ? std::max(1, std::atoi(r)) : 3;
}

// Sorts its own copy, so the caller's list keeps its order. With an even count it takes the upper
// of the two middle values: of 1, 2, 3 and 4 seconds it returns 3. The list must not be empty.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Creates the parent folders first, so callers can write straight into a hub tree that does not
// exist yet. An existing file is replaced.
void Write(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One simulated machine with a database and an App of its own. The App is built on the store, so
// store is declared first: members are destroyed in reverse order and the App goes before the
// store it refers to. Each instance draws its own ids, so the two machines of HubRoad share the
// title "Line7" and the hub folder but not the project id.
struct Machine {
  std::unique_ptr<store::Store> store;
  std::optional<app::App> app;
  std::string project_id = domain::NewID();
  std::string folder_id = domain::NewID();
  fs::path ws;
};

// Sets up a machine under dir with a project "Line7" that has one folder "F". The name gives the
// database file, the machine id and the workspace: "PC1" gets PC1.db, id-PC1 and ws-PC1/Line7.
// Several machines can therefore share one dir and one hub.
Status OpenMachine(Machine& m, const fs::path& dir, const std::string& name, const fs::path& hub) {
  Z_ASSIGN_OR_RETURN(m.store, store::Store::Open(kCtx, dir / (name + ".db")));
  m.app.emplace(*m.store);
  m.app->Core().MachineID = "id-" + name;
  m.app->Core().MachineName = name;
  m.app->Core().Logger = Logger::Discard();
  // Answers ext4 for every path, so whatever asks for the file system's name gets the same reply
  // on any volume measured.
  m.app->Core().FilesystemName = [](std::string_view) { return std::string("ext4"); };
  m.ws = dir / ("ws-" + name) / "Line7";
  // Matches the rel_path "F" given to the project folder below, so the catalogue entry has a real
  // folder behind it.
  fs::create_directories(m.ws / "F");
  domain::Project p;
  p.id = m.project_id;
  p.title = "Line7";
  p.status = "dev";
  p.hub_path = hub.string();
  p.created_at = p.updated_at = Time::Now();
  domain::ProjectFolder f;
  f.id = m.folder_id;
  f.project_id = p.id;
  f.rel_path = f.name = "F";
  f.state = "active";
  f.archive_selected = true;
  Z_RETURN_IF_ERROR(
      m.store->CreateProject(kCtx, p, {p.id, m.app->Core().MachineID, m.ws.string(), true, p.created_at}, {f}, {}));
  return m.store->SetProjectHubPath(kCtx, p.id, hub.string());
}

// The build options of the benchmarks' sets: stored, so that a set is the size of its files.
fsops::Options StoredSetOptions(const Machine& m) {
  // The machine is PC1 in every set, also in those that Receive builds while its own machine is
  // PC2. Callers fill in run_id before each build.
  fsops::Options o;
  o.project_id = m.project_id;
  o.workspace = "Line7";
  o.project_folder = "F";
  o.machine = "PC1";
  o.level = "store";
  return o;
}

// A local storage "Main" of the machine's project, copies on.
Status AddLocalStorage(const Machine& m, const fs::path& path) {
  // The storage gets a new id on each call and belongs to the project of m alone. The folder at
  // path is not created here; the callers do that.
  domain::Storage s;
  s.id = domain::NewID();
  s.project_id = m.project_id;
  s.label = "Main";
  s.path = path.string();
  s.kind = "local";
  s.enabled = s.copy_enabled = true;
  s.created_at = s.updated_at = Time::Now();
  return m.store->AddStorage(kCtx, s);
}

// The defaults are the case that the printed target of 0.3 s refers to. main overwrites them from
// --files and --archives.
struct HubReadSizes {
  int64_t files = 20;
  int64_t archives = 2000;
};

// Writes the machine files straight into the hub folder, in the JSON the app itself produces, and
// then times ReadHub over them in each round. The files are made once, as the rounds only read
// them.
int HubRead(const fs::path& dir, const HubReadSizes& z) {
  Machine m;
  const fs::path hub = dir / "hub";
  if (auto st = OpenMachine(m, dir, "PC1", hub); !st) return Fail("open", st.error());
  for (int64_t i = 0; i < z.files; ++i) {
    app::HubMachineState s;
    s.schema = app::kHubMachineSchema;
    // Numbered from zero with four digits, so PC0000.json is there for any file count. The result
    // line takes the size per file from that one.
    s.machine = fmt::format("PC{:04}", i);
    s.project_key = "line7";
    s.checked_at = Time::Now();
    app::HubStorageSnapshot snap;
    snap.id = domain::NewID();
    snap.label = "Main";
    snap.path = "/srv/main";
    snap.enabled = snap.reachable = snap.snapshot = true;
    for (int64_t a = 0; a < z.archives; ++a) {
      // Each archive gets a run id and a name of its own, so the entries of a file are all
      // distinct. The size is only a number in the JSON; no archive of 1 MiB is written.
      domain::StorageArchive sa;
      sa.run_id = domain::NewID();
      sa.name = fmt::format("Line7_F_20260101_{:04}.zip", a);
      sa.rel_path = sa.name;
      sa.created_at = sa.seen_at = Time::Now();
      sa.files = 100;
      sa.parts = 1;
      sa.size_bytes = 1 << 20;
      snap.archives.push_back(sa);
    }
    s.storages.push_back(snap);
    Write(hub / "line7" / "machines" / (s.machine + ".json"), JsonIndent(app::ToJson(s)));
  }
  std::vector<double> t;
  size_t read = 0;
  for (int r = 0; r < Rounds(); ++r) {
    const auto start = Clock::now();
    // The clock is read right after the call, so the checks on the report stay out of the measured
    // time.
    auto rep = m.app->Hub().ReadHub(kCtx, m.project_id);
    t.push_back(Since(start));
    if (!rep) return Fail("hub-read", rep.error());
    // Beyond the per-call bound the rest is skipped with one warning.
    if (rep->machines.empty() || (z.files <= 20 && static_cast<int64_t>(rep->machines.size()) != z.files)) {
      return Fail("hub-read", Error("machines missing"));
    }
    // Shows in the result line how many files the time stands for. With 20 files or fewer it
    // equals the number written; with more it may be lower, as the check above then only asks for
    // at least one.
    read = rep->machines.size();
  }
  // Linux gives ru_maxrss in KiB, hence the division by 1024 for MiB below. The peak is that of
  // the whole process, so it includes writing the machine files above.
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  std::printf(
      "hub-read: %lld machine files of %lld archives (%.2f MiB each), %zu read: median %.3f s; peak memory %.0f MiB "
      "(target 0.3 s for 20 of 2000)\n",
      static_cast<long long>(z.files), static_cast<long long>(z.archives),
      static_cast<double>(fs::file_size(hub / "line7" / "machines" / "PC0000.json")) / (1 << 20), read, Median(t),
      static_cast<double>(ru.ru_maxrss) / 1024);
  return 0;
}

// Each round fills the inbox with 1,000 deliveries marked done, each with a matching archive run,
// then times the inspection and the clean-up. The filling is repeated because the clean-up takes
// the deliveries away.
int HubClean(const fs::path& dir) {
  Machine m;
  const fs::path hub = dir / "hub";
  if (auto st = OpenMachine(m, dir, "PC2", hub); !st) return Fail("open", st.error());
  // All runs recorded below point at this one small pair of local files, so it has to exist before
  // the rounds.
  Write(dir / "local" / "a.zip", "zip");
  Write(dir / "local" / "a.manifest.json", "{}");
  if (auto st = m.store->SetProjectHubRetention(kCtx, m.project_id, {true, 1, 0}); !st) return Fail("rule", st.error());
  std::vector<double> t, inspect;
  for (int r = 0; r < Rounds(); ++r) {
    std::vector<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
      // One id names the delivery folder, the delivery and the archive run, which is what ties a
      // delivery on the hub to a run in the store.
      const std::string id = domain::NewID();
      ids.push_back(id);
      const fs::path d = hub / "line7" / "inbox" / "PC2" / id;
      app::HubDelivery del;
      del.schema = app::kHubDeliverySchema;
      del.project_key = "line7";
      del.run_id = id;
      del.target_machine = "PC2";
      del.archive_name = "a.zip";
      del.manifest_name = "a.manifest.json";
      Write(d / "delivery.json", JsonIndent(app::ToJson(del)));
      Write(d / "done.json",
            JsonIndent(app::ToJson(app::HubDeliveryDone{std::string(app::kHubDeliverySchema), "done", Time::Now()})));
      Write(d / "a.zip", std::string(4096, 'z'));
      domain::ArchiveRun run;
      run.id = id;
      run.project_id = m.project_id;
      run.project_folder_id = m.folder_id;
      run.batch_id = "hub";
      run.status = "ok";
      run.archive_path = (dir / "local" / "a.zip").string();
      run.manifest_path = (dir / "local" / "a.manifest.json").string();
      if (auto st = m.store->RecordArchiveRun(kCtx, run); !st) return Fail("run", st.error());
    }
    // The inspection runs before the clean-up, so it sees the full inbox and not the single
    // delivery that is left afterwards.
    auto start = Clock::now();
    auto look = m.app->Hub().InspectHubInbox(kCtx, m.project_id);
    inspect.push_back(Since(start));
    if (!look) return Fail("inspect", look.error());
    start = Clock::now();
    auto rep = m.app->Hub().CleanupHubInbox(kCtx, m.project_id);
    t.push_back(Since(start));
    if (!rep) return Fail("hub-clean", rep.error());
    // The rule set above must leave exactly one of the 1,000 deliveries. Any other count means
    // that something else was measured, so the run fails.
    if (rep->removed != 999) return Fail("hub-clean", Errorf("removed {}", rep->removed));
    // Removes the delivery that was kept. Otherwise the next round would start with 1,001 and the
    // count of 999 would no longer fit.
    fs::remove_all(hub / "line7" / "inbox");
  }
  std::printf(
      "hub-clean: 1000 received deliveries: inspection %.3f s; clean-up, 999 removed: median %.3f s (target 1 s)\n",
      Median(inspect), Median(t));
  return 0;
}

// mib MiB of incompressible bytes.
void WriteRandom(const fs::path& p, int64_t mib, uint64_t seed) {
  // The generator's sequence is fixed by the standard, so one seed gives the same bytes in every
  // run. Callers use different seeds for different files, so the contents differ.
  std::mt19937_64 rng(seed);
  std::string chunk(1 << 20, '\0');
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  for (int64_t i = 0; i < mib; ++i) {
    // Each draw fills 8 bytes. The chunk of 1,048,576 bytes divides evenly by 8, so 131,072 draws
    // fill it and the last copy ends exactly at its end.
    for (size_t j = 0; j < chunk.size(); j += 8) {
      const uint64_t v = rng();
      std::memcpy(chunk.data() + j, &v, 8);
    }
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
}

// PC1 and PC2 are two machines of this process that share one hub folder. Each round builds a set
// on PC1, times the usual tools on its files, then times PC1 staging it for PC2 and PC2 pulling
// it. One delivery must arrive per round.
int HubRoad(const fs::path& dir, int64_t mib) {
  Machine pc1, pc2;
  const fs::path hub = dir / "hub";
  if (auto st = OpenMachine(pc1, dir, "PC1", hub); !st) return Fail("open", st.error());
  if (auto st = OpenMachine(pc2, dir, "PC2", hub); !st) return Fail("open", st.error());
  const fs::path storage = dir / "storage";
  fs::create_directories(storage);
  // Only PC2 gets a storage, and it publishes to the hub once before the rounds, in which PC1
  // stages sets to it by name.
  if (auto st = AddLocalStorage(pc2, storage); !st) return Fail("storage", st.error());
  if (auto st = pc2.app->Hub().PublishHub(kCtx, pc2.project_id); !st) return Fail("publish", st.error());

  // Incompressible content, stored, so that the set is the size asked for.
  const fs::path src = dir / "src";
  // Written once and used by each round, so the rounds differ in run id and archive name but not
  // in content.
  WriteRandom(src / "data.bin", mib, 1);
  const fs::path out = pc1.ws / "0_bk_Line7";
  fs::create_directories(out);
  fsops::Options o = StoredSetOptions(pc1);

  std::vector<double> stage, pull, base;
  for (int r = 0; r < Rounds(); ++r) {
    // A new id per round makes each set a run of its own. The build, the archive run and StageHub
    // below must all be given this same id.
    o.run_id = domain::NewID();
    auto b = fsops::Build(kCtx, src, out / fmt::format("Line7_{}.zip", r), o);
    if (!b) return Fail("build", b.error());
    domain::ArchiveRun run;
    run.id = o.run_id;
    run.project_id = pc1.project_id;
    run.project_folder_id = pc1.folder_id;
    run.batch_id = "bench";
    run.status = "ok";
    run.archive_path = b->archive_path;
    run.manifest_path = b->manifest_path;
    run.size_bytes = b->manifest.size_bytes;
    run.sha256 = b->manifest.sha256;
    run.files = b->manifest.files;
    run.parts = b->manifest.parts;
    run.created_at = Time::Now();
    // Comes before StageHub, which is given only the id of the run and not its paths.
    if (auto st = pc1.store->RecordArchiveRun(kCtx, run); !st) return Fail("run", st.error());

    // The baseline: the same files copied, flushed and hashed by the usual tools.
    const fs::path cmp = dir / "baseline";
    fs::create_directories(cmp);
    // The quotes keep a path with spaces as one word for the shell.
    const std::string files = fmt::format("'{}' '{}'", b->archive_path, b->manifest_path);
    auto start = Clock::now();
    const std::string cmd =
        fmt::format("cp {0} '{1}' && sync -f '{1}' && sha256sum {0} > /dev/null", files, cmp.string());
    // The steps are joined with &&, so a failed cp, sync or sha256sum gives a status other than 0
    // and the round stops instead of recording a time that is too short.
    if (std::system(cmd.c_str()) != 0) return Fail("baseline", Error(cmd));
    base.push_back(Since(start));
    // Frees the space of the copy before the hub is measured, outside both timings.
    fs::remove_all(cmp);

    start = Clock::now();
    auto st = pc1.app->Hub().StageHub(kCtx, pc1.project_id, run.id, "PC2", "");
    stage.push_back(Since(start));
    if (!st) return Fail("stage", st.error());
    start = Clock::now();
    auto p = pc2.app->Hub().PullHub(kCtx, pc2.project_id);
    pull.push_back(Since(start));
    if (!p) return Fail("pull", p.error());
    // Exactly the one delivery staged in this round must arrive. With 0 pulled the time would
    // stand for no transfer at all.
    if (p->pulled != 1) return Fail("pull", Errorf("pulled {}", p->pulled));
    // Empties the inbox so that the next pull meets only its own delivery and the rounds stay
    // comparable.
    fs::remove_all(hub / "line7" / "inbox");
  }
  // The ratios compare medians, not single rounds: a baseline of 2.0 s and a stage of 2.1 s print
  // as 1.05x.
  const double m = Median(base);
  std::printf("hub-road: %lld MiB: baseline %.3f s, stage %.3f s (%.2fx), pull %.3f s (%.2fx), target 1.1x\n",
              static_cast<long long>(mib), m, Median(stage), Median(stage) / m, Median(pull), Median(pull) / m);
  return 0;
}

// Sizes in MiB, set from the flags by main, which lets no value below 1 through. Receive relies on
// that when it divides by the set size.
struct ReceiveSizes {
  int64_t folder_mib = 2048;
  int64_t items = 20;
  int64_t item_mib = 16;
};

// Builds stored sets of the project from the random file src, one per name.
Result<std::vector<fsops::BuildResult>> BuildSets(const Machine& m, const fs::path& src, const fs::path& out,
                                                  const std::string& prefix, int64_t count) {
  // The sets share one source, so they hold the same file under different run ids. The number
  // keeps the names apart: prefix "item_" and i = 7 give Line7_item_007.zip.
  std::vector<fsops::BuildResult> sets;
  fsops::Options o = StoredSetOptions(m);
  for (int64_t i = 0; i < count; ++i) {
    o.run_id = domain::NewID();
    Z_ASSIGN_OR_RETURN(auto b, fsops::Build(kCtx, src, out / fmt::format("Line7_{}{:03}.zip", prefix, i), o));
    sets.push_back(std::move(b));
  }
  return sets;
}

// Prepares an archive folder of known sets and a storage of unknown ones, measures a reference
// with an import and the usual tools, and then times how the app takes the storage's sets in. Each
// stage checks its count, so that a shortened run cannot pass for a fast one.
int Receive(const fs::path& dir, const ReceiveSizes& z) {
  Machine m;
  if (auto st = OpenMachine(m, dir, "PC2", dir / "hub"); !st) return Fail("open", st.error());
  const fs::path archive = m.ws / "0_bk_Line7";
  const fs::path storage = dir / "storage";
  fs::create_directories(archive);
  fs::create_directories(storage);

  // The archive folder: sets of 128 MiB (fewer bytes when the folder is smaller), all known.
  const int64_t set_mib = std::min<int64_t>(128, z.folder_mib);
  WriteRandom(dir / "src-folder" / "data.bin", set_mib, 2);
  // The number of sets is rounded down: 2048 MiB gives 16 sets of 128, 300 gives 2, and 64 gives
  // one set of 64.
  auto held = BuildSets(m, dir / "src-folder", archive, "held_", std::max<int64_t>(1, z.folder_mib / set_mib));
  if (!held) return Fail("build", held.error());
  // Records each held set as a run, so that the import below finds them all in the catalogue and
  // adds none.
  for (const auto& b : *held) {
    domain::ArchiveRun run;
    run.id = b.manifest.run_id;
    run.project_id = m.project_id;
    run.project_folder_id = m.folder_id;
    run.batch_id = "bench";
    run.status = "ok";
    run.archive_path = b.archive_path;
    run.manifest_path = b.manifest_path;
    run.size_bytes = b.manifest.size_bytes;
    run.sha256 = b.manifest.sha256;
    run.files = b.manifest.files;
    run.parts = b.manifest.parts;
    run.created_at = Time::Now();
    if (auto st = m.store->RecordArchiveRun(kCtx, run); !st) return Fail("run", st.error());
  }
  // The items: sets on a storage that the catalogue lacks.
  WriteRandom(dir / "src-item" / "data.bin", z.item_mib, 3);
  // These sets get no run record, unlike the held ones. That is what leaves them to be received.
  auto items = BuildSets(m, dir / "src-item", storage, "item_", z.items);
  if (!items) return Fail("build", items.error());
  if (auto st = AddLocalStorage(m, storage); !st) return Fail("storage", st.error());
  // Flushes what the builds wrote, so that this write-back does not fall into the times measured
  // below.
  if (std::system("sync") != 0) return Fail("sync", Error("sync"));

  // The reference: one hashed import of the folder, then the items' files copied and flushed.
  auto start = Clock::now();
  auto [imp, ist] = m.app->History().ImportArchives(kCtx, m.project_id, {.verify = true});
  const double import_s = Since(start);
  if (!ist) return Fail("import", ist.error());
  // Each held set must be recognised as existing. Another count means that the import did not
  // cover the folder as intended and import_s would be no fair reference.
  if (imp.existing != static_cast<int64_t>(held->size())) return Fail("import", Errorf("existing {}", imp.existing));
  const fs::path cmp = dir / "reference";
  fs::create_directories(cmp);
  std::string files;
  // Each path brings its own leading space, which is why the command below has none between cp and
  // the list.
  for (const auto& b : *items) files += fmt::format(" '{}' '{}'", b.archive_path, b.manifest_path);
  start = Clock::now();
  const std::string cmd = fmt::format("cp{0} '{1}' && sync -f '{1}'", files, cmp.string());
  if (std::system(cmd.c_str()) != 0) return Fail("reference", Error(cmd));
  const double copy_s = Since(start);
  // Removed before the processing is timed, so the reference copy takes no space from it.
  fs::remove_all(cmp);

  auto queued = m.app->Distribution().EnqueueStorageArchives(kCtx, m.project_id, {});
  if (!queued) return Fail("enqueue", queued.error());
  // The storage holds nothing but the items, so each of them must be queued, and nothing more.
  if (*queued != z.items) return Fail("enqueue", Errorf("queued {}", *queued));
  // Handed to the processing by pointer, so it must outlive that call. Its counters are read for
  // the result line.
  fsops::DigestMemo memo;
  // The clock starts after the queue is filled, so only the processing counts and not the search
  // of the storage.
  start = Clock::now();
  auto [rep, st] =
      m.app->Distribution().ProcessStorageReceivesWith(kCtx, m.project_id, {.OnProgress = nullptr, .Digests = &memo});
  const double process_s = Since(start);
  if (!st) return Fail("receive", st.error());
  if (rep.succeeded != z.items) {
    return Fail("receive", Errorf("succeeded {} of {}: {}", rep.succeeded, z.items,
                                  rep.warnings.empty() ? std::string() : rep.warnings.front()));
  }
  // The reference is the sum of both parts: an import of 4 s and a copy of 1 s make 5 s, and
  // processing in 6 s then prints as 1.20x.
  const double ref = import_s + copy_s;
  // The folder size is worked out from the sets really built, so a request for 300 MiB is reported
  // as 256.
  std::printf(
      "receive: %lld items of %lld MiB into a folder of %lld MiB (%zu sets): processing %.3f s; reference: "
      "hashed import %.3f s + cp/sync %.3f s = %.3f s; ratio %.2fx (target 1.5x); digests: %lld hits, %lld read\n",
      static_cast<long long>(z.items), static_cast<long long>(z.item_mib),
      static_cast<long long>(static_cast<int64_t>(held->size()) * set_mib), held->size(), process_s, import_s, copy_s,
      ref, process_s / ref, static_cast<long long>(memo.Hits()), static_cast<long long>(memo.Misses()));
  return 0;
}

}  // namespace

// Reads the flags as pairs after the command and takes the one word left over as DIR. A known flag
// is accepted with any command and has no effect where the command does not use it.
int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string cmd = argv[1];
  int64_t mib = 1024;
  ReceiveSizes sizes;
  HubReadSizes reads;
  int i = 2;
  for (; i + 1 < argc && std::string(argv[i]).starts_with("--"); i += 2) {
    const std::string flag = argv[i];
    const int64_t v = std::atoll(argv[i + 1]);
    // Text that is not a number reads as 0, so this turns it away together with zero and negative
    // values.
    if (v < 1) return Usage();
    if (flag == "--mib") {
      mib = v;
    } else if (flag == "--folder-mib") {
      sizes.folder_mib = v;
    } else if (flag == "--items") {
      sizes.items = v;
    } else if (flag == "--item-mib") {
      sizes.item_mib = v;
    } else if (flag == "--files") {
      reads.files = v;
    } else if (flag == "--archives") {
      reads.archives = v;
    } else {
      return Usage();
    }
  }
  // Exactly one word must remain after the flags. Flags placed after DIR therefore end in the
  // usage text.
  if (i + 1 != argc) return Usage();
  // Made absolute because the path goes on into the catalogue, the hub path and shell commands.
  const fs::path dir = fs::absolute(argv[i]);
  fs::create_directories(dir);
  if (cmd == "hub-read") return HubRead(dir, reads);
  if (cmd == "hub-clean") return HubClean(dir);
  if (cmd == "hub-road") return HubRoad(dir, mib);
  if (cmd == "receive") return Receive(dir, sizes);
  return Usage();
}
