/*
 * Exercises the orphan scan and clean-up with real files under a temporary folder and rows in a
 * catalogue store. The fixture creates projects, run rows and archive sets separately, so a test
 * can make the disk and the catalogue disagree in a chosen way. Most clean-up tests check the
 * report, then what is left on disk or in the store. Some reach past plain files: a bind mount in
 * a child process blocks an unlink, a FIFO occupies the probe slots, and a hook changes the
 * catalogue between the scan and the deletions.
 */
#include "app/orphans.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/internal/orphans.h"
#include "app/internal/probe.h"
#include "app/testutil/app_fixture.h"
#include "base/json.h"
#include "fsops/build.h"
#include "platform/fs.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testlib::AppTest;

// Reduces a list of runs to its ids in report order, for matching without spelling out whole rows.
std::vector<std::string> RunIDs(const std::vector<OrphanRun>& runs) {
  std::vector<std::string> out;
  for (const OrphanRun& r : runs) out.push_back(r.run_id);
  return out;
}

// Adds helpers for projects, run rows and archive sets to the common fixture. Project and Run
// write rows under ids the caller picks, which the tests then look for in reports.
class OrphansTest : public AppTest {
 protected:
  // A project bound here at <tmp>/<name>, with folders named by rel path (ids "<name>/<rel>").
  std::string Project(const std::string& name, const std::vector<std::string>& rels = {}, bool create = true) {
    const std::string path = (tmp / name).string();
    // With create false the row points at a folder that is not there.
    if (create) fs::create_directories(path);
    // The project's name serves as its id and title too, and "m1" is the machine the tests scan
    // for.
    AddProject(name, name, "m1", path);
    std::vector<domain::ProjectFolder> folders;
    for (const std::string& rel : rels) {
      domain::ProjectFolder f;
      // The project's name is part of the id, so equal rel paths in two projects do not collide.
      f.id = name + "/" + rel;
      f.project_id = name;
      f.rel_path = rel;
      f.name = rel;
      f.state = "active";
      folders.push_back(f);
    }
    if (!folders.empty()) {
      auto st = store->UpsertProjectFolders(ctx, name, folders);
      EXPECT_TRUE(st) << st.error().Text();
    }
    return path;
  }
  // Records a run row and nothing on disk; the caller decides whether the archive and manifest
  // paths lead anywhere.
  void Run(const std::string& project, const std::string& folder, const std::string& id, const std::string& status,
           const std::string& archive, const std::string& manifest, const std::string& trash_status = "") {
    domain::ArchiveRun r;
    r.id = id;
    r.project_id = project;
    r.project_folder_id = folder;
    r.status = status;
    r.level = "normal";
    r.archive_path = archive;
    r.manifest_path = manifest;
    // A fixed size, checked again in the report by RunsWithoutTheirArchive.
    r.size_bytes = 7;
    r.created_at = Time::Now();
    r.trash_status = trash_status;
    // A trash path is set only along with a trash status, so ordinary runs have no quarantine.
    if (!trash_status.empty()) r.trash_path = "/q/" + id;
    auto st = store->RecordArchiveRun(ctx, r);
    ASSERT_TRUE(st) << st.error().Text();
  }
  // A real archive set of run_id at dest (with dest.manifest.json beside it).
  fsops::BuildResult Built(const fs::path& dest, const std::string& run_id) {
    // The run id is in the source path and in the contents, so each set is built from a folder of
    // its own.
    const fs::path src = tmp / ("src-" + run_id) / "PROJ_A";
    fs::create_directories(src);
    testutil::WriteFile(src / "main.txt", "contents of " + run_id);
    fsops::Options o;
    o.run_id = run_id;
    o.machine = "PC-01";
    fs::create_directories(dest.parent_path());
    auto r = fsops::Build(ctx, src, dest, o);
    EXPECT_TRUE(r) << r.error().Text();
    // A failed build gives an empty result after marking the test as failed; a caller that needs
    // the paths can check archive_path.
    return r ? *r : fsops::BuildResult{};
  }
  // True needs both a successful lookup and a row behind it.
  bool HasRun(const std::string& id) {
    auto r = store->ArchiveRunByID(ctx, id);
    return r && r->has_value();
  }
};

