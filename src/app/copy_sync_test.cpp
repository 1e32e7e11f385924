/*
 * Exercises the queue that carries a project's finished archives to its storages, from queuing
 * through sending, retrying and pruning to the delivery report. A typical case registers storages,
 * builds and records runs, queues copies with EnqueueCopiesForRuns, then sends them with
 * SyncPendingCopiesWith or RetryCopy. It then compares the returned report with the copy rows in
 * the store and the files on disk. Order matters: storages and runs have to exist before the
 * queuing call that pairs them. The last cases send from child processes that open the same
 * catalogue, so that two senders, or one killed midway, meet the same queue.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/internal/distribution.h"
#include "app/internal/probe.h"
#include "app/testutil/distribution_fixture.h"
#include "base/json.h"
#include "journal/journal.h"
#include "platform/sys.h"
#include "testing/multiprocess.h"
#include "testing/testutil.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;

// Gives each test its own runtime folder and a source folder for archives, both under the base
// fixture's tmp, so nothing is shared between tests.
class CopyQueueTest : public testlib::DistributionTest {
 protected:
  void SetUp() override {
    // The base SetUp comes first because the lines below build on tmp.
    DistributionTest::SetUp();
    runtime = tmp / "runtime";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    // Set only once the folder exists with owner-only access, the mode expected of
    // XDG_RUNTIME_DIR.
    runtime_env.emplace("XDG_RUNTIME_DIR", runtime.string());
    arch = tmp / "arch";
  }
  // Registers a storage of p1. With make = false the path is left as it is, which lets a test
  // register a folder that does not exist or a path that is a plain file. A refusal is a non-fatal
  // failure and yields an empty Storage, because ASSERT cannot be used in a function that returns
  // a value.
  domain::Storage Storage(const std::string& label, const fs::path& path, bool make = true) {
    if (make) fs::create_directories(path);
    auto s = app.Distribution().AddStorage(ctx, "p1", label, path.string());
    EXPECT_TRUE(s) << s.error().Text();
    return s ? *s : domain::Storage{};
  }
  // Built and recorded as a successful run of p1.
  fsops::BuildResult Run(const std::string& id, int64_t part_size = 0) {
    // A part_size of 0 gives a single archive file; the tests pass 6000 to get a set split into
    // parts.
    auto b = BuildSet(arch, "Proj_" + id, id, part_size);
    AddRun(id, b.archive_path, b.manifest_path);
    return b;
  }
  // The first value() unwraps the query, the second the optional row, so the id must exist.
  domain::ArchiveCopy Copy(const std::string& id) { return store->CopyByID(ctx, id).value().value(); }
  std::vector<domain::ArchiveCopy> CopiesOf(const std::string& run) { return store->CopiesForRun(ctx, run).value(); }
  fs::path runtime;
  // The runtime folder goes with tmp: later tests of this process must not inherit it.
  std::optional<testutil::ScopedEnv> runtime_env;
  // Kept apart from the storages: a storage registered on this very folder has its copies skipped,
  // as the backfill test shows.
  fs::path arch;
};

// Hashes with the external sha256sum tool, so the check does not lean on the application's own
// hashing. The tool prints the digest first and the file name after it; a SHA-256 digest is 64 hex
// characters, hence the cut.
std::string Sha256Sum(const fs::path& p) {
  auto r = testutil::RunProcess({"sha256sum", p.string()});
  EXPECT_EQ(r.exit_code, 0) << r.stderr;
  return r.stdout.substr(0, 64);
}

// Lists files whose name contains ".copy-", the mark of an unfinished copy. It looks only at the
// folder itself, not below it, and throws if the folder does not exist.
std::vector<std::string> TempsIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().find(".copy-") != std::string::npos) out.push_back(e.path().string());
  }
  return out;
}

// Empty options mean all runs and storages of the project. Only copy_enabled decides whether a
// storage takes part: "c-off" is left out, while "d-nocheck" counts although its enabled flag is
// false.
TEST_F(CopyQueueTest, BackfillQueuesWhatIsMissingOnce) {
  const auto s1 = Storage("a-first", tmp / "s1");
  const auto inside = Storage("b-archive", arch);  // the folder that holds the archives
  auto off = Storage("c-off", tmp / "s3");
  ASSERT_TRUE(app.Distribution().SetStorageFlags(ctx, "p1", off.id, {.enabled = true, .copy_enabled = false}));
  auto nocheck = Storage("d-nocheck", tmp / "s4");
  ASSERT_TRUE(app.Distribution().SetStorageFlags(ctx, "p1", nocheck.id, {.enabled = false, .copy_enabled = true}));
  Run("r1");
  Run("r2");
  auto gone = Run("r3");
  // Removed after the run was recorded, so the catalogue still calls r3 successful while its file
  // is gone.
  fs::remove(gone.archive_path);

  auto [rep, st] = app.Distribution().EnqueueCopiesForRuns(ctx, "p1", {});
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(rep.runs, 2);
  EXPECT_EQ(rep.storages, 3);
  EXPECT_EQ(rep.queued, 4);   // r1, r2 to s1 and s4
  EXPECT_EQ(rep.skipped, 3);  // r3 once, r1 and r2 to the folder that holds them
  EXPECT_EQ(rep.existing, 0);
  EXPECT_EQ(rep.warnings, std::vector<std::string>{"пропущено архивов с отсутствующим файлом: 1"});

  // Queuing again must add nothing: the four pairs queued before come back as existing, and r3
  // still gets no row.
  auto [again, st2] = app.Distribution().EnqueueCopiesForRuns(ctx, "p1", {});
  ASSERT_TRUE(st2);
  EXPECT_EQ(again.queued, 0);
  EXPECT_EQ(again.existing, 4);
  EXPECT_EQ(CopiesOf("r1").size(), 2u);
  EXPECT_TRUE(CopiesOf("r3").empty());
  (void)s1;
  (void)inside;
}

// Ids that cannot be used are reported and passed over, and the rest of the request still goes
// through. An unknown project is different: it fails the whole call.
TEST_F(CopyQueueTest, BackfillIdsBecomeWarnings) {
  auto s = Storage("a", tmp / "s1");
  auto off = Storage("off", tmp / "s2");
  ASSERT_TRUE(app.Distribution().SetStorageFlags(ctx, "p1", off.id, {.enabled = true, .copy_enabled = false}));
  Run("r1");
  AddRun("bad", (arch / "x.zip").string(), "", "failed");
  AddProject("p2", "Other", "m1", (tmp / "ws2").string());
  domain::ProjectFolder f2{"f2", "p2", "f2", "f2", "", "active", {}, false, Time::Now()};
  ASSERT_TRUE(store->UpsertProjectFolders(ctx, "p2", {f2}));
  domain::ArchiveRun foreign;
  foreign.id = "alien";
  foreign.project_id = "p2";
  foreign.project_folder_id = "f2";
  foreign.status = "ok";
  foreign.created_at = Time::Now();
  auto recorded = store->RecordArchiveRun(ctx, foreign);
  ASSERT_TRUE(recorded) << recorded.error().Text();

  EnqueueCopiesOptions o;
  // r1 and the good storage are each named twice, yet one copy is queued and the repeats give no
  // warning. The warnings follow the order of the request, runs first and then storages.
  o.RunIDs = {"r1", "zz", "r1", "alien", "bad"};
  o.StorageIDs = {"nope", off.id, s.id, s.id};
  auto [rep, st] = app.Distribution().EnqueueCopiesForRuns(ctx, "p1", o);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(rep.runs, 1);
  EXPECT_EQ(rep.storages, 1);
  EXPECT_EQ(rep.queued, 1);
  EXPECT_EQ(rep.warnings,
            (std::vector<std::string>{"запуск не найден: zz", "чужой запуск: alien", "запуск не успешен: bad",
                                      "хранилище не найдено: nope", "хранилище не копируется: off"}));
  auto [none, st3] = app.Distribution().EnqueueCopiesForRuns(ctx, "missing", {});
  ASSERT_FALSE(st3);
  EXPECT_EQ(st3.error().Text(), "проект \"missing\" не найден");
}

TEST_F(CopyQueueTest, SendToTwoStoragesThenRetryFindsTheSetPresent) {
  auto j = journal::Journal::Open(tmp / "journal", {"1", "linux", "PC-01", "m1", "test"});
  ASSERT_TRUE(j);
  // The application holds a plain pointer while j owns the journal, so it is reset to nullptr
  // before j goes out of scope.
  app.Core().Journal = j->get();
  Storage("a", tmp / "s1");
  Storage("b", tmp / "s2");
  auto single = Run("r1");
  auto parts = Run("r2", 6000);
  ASSERT_TRUE(parts.part_set);
  ASSERT_TRUE(app.Distribution().EnqueueCopiesForRuns(ctx, "p1", {}).second);

  std::vector<std::string> seen;
  SyncCopiesOptions o;
  // Each report becomes "phase:done/total". Two runs and two storages make a total of 4. The done
  // count covers finished copies, so a copy's "start" shows the count before it and its "ok" the
  // count after: start:1/4, copy:1/4, ok:2/4.
  o.OnProgress = [&](const SyncProgress& p) {
    std::string line = fmt::format("{}:{}/{}", p.phase, p.done, p.total);
    if (p.phase == "copy") {
      EXPECT_GT(p.bytes_total, 0);
      EXPECT_LE(p.bytes_done, p.bytes_total);
      // How many "copy" reports arrive depends on the transfer, so equal neighbours are folded.
      // Different copies do not merge, since done has moved on between them.
      if (seen.empty() || seen.back() != line) seen.push_back(line);  // one per copy is enough
      return;
    }
    EXPECT_EQ(p.bytes_done, 0);
    seen.push_back(line);
  };
  auto [rep, st] = app.Distribution().SyncPendingCopiesWith(ctx, "p1", o);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(rep.synced, 4);
  EXPECT_EQ(rep.failed, 0);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"start:0/4", "copy:0/4", "ok:1/4", "start:1/4", "copy:1/4", "ok:2/4", "start:2/4",
                                      "copy:2/4", "ok:3/4", "start:3/4", "copy:3/4", "ok:4/4", "done:4/4"}));
  for (const auto& item : rep.items) {
    EXPECT_EQ(item.status, "ok") << item.error;
    EXPECT_FALSE(item.already_present);
    EXPECT_GE(item.files, 2);
  }
  for (const char* dir : {"s1", "s2"}) {
    // The copy is compared with the hash in the manifest made at build time; for the split set
    // each part is checked against its own hash.
    EXPECT_EQ(Sha256Sum(tmp / dir / fs::path(single.archive_path).filename()), single.manifest.sha256);
    for (const auto& part : parts.part_set->parts) {
      EXPECT_EQ(Sha256Sum(tmp / dir / part.name), part.sha256) << part.name;
    }
    EXPECT_TRUE(TempsIn(tmp / dir).empty());
  }
  const auto c = CopiesOf("r1").at(0);
  EXPECT_EQ(c.status, "ok");
  EXPECT_EQ(c.attempts, 1);

  // A set that names no project beside the copy: the retry's report keeps the target check's
  // warning, and names the copy's storage.
  BuildSet(c.dest, "Anon_x", "ry", 0, 1, "", "");
  // The files already lie in the storage, so the retry ends as ok with already_present set and the
  // same file count. It still counts as an attempt, which takes the row from 1 to 2.
  auto [again, st2] = app.Distribution().RetryCopy(ctx, c.id);
  ASSERT_TRUE(st2) << st2.error().Text();
  EXPECT_EQ(again.status, "ok");
  EXPECT_TRUE(again.already_present);
  EXPECT_EQ(again.files, c.files);
  EXPECT_EQ(again.storage_id, c.storage_id);
  EXPECT_FALSE(again.storage_label.empty());
  EXPECT_THAT(again.warnings, testing::Contains("в папке есть архивы без project_id/workspace: 1"));
  EXPECT_EQ(Copy(c.id).attempts, 2);

  // An empty queue: only "done".
  seen.clear();
  auto [empty, st3] = app.Distribution().SyncPendingCopiesWith(ctx, "p1", o);
  ASSERT_TRUE(st3);
  EXPECT_TRUE(empty.items.empty());
  EXPECT_EQ(seen, std::vector<std::string>{"done:0/0"});
  // An empty item list is written to JSON as null, not as an empty array.
  EXPECT_TRUE(ToJson(empty)["items"].is_null());

  // Detached before reading, so the calls above are the last ones recorded here.
  app.Core().Journal = nullptr;
  auto events = journal::ReadSince(tmp / "journal", Time(), 0);
  ASSERT_TRUE(events);
  std::vector<std::string> actions;
  for (const auto& e : *events) {
    if (e.kind != "session") actions.push_back(e.action + ":" + e.result);
  }
  // Queuing, the full send and the retry leave one event each; sending the empty queue leaves
  // none.
  EXPECT_EQ(actions, (std::vector<std::string>{"copies_enqueue:ok", "copies_send:ok", "copies_send:ok"}));
  // This index is into the unfiltered list: the session event is 0, the queuing 1 and the full
  // send 2.
  EXPECT_EQ(events->at(2).numbers.at("synced"), 4);
  EXPECT_EQ(events->at(2).destinations.size(), 2u);
}

TEST_F(CopyQueueTest, RefusedDestinationsGiveTheirTexts) {
  auto b = Run("r1");
  // Another project's set.
  BuildSet(tmp / "foreign", "Other_x", "rx", 0, 2, "p9", "Other");
  auto foreign = Storage("foreign", tmp / "foreign");
  testutil::WriteFile(tmp / "plain-file", "x");
  auto file = Storage("file", tmp / "plain-file", false);
  auto missing = Storage("missing", tmp / "nowhere", false);
  auto differs = Storage("differs", tmp / "differs");
  const fs::path clash = tmp / "differs" / fs::path(b.archive_path).filename();
  testutil::WriteFile(clash, "not the archive");
  ASSERT_TRUE(app.Distribution().EnqueueCopiesForRuns(ctx, "p1", {}).second);

  // Reads the rows afresh on each call, so it shows what the last retry stored. No match is a
  // non-fatal failure and returns an empty copy.
  auto byStorage = [&](const domain::Storage& s) {
    for (const auto& c : CopiesOf("r1")) {
      if (c.storage_id == s.id) return c;
    }
    ADD_FAILURE() << s.label;
    return domain::ArchiveCopy{};
  };
  struct Case {
    domain::Storage storage;
    std::string prefix;
  } cases[] = {
      {foreign, "папка назначения содержит архивы другого проекта"},
      {file, "папка назначения содержит архивы другого проекта"},
      {missing, "copy: папка назначения недоступна"},
      {differs,
       "файл копии повреждён и не будет перезаписан: " + clash.string() + "; удалите его, чтобы отправить заново"},
  };
  // Each refusal happens after the attempt is counted: the row becomes failed with attempts 1 and
  // files 0. The same text must appear in the returned error, the report and the row. A plain file
  // in place of the folder is refused in the same words as another project's folder.
  for (const Case& k : cases) {
    const auto c = byStorage(k.storage);
    auto [rep, st] = app.Distribution().RetryCopy(ctx, c.id);
    ASSERT_FALSE(st) << k.storage.label;
    EXPECT_EQ(rep.status, "failed") << k.storage.label;
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(st.error().Text().rfind(k.prefix, 0), 0u) << k.storage.label << ": " << st.error().Text();
    EXPECT_EQ(rep.error, st.error().Text());
    const auto row = Copy(c.id);
    EXPECT_EQ(row.status, "failed");
    EXPECT_EQ(row.error, rep.error);
    EXPECT_EQ(row.attempts, 1);
    EXPECT_EQ(row.files, 0);
  }
  EXPECT_FALSE(byStorage(foreign).id.empty());
  auto [rep, st] = app.Distribution().RetryCopy(ctx, byStorage(foreign).id);
  EXPECT_FALSE(rep.warnings.empty());  // the target check's
  // The clashing file must keep its content: a differing file at the destination is reported, not
  // overwritten.
  EXPECT_EQ(testutil::ReadFile(clash), "not the archive");

  // A run that is not usable leaves the row alone.
  const auto c = byStorage(missing);
  // The row is read back and only its status changed, so the other fields go in as they were.
  ASSERT_TRUE(store->FinishArchiveRun(ctx, [&] {
    auto r = store->ArchiveRunByID(ctx, "r1").value().value();
    r.status = "failed";
    return r;
  }()));
  auto [r2, st2] = app.Distribution().RetryCopy(ctx, c.id);
  ASSERT_FALSE(st2);
  EXPECT_EQ(st2.error().Text(), "запуск \"r1\" не завершён успешно: failed");
  // Still the 1 from the loop above: an unusable run is refused before the attempt is counted.
  EXPECT_EQ(Copy(c.id).attempts, 1);
  auto [r3, st3] = app.Distribution().RetryCopy(ctx, "nope");
  EXPECT_EQ(st3.error().Text(), "копия \"nope\" не найдена");
}

// The storage is recorded as removable, but its path now reads as local and the folder is empty,
// which is how a bare mount point looks. The copy must stay pending with no attempt spent and
// nothing written.
TEST_F(CopyQueueTest, AnUnmountedStorageIsNeverWritten) {
  auto s = Storage("usb", tmp / "usb");
  ASSERT_TRUE(store->UpdateStorageKind(ctx, s.id, "removable"));  // now reads as "local"
  Run("r1");
  ASSERT_TRUE(app.Distribution().EnqueueCopiesForRuns(ctx, "p1", {}).second);
  const auto c = CopiesOf("r1").at(0);
  auto [rep, st] = app.Distribution().RetryCopy(ctx, c.id);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "хранилище не подключено: " + (tmp / "usb").string());
  EXPECT_EQ(rep.status, "pending");
  EXPECT_EQ(Copy(c.id).attempts, 0);
  EXPECT_TRUE(fs::is_empty(tmp / "usb"));

  // Once the volume reads as the recorded kind, the same queued row can be sent.
  app.Core().VolumeKind = [](std::string_view) { return std::string("removable"); };
  EXPECT_TRUE(app.Distribution().RetryCopy(ctx, c.id).second);
}

// The user moved a removable storage's folder onto the system disk: the folder holds the
// project's sets, so it is the storage, and its new kind is recorded.
TEST_F(CopyQueueTest, AStorageMovedToAFixedDiskIsUsed) {
  auto s = Storage("usb", tmp / "usb");
  ASSERT_TRUE(store->UpdateStorageKind(ctx, s.id, "removable"));  // now reads as "local"
  // This set is the only difference from the unmounted case: with it in the folder, the kind
  // mismatch no longer blocks the copy.
  BuildSet(tmp / "usb", "Proj_r0", "r0");
  Run("r1");
  ASSERT_TRUE(app.Distribution().EnqueueCopiesForRuns(ctx, "p1", {}).second);
  const auto c = CopiesOf("r1").at(0);
  auto [rep, st] = app.Distribution().RetryCopy(ctx, c.id);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(rep.status, "ok");
  EXPECT_EQ(store->Storages(ctx, "p1").value().at(0).kind, "local");
}

// With the probe pool held, the destination check gets no answer in time. That is a timeout, not a
// refusal, so the row stays pending with 0 attempts and can be sent later.
TEST_F(CopyQueueTest, ASilentDestinationStaysQueued) {
  Storage("a", tmp / "s1");
  Run("r1");
  ASSERT_TRUE(app.Distribution().EnqueueCopiesForRuns(ctx, "p1", {}).second);
  const auto c = CopiesOf("r1").at(0);
  const auto fifos = HoldProbePool();
  auto [rep, st] = app.Distribution().RetryCopy(ctx, c.id);
  // Released before the assertions, because a failing ASSERT returns at once and would leave the
  // probes stuck.
  ReleaseProbePool(fifos);
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsError(st.error(), kErrResourceTimeout)) << st.error().Text();
  EXPECT_EQ(rep.status, "pending");
  const auto row = Copy(c.id);
  EXPECT_EQ(row.status, "pending");
  EXPECT_EQ(row.attempts, 0);
  EXPECT_TRUE(fs::is_empty(tmp / "s1"));
}

// Cancelling during the first of two copies ends the whole send: one item in the report, a last
// phase of "failed" and no "done". The outcome must still reach the row and the journal, although
// the context is already cancelled by then.
TEST_F(CopyQueueTest, CancelledMidCopyRecordsFailed) {
  auto j = journal::Journal::Open(tmp / "journal", {"1", "linux", "PC-01", "m1", "test"});
  ASSERT_TRUE(j);
  app.Core().Journal = j->get();
  Storage("a", tmp / "s1");
  Storage("b", tmp / "s2");
  Run("r1");
  ASSERT_TRUE(app.Distribution().EnqueueCopiesForRuns(ctx, "p1", {}).second);
  auto [cctx, cancel] = WithCancel(ctx);
  std::vector<std::string> phases;
  SyncCopiesOptions o;
  o.OnProgress = [&](const SyncProgress& p) {
    phases.push_back(p.phase);
    if (p.phase == "copy") cancel();
  };
  auto [rep, st] = app.Distribution().SyncPendingCopiesWith(cctx, "p1", o);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "context canceled");
  ASSERT_EQ(rep.items.size(), 1u);
  EXPECT_EQ(rep.items[0].status, "failed");
  EXPECT_EQ(rep.items[0].error, "context canceled");
  EXPECT_EQ(std::count(phases.begin(), phases.end(), "done"), 0);
  EXPECT_EQ(phases.back(), "failed");
  const auto row = Copy(rep.items[0].copy_id);
  EXPECT_EQ(row.status, "failed");
  EXPECT_EQ(row.error, "context canceled");
  EXPECT_EQ(row.attempts, 1);
  // Both folders are checked because the test does not assume which storage came first.
  EXPECT_TRUE(TempsIn(tmp / "s1").empty());
  EXPECT_TRUE(TempsIn(tmp / "s2").empty());
  app.Core().Journal = nullptr;
  auto events = journal::ReadSince(tmp / "journal", Time(), 0).value();
  EXPECT_EQ(events.back().action, "copies_send");
  EXPECT_EQ(events.back().result, "error");
  EXPECT_EQ(events.back().error, "context canceled");
}

// A pending row is dropped only when its archive is known to be missing. The count goes from three
// rows to two while the probes are held, as r3 has no path to ask about, and to one when r1's
// absence can be confirmed.
TEST_F(CopyQueueTest, PruningDeletesOnlyWhatIsKnownMissing) {
  auto s = Storage("a", tmp / "s1");
  auto gone = Run("r1");
  auto kept = Run("r2");
  auto noPath = AddRun("r3", "");
  QueueCopy("r3", s, "pending");
  ASSERT_TRUE(app.Distribution().EnqueueCopiesForRuns(ctx, "p1", {}).second);
  // Removed after queuing, since queuing skips a run whose file is already gone.
  fs::remove(gone.archive_path);

  // Four probes stuck in open() of FIFOs without writers hold the whole pool.
  const auto fifos = HoldProbePool();
  auto busy = app.Distribution().ListPendingCopies(ctx, "p1");
  ASSERT_TRUE(busy) << busy.error().Text();
  EXPECT_EQ(busy->size(), 2u);  // r3 had no path; the others were not answered
  ReleaseProbePool(fifos);

  auto list = app.Distribution().ListPendingCopies(ctx, "p1");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].run_id, "r2");
  EXPECT_TRUE(CopiesOf("r1").empty());
  (void)kept;
  (void)noPath;
}

// A stat refused with EACCES does not prove the archive is gone, so its row must survive the
// listing.
TEST_F(CopyQueueTest, PruningKeepsADeniedPath) {
  auto s = Storage("a", tmp / "s1");
  const fs::path locked = tmp / "locked";
  fs::create_directories(locked);
  auto b = BuildSet(locked, "Proj_r1", "r1");
  AddRun("r1", b.archive_path, b.manifest_path);
  QueueCopy("r1", s, "pending");
  // The lambda limits the injected fault to the one listing call; failed() being 1 proves that the
  // listing really ran into it.
  auto list = [&] {
    platform::sys::FaultForTest denied(platform::sys::Call::kStat, locked, EACCES);
    auto got = app.Distribution().ListPendingCopies(ctx, "p1");
    EXPECT_EQ(denied.failed(), 1);
    return got;
  }();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);
}

TEST_F(CopyQueueTest, DeliveryShowsTheFiftyNewest) {
  auto s = Storage("a", tmp / "s1");
  const Time base = Time::Now();
  // Creation times are a second apart and 51 runs are one more than the report shows, so r50 comes
  // first, r01 last and r00 drops out.
  for (int i = 0; i < 51; ++i) {
    domain::ArchiveRun r;
    r.id = fmt::format("r{:02}", i);
    r.project_id = "p1";
    r.project_folder_id = "f1";
    r.status = "ok";
    r.created_at = base.Add(std::chrono::seconds(i));
    r.archive_path = (tmp / "missing.zip").string();
    ASSERT_TRUE(store->RecordArchiveRun(ctx, r));
  }
  QueueCopy("r50", s, "pending");
  QueueCopy("r00", s, "ok");
  ASSERT_TRUE(store->RecordHubStage(ctx, "r49", "PC2", s.id));
  // The runs are shown to the caller once, as read, in the report's order.
  std::vector<std::string> seen;
  int calls = 0;
  auto d = app.Distribution().Delivery(ctx, "p1", [&](const std::vector<store::ArchiveRunSummary>& runs) {
    ++calls;
    for (const auto& r : runs) seen.push_back(r.run_id);
  });
  ASSERT_TRUE(d) << d.error().Text();
  ASSERT_EQ(d->archives.size(), 50u);
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(seen.size(), 50u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], d->archives[i].run.run_id);
  EXPECT_EQ(d->archives[0].run.run_id, "r50");
  // The archive entry still lists this copy, although the same call prunes its row: pending is
  // empty and the store no longer has it.
  EXPECT_EQ(d->archives[0].copies.size(), 1u);
  EXPECT_FALSE(d->archives[0].hub);
  ASSERT_TRUE(d->archives[1].hub);
  EXPECT_EQ(d->archives[1].hub->target_machine, "PC2");
  EXPECT_EQ(d->archives.back().run.run_id, "r01");
  EXPECT_EQ(d->storages.size(), 1u);
  EXPECT_TRUE(d->pending.empty());  // its archive is gone: pruned
  EXPECT_EQ(CopiesOf("r50").size(), 0u);
}

// ---- Processes ----

// Sends the queue of the catalogue in $ZANDORIC_TEST_DB once released; reports
// "<copy id> <status> <already_present>" per item. With $ZANDORIC_TEST_KILL it kills itself
// in the middle of the first copy.
TEST(CopySender, DISABLED_Send) {
  // The DISABLED_ prefix keeps this out of ordinary runs; the parent tests start it by name
  // through ChildTest. It has no fixture, so it sets up its own App, with fixed answers for volume
  // kind and filesystem.
  const Context ctx = Context::Background();
  auto s = store::Store::Open(ctx, std::getenv("ZANDORIC_TEST_DB"));
  ASSERT_TRUE(s);
  App app(*s->get());
  app.Core().MachineID = "m1";
  app.Core().Logger = Logger::Discard();
  app.Core().VolumeKind = [](std::string_view) { return std::string("local"); };
  app.Core().FilesystemName = [](std::string_view) { return std::string("ext4"); };
  SyncCopiesOptions o;
  if (std::getenv("ZANDORIC_TEST_KILL")) {
    o.OnProgress = [](const SyncProgress& p) {
      // SIGKILL cannot be caught, so no destructor or cleanup runs and the copy is left as it
      // stood.
      if (p.phase == "copy") ::raise(SIGKILL);
    };
  }
  // Waits here with everything opened, so that senders started together begin sending at the same
  // moment.
  ASSERT_TRUE(testutil::Barrier());
  auto [rep, st] = app.Distribution().SyncPendingCopiesWith(ctx, "p1", o);
  for (const auto& i : rep.items) {
    testutil::Report(fmt::format("{} {} {}", i.copy_id, i.status, i.already_present ? 1 : 0));
  }
  EXPECT_TRUE((*s)->Close());
}

// Two processes get the same catalogue and runtime folder and send two copies each. All four
// results must be ok, but two must find the files already present. Each row ends with 2 attempts,
// one per sender.
TEST_F(CopyQueueTest, TwoSendersOfOneQueueCopyOnce) {
  Storage("a", tmp / "s1");
  Storage("b", tmp / "s2");
  Run("r1", 6000);
  ASSERT_TRUE(app.Distribution().EnqueueCopiesForRuns(ctx, "p1", {}).second);
  const testutil::ChildSpec spec{
      testutil::ChildTest("CopySender.DISABLED_Send"),
      {"ZANDORIC_TEST_DB=" + (tmp / "catalogue.db").string(), "XDG_RUNTIME_DIR=" + runtime.string()}};
  auto got = testutil::RunTogether({spec, spec});
  int present = 0, ok = 0;
  for (const auto& o : got) {
    ASSERT_EQ(o.exit_code, 0) << o.out;
    for (const auto& line : o.reports) {
      // Lines read "id status flag": " ok " matches the status in the middle and a closing " 1"
      // means already present.
      ok += line.find(" ok ") != std::string::npos;
      present += line.ends_with(" 1");
    }
  }
  EXPECT_EQ(ok, 4);
  EXPECT_EQ(present, 2);
  for (const auto& c : CopiesOf("r1")) {
    EXPECT_EQ(c.status, "ok");
    EXPECT_EQ(c.attempts, 2);
  }
  EXPECT_TRUE(TempsIn(tmp / "s1").empty());
  EXPECT_TRUE(TempsIn(tmp / "s2").empty());
}

TEST_F(CopyQueueTest, ASenderKilledMidCopyLeavesTheCopyToTheNext) {
  Storage("a", tmp / "s1");
  Run("r1", 6000);
  ASSERT_TRUE(app.Distribution().EnqueueCopiesForRuns(ctx, "p1", {}).second);
  auto got = testutil::RunTogether({{testutil::ChildTest("CopySender.DISABLED_Send"),
                                     {"ZANDORIC_TEST_DB=" + (tmp / "catalogue.db").string(),
                                      "XDG_RUNTIME_DIR=" + runtime.string(), "ZANDORIC_TEST_KILL=1"}}});
  // A child ended by a signal is reported as 128 plus the signal number, so 137 for SIGKILL.
  ASSERT_EQ(got[0].exit_code, 128 + SIGKILL);
  // The killed sender could not record an outcome, so its row must still be in the queue for this
  // send to pick up and finish.
  auto [rep, st] = app.Distribution().SyncPendingCopies(ctx, "p1");
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_EQ(rep.items.size(), 1u);
  EXPECT_EQ(rep.items[0].status, "ok") << rep.items[0].error;
  EXPECT_EQ(CopiesOf("r1")[0].status, "ok");
}

}  // namespace
}  // namespace zandoric::app
