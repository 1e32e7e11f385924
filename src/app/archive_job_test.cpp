/*
 * Runs the project archiving job against a temporary workspace and a real SQLite catalogue, then
 * compares four things that must agree: the returned batch, the catalogue rows, the files on disk
 * and the journal. Tests built on ArchiveJob share the project, store and app of their fixture and
 * replace hooks on app.Core() (clock, ids, filesystem name, recycle bin) before calling
 * ArchiveProject. The process tests start this same binary again through Child, which leads to
 * ArchiveJobChild; that child opens the parent's catalogue and may kill itself at a chosen step.
 * The parent then inspects what was left and runs a restore or a further archive on it. The two
 * plain TEST groups on records and paths need no workspace.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <set>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/internal/archive.h"
#include "app/testutil/archive_fixture.h"
#include "base/json.h"
#include "fsops/build.h"
#include "fsops/manifest.h"
#include "fsops/quarantine.h"
#include "journal/journal.h"
#include "testing/multiprocess.h"
#include "testing/testutil.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;
using testlib::ArchiveTest;

// Every file below root by its path relative to root, service folders left out.
std::set<std::string> FilesUnder(const fs::path& root) {
  // A missing root gives an empty set instead of an error, which lets callers pass the quarantine
  // path of a run that was killed before the folder was made. The quarantine name is tested on
  // entries below root only, so passing a path inside a quarantine still lists the files there.
  std::set<std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && it->path().filename() == "_Zandoric_quarantine") {
      // Without this the iterator would still descend into the skipped folder, since continue
      // alone only passes over the directory entry itself.
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out.insert(fs::relative(it->path(), root).string());
  }
  return out;
}

// Returns unzip's exit code for a full read of the archive with its checksums; 0 means every entry
// was read back without an error.
int UnzipTest(const std::string& zip) { return testutil::RunProcess({"unzip", "-tq", zip}).exit_code; }

// Adds the project's default output folder to the shared fixture. Tests that leave OutDir empty
// expect their archives in out.
class ArchiveJob : public ArchiveTest {
 protected:
  void SetUp() override {
    // The base must run first, because ws is read on the next line.
    ArchiveTest::SetUp();
    out = fs::path(ws) / "0_bk_Line7";
    fs::create_directories(out);
  }
  // A build-time trash file in folder.
  void AddTrash(const std::string& folder, const std::string& name) {
    testutil::WriteFile(fs::path(ws) / folder / name, "trash " + name);
  }
  // Lies inside the workspace but beside the project folders, so archiving a folder does not take
  // in earlier archives.
  fs::path out;
};

// Follows one successful batch through each place that records it. Of the three storages only s2
// may receive a copy: s1 is the output folder, written with a trailing slash to show that paths
// are not compared as plain text, and s3 does not take copies.
TEST_F(ArchiveJob, ThreeFoldersTwoStoragesOneBatchAndAJournalLine) {
  MakeProject({"A", "B", "C"});
  AddStorage("s1", "Out", out.string() + "/", true, true);       // the output folder itself
  AddStorage("s2", "USB", (tmp / "usb").string(), false, true);  // disabled but copy-enabled
  AddStorage("s3", "NoCopy", (tmp / "nc").string(), true, false);
  auto j = journal::Journal::Open(tmp / "journal", {"1", "linux", "m1", "m1", "test"});
  ASSERT_TRUE(j) << j.error().Text();
  // Core gets a bare pointer while j keeps ownership, so j has to stay alive for as long as the
  // app may write to the journal.
  app.Core().Journal = j->get();

  ArchiveOptions opts;
  opts.Note = "заметка";
  auto [batch, st] = app.Archives().ArchiveProject(ctx, "Line7", opts);
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_THAT(batch.items, SizeIs(3));
  EXPECT_EQ(batch.dest_dir, out.string());
  // Collects the batch id of each run; a set of size one at the end proves that the three runs
  // share it.
  std::set<std::string> batches;
  for (const ArchiveItem& i : batch.items) {
    EXPECT_EQ(i.run.status, "ok");
    EXPECT_EQ(i.run.level, "normal");
    EXPECT_EQ(i.run.files, 2);
    batches.insert(i.run.batch_id);
    EXPECT_EQ(UnzipTest(i.run.archive_path), 0) << i.run.archive_path;
    EXPECT_TRUE(fs::is_regular_file(i.run.manifest_path));
    EXPECT_THAT(i.run.manifest_path, ::testing::EndsWith(".manifest.json"));
    // The note sits beside the archive under the same name, with .zip replaced by .txt.
    fs::path note = i.run.archive_path;
    note.replace_extension(".txt");
    EXPECT_EQ(testutil::ReadFile(note).find("заметка") != std::string::npos, true) << note;
    ASSERT_THAT(i.copies, SizeIs(1));
    EXPECT_EQ(i.copies[0].storage_id, "s2");
    EXPECT_EQ(i.copies[0].status, "pending");
    // The report alone could claim a copy that was not stored, so the queue is read back from the
    // catalogue as well.
    auto queued = store->CopiesForRun(ctx, i.run.id);
    ASSERT_TRUE(queued);
    EXPECT_THAT(*queued, SizeIs(1));
  }
  EXPECT_THAT(batches, SizeIs(1));
  EXPECT_EQ(batch.items[0].folder.name, "A");
  EXPECT_EQ(batch.items[2].folder.name, "C");

  // An empty warnings or excluded list is left out of the JSON, while a trash policy that was not
  // looked up is written as null.
  Json js = ToJson(batch);
  EXPECT_FALSE(js.contains("warnings"));
  EXPECT_TRUE(js["items"][0]["trash"]["policy"].is_null());
  EXPECT_FALSE(js["items"][0].contains("excluded"));

  // The journal is closed before its folder is read back.
  ASSERT_TRUE((*j)->Close());
  auto events = journal::ReadSince(tmp / "journal", Time(), 0);
  ASSERT_TRUE(events);
  ASSERT_THAT(*events, SizeIs(2));  // the session header and the archive line
  const journal::Event& ev = events->back();
  EXPECT_EQ(ev.action, "archive");
  EXPECT_EQ(ev.project, "Line7");
  EXPECT_EQ(ev.project_id, "p1");
  EXPECT_EQ(ev.result, "ok");
  EXPECT_THAT(ev.runs, SizeIs(3));
  EXPECT_THAT(ev.destinations, SizeIs(3));
  EXPECT_EQ(ev.numbers.at("folders"), 3);
  // Three folders with the two files each that MakeProject puts there.
  EXPECT_EQ(ev.numbers.at("files"), 6);
  EXPECT_EQ(ev.numbers.at("warnings"), 0);
}

// Folders are archived in order and the first failure ends the batch. A was finished before B
// failed, so it stays in the result and in the journal, while C must not get a run at all.
TEST_F(ArchiveJob, TheSecondFolderFailingStopsTheBatch) {
  MakeProject({"A", "B", "C"});
  auto j = journal::Journal::Open(tmp / "journal", {"1", "linux", "m1", "m1", "test"});
  ASSERT_TRUE(j);
  app.Core().Journal = j->get();
  fs::remove_all(fs::path(ws) / "B");

  // The call returns the batch and the status side by side, so the folders finished before an
  // error are still available when st holds one.
  auto [batch, st] = app.Archives().ArchiveProject(ctx, "p1", {});
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Text(), StartsWith("B: "));
  ASSERT_THAT(batch.items, SizeIs(1));
  EXPECT_EQ(batch.items[0].folder.name, "A");
  for (const auto& r : Runs()) EXPECT_NE(r.project_folder_id, "f-C");
  ASSERT_TRUE((*j)->Close());
  auto events = journal::ReadSince(tmp / "journal", Time(), 0);
  ASSERT_TRUE(events);
  // The journal line of a stopped batch counts finished folders only: one run and "folders" equal
  // to 1, although three were selected.
  const journal::Event& ev = events->back();
  EXPECT_EQ(ev.result, "error");
  EXPECT_THAT(ev.runs, SizeIs(1));
  EXPECT_EQ(ev.numbers.at("folders"), 1);
  EXPECT_THAT(ev.error, StartsWith("B: "));
}

// Walks a table of bin behaviours against the keep, delete and confirm options. Each row states
// the final status and where the trash file must end up. With no usable bin the files are left in
// the folder, unless keep or delete was asked for, as neither of those needs a bin. A bin that
// fails or cannot confirm leaves them in the quarantine.
TEST_F(ArchiveJob, TrashTransitionsOverTheRecycleAnswers) {
  enum Bin { kOk, kUnsupported, kFailing, kUnverified };
  struct Case {
    const char* name;
    Bin bin;
    bool keep, del, confirm;
    std::string status;  // the report's final status, or the refusal's text
    bool refused;
    bool in_quarantine;  // the trash files sit in the run's quarantine afterwards
    bool in_folder;      // they are back (or never left)
  } cases[] = {
      {"recycled", kOk, false, false, false, "recycled", false, false, false},
      {"recycle fails", kFailing, false, false, false, "recycle_failed", false, true, false},
      {"unverified", kUnverified, false, false, false, "recycle_failed", false, true, false},
      {"no bin", kUnsupported, false, false, false, "skipped", false, false, true},
      {"keep, no bin", kUnsupported, true, false, false, "kept", false, true, false},
      {"keep", kOk, true, false, false, "kept", false, true, false},
      {"delete", kOk, false, true, true, "deleted", false, false, false},
      {"delete, no bin", kUnsupported, false, true, true, "deleted", false, false, false},
      {"delete unconfirmed", kOk, false, true, false, "trash: безвозвратное удаление требует подтверждения", true,
       false, true},
      {"delete and keep", kOk, true, true, true, "trash: нельзя одновременно удалять и оставлять мусор", true, false,
       true},
  };
  MakeProject({"A"});
  AddStorage("s2", "USB", (tmp / "usb").string(), true, true);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a file name of its own. The counter moves on at once, so the first case uses
    // t0.tmp and its fake bin target is bin-1.
    const std::string trash = "t" + std::to_string(n++) + ".tmp";
    AddTrash("A", trash);
    // Both hooks capture the current case by reference and are therefore set again on every pass.
    app.Core().RecyclePolicyOf = [&](const fs::path&) {
      fsops::RecyclePolicy p;
      p.supported = c.bin != kUnsupported;
      if (!p.supported) p.reason = "файловая система: tmpfs";
      return p;
    };
    app.Core().RecycleSend = [&](const Context&, const fs::path& p) -> Result<fsops::RecycleInfo> {
      if (c.bin == kFailing) return std::unexpected(Error("bin broken"));
      if (c.bin == kUnverified) return std::unexpected(fsops::kErrRecycleUnverified);
      // The fake bin is a plain rename to a target numbered by case, so a recycled item leaves the
      // workspace for real and the existence checks below mean something.
      fs::rename(p, tmp / ("bin-" + std::to_string(n)));
      return fsops::RecycleInfo{p.string(), "/", 0, 1, 0, 10};
    };
    ArchiveOptions opts;
    opts.TrashPatterns = {"*.tmp"};
    opts.TrashKeep = c.keep;
    opts.TrashDelete = c.del;
    opts.TrashDeleteConfirmed = c.confirm;
    auto [batch, st] = app.Archives().ArchiveProject(ctx, "p1", opts);
    const fs::path inFolder = fs::path(ws) / "A" / trash;
    // Contradictory or unconfirmed options are refused before the trash is touched. The file is
    // then removed by hand, since a leftover would make the next case match two files instead of
    // one.
    if (c.refused) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), "A: " + c.status);
      EXPECT_TRUE(fs::exists(inFolder));
      fs::remove(inFolder);
      continue;
    }
    ASSERT_TRUE(st) << st.error().Text();
    ASSERT_THAT(batch.items, SizeIs(1));
    const ArchiveItem& item = batch.items[0];
    EXPECT_EQ(item.trash.status, c.status);
    EXPECT_EQ(item.trash.matched, 1);
    EXPECT_EQ(item.run.status, "ok");
    // The returned run says what the catalogue says.
    auto stored = store->ArchiveRunByID(ctx, item.run.id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->trash_status, item.run.trash_status);
    EXPECT_EQ((*stored)->trash_path, item.run.trash_path);
    // Empty when the run holds no quarantine. The check below tests for that first, as an empty
    // path joined with the file name would be looked up in the current directory.
    const std::string q = item.trash.quarantine_path;
    EXPECT_EQ(fs::exists(inFolder), c.in_folder);
    EXPECT_EQ(!q.empty() && fs::exists(fs::path(q) / trash), c.in_quarantine);
    EXPECT_THAT(item.copies, SizeIs(1));  // a failed recycle still queues the copies
    if (c.status == "skipped") {
      EXPECT_EQ(item.trash.error, "сбор мусора пропущен: файловая система: tmpfs");
    }
    if (c.status == "kept" && c.bin == kUnsupported) {
      EXPECT_EQ(item.trash.error, "корзина недоступна: файловая система: tmpfs");
    }
    if (c.status == "deleted") {
      EXPECT_EQ(item.trash.deleted, 1);
    }
    if (c.bin == kUnverified) {
      EXPECT_EQ(item.trash.error, "отправка в корзину не подтверждена");
    }
    // A file matched by the trash masks is listed with the reason "delete" whatever became of it,
    // even in the skipped case where it stays in the folder.
    ASSERT_THAT(item.excluded, SizeIs(1));
    EXPECT_EQ(item.excluded[0].reason, "delete");
    // Put the folder back to one trash file for the next case.
    fs::remove(inFolder);
    if (!q.empty()) fs::remove_all(q);
  }
}

// Separates the two ways a refused status write is handled. After a delete the files are already
// gone, so the folder still succeeds and the problem is only reported. After a recycle the error
// ends the folder.
TEST_F(ArchiveJob, StatusWritesThatFailAfterTheBuild) {
  MakeProject({"A"});
  AddStorage("s2", "USB", (tmp / "usb").string(), true, true);
  // The catalogue refuses the two final trash statuses, through another connection.
  auto trig =
      testutil::RunProcess({"sqlite3", (tmp / "catalogue.db").string(),
                            "CREATE TRIGGER refuse BEFORE UPDATE OF trash_status ON archive_runs WHEN NEW.trash_status "
                            "IN ('deleted', 'recycled') BEGIN SELECT RAISE(ABORT, 'refused'); END;"});
  ASSERT_EQ(trig.exit_code, 0) << trig.stderr;

  // A delete never fails the folder: the report says the status was not written.
  AddTrash("A", "d.tmp");
  ArchiveOptions del;
  del.TrashPatterns = {"*.tmp"};
  del.TrashDelete = del.TrashDeleteConfirmed = true;
  auto [b1, s1] = app.Archives().ArchiveProject(ctx, "p1", del);
  ASSERT_TRUE(s1) << s1.error().Text();
  const ArchiveItem& i1 = b1.items.at(0);
  EXPECT_EQ(i1.trash.status, "delete_failed");
  EXPECT_THAT(i1.trash.error, StartsWith("удалено, но статус не обновлён: "));
  // The returned run must repeat what the catalogue holds, "pending", and not the status that the
  // job tried to write.
  EXPECT_EQ(i1.run.trash_status, "pending");
  EXPECT_EQ((*store->ArchiveRunByID(ctx, i1.run.id))->trash_status, "pending");
  EXPECT_FALSE(fs::exists(fs::path(ws) / "A" / "d.tmp"));
  EXPECT_THAT(i1.copies, SizeIs(1));

  // A recycle whose status cannot be written stops the folder before its copies.
  AddTrash("A", "r.tmp");
  ArchiveOptions rec;
  rec.TrashPatterns = {"*.tmp"};
  // Uses the same trigger, now on the 'recycled' update. The archive is complete by then, so the
  // run stays "ok" with its trash pending and its quarantine path kept, but no copies are queued
  // and the folder is missing from the batch.
  auto [b2, s2] = app.Archives().ArchiveProject(ctx, "p1", rec);
  ASSERT_FALSE(s2);
  EXPECT_THAT(s2.error().Text(), AllOf(StartsWith("A: "), HasSubstr("refused")));
  EXPECT_THAT(b2.items, IsEmpty());
  for (const auto& r : Runs()) {
    // The delete run from the first half is passed over, which leaves the recycle run to be
    // checked.
    if (r.id == i1.run.id) continue;
    EXPECT_EQ(r.status, "ok");
    EXPECT_EQ(r.trash_status, "pending");
    EXPECT_NE(r.trash_path, "");
    auto copies = store->CopiesForRun(ctx, r.id);
    ASSERT_TRUE(copies);
    EXPECT_THAT(*copies, IsEmpty());
  }
}

// A cancel during the build must undo the cleanup that came before it: the trash returns to the
// folder, the run is kept as failed with its reason, and no copy is queued.
TEST_F(ArchiveJob, CancelledBuildRecordsAFailedRunAndPutsTheTrashBack) {
  MakeProject({"A"});
  AddStorage("s2", "USB", (tmp / "usb").string(), true, true);
  AddTrash("A", "x.tmp");
  for (int i = 0; i < 50; ++i) testutil::WriteFile(fs::path(ws) / "A" / "many" / std::to_string(i), "f");
  auto [cctx, cancel] = WithCancel(ctx);
  ArchiveOptions opts;
  opts.TrashPatterns = {"*.tmp"};
  // Cancels from inside the build, at its first progress call, when the trash has already been
  // quarantined.
  opts.Progress = [&](const fsops::Progress&) { cancel(); };
  auto [batch, st] = app.Archives().ArchiveProject(cctx, "p1", opts);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Text(), HasSubstr("context canceled"));
  EXPECT_THAT(batch.items, IsEmpty());
  auto runs = Runs();
  ASSERT_THAT(runs, SizeIs(1));
  EXPECT_EQ(runs[0].status, "failed");
  EXPECT_THAT(runs[0].error, HasSubstr("context canceled"));
  EXPECT_EQ(runs[0].trash_status, "restored");
  EXPECT_EQ(runs[0].trash_path, "");
  EXPECT_TRUE(fs::exists(fs::path(ws) / "A" / "x.tmp"));
  // Read through the parent ctx, because cctx is cancelled by now.
  auto copies = store->CopiesForRun(ctx, runs[0].id);
  ASSERT_TRUE(copies);
  EXPECT_THAT(*copies, IsEmpty());
}

// Exercises the real recycle code instead of the fakes, with the desktop trash redirected into the
// temporary folder so that the user's own trash is not touched.
TEST_F(ArchiveJob, RealSendIntoATemporaryDesktopTrash) {
  MakeProject({"A"});
  AddTrash("A", "x.tmp");
  const char* old = std::getenv("XDG_DATA_HOME");
  // The value is copied because the pointer from getenv may stop being valid once setenv changes
  // the variable.
  const std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", (tmp / "xdg").c_str(), 1);
  // Empty hooks make Core fall back on its real policy lookup and its real send.
  app.Core().RecyclePolicyOf = nullptr;
  app.Core().RecycleSend = nullptr;
  const bool usable = app.Core().RecyclePolicyFor(fs::path(ws) / "A").supported;
  if (usable) {
    ArchiveOptions opts;
    opts.TrashPatterns = {"*.tmp"};
    auto [batch, st] = app.Archives().ArchiveProject(ctx, "p1", opts);
    // An ASSERT would return from the test here and leave the changed XDG_DATA_HOME to the tests
    // that follow, hence EXPECT with a separate if.
    EXPECT_TRUE(st) << st.error().Text();
    if (st) {
      EXPECT_EQ(batch.items[0].trash.status, "recycled");
      EXPECT_FALSE(fs::exists(fs::path(ws) / "A" / "x.tmp"));
    }
  }
  // Only whether old was null matters now: an unset variable must become unset again, which
  // differs from being set to an empty string.
  if (old)
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
  // GTEST_SKIP returns from the test, so it has to come after the environment is restored.
  if (!usable) GTEST_SKIP() << "the temporary folder's volume has no usable trash";
}

// With the clock fixed to a whole second, the time cannot tell the two archives apart. Both calls
// must still succeed and give different paths.
TEST_F(ArchiveJob, TwoCallsInOnePinnedSecondBothSucceed) {
  MakeProject({"A"});
  const Time pinned = Time::Now().Truncate(std::chrono::seconds(1));
  app.Core().Clock = [&] { return pinned; };
  auto [b1, s1] = app.Archives().ArchiveProject(ctx, "p1", {});
  ASSERT_TRUE(s1) << s1.error().Text();
  auto [b2, s2] = app.Archives().ArchiveProject(ctx, "p1", {});
  ASSERT_TRUE(s2) << s2.error().Text();
  EXPECT_NE(b1.items[0].run.archive_path, b2.items[0].run.archive_path);
}

// Covers a catalogue row that already exists under the id the job is about to use. The job's
// record must replace its contents without adding a second row.
TEST_F(ArchiveJob, AnImportOfTheNewSetRecordedFirstGivesWayToTheJobsRecord) {
  MakeProject({"A"});
  int next = 0;
  // Makes ids predictable: the first call gives an id ending in 000000000001, which becomes the
  // batch, and the second one ending in 000000000002, which becomes the run.
  app.Core().IDSource = [&] { return fmt::format("01959a3c-0000-7000-8000-{:012}", ++next); };
  // A scan beside the job recorded the committed set before the job's own write.
  auto folders = store->Folders(ctx, "p1");
  ASSERT_TRUE(folders && !folders->empty());
  domain::ArchiveRun imported;
  // Equals the second id that the source will hand out, so the imported row collides with the
  // job's run.
  imported.id = "01959a3c-0000-7000-8000-000000000002";
  imported.project_id = "p1";
  imported.project_folder_id = folders->front().id;
  imported.batch_id = "import";
  imported.status = "ok";
  imported.created_at = Time::Now();
  ASSERT_TRUE(store->RecordArchiveRun(ctx, imported));
  auto [batch, st] = app.Archives().ArchiveProject(ctx, "p1", {});
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_THAT(batch.items, SizeIs(1));
  auto runs = Runs();
  ASSERT_THAT(runs, SizeIs(1));
  EXPECT_EQ(runs[0].id, imported.id);
  // The batch id "import" has been replaced by the job's own, and the paths that the imported row
  // lacked are now filled in.
  EXPECT_EQ(runs[0].batch_id, "01959a3c-0000-7000-8000-000000000001");
  EXPECT_EQ(runs[0].archive_path, batch.items[0].run.archive_path);
  EXPECT_FALSE(runs[0].archive_path.empty());
}

// Plants a foreign file under the exact name the job will choose. The job must report that it
// exists, leave it alone and record a failed run.
TEST_F(ArchiveJob, ATakenNameGivesAFailedRunWithEmptyPathsAndTheFileUntouched) {
  MakeProject({"A"});
  const Time pinned = Time::Now().Truncate(std::chrono::seconds(1));
  app.Core().Clock = [&] { return pinned; };
  int next = 0;
  app.Core().IDSource = [&] { return fmt::format("01959a3c-0000-7000-8000-{:012}", ++next); };
  // The first id is the batch, the second the run.
  auto got = store->Project(ctx, "p1", "m1");
  domain::ProjectFolder f;
  f.name = "A";
  // Has to be built from the same values the job will use, including the second id and the pinned
  // time; if one of them differed, there would be no collision and the archive would succeed.
  const std::string name =
      archiveName(ws, "act", "PC-01", "01959a3c-0000-7000-8000-000000000002", f, (*got)->project, pinned);
  testutil::WriteFile(out / name, "someone else's archive");
  auto [batch, st] = app.Archives().ArchiveProject(ctx, "p1", {});
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Text(), HasSubstr("уже существует"));
  auto runs = Runs();
  ASSERT_THAT(runs, SizeIs(1));
  EXPECT_EQ(runs[0].status, "failed");
  // The paths stay empty so that the failed run does not point at a file belonging to someone
  // else.
  EXPECT_EQ(runs[0].archive_path, "");
  EXPECT_EQ(runs[0].manifest_path, "");
  EXPECT_EQ(testutil::ReadFile(out / name), "someone else's archive");
}

// An output folder within the folder being archived is refused both when given as a relative path
// and when a link outside leads into it. The refusal comes before any change, so the trash stays
// in place and no run is recorded.
TEST_F(ArchiveJob, OutputInsideTheFolderIsRefusedByNameAndThroughALink) {
  MakeProject({"A"});
  AddTrash("A", "x.tmp");
  ArchiveOptions opts;
  opts.TrashPatterns = {"*.tmp"};
  {
    // The relative "arch" is resolved against the current directory, here A, and so becomes
    // A/arch. The block restores the old directory before the link case.
    testutil::ScopedCurrentPath cwd(fs::path(ws) / "A");
    opts.OutDir = "arch";
    auto [batch, st] = app.Archives().ArchiveProject(ctx, "p1", opts);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "A: папка назначения не должна находиться внутри папки проекта: A");
    EXPECT_EQ(batch.dest_dir, ws + "/A/arch");
  }
  fs::create_directories(fs::path(ws) / "A" / "inner");
  // The link's own path lies outside the workspace folder A, so only following it to its target
  // shows that the output would land inside.
  fs::create_directory_symlink(fs::path(ws) / "A" / "inner", tmp / "link");
  opts.OutDir = (tmp / "link").string();
  auto [batch, st] = app.Archives().ArchiveProject(ctx, "p1", opts);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Text(), HasSubstr("не должна находиться внутри папки проекта"));
  EXPECT_TRUE(fs::exists(fs::path(ws) / "A" / "x.tmp"));
  EXPECT_THAT(Runs(), IsEmpty());

  // Elsewhere in the workspace is fine.
  opts.OutDir = ws + "/elsewhere";
  auto [ok, okst] = app.Archives().ArchiveProject(ctx, "p1", opts);
  EXPECT_TRUE(okst) << okst.error().Text();
}

// Covers the size limit of FAT32, where a file can hold at most 4294967295 bytes. Without a part
// size the final ZIP may or may not fit, so there is only a warning. Parts of 4294967296 bytes are
// refused, one byte over the limit, and 4294967295 passes with no warning.
TEST_F(ArchiveJob, Fat32OutputFolder) {
  MakeProject({"A"});
  app.Core().FilesystemName = [](std::string_view) { return std::string("FAT32"); };
  auto [b1, s1] = app.Archives().ArchiveProject(ctx, "p1", {});
  ASSERT_TRUE(s1) << s1.error().Text();
  EXPECT_THAT(b1.warnings,
              ElementsAre("FAT32: одиночный ZIP может превысить 4 ГиБ; выберите размер части меньше 4 ГиБ"));
  ArchiveOptions big;
  big.PartSize = 4294967296LL;
  auto [b2, s2] = app.Archives().ArchiveProject(ctx, "p1", big);
  ASSERT_FALSE(s2);
  EXPECT_EQ(s2.error().Text(), "FAT32: размер части больше 4 ГиБ и не поместится на носитель");
  EXPECT_THAT(b2.items, IsEmpty());
  // The destination is reported even when the batch is refused before its first folder.
  EXPECT_EQ(b2.dest_dir, out.string());
  big.PartSize = 4294967295LL;
  auto [b3, s3] = app.Archives().ArchiveProject(ctx, "p1", big);
  EXPECT_TRUE(s3) << s3.error().Text();
  EXPECT_THAT(b3.warnings, IsEmpty());
}

TEST_F(ArchiveJob, SelectionRules) {
  MakeProject({"A", "B"});
  ArchiveOptions src;
  // A path below a project folder archives just that subfolder. The run still belongs to f-A,
  // while the name, and with it the archive's file name, comes from the subfolder.
  src.SourcePath = "A/sub";
  auto [b, st] = app.Archives().ArchiveProject(ctx, "p1", src);
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_THAT(b.items, SizeIs(1));
  EXPECT_EQ(b.items[0].folder.id, "f-A");
  EXPECT_EQ(b.items[0].folder.name, "sub");
  EXPECT_EQ(b.items[0].folder.rel_path, "A/sub");
  EXPECT_THAT(b.items[0].run.archive_path, HasSubstr("/sub_"));

  // Refused by their form alone: the workspace itself, an absolute path, and paths that climb out
  // of it. "A/../../x" starts inside but reduces to "../x".
  for (const char* bad : {".", "/etc", "../x", "A/../../x"}) {
    src.SourcePath = bad;
    auto [bb, bst] = app.Archives().ArchiveProject(ctx, "p1", src);
    ASSERT_FALSE(bst);
    EXPECT_EQ(bst.error().Text(), std::string("недопустимая папка вкладки: ") + bad);
  }
  // Exists in the workspace but under none of the project's folders, so it gets a different error
  // from a path that does not exist.
  fs::create_directories(fs::path(ws) / "loose");
  src.SourcePath = "loose";
  EXPECT_EQ(app.Archives().ArchiveProject(ctx, "p1", src).second.error().Text(), "вкладка не входит в папку проекта");
  src.SourcePath = "nothing";
  EXPECT_EQ(app.Archives().ArchiveProject(ctx, "p1", src).second.error().Text(), "папка вкладки не найдена: nothing");

  ArchiveOptions refs;
  // A reference is matched with outer spaces removed and letter case ignored, so " b " selects B.
  refs.FolderRefs = {" b "};
  auto [rb, rst] = app.Archives().ArchiveProject(ctx, "p1", refs);
  ASSERT_TRUE(rst);
  ASSERT_THAT(rb.items, SizeIs(1));
  EXPECT_EQ(rb.items[0].folder.name, "B");
  refs.FolderRefs = {"zzz"};
  EXPECT_EQ(app.Archives().ArchiveProject(ctx, "p1", refs).second.error().Text(), "выбранные папки проекта не найдены");
}

// An ignored folder is reported as one entry, without its contents. The quarantine is left out
// even though it holds a path whose "build" part matches the mask.
TEST_F(ArchiveJob, IgnoreExclusionsListAnIgnoredFolderOnceAndNeverTheQuarantine) {
  MakeProject({"A"});
  testutil::WriteFile(fs::path(ws) / "A" / "build" / "o1.obj", "o");
  testutil::WriteFile(fs::path(ws) / "A" / "build" / "o2.obj", "o");
  testutil::WriteFile(fs::path(ws) / "A" / "_Zandoric_quarantine" / "r" / "build" / "x", "q");
  ArchiveOptions opts;
  opts.IgnorePatterns = {"build"};
  // With no ignore masks the scan has nothing to report, although the quarantine is present.
  auto none = scanIgnoreExclusions(ctx, fs::path(ws) / "A", "A", {}, {});
  ASSERT_TRUE(none);
  EXPECT_THAT(*none, IsEmpty());
  auto got = scanIgnoreExclusions(ctx, fs::path(ws) / "A", "A", opts, {});
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_THAT(*got, SizeIs(1));
  EXPECT_EQ((*got)[0].path, "build");
  EXPECT_TRUE((*got)[0].dir);
  EXPECT_EQ((*got)[0].folder, "A");
  EXPECT_EQ((*got)[0].reason, "ignore");
  // The archive leaves the folder out, and the item says so.
  auto [batch, st] = app.Archives().ArchiveProject(ctx, "p1", opts);
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_THAT(batch.items[0].excluded, SizeIs(1));
  // The two .obj files are not counted; only the two from MakeProject are.
  EXPECT_EQ(batch.items[0].run.files, 2);
}

// Links and special files cannot go into an archive: the item lists them after what was
// ignored, each with its reason; one the ignore masks match is listed as ignored only.
TEST_F(ArchiveJob, LinksAndSpecialFilesAreListedAsExcluded) {
  MakeProject({"A"});
  const fs::path a = fs::path(ws) / "A";
  fs::create_symlink("main.txt", a / "link.ap17");
  fs::create_symlink("sub", a / "to-sub");
  // Opening a named pipe for reading blocks until something opens it for writing, so a build that
  // tried to archive this one would hang.
  ASSERT_EQ(::mkfifo((a / "sub" / "pipe").c_str(), 0600), 0);
  fs::create_symlink("main.txt", a / "old.lnk");
  ArchiveOptions opts;
  opts.IgnorePatterns = {"*.lnk"};
  auto [batch, st] = app.Archives().ArchiveProject(ctx, "p1", opts);
  ASSERT_TRUE(st) << st.error().Text();
  std::vector<std::string> got;
  for (const ArchiveExclusion& e : batch.items[0].excluded) got.push_back(e.folder + ":" + e.path + ":" + e.reason);
  // The ignored entry comes first and the others follow in path order. The link to a folder is
  // listed itself and not entered, otherwise the pipe would appear a second time under to-sub.
  EXPECT_THAT(got, ElementsAre("A:old.lnk:ignore", "A:link.ap17:link", "A:sub/pipe:special", "A:to-sub:link"));
  EXPECT_EQ(JsonCompact(ToJson(batch.items[0].excluded[1])), R"({"folder":"A","path":"link.ap17","reason":"link"})");
}

// Fixes the exact JSON text, including member order. Some zero values are always written, such as
// matched and bytes, while deleted, status and similar members appear only when they are set.
TEST(ArchiveRecords, JsonKeepsOrderNullListsAndLeftOutMembers) {
  TrashReport t;
  EXPECT_EQ(JsonCompact(ToJson(t)), R"({"requested":false,"matched":0,"bytes":0,"policy":null,"recycle":null})");
  t.requested = true;
  t.matched = t.deleted = 1;
  t.status = "deleted";
  // The name holds one backslash, which JSON escapes as two. The trash report keeps it as it is,
  // unlike the exclusion list further down, which turns it into a slash.
  t.items = {{"a\\b.tmp", 3, false}};
  t.policy = fsops::RecyclePolicy{true, "/", "local", "ext4", ""};
  EXPECT_EQ(JsonCompact(ToJson(t)),
            R"({"requested":true,"matched":1,"deleted":1,"bytes":0,"status":"deleted",)"
            R"("policy":{"supported":true,"volume_root":"/","drive_type":"local","filesystem":"ext4"},)"
            R"("recycle":null,"items":[{"rel_path":"a\\b.tmp","size":3}]})");
  CopyReport c;
  c.id = "c1";
  c.status = "pending";
  EXPECT_EQ(JsonCompact(ToJson(c)),
            R"({"id":"c1","storage_id":"","storage_label":"","dest":"","status":"pending","files":0,"size_bytes":0})");
  ArchiveBatch b;
  Json j = ToJson(b);
  // A list that was not filled is written as null, not as an empty array; readers of the JSON can
  // meet either form of absence, since warnings is dropped altogether.
  EXPECT_TRUE(j["items"].is_null());
  EXPECT_FALSE(j.contains("warnings"));
  ArchiveItem i;
  Json ij = ToJson(i);
  EXPECT_TRUE(ij["copies"].is_null());
  EXPECT_FALSE(ij.contains("excluded"));
  EXPECT_EQ(JsonCompact(ToJson(ArchiveExclusion{"A", "x/y", true, "ignore"})),
            R"({"folder":"A","path":"x/y","dir":true,"reason":"ignore"})");
  // A planned item written with backslashes is listed with slashes.
  auto ex = appendDeleteExclusions({}, "A", {{"sub\\x.tmp", 1, false}});
  ASSERT_THAT(ex, SizeIs(1));
  EXPECT_EQ(ex[0].path, "sub/x.tmp");
  EXPECT_EQ(ex[0].reason, "delete");
}

// Paths are compared after normalising, so a trailing slash and a "." part do not matter, but
// letter case does, and a backslash counts as an ordinary character.
TEST(ArchivePaths, SamePathAndStorageHoldsArchive) {
  EXPECT_TRUE(samePath("/a/b/", "/a/./b"));
  EXPECT_FALSE(samePath("/a/B", "/a/b"));
  EXPECT_FALSE(samePath("/a\\b", "/a/b"));
  domain::ArchiveRun r;
  EXPECT_FALSE(storageHoldsArchive("/s", r));
  // With no archive path the manifest decides where the set lies. Once archive_path is set below,
  // it takes over: /t/x.zip is not in /s, although the manifest still is.
  r.manifest_path = "/s/x.manifest.json";
  EXPECT_TRUE(storageHoldsArchive("/s/", r));
  r.archive_path = "/t/x.zip";
  EXPECT_FALSE(storageHoldsArchive("/s", r));
  // A blank storage path holds nothing.
  EXPECT_FALSE(storageHoldsArchive("  ", r));
  // Only an extension of the file name is replaced. In the second case the dot belongs to the
  // folder a.b, so the suffix is simply added.
  EXPECT_EQ(plannedManifestPath("/o/a.b/PLC_Main_x.zip"), "/o/a.b/PLC_Main_x.manifest.json");
  EXPECT_EQ(plannedManifestPath("/o/a.b/noext"), "/o/a.b/noext.manifest.json");
}

// ---- Other processes ----

// Parts of the kill tests: about one 40 000-byte incompressible file each.
constexpr int64_t kKillPartSize = 50000;

// Runs as a child process (the test binary re-run): archives p1 of the catalogue named by
// the environment, keeping the quarantine, and in mode "kill" dies during its build.
TEST(ArchiveJobChild, DISABLED_Main) {
  // The variable is set only by Child, so running disabled tests by hand skips this one.
  const char* db = std::getenv("ZANDORIC_ARCHIVE_CHILD_DB");
  if (db == nullptr) GTEST_SKIP() << "child mode only";
  // Needs the mode variable to be present; Child sets both variables together.
  const std::string mode = std::getenv("ZANDORIC_ARCHIVE_CHILD_MODE");
  const Context ctx = Context::Background();
  auto s = store::Store::Open(ctx, db);
  ASSERT_TRUE(s) << s.error().Text();
  App app(*s->get());
  app.Core().MachineID = "m1";
  app.Core().MachineName = "PC-01";
  app.Core().Logger = Logger::Discard();
  app.Core().FilesystemName = [](std::string_view) { return std::string("ext4"); };
  ArchiveOptions opts;
  opts.TrashPatterns = {"*.tmp"};
  // Keeps the trash in its quarantine, so that the parent can account for each file afterwards.
  opts.TrashKeep = true;
  // SIGKILL cannot be caught, so no destructor or error path gets to tidy up, as in a power cut
  // for this process.
  if (mode == "kill") opts.Progress = [](const fsops::Progress&) { ::kill(::getpid(), SIGKILL); };
  if (mode.starts_with("parts-step:")) opts.PartSize = kKillPartSize;
  if (mode.starts_with("step:") || mode.starts_with("parts-step:")) {
    // Takes everything after the first colon, so "parts-step:part-pending:1" gives the step
    // "part-pending:1" with its counter. The string is moved into the hook's own capture.
    fsops::SetBuildStepHookForTest([at = mode.substr(mode.find(':') + 1)](std::string_view step) {
      if (step == at) ::raise(SIGKILL);
    });
  }
  // Holds each racing child until the others have arrived, so that their archive calls overlap.
  if (mode == "race") testutil::Barrier();
  auto [batch, st] = app.Archives().ArchiveProject(ctx, "p1", opts);
  // An archiving error is only reported and does not fail the child, so its exit code stays 0 in
  // that case.
  testutil::Report(st ? "ok" : "error: " + st.error().Text());
  ASSERT_TRUE((*s)->Close());
}

// Describes one child run. The mode is "kill", "race", "step:" plus a build step, or "parts-step:"
// plus a step, which also turns on splitting into parts.
testutil::ChildSpec Child(const fs::path& db, const std::string& mode) {
  return {testutil::ChildTest("ArchiveJobChild.DISABLED_Main"),
          {"ZANDORIC_ARCHIVE_CHILD_DB=" + db.string(), "ZANDORIC_ARCHIVE_CHILD_MODE=" + mode}};
}

// The trash is moved before the build, so a kill during the build leaves files outside their
// folder. The catalogue must already name that quarantine, as a failed and unfinished run, or
// nobody could find the files again.
TEST_F(ArchiveJob, AKilledRunLeavesAListedQuarantineThatCanBePutBack) {
  MakeProject({"A"});
  AddTrash("A", "x.tmp");
  AddTrash("A", "sub/y.tmp");
  const auto before = FilesUnder(fs::path(ws) / "A");
  auto outs = testutil::RunTogether({Child(tmp / "catalogue.db", "kill")});
  // A child ended by a signal is reported as 128 plus its number, here 137; another code would
  // mean that the kill did not happen.
  ASSERT_EQ(outs[0].exit_code, 128 + SIGKILL) << outs[0].out;

  auto pending = store->PendingTrashRuns(ctx, "p1");
  ASSERT_TRUE(pending) << pending.error().Text();
  ASSERT_THAT(*pending, SizeIs(1));
  const auto& p = (*pending)[0];
  EXPECT_EQ(p.folder_name, "A");
  auto run = store->ArchiveRunByID(ctx, p.run_id);
  ASSERT_TRUE(run && *run);
  EXPECT_EQ((*run)->status, "failed");
  EXPECT_EQ((*run)->error, "архивация не завершена");
  EXPECT_EQ((*run)->archive_path, "");
  EXPECT_FALSE(fs::exists(fs::path(ws) / "A" / "x.tmp"));
  // Works from the path in the listing alone, which proves that it is enough to bring back the
  // original set of files.
  ASSERT_TRUE(fsops::RestoreQuarantineDir(fs::path(ws) / "A", p.trash_path));
  EXPECT_EQ(FilesUnder(fs::path(ws) / "A"), before);
}

// The catalogue is whole, and its runs agree with the disk: an ok run's archive and manifest
// are there; every quarantine folder on disk is one a run names while it awaits a decision;
// and such a run's folder is there, unless the run was killed before it made it (it moved
// nothing then, and its restore ends the listing).
void ExpectCatalogueAgreesWithDisk(const fs::path& db, const std::vector<domain::ArchiveRun>& runs,
                                   const fs::path& qroot) {
  auto check = testutil::RunProcess({"sqlite3", db.string(), "PRAGMA integrity_check"});
  EXPECT_EQ(check.stdout, "ok\n") << check.stderr;
  std::set<std::string> named;
  for (const auto& r : runs) {
    if (r.status == "ok") {
      EXPECT_TRUE(fs::is_regular_file(r.archive_path)) << r.archive_path;
      EXPECT_TRUE(fs::is_regular_file(r.manifest_path)) << r.manifest_path;
    }
    // The states in which files may still be lying in a quarantine. Other states name no folder
    // that has to exist.
    const bool awaits = r.trash_status == "pending" || r.trash_status == "kept" || r.trash_status == "recycle_failed";
    if (!awaits) continue;
    named.insert(r.trash_path);
    if (!fs::is_directory(r.trash_path)) {
      EXPECT_EQ(r.status, "failed") << r.id;
      EXPECT_EQ(r.error, kRunUnfinished) << r.id;
    }
  }
  // The check in the other direction: a folder on disk that no run names would hold files nobody
  // is told about. Paths are compared as text, so trash_path must be spelled just as the directory
  // listing spells it.
  if (!fs::exists(qroot)) return;
  for (const auto& e : fs::directory_iterator(qroot)) EXPECT_TRUE(named.contains(e.path().string())) << e.path();
}

// A cleanup killed as it moves files into the quarantine: before the quarantine folder is
// made, after the first move, and after the second with that file put back by hand meanwhile.
// Then the restore of the run's quarantine and the folder's full listing: every file is back
// in its place, and a file already back is reported and its copy left in the quarantine.
struct KillCase {
  // Passed to the child after "step:" and compared there with the names the build reports; the
  // number in "quarantine-moved:2" counts the files moved so far.
  const char* step;
  // Copies one held file back before the restore, so that the restore meets a file already in its
  // place.
  bool put_back_by_hand;
};

class ArchiveJobKill : public ArchiveJob, public ::testing::WithParamInterface<KillCase> {};

// Kills the child partway through the moves, so some trash files are still in the folder and
// others in the quarantine. Together they must always make up the original set.
TEST_P(ArchiveJobKill, ACleanupKilledWhileItQuarantinesStaysRestorable) {
  const KillCase c = GetParam();
  MakeProject({"A"});
  AddTrash("A", "x.tmp");
  AddTrash("A", "sub/y.tmp");
  AddTrash("A", "z.tmp");
  const fs::path folder = fs::path(ws) / "A";
  const fs::path qroot = folder / "_Zandoric_quarantine";
  const auto before = FilesUnder(folder);
  auto outs = testutil::RunTogether({Child(tmp / "catalogue.db", std::string("step:") + c.step)});
  ASSERT_EQ(outs[0].exit_code, 128 + SIGKILL) << outs[0].out;
  ExpectCatalogueAgreesWithDisk(tmp / "catalogue.db", Runs(), qroot);
  auto runs = Runs();
  ASSERT_THAT(runs, SizeIs(1));
  const domain::ArchiveRun killed = runs[0];
  EXPECT_EQ(killed.status, "failed");
  EXPECT_EQ(killed.error, kRunUnfinished);
  EXPECT_EQ(killed.trash_status, "kept");
  const auto held = FilesUnder(killed.trash_path);
  // No file is lost or doubled. Five files exist before; after the second move three remain and
  // two are held, and at "quarantine-begin" all five remain and none is held.
  EXPECT_EQ(held.size(), before.size() - FilesUnder(folder).size());
  std::vector<std::string> byHand;
  if (c.put_back_by_hand) {
    ASSERT_FALSE(held.empty());
    // The set is sorted, so this takes the first held name. The file is copied, not moved, which
    // leaves it in both places.
    byHand.push_back(*held.begin());
    fs::copy_file(fs::path(killed.trash_path) / byHand[0], folder / byHand[0]);
  }

  auto restored = app.Cleanup().RestoreTrash(ctx, killed.id);
  ASSERT_TRUE(restored) << restored.error().Text();
  EXPECT_EQ(FilesUnder(folder), before);
  EXPECT_EQ(restored->in_place, byHand);
  // Only files that were really moved back count as restored: with two held and one already in
  // place, that is one.
  EXPECT_EQ(restored->restored.size(), held.size() - byHand.size());
  const domain::ArchiveRun after = Runs()[0];
  // With nothing left to decide the run's path is cleared and the quarantine root is removed as
  // well.
  if (byHand.empty()) {
    EXPECT_EQ(after.trash_status, "restored");
    EXPECT_EQ(after.trash_path, "");
    EXPECT_FALSE(fs::exists(qroot));
  } else {
    // The copy stays listed with its quarantine, to be recycled or kept.
    EXPECT_EQ(after.trash_status, "kept");
    EXPECT_EQ(FilesUnder(killed.trash_path), std::set<std::string>(byHand.begin(), byHand.end()));
  }
  ExpectCatalogueAgreesWithDisk(tmp / "catalogue.db", Runs(), qroot);
}

INSTANTIATE_TEST_SUITE_P(Steps, ArchiveJobKill,
                         ::testing::Values(KillCase{"quarantine-begin", false}, KillCase{"quarantine-moved:1", false},
                                           KillCase{"quarantine-moved:2", true}));

// A part-set run killed just before or after a rename, then the next run of the project at
// once: the archive folder holds the next run's set, and the killed build's only where it was
// whole (every part final, its list complete), each file listed by a part list; no temporary
// stays, and the catalogue agrees with the disk.
class ArchivePartsKill : public ArchiveJob, public ::testing::WithParamInterface<const char*> {};

// The folder has no trash, so the kill falls while the parts and their list are being written and
// renamed. The next run has to clear up or complete what it finds in the output folder.
TEST_P(ArchivePartsKill, TheNextRunLeavesOnlyWholeSets) {
  MakeProject({"A"});
  // A fixed seed gives the same bytes in each run. Random bytes hardly shrink, and two such files,
  // 80000 bytes, do not fit in one 50000-byte part, so the build yields several parts to be killed
  // between.
  std::mt19937 gen(7);
  for (int i = 1; i <= 4; ++i) {
    std::string bytes(40000, '\0');
    for (char& b : bytes) b = static_cast<char>(gen());
    testutil::WriteFile(fs::path(ws) / "A" / fmt::format("d{}.bin", i), bytes);
  }
  const fs::path qroot = fs::path(ws) / "A" / "_Zandoric_quarantine";
  auto outs = testutil::RunTogether({Child(tmp / "catalogue.db", std::string("parts-step:") + GetParam())});
  ASSERT_EQ(outs[0].exit_code, 128 + SIGKILL) << outs[0].out;
  ExpectCatalogueAgreesWithDisk(tmp / "catalogue.db", Runs(), qroot);
  // Without trash to protect, no row is written ahead of the build, so a killed run leaves nothing
  // in the catalogue.
  EXPECT_THAT(Runs(), IsEmpty());

  ArchiveOptions o;
  o.PartSize = kKillPartSize;
  auto [batch, st] = app.Archives().ArchiveProject(ctx, "p1", o);
  ASSERT_TRUE(st) << st.error().Text();
  std::set<std::string> listed, lists;
  for (const auto& e : fs::directory_iterator(out)) {
    const std::string name = e.path().filename().string();
    if (!name.ends_with(".parts.json")) continue;
    lists.insert(name);
    listed.insert(name);
    auto set = fsops::ParsePartSet(testutil::ReadFile(e.path()));
    ASSERT_TRUE(set) << set.error().Text();
    // Gathers the part names from each list; together with the lists themselves they are all that
    // the folder may contain.
    for (const auto& part : set->parts) listed.insert(part.name);
  }
  // At "document-pending" the parts of the killed build are final and its list is complete, so
  // that set survives beside the new one. At the other steps only the new set remains. The
  // string_view makes this a comparison of text, not of pointers.
  EXPECT_EQ(lists.size(), std::string_view(GetParam()) == "document-pending" ? 2u : 1u);
  EXPECT_TRUE(lists.contains(fs::path(batch.items.at(0).run.manifest_path).filename().string()));
  std::set<std::string> all;
  for (const auto& e : fs::directory_iterator(out)) all.insert(e.path().filename().string());
  // Equality checks both directions: a leftover file would be missing from listed, and a part
  // named in a list but absent from disk would be missing from all.
  EXPECT_EQ(all, listed);
  ExpectCatalogueAgreesWithDisk(tmp / "catalogue.db", Runs(), qroot);
}

INSTANTIATE_TEST_SUITE_P(Renames, ArchivePartsKill,
                         ::testing::Values("part-pending:1", "part-committed:1", "part-committed:2",
                                           "document-pending"));

// Two processes clean and archive the same folders at once. Which of them gets a given file does
// not matter, but each file must turn up somewhere: still in its folder, in a quarantine that a
// run names, or inside a finished archive.
TEST_F(ArchiveJob, TwoProcessesArchivingOneProjectLoseNoFile) {
  MakeProject({"A", "B"});
  for (const char* f : {"A", "B"}) {
    for (int i = 0; i < 20; ++i) AddTrash(f, "t" + std::to_string(i) + ".tmp");
  }
  // Taken before the race starts. The folder name is put in front, because A and B contain files
  // of the same names.
  std::set<std::string> want;
  for (const char* f : {"A", "B"}) {
    for (const std::string& r : FilesUnder(fs::path(ws) / f)) want.insert(std::string(f) + "/" + r);
  }
  auto outs = testutil::RunTogether({Child(tmp / "catalogue.db", "race"), Child(tmp / "catalogue.db", "race")});
  // Shows that neither process crashed or failed a check. An archiving error is allowed here,
  // since one process may get in the other's way.
  for (const auto& o : outs) ASSERT_EQ(o.exit_code, 0) << o.out;

  std::set<std::string> found;
  for (const char* f : {"A", "B"}) {
    for (const std::string& r : FilesUnder(fs::path(ws) / f)) found.insert(std::string(f) + "/" + r);
  }
  auto pending = store->PendingTrashRuns(ctx, "p1");
  ASSERT_TRUE(pending);
  for (const auto& p : *pending) {
    for (const std::string& r : FilesUnder(p.trash_path)) found.insert(p.folder_name + "/" + r);
  }
  for (const auto& r : Runs()) {
    if (r.status != "ok") continue;
    // Folder ids have the form "f-A", so dropping two characters gives the prefix used in want.
    const std::string folder = r.project_folder_id.substr(2);
    // Prints the entry names alone, one per line; those ending in a slash are directories and are
    // passed over below.
    auto listing = testutil::RunProcess({"unzip", "-Z1", r.archive_path});
    ASSERT_EQ(listing.exit_code, 0) << listing.stderr;
    std::istringstream lines(listing.stdout);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() != '/') found.insert(folder + "/" + line);
    }
  }
  // Checks only that nothing is missing. A file found in several places, such as the folder and
  // both archives, is fine.
  for (const std::string& f : want) EXPECT_TRUE(found.contains(f)) << f;
  auto integrity = testutil::RunProcess({"sqlite3", (tmp / "catalogue.db").string(), "PRAGMA integrity_check"});
  EXPECT_EQ(integrity.stdout, "ok\n") << integrity.stderr;
}

}  // namespace
}  // namespace zandoric::app