// Covers both sides of each boundary: the roots, one level below them, two levels below, and a
// name that merely begins like a root.
TEST(MediaRoot, MountPointsOfRemovableMedia) {
  struct Case {
    std::string dir;
    bool want;
  } cases[] = {
      {"/media", true},      {"/media/anna", true},        {"/run/media/anna", true},
      {"/run/media", true},  {"/media/anna/disk", false},  {"/mediax/anna", false},
      {"/home/anna", false}, {"/run/media/anna/x", false}, {"/", false},
      {"/mnt", true},        {"/mnt/usb", false},
  };
  // The folder is printed on failure, since all cases share this one check.
  for (const Case& c : cases) EXPECT_EQ(mediaRoot(c.dir), c.want) << c.dir;
}

// An empty folder hides a volume only where volumes are mounted.
TEST(MediaRoot, WhenAMissingPathIsGone) {
  // Two rows show which rule wins: "/srv/data" is a mount point, but its content decides for
  // missing, while "/media/anna" has content and is still refused as a media root. "/mntx" guards
  // against matching "/mnt" as a bare prefix.
  struct Case {
    std::string dir;
    bool has_content;
    bool mount_point;
    bool want;
  } cases[] = {
      {"/home/anna/work", true, false, true},
      {"/home/anna/work", false, false, true},
      {"/home/anna/work", false, true, false},
      {"/srv/data", true, true, true},
      {"/mnt/usb", false, false, false},
      {"/mnt/usb", true, false, true},
      {"/media/anna/disk", false, false, false},
      {"/run/media/anna/d/x", false, false, false},
      {"/media/anna", true, false, false},
      {"/mnt", true, false, false},
      {"/mntx", false, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(missingUnder(c.dir, c.has_content, c.mount_point), c.want)
        << c.dir << " " << c.has_content << " " << c.mount_point;
  }
}

TEST_F(OrphansTest, WorkspaceStates) {
  // Gone from a folder that still shows content: an orphan, unless it has runs.
  fs::create_directories(tmp / "work" / "keep");
  // Both workspaces are absent from "work", which still holds "keep"; they differ only in that the
  // second project gets a run.
  AddProject("gone", "gone", "m1", (tmp / "work" / "gone").string());
  AddProject("gone-runs", "gone-runs", "m1", (tmp / "work" / "gone-runs").string());
  ASSERT_TRUE(store->UpsertProjectFolders(
      ctx, "gone-runs", {domain::ProjectFolder{"gr", "gone-runs", "PROJ_A", "PROJ_A", "", "active", {}, false, {}}}));
  // The run's archive is written below, so the run itself is no orphan and the project is held by
  // a run that stays.
  Run("gone-runs", "gr", "r-gr", "ok", (tmp / "work" / "keep" / "a.zip").string(), "");
  testutil::WriteFile(tmp / "work" / "keep" / "a.zip", "zip");
  // Deleted from an ordinary folder it left empty: an orphan too.
  fs::create_directories(tmp / "emptied");
  // The folder "emptied" exists and has nothing in it, which still vouches for a missing path
  // outside the mount places.
  AddProject("empty", "empty", "m1", (tmp / "emptied" / "ws").string());
  // Undetermined: the parent is absent (a drive not there), or the path is not a folder.
  AddProject("absent", "absent", "m1", (tmp / "nodrive" / "ws").string());
  // A regular file sits where the workspace should be: something is there, so the project must not
  // read as missing.
  testutil::WriteFile(tmp / "work" / "file", "x");
  AddProject("file", "file", "m1", (tmp / "work" / "file").string());
  AddProject("blank", "blank", "m1", "   ");                              // not bound here in effect: skipped
  AddProject("other", "other", "m2", (tmp / "work" / "other").string());  // another machine

  auto r = app.Maintenance().ScanOrphans(ctx);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_THAT(r->projects,
              ::testing::UnorderedElementsAre(OrphanProject{"empty", "empty", (tmp / "emptied" / "ws").string()},
                                              OrphanProject{"gone", "gone", (tmp / "work" / "gone").string()}));
  EXPECT_EQ(r->kept_projects, 3);  // gone-runs, absent, file

  auto [done, st] = app.Maintenance().CleanupOrphans(ctx);
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_EQ(done.projects.size(), 2u);
  // Of the seven projects added two went. The five left include "blank" and "other", which the
  // scan passed over without counting.
  auto left = store->ListProjects(ctx, "m1");
  ASSERT_TRUE(left);
  EXPECT_EQ(left->size(), 5u);
}

// A failed run's row can name files that are not its own. The row must go while the files stay,
// and the report must say why for each of them.
TEST_F(OrphansTest, FailedRunNamingAnotherRunsSetLeavesItsFiles) {
  const std::string ws = Project("P", {"PROJ_A"});
  const fs::path out = tmp / "out";
  // The set really belongs to r-good; its manifest carries that run id.
  auto good = Built(out / "P_20260101_120000.zip", "r-good");
  ASSERT_FALSE(good.archive_path.empty());
  Run("P", "P/PROJ_A", "r-good", "ok", good.archive_path, good.manifest_path);
  // The second build of the same second planned the same names and failed.
  Run("P", "P/PROJ_A", "r-bad", "failed", good.archive_path, good.manifest_path);
  // A row from elsewhere naming an unrelated file and a document that is not a set's.
  testutil::WriteFile(out / "notes.txt", "mine");
  // The run id matches the row, but there is no schema, so the document is refused as no set at
  // all and not as another run's.
  testutil::WriteFile(out / "notes.manifest.json", R"({"run_id":"r-alien"})");
  Run("P", "P/PROJ_A", "r-alien", "failed", (out / "notes.txt").string(), (out / "notes.manifest.json").string());

  auto r = app.Maintenance().ScanOrphans(ctx);
  ASSERT_TRUE(r) << r.error().Text();
  // r-good is absent: it did not fail and its archive is there.
  EXPECT_THAT(RunIDs(r->runs), ::testing::UnorderedElementsAre("r-bad", "r-alien"));
  // Both are listed for their failed status; their archives exist.
  for (const OrphanRun& run : r->runs) EXPECT_FALSE(run.missing);

  auto [done, st] = app.Maintenance().CleanupOrphans(ctx);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_THAT(RunIDs(done.runs), ::testing::UnorderedElementsAre("r-bad", "r-alien"));
  // The files of r-good survive although the row of r-bad named exactly these paths.
  EXPECT_TRUE(fs::exists(good.archive_path));
  EXPECT_TRUE(fs::exists(good.manifest_path));
  EXPECT_TRUE(fs::exists(out / "notes.txt"));
  EXPECT_TRUE(fs::exists(out / "notes.manifest.json"));
  // The rows went; the report says which of their files stayed, and why.
  EXPECT_THAT(
      done.kept_files,
      ::testing::UnorderedElementsAre(
          OrphanKeptFile{"r-bad", good.manifest_path, "манифест принадлежит другому запуску"},
          OrphanKeptFile{"r-bad", good.archive_path, "манифест принадлежит другому запуску"},
          OrphanKeptFile{"r-alien", (out / "notes.manifest.json").string(), "файл не является манифестом набора"},
          OrphanKeptFile{"r-alien", (out / "notes.txt").string(), "файл не является манифестом набора"}));
  // The same four entries must reach the JSON as well.
  EXPECT_EQ(ToJson(done)["kept_files"].size(), 4u);
  EXPECT_TRUE(HasRun("r-good"));
  EXPECT_FALSE(HasRun("r-bad"));
  EXPECT_FALSE(HasRun("r-alien"));
}

// Sets five runs side by side that differ in status, archive, copies and quarantine, to show which
// of these decide.
TEST_F(OrphansTest, RunsWithoutTheirArchive) {
  Project("P", {"PROJ_A"});
  const fs::path out = tmp / "out";
  // Three real sets, so that their manifests vouch for them and the clean-up may remove the files.
  auto lost = Built(out / "lost.zip", "r-lost");
  auto copied = Built(out / "copied.zip", "r-copied");
  auto failed = Built(out / "failed.zip", "r-failed");  // a failed run's own leftover set
  // Only the archives are deleted. The manifests stay, which also gives the folder the content it
  // needs to vouch for what is missing.
  fs::remove(lost.archive_path);
  fs::remove(copied.archive_path);
  Run("P", "P/PROJ_A", "r-lost", "ok", lost.archive_path, lost.manifest_path);
  Run("P", "P/PROJ_A", "r-copied", "ok", copied.archive_path, copied.manifest_path);
  Run("P", "P/PROJ_A", "r-failed", "failed", failed.archive_path, failed.manifest_path);
  // A failed run whose quarantine still holds the user's files, and one whose was put back.
  Run("P", "P/PROJ_A", "r-held", "failed", (out / "held.zip").string(), "", "pending");
  Run("P", "P/PROJ_A", "r-back", "failed", (out / "back.zip").string(), "", "restored");
  // An "ok" copy elsewhere makes r-copied a kept run although its local archive is gone.
  domain::ArchiveCopy c;
  c.id = "c1";
  c.run_id = "r-copied";
  c.dest = "/storage/P";
  c.status = "ok";
  c.created_at = c.updated_at = Time::Now();
  ASSERT_TRUE(store->RecordCopyIfMissing(ctx, c));

  auto r = app.Maintenance().ScanOrphans(ctx);
  ASSERT_TRUE(r) << r.error().Text();
  // r-back is listed because "restored" is not a status that holds files in quarantine.
  EXPECT_THAT(RunIDs(r->runs), ::testing::UnorderedElementsAre("r-lost", "r-failed", "r-back"));
  EXPECT_EQ(r->kept_runs, 2);  // r-copied, r-held
  for (const OrphanRun& run : r->runs) {
    // The order of the runs is not fixed here, so the entries are found by id.
    if (run.run_id == "r-lost") {
      EXPECT_TRUE(run.missing);
      // The name comes from the archive path, not from the folder's name.
      EXPECT_EQ(run.archive, "lost.zip");
      EXPECT_EQ(run.size_bytes, 7);
    }
    if (run.run_id == "r-failed") {
      EXPECT_FALSE(run.missing);
    }
  }

  auto [done, st] = app.Maintenance().CleanupOrphans(ctx);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(done.runs.size(), 3u);
  // The archive was already gone, which is no error: the clean-up goes on to remove the manifest
  // that was left.
  EXPECT_FALSE(fs::exists(lost.manifest_path));
  EXPECT_FALSE(fs::exists(failed.archive_path));
  EXPECT_FALSE(fs::exists(failed.manifest_path));
  // A kept run keeps its manifest too.
  EXPECT_TRUE(fs::exists(copied.manifest_path));
  EXPECT_TRUE(HasRun("r-copied"));
  EXPECT_TRUE(HasRun("r-held"));
  EXPECT_FALSE(HasRun("r-lost"));
  // Unchanged from the scan: no further run became undetermined during the deletions.
  EXPECT_EQ(done.kept_runs, 2);
}

// A link is followed when the scan looks for the archive but not when the clean-up removes it.
TEST_F(OrphansTest, LinksAtArchivePathsStay) {
  Project("P", {"PROJ_A"});
  const fs::path out = tmp / "out";
  fs::create_directories(out);
  testutil::WriteFile(tmp / "target.zip", "someone's file");
  // The link leads to a regular file, so the scan sees the archive as present and lists the run
  // for its failed status.
  fs::create_symlink(tmp / "target.zip", out / "set.zip");
  // A document that vouches for the name: the link still is not removed.
  testutil::WriteFile(out / "set.manifest.json",
                      R"({"schema":"zandoric.archive/1","archive":"set.zip","run_id":"r1"})");
  Run("P", "P/PROJ_A", "r1", "failed", (out / "set.zip").string(), (out / "set.manifest.json").string());
  auto [done, st] = app.Maintenance().CleanupOrphans(ctx);
  ASSERT_TRUE(st) << st.error().Text();
  // The row goes even though the link stays, and the link is then reported as a kept file.
  EXPECT_THAT(RunIDs(done.runs), ElementsAre("r1"));
  EXPECT_TRUE(fs::is_symlink(out / "set.zip"));
  EXPECT_TRUE(fs::exists(tmp / "target.zip"));
  // The manifest is a regular file of this run, so it is removed although the archive beside it
  // could not be.
  EXPECT_FALSE(fs::exists(out / "set.manifest.json"));
  EXPECT_THAT(done.kept_files, ElementsAre(OrphanKeptFile{"r1", (out / "set.zip").string(), "не обычный файл"}));
}

// Each failure keeps its cause after the ": " of its message.
TEST_F(OrphansTest, RemovalFailuresNameTheirCause) {
  OrphanRun run;
  run.run_id = "r1";
  // A 300-character name makes lstat fail with ENAMETOOLONG, which is not "absent" and so must
  // come back as an error.
  run.manifest_path = (tmp / std::string(300, 'm')).string();  // too long a name to examine
  auto r = removeArchiveRunFiles(run);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("неудачный архив: stat ")) << r.error().Text();
  // The errno has to survive the wrapping, not just the text.
  EXPECT_EQ(platform::ErrnoOf(r.error()), ENAMETOOLONG);

  // A file something is mounted on cannot be unlinked (EBUSY): in a mount namespace of a
  // child of its own, so that the mount dies with it.
  auto set = Built(tmp / "out" / "busy.zip", "r-busy");
  run.run_id = "r-busy";
  run.path = set.archive_path;
  run.manifest_path = set.manifest_path;
  // The child's outcome comes back as text through a pipe, because a failed check inside the child
  // would not reach this process.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    // Sent unless all the setup calls succeed, so a system that forbids mounts skips the test and
    // does not fail it.
    std::string said = "skip";
    // The mounts are made private first, or the bind mount could spread back to the parent's
    // namespace. Binding the archive onto itself then turns it into a mount point without changing
    // its contents.
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount(set.archive_path.c_str(), set.archive_path.c_str(), nullptr, MS_BIND, nullptr) == 0) {
      auto removed = removeArchiveRunFiles(run);
      said = removed ? "removed" : removed.error().Text();
    }
    (void)!::write(fds[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string said;
  char buf[512];
  // Reads until end of file, which comes only once all write ends are closed, this process's own
  // among them.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  // Reaps the child before any check on its answer can end the test.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  if (said == "skip") GTEST_SKIP() << "no mount namespace here";
  EXPECT_TRUE(said.starts_with("удалить файл неудачного архива: remove ")) << said;
  EXPECT_TRUE(fs::exists(set.archive_path));
  // The archive is removed first, so its failure must leave the manifest in place.
  EXPECT_TRUE(fs::exists(set.manifest_path));
}

// Covers the four fates of a folder in one project: present, missing, undetermined, and missing
// but with a run.
TEST_F(OrphansTest, FoldersAndAFolderThatGainsARun) {
  const std::string ws = Project("P", {"PROJ_A", "PROJ_B", "PROJ_C", "PROJ_D"});
  fs::create_directories(fs::path(ws) / "PROJ_A");
  // PROJ_C exists as a regular file, so the probe calls it undetermined.
  testutil::WriteFile(fs::path(ws) / "PROJ_C", "a file, not a folder");
  // The folder PROJ_D is missing, but a run belongs to it; the archive is written below so that
  // the run is no orphan itself.
  Run("P", "P/PROJ_D", "r-d", "ok", (tmp / "out" / "d.zip").string(), "");
  fs::create_directories(tmp / "out");
  testutil::WriteFile(tmp / "out" / "d.zip", "zip");
  AddProject("Q", "Q", "m1", (tmp / "Q").string());
  // Gives Q's workspace some content beside the missing PROJ_X.
  fs::create_directories(tmp / "Q" / "PROJ_Y");
  ASSERT_TRUE(store->UpsertProjectFolders(
      ctx, "Q", {domain::ProjectFolder{"Q/PROJ_X", "Q", "PROJ_X", "PROJ_X", "", "active", {}, false, {}}}));

  auto r = app.Maintenance().ScanOrphans(ctx);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->folders.size(), 2u);  // P/PROJ_B, Q/PROJ_X
  EXPECT_EQ(r->kept_folders, 2);     // PROJ_C undetermined, PROJ_D has a run

  // Between the clean-up's scan and its deletions an archive run names PROJ_B.
  SetOrphanCleanupHookForTest([&] { Run("P", "P/PROJ_B", "r-b", "ok", (tmp / "out" / "d.zip").string(), ""); });
  auto [done, st] = app.Maintenance().CleanupOrphans(ctx);
  // The hook is process-wide and captures this test's locals, so it must be cleared before they go
  // and before another test cleans up.
  SetOrphanCleanupHookForTest(nullptr);
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_EQ(done.folders.size(), 1u);
  EXPECT_EQ(done.folders[0].folder_id, "Q/PROJ_X");
  // The two kept by the scan, plus PROJ_B, which was refused at deletion.
  EXPECT_EQ(done.kept_folders, 3);
  auto left = store->Folders(ctx, "P");
  ASSERT_TRUE(left);
  // None of P's folders went; the one deleted belongs to Q.
  EXPECT_EQ(left->size(), 4u);
}

