/*
 * Exercises the comparison, the pull and the receive queue with real archive sets on disk and a
 * SQLite catalogue in a temporary folder. StorageSync sets up one project on machine m2 and builds
 * sets that carry another project id, so they have to be recognised by their workspace name. The
 * pull tests then check counters, progress events and files in the archive folder. ReceiveQueue
 * adds the queued way: sets are enqueued, processed item by item, and can be retried, cancelled or
 * cleared, with direct SQL used to force a failure.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/testutil/app_fixture.h"
#include "base/context.h"
#include "domain/id.h"
#include "fsops/build.h"
#include "fsops/copy_set.h"
#include "fsops/inventory.h"
#include "store/store.h"
#include "testing/testutil.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;

// One machine with an archive folder and storages that hold sets made elsewhere.
class StorageSync : public ::testing::Test {
 protected:
  // The machine id set on the core has to be the one in the project's location record, or the
  // workspace would not be found for this machine. No output folder is configured, so the pulls
  // must arrive at archive_dir on their own.
  void SetUp() override {
    app.Core().MachineID = "m2";
    app.Core().MachineName = "PC2";
    app.Core().Logger = Logger::Discard();
    ws = tmp / "ws" / "Line7";
    archive_dir = ws / "0_bk_Line7";
    fs::create_directories(archive_dir);
    fs::create_directories(ws / "F");
    domain::Project p;
    p.id = "p2";
    p.title = "Line7";
    p.status = "dev";
    p.created_at = p.updated_at = Time::Now();
    domain::ProjectFolder f;
    f.id = "f2";
    f.project_id = "p2";
    f.rel_path = f.name = "F";
    f.state = "active";
    ASSERT_TRUE(store->CreateProject(ctx, p, {"p2", "m2", ws.string(), true, p.created_at}, {f}, {}));
  }
  void TearDown() override {
    if (store) (void)store->Close();
  }

  // Writes straight to the store, past the checks of the service. The label doubles as the folder
  // name under tmp, so a test reaches the storage "Main" as tmp / "Main". The ASSERT leaves only
  // this helper; the test itself runs on.
  void AddStorage(const std::string& label, bool enabled) {
    domain::Storage s;
    s.id = "s-" + label;
    s.project_id = "p2";
    s.label = label;
    s.path = (tmp / label).string();
    s.kind = "local";
    s.enabled = enabled;
    s.copy_enabled = false;  // copying off still takes part
    s.created_at = s.updated_at = Time::Now();
    fs::create_directories(s.path);
    ASSERT_TRUE(store->AddStorage(ctx, s));
  }

  // A set made on another machine (another project id, the same workspace name).
  fsops::BuildResult MakeSet(const fs::path& dir, const std::string& tag, const std::string& workspace = "Line7",
                             std::string run_id = "") {
    // The sources lie outside every storage, and the tag goes into the file's text, so sets with
    // different tags differ in content too.
    const fs::path src = tmp / ("src-" + tag);
    testutil::WriteFile(src / "a.txt", "drawing " + tag);
    fsops::Options o;
    o.project_id = "p1-elsewhere";
    // A fresh id for each set unless the caller gives one, so two sets are not taken for copies of
    // one run.
    o.run_id = run_id.empty() ? domain::NewID() : run_id;
    o.workspace = workspace;
    o.project_folder = "F";
    o.machine = "PC1";
    o.level = "store";
    fs::create_directories(dir);
    auto b = fsops::Build(ctx, src, dir / ("Line7_" + tag + ".zip"), o);
    EXPECT_TRUE(b) << b.error().Text();
    return *b;
  }

  const Context ctx = Context::Background();
  // The order of these members matters: the store opens its file inside tmp and app is built on
  // *store. Destruction runs backwards, so the folder goes last, after everything that uses it.
  testutil::TempDir tmp;
  std::unique_ptr<store::Store> store = testlib::OpenTestStore(ctx, tmp / "pc.db");
  App app{*store};
  fs::path ws, archive_dir;
};

TEST_F(StorageSync, CandidatesFromEnabledStoragesInLabelOrderAndTheirPull) {
  AddStorage("Main", true);
  // Added after Main yet expected first among the sources, which shows that the order comes from
  // the label and not from the time of adding.
  AddStorage("Backup", true);
  AddStorage("Off", false);
  const auto set = MakeSet(tmp / "Main", "one");
  for (const auto& e : fs::directory_iterator(tmp / "Main"))
    fs::copy_file(e.path(), tmp / "Backup" / e.path().filename());
  // Neither of these two may become a candidate: the first lies in a disabled storage, the second
  // is reached by the recursive scan but names another workspace.
  MakeSet(tmp / "Off", "off");
  MakeSet(tmp / "Main" / "sub", "foreign", "OtherProject");

  auto cmp = app.Distribution().CompareStorageArchives(ctx, "p2");
  ASSERT_TRUE(cmp) << cmp.error().Text();
  ASSERT_EQ(cmp->candidates.size(), 1u);
  const auto& c = cmp->candidates[0];
  EXPECT_EQ(c.run_id, set.manifest.run_id);
  EXPECT_EQ(c.folder, "F");
  ASSERT_EQ(c.sources.size(), 2u);
  EXPECT_EQ(c.sources[0].label, "Backup");
  EXPECT_EQ(c.sources[1].label, "Main");

  std::vector<std::string> phases;
  // The copier may report "copy" many times, so repeats in a row are folded into one before the
  // sequence is compared.
  auto pull = app.Distribution().PullStorageArchivesWithProgress(ctx, "p2", {}, [&](const StoragePullProgress& p) {
    const std::string seen = p.phase + ":" + p.source;
    if (phases.empty() || phases.back() != seen) phases.push_back(seen);
  });
  ASSERT_TRUE(pull) << pull.error().Text();
  EXPECT_EQ(pull->requested, 1);
  EXPECT_EQ(pull->copied, 1);
  EXPECT_EQ(pull->imported, 1);
  EXPECT_EQ(pull->failed, 0);
  // Backup succeeds, so Main is never tried. The import event has no source, hence the bare
  // "import:".
  EXPECT_EQ(phases, (std::vector<std::string>{"copy:Backup", "copy-done:Backup", "import:"}));
  auto run = store->ArchiveRunByID(ctx, set.manifest.run_id);
  // Two checks in one: the query worked, and it found a run.
  ASSERT_TRUE(run && *run);
  EXPECT_EQ((*run)->batch_id, "import");
  EXPECT_TRUE(fs::is_regular_file(archive_dir / fs::path(set.archive_path).filename()));

  // Imported, it is no candidate any more; ids that match nothing request nothing.
  auto again = app.Distribution().PullStorageArchives(ctx, "p2", {});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->requested, 0);
  auto none = app.Distribution().PullStorageArchives(ctx, "p2", {"0000000000"});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->requested, 0);
}

TEST_F(StorageSync, ASetAlreadyInTheArchiveFolderIsCopyDoneWithNoBytes) {
  AddStorage("Main", true);
  const auto set = MakeSet(tmp / "Main", "one");
  // Puts the files in place without importing them. The catalogue still does not know the run, so
  // it stays a candidate and goes through the copier again.
  ASSERT_TRUE(fsops::CopyArchiveSet(ctx, set.manifest_path, archive_dir));
  std::vector<StoragePullProgress> seen;
  auto pull = app.Distribution().PullStorageArchivesWithProgress(
      ctx, "p2", {}, [&](const StoragePullProgress& p) { seen.push_back(p); });
  ASSERT_TRUE(pull) << pull.error().Text();
  // Counted as copied although nothing was written; the import depends on that count.
  EXPECT_EQ(pull->copied, 1);
  ASSERT_FALSE(seen.empty());
  bool done = false;
  for (const auto& p : seen) {
    if (p.phase == "copy-done") {
      done = true;
      EXPECT_EQ(p.bytes_done, 0);
      EXPECT_EQ(p.bytes_total, 0);
    }
  }
  EXPECT_TRUE(done);
}

TEST_F(StorageSync, TheArchiveFolderAsSourceCopiesNothing) {
  domain::Storage s;
  s.id = "s-self";
  s.project_id = "p2";
  s.label = "Self";
  s.path = archive_dir.string();
  s.kind = "local";
  s.enabled = true;
  s.created_at = s.updated_at = Time::Now();
  // Added through the store, because the fixture's AddStorage would make a folder of its own
  // instead of pointing at archive_dir.
  ASSERT_TRUE(store->AddStorage(ctx, s));
  const auto set = MakeSet(archive_dir, "here");
  int events = 0;
  auto pull = app.Distribution().PullStorageArchivesWithProgress(ctx, "p2", {}, [&](const StoragePullProgress& p) {
    // The import event is expected here: a source that is the archive folder itself counts as
    // copied, and that starts the import.
    if (p.phase != "import") ++events;
  });
  ASSERT_TRUE(pull) << pull.error().Text();
  EXPECT_EQ(pull->copied, 1);
  EXPECT_EQ(pull->imported, 1);
  EXPECT_EQ(events, 0);
}

TEST_F(StorageSync, EverySourceFailingCountsOnceWithEachReason) {
  AddStorage("Main", true);
  AddStorage("Backup", true);
  const auto set = MakeSet(tmp / "Main", "one");
  for (const auto& e : fs::directory_iterator(tmp / "Main"))
    fs::copy_file(e.path(), tmp / "Backup" / e.path().filename());
  // A file of another content under the archive's name in the archive folder: no copy can
  // go there and the set there does not verify.
  testutil::WriteFile(archive_dir / fs::path(set.archive_path).filename(), "not the archive");
  auto pull = app.Distribution().PullStorageArchives(ctx, "p2", {});
  ASSERT_TRUE(pull) << pull.error().Text();
  EXPECT_EQ(pull->requested, 1);
  // The count is per run and not per source: two sources fail, the run fails once, and each source
  // leaves its own warning in the order tried.
  EXPECT_EQ(pull->failed, 1);
  EXPECT_EQ(pull->copied, 0);
  EXPECT_EQ(pull->imported, 0);
  ASSERT_GE(pull->warnings.size(), 2u);
  EXPECT_NE(pull->warnings[0].find(" (Backup): "), std::string::npos) << pull->warnings[0];
  EXPECT_NE(pull->warnings[1].find(" (Main): "), std::string::npos) << pull->warnings[1];
}

class ReceiveQueue : public StorageSync {
 protected:
  // Keyed by run id, so the checks do not depend on queue order. PendingReceives also returns
  // settled items, which is why "done" and "failed" can show up here.
  std::map<std::string, std::string> Statuses() {
    std::map<std::string, std::string> out;
    auto q = app.Distribution().PendingReceives(ctx, "p2");
    EXPECT_TRUE(q);
    for (const auto& i : *q) out[i.run_id] = i.status;
    return out;
  }
  // Runs a statement over a second connection to the store's database file; the busy timeout lets
  // it wait up to 5 seconds for a lock held by the store.
  void Sql(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((tmp / "pc.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    // The message is copied before SQLite's buffer is freed, and err is null when there was no
    // error. The connection is closed before the ASSERT, which would otherwise return with it
    // open.
    std::string text = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text;
  }
};

TEST_F(ReceiveQueue, ReceivesEachItemAndRecordsItsOutcome) {
  AddStorage("Main", true);
  const auto a = MakeSet(tmp / "Main", "a");
  const auto b = MakeSet(tmp / "Main", "b");
  // Ids that match nothing queue nothing and are no error, whereas the empty list below means
  // every candidate.
  auto n = app.Distribution().EnqueueStorageArchives(ctx, "p2", {"nothing-of-the-kind"});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
  n = app.Distribution().EnqueueStorageArchives(ctx, "p2", {});
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_EQ(*n, 2);
  auto queue = app.Distribution().PendingReceives(ctx, "p2");
  ASSERT_TRUE(queue);
  EXPECT_EQ(queue->at(0).sources, "Main");

  // b reached the catalogue another way meanwhile: settled without a copy.
  domain::ArchiveRun known;
  known.id = b.manifest.run_id;
  known.project_id = "p2";
  known.project_folder_id = "f2";
  known.batch_id = "hub";
  known.status = "ok";
  // Recorded only after the enqueue, so b already has its queue item and the processing has to
  // notice that the run is known by now.
  ASSERT_TRUE(store->RecordArchiveRun(ctx, known));

  std::vector<std::string> phases;
  auto [rep, st] =
      app.Distribution().ProcessStorageReceivesWith(ctx, "p2", {.OnProgress = [&](const ReceiveProgress& p) {
                                                      if (phases.empty() || phases.back() != p.phase)
                                                        phases.push_back(p.phase);
                                                    }});
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(rep.processed, 2);
  EXPECT_EQ(rep.succeeded, 2);
  EXPECT_EQ(rep.failed, 0);
  EXPECT_EQ(Statuses(), (std::map<std::string, std::string>{{a.manifest.run_id, "done"}, {b.manifest.run_id, "done"}}));
  const std::vector<std::string> want_a = {"start", "verify", "lookup", "copy", "copy-done", "import", "done"};
  // Guards the begin() + 7 below. The first seven phases are the full course of a; the shorter
  // course of b is not spelled out, only that "done-all" comes last.
  ASSERT_GE(phases.size(), want_a.size());
  EXPECT_EQ(std::vector<std::string>(phases.begin(), phases.begin() + 7), want_a);
  EXPECT_EQ(phases.back(), "done-all");

  // Nothing left to take: only "done-all".
  phases.clear();
  // Phases are collected without folding here, so a second "done-all" would fail the test.
  auto [rep2, st2] = app.Distribution().ProcessStorageReceivesWith(
      ctx, "p2", {.OnProgress = [&](const ReceiveProgress& p) { phases.push_back(p.phase); }});
  ASSERT_TRUE(st2);
  EXPECT_EQ(rep2.processed, 0);
  EXPECT_EQ(phases, std::vector<std::string>{"done-all"});
}

TEST_F(ReceiveQueue, AnImportThatSkipsTheSetSettlesFailedAndTheStateTable) {
  AddStorage("Main", true);
  const auto a = MakeSet(tmp / "Main", "a");
  ASSERT_TRUE(app.Distribution().EnqueueStorageArchives(ctx, "p2", {}));
  // Makes every insert into archive_runs abort, so the copy can succeed while the import cannot
  // record the run. The failure belongs to the item: the processing as a whole still returns a
  // good status.
  Sql("CREATE TRIGGER no_runs BEFORE INSERT ON archive_runs BEGIN SELECT RAISE(ABORT, 'forced'); END;");
  auto [rep, st] = app.Distribution().ProcessStorageReceives(ctx, "p2");
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(rep.failed, 1);
  EXPECT_EQ(rep.succeeded, 0);
  ASSERT_EQ(rep.warnings.size(), 1u);
  EXPECT_TRUE(rep.warnings[0].starts_with(a.manifest.archive + ": ")) << rep.warnings[0];
  EXPECT_EQ(Statuses().at(a.manifest.run_id), "failed");
  // Has to go before the retry, or the last processing would fail in the same way.
  Sql("DROP TRIGGER no_runs;");

  // A second processing leaves a failed item alone; a retry brings it back.
  auto [rep2, st2] = app.Distribution().ProcessStorageReceives(ctx, "p2");
  ASSERT_TRUE(st2);
  EXPECT_EQ(rep2.processed, 0);
  auto moved = app.Distribution().RetryStorageReceives(ctx, "p2");
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, 1);

  // A processing that was killed left its item "running": the next one takes it again.
  auto q = app.Distribution().PendingReceives(ctx, "p2");
  ASSERT_TRUE(q && q->size() == 1);
  // Imitates the killed processing by writing the status by hand, with the attempts passed through
  // unchanged so that the count checked at the end stays true.
  ASSERT_TRUE(store->UpdatePendingReceive(ctx, q->at(0).id, "running", "", q->at(0).attempts, Time::Now()));
  auto cancel = app.Distribution().CancelStorageReceives(ctx, "p2");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(*cancel, 0);  // running items are not withdrawn
  auto [rep3, st3] = app.Distribution().ProcessStorageReceives(ctx, "p2");
  ASSERT_TRUE(st3) << st3.error().Text();
  EXPECT_EQ(rep3.succeeded, 1);
  q = app.Distribution().PendingReceives(ctx, "p2");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->at(0).status, "done");
  // One attempt for the forced failure and one for the final success. The processing in between
  // took nothing and adds none.
  EXPECT_EQ(q->at(0).attempts, 2);
  auto cleared = app.Distribution().ClearFinishedStorageReceives(ctx, "p2");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, 1);
}

TEST_F(ReceiveQueue, OneProcessingReadsEachArchiveFolderFileOnce) {
  AddStorage("Main", true);
  // Lies in the archive folder from the start and is never queued, yet each item's import meets
  // it, so it shows whether files are hashed again.
  const auto here = MakeSet(archive_dir, "here");
  std::vector<std::string> ids;
  for (const char* tag : {"a", "b", "c"}) ids.push_back(MakeSet(tmp / "Main", tag).manifest.run_id);
  ASSERT_TRUE(app.Distribution().EnqueueStorageArchives(ctx, "p2", {}));

  // A clock past every file's change, so that what was hashed is remembered at once.
  fsops::DigestMemo memo([] { return std::numeric_limits<int64_t>::max(); });
  auto [rep, st] = app.Distribution().ProcessStorageReceivesWith(ctx, "p2",
                                                                 {.OnProgress =
                                                                      [&](const ReceiveProgress& p) {
                                                                        // Before the last item the set that was there
                                                                        // is replaced by a copy of itself.
                                                                        if (p.phase != "start" || p.index != 3) return;
                                                                        // On the start of item 3 the zip is copied aside and
                                                                        // renamed over the original: the same bytes in
                                                                        // another file. What the memo holds for the old file
                                                                        // must not be used for the new one, although the set
                                                                        // still verifies.
                                                                        const fs::path zip = here.archive_path;
                                                                        fs::copy_file(zip, tmp / "here.copy");
                                                                        fs::rename(tmp / "here.copy", zip);
                                                                      },
                                                                  .Digests = &memo});
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(rep.processed, 3);
  EXPECT_EQ(rep.succeeded, 3);
  EXPECT_EQ(rep.failed, 0);
  std::map<std::string, std::string> want;
  for (const auto& id : ids) want[id] = "done";
  EXPECT_EQ(Statuses(), want);
  for (const auto& id : ids) {
    auto run = store->ArchiveRunByID(ctx, id);
    ASSERT_TRUE(run && *run) << id;
  }
  // Items 1 to 3 hash: here and the first copy; the second copy; here again (another file
  // now) and the third copy. Everything else comes from the memo.
  EXPECT_EQ(memo.Misses(), 2 + 1 + 2);
  // Item 1 finds nothing remembered. Item 2 takes here and the first copy from the memo, item 3
  // the first and second copies, since here was replaced. That makes 4 hits and 5 misses for 2 + 3
  // + 4 = 9 files met in the three imports.
  EXPECT_EQ(memo.Hits(), 0 + 2 + 2);
}

}  // namespace
}  // namespace zandoric::app