// First drives cleanupWindowTabs directly through a table, then checks the same rules through a
// whole clean-up.
TEST_F(OrphansTest, WindowTabs) {
  struct Case {
    std::vector<std::string> tabs;
    int64_t active;
    std::vector<std::string> remove;
    std::vector<std::string> want;
    int64_t want_active;
  } cases[] = {
      {{"one", "two", "three"}, 1, {"two"}, {"one", "three"}, 0},
      {{"one", "two", "three"}, 2, {"two"}, {"one", "three"}, 1},
      {{"one", "two", "one"}, 0, {"two"}, {"one", "one"}, 1},  // the last equal entry
      {{"one", "two"}, 7, {"one"}, {"two"}, 0},                // no active entry
  };
  AddProject("P", "P", "m1", (tmp / "P").string());
  // In order: the active tab itself is removed, so the index falls back to 0; the active "three"
  // moves from 2 to 1; an active duplicate ends on its last equal entry; and index 7 lies outside
  // the list, which gives 0.
  for (const Case& c : cases) {
    domain::WindowState w;
    w.project_id = "P";
    w.machine_id = "m1";
    w.tabs = c.tabs;
    w.active_tab = c.active;
    // Set to a value the clean-up has no business changing, and checked after each case.
    w.restore_on_start = true;
    ASSERT_TRUE(store->SaveWindowState(ctx, w));
    // The removal list is given directly, so this part does not depend on what is on disk.
    ASSERT_TRUE(cleanupWindowTabs(app.Core(), ctx, "P", "P", c.remove));
    auto got = store->WindowState(ctx, "P", "m1");
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->tabs, std::optional(c.want));
    EXPECT_EQ((*got)->active_tab, c.want_active);
    EXPECT_TRUE((*got)->restore_on_start);
  }
  // No stored state: nothing to do.
  EXPECT_TRUE(cleanupWindowTabs(app.Core(), ctx, "none", "none", {"x"}));

  // Through the clean-up: the missing tab goes, the active one follows its entry.
  fs::create_directories(tmp / "P" / "one");
  // "two" is the only tab without a folder, and the other two give the workspace the content that
  // proves it gone.
  fs::create_directories(tmp / "P" / "three");
  domain::WindowState w;
  w.project_id = "P";
  w.machine_id = "m1";
  w.tabs = std::vector<std::string>{"one", "two", "three"};
  // "three" is active; once "two" is dropped it must be found at index 1.
  w.active_tab = 2;
  ASSERT_TRUE(store->SaveWindowState(ctx, w));
  auto [done, st] = app.Maintenance().CleanupOrphans(ctx);
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_EQ(done.tabs.size(), 1u);
  EXPECT_THAT(done.tabs[0].paths, ElementsAre("two"));
  auto got = store->WindowState(ctx, "P", "m1");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->tabs, std::optional(std::vector<std::string>{"one", "three"}));
  EXPECT_EQ((*got)->active_tab, 1);
}

// Waits (without sleeping) until every probe slot's call has returned.
void AwaitIdleSlots() {
  // A generous limit that turns a stuck slot into a failure and not an endless loop.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (probeSlotsBusyForTest() != 0) {
    // This check ends just the helper when it fails; the calling test goes on.
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "slots never came back";
    std::this_thread::yield();
  }
}

// Uses rows that would be orphans if the probes answered, so whatever is kept is kept because they
// do not.
TEST_F(OrphansTest, AProbeThatDoesNotAnswerKeepsEverything) {
  // The workspace and the run's archive are both gone from folders with content.
  fs::create_directories(tmp / "work" / "other");
  // Gives "other" content, so the missing gone.zip beside it can be proved gone later.
  testutil::WriteFile(tmp / "work" / "other" / "older.zip", "zip");
  AddProject("P", "P", "m1", (tmp / "work" / "P").string());
  ASSERT_TRUE(store->UpsertProjectFolders(
      ctx, "P", {domain::ProjectFolder{"P/A", "P", "PROJ_A", "PROJ_A", "", "active", {}, false, {}}}));
  Run("P", "P/A", "r1", "ok", (tmp / "work" / "other" / "gone.zip").string(), "");
  AddProject("Q", "Q", "m1", (tmp / "work" / "Q").string());

  // Four reads of a FIFO without a writer hold every slot, as a dead share would.
  const fs::path fifo = tmp / "share";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Leftover calls from earlier tests must be over, or some of the four reads below might not get
  // a slot.
  AwaitIdleSlots();
  std::vector<std::future<Result<int>>> hung;
  for (int i = 0; i < 4; ++i) {
    // The bound of 1 ms lets the caller return quickly while its read stays blocked in the slot.
    hung.push_back(std::async(std::launch::async, [&] { return blockingFifoProbeForTest(fifo, 1ms); }));
  }
  // Each call must have failed before the scan starts; otherwise a slot could still be free for
  // it.
  for (auto& f : hung) ASSERT_FALSE(f.get());
  // Both results are only stored here. A failed check at this point would end the test with the
  // readers still blocked.
  auto r = app.Maintenance().ScanOrphans(ctx);
  auto [done, st] = app.Maintenance().CleanupOrphans(ctx);

  // Release the readers before checking anything.
  int fd;
  while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) std::this_thread::yield();
  AwaitIdleSlots();
  ::close(fd);

  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_THAT(r->runs, IsEmpty());
  EXPECT_THAT(r->projects, IsEmpty());
  // The run and both projects are counted as kept, which shows they were examined and not just
  // skipped.
  EXPECT_EQ(r->kept_runs, 1);
  EXPECT_EQ(r->kept_projects, 2);
  ASSERT_TRUE(st) << st.error().Text();
  // The clean-up ran under the same conditions and must have deleted nothing.
  EXPECT_TRUE(HasRun("r1"));
  auto left = store->ListProjects(ctx, "m1");
  ASSERT_TRUE(left);
  EXPECT_EQ(left->size(), 2u);

  // Answering again, the same catalogue has orphans.
  auto again = app.Maintenance().ScanOrphans(ctx);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_THAT(RunIDs(again->runs), ElementsAre("r1"));
  // P is still held by the row of r1, although that run is itself an orphan now; only Q can go.
  ASSERT_EQ(again->projects.size(), 1u);
  EXPECT_EQ(again->projects[0].project_id, "Q");
}

// Fixes the JSON as exact text, so renaming or moving a key shows up here.
TEST_F(OrphansTest, ReportJson) {
  OrphanReport rep;
  // Fills all fields of the run with distinct values, so that swapped fields would be noticed.
  rep.runs.push_back(OrphanRun{"p", "T", "r", "a.zip", "/o/a.zip", "/o/a.manifest.json", 5, true});
  rep.kept_runs = 1;
  EXPECT_EQ(JsonCompact(ToJson(rep)),
            R"({"projects":[],"folders":[],"tabs":[],"runs":[{"project_id":"p","project_title":"T",)"
            R"("run_id":"r","archive":"a.zip","path":"/o/a.zip","manifest_path":"/o/a.manifest.json",)"
            R"("size_bytes":5,"missing":true}],"kept_projects":0,"kept_folders":0,"kept_runs":1,)"
            R"("kept_files":[]})");
  rep.kept_files.push_back(OrphanKeptFile{"r", "/o/a.zip", "не обычный файл"});
  // Checks the kept files apart, as the first text covers their empty list.
  EXPECT_EQ(JsonCompact(ToJson(rep)["kept_files"]), R"([{"run_id":"r","path":"/o/a.zip","reason":"не обычный файл"}])");
}

}  // namespace
}  // namespace zandoric::app
