/*
 * Checks how archive names, archive folders and the sweep of stale temporaries behave, using real
 * temporary directories, a forked lock holder and a blocked FIFO. The plain tests call the naming,
 * detection and sweep functions directly, while the ArchiveFolders tests go through the fixture's
 * store, because the folder look-up reads project layouts. Three pieces of state belong to the
 * whole process and are changed here: the time zone, the current folder and the probe slots. Each
 * is put back before its test ends, as later tests in the same process depend on it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/internal/archive.h"
#include "app/internal/probe.h"
#include "app/testutil/archive_fixture.h"
#include "base/json.h"
#include "domain/id.h"
#include "domain/project.h"
#include "testing/testutil.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;
using testlib::ArchiveTest;

// Local time pinned to UTC for the stamps, restored afterwards.
class UtcZone {
 public:
  UtcZone() {
    // The value is copied into a string because the setenv that follows may invalidate the pointer
    // getenv returned.
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  // Restores the zone on every way out of the test, a failed ASSERT included. The second tzset is
  // needed so the C library drops the UTC rules it has already loaded.
  ~UtcZone() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty when TZ was absent, which differs from TZ set to an empty string: the first is undone
  // with unsetenv, the second with setenv.
  std::optional<std::string> old_;
};

// Backdates a file by setting both its access and modification times; the sweep compares the
// latter with its cutoff. A failed ASSERT here leaves the helper but not the calling test, so the
// test would go on with a fresh file.
void SetAge(const fs::path& p, std::chrono::seconds age) {
  const Time t = Time::Now().Add(-age);
  struct timespec ts[2] = {{t.UnixSec(), t.Nanosecond()}, {t.UnixSec(), t.Nanosecond()}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Covers both branches of the detection. 0_BK_LINE7 lower-cases to 0_bk_line7, the name wanted for
// workspace Line7, and wins whatever order the listing has. Once it is removed, the remaining
// 0_bk_ folders are sorted by their spelling on disk and the first is taken.
TEST(ArchiveNames, DetectBackupFolderPrefersTheWorkspacesOwnName) {
  testutil::TempDir t;
  const fs::path ws = t / "Line7";
  for (const char* d : {"0_bk_Old", "0_bk_archive", "0_BK_LINE7", "PROJ_A"}) fs::create_directories(ws / d);
  EXPECT_EQ(detectBackupFolder(ws), (ws / "0_BK_LINE7").string());
  fs::remove(ws / "0_BK_LINE7");
  // Capital O sorts before small a.
  EXPECT_EQ(detectBackupFolder(ws), (ws / "0_bk_Old").string());

  const fs::path only = t / "Solo";
  testutil::WriteFile(only / "0_bk_Solo", "a file, not a folder");
  EXPECT_EQ(detectBackupFolder(only), "");
  // A workspace that cannot be listed gives the same empty answer as one without a backup folder,
  // so callers cannot tell the two apart.
  EXPECT_EQ(detectBackupFolder(t / "missing"), "");
}

TEST(ArchiveNames, NamesCarryStampMachineRandomTokenAndStatus) {
  UtcZone utc;
  const Time at = Time::FromCivilUTC({2026, 3, 5, 14, 3, 7, 0});
  // The run token is the last eight characters, 55556666; the leading 01959a3c must not show up in
  // the name.
  const std::string id = "01959a3c-1111-7222-8333-444455556666";
  domain::ProjectFolder f;
  f.name = "PLC_Main";
  domain::Project folderMode, wsMode;
  folderMode.archive_name_mode = "folder";
  wsMode.archive_name_mode = "workspace_folder";
  // The rows vary one input at a time. Workspace "/" has no last element, so the name falls back
  // to the folder alone; a machine of dots becomes "pc"; and "Main Board" keeps its space because
  // the folder name is not passed through sanitizeToken.
  struct Case {
    std::string ws, machine, folder;
    const domain::Project* project;
    std::string want;
  } cases[] = {
      {"/w/Line7", "ENG PC2", "PLC_Main", &folderMode, "PLC_Main_20260305_140307_ENG_PC2_55556666_act.zip"},
      {"/w/Line7", "ENG PC2", "PLC_Main", &wsMode, "Line7_PLC_Main_20260305_140307_ENG_PC2_55556666_act.zip"},
      {"/w/Line7/", "ENG PC2", "PLC_Main", &wsMode, "Line7_PLC_Main_20260305_140307_ENG_PC2_55556666_act.zip"},
      {"/", "ENG PC2", "PLC_Main", &wsMode, "PLC_Main_20260305_140307_ENG_PC2_55556666_act.zip"},
      {"/w/Line7", "ENG PC2.", "PLC_Main", &folderMode, "PLC_Main_20260305_140307_ENG_PC2_55556666_act.zip"},
      {"/w/Line7", "...", "PLC_Main", &folderMode, "PLC_Main_20260305_140307_pc_55556666_act.zip"},
      {"/w/Line7", "M", "Main Board", &folderMode, "Main Board_20260305_140307_M_55556666_act.zip"},
  };
  for (const Case& c : cases) {
    f.name = c.folder;
    EXPECT_EQ(archiveName(c.ws, "act", c.machine, id, f, *c.project, at), c.want) << c.ws << " " << c.machine;
  }
  EXPECT_EQ(workspaceBase("/"), "");
  EXPECT_EQ(workspaceBase(""), "");
  // The path is split at forward slashes, so the last element is "PLC Main\Sub", and its space and
  // backslash both become underscores.
  EXPECT_EQ(workspaceBase("/w/PLC Main\\Sub"), "PLC_Main_Sub");
}

TEST(ArchiveNames, TwoIdsOfOneMillisecondGiveTwoTokens) {
  const Time at = Time::FromUnixMilli(1780000000123);
  const std::string a = domain::NewIDWith(at, domain::SystemRandom, domain::RuntimeRandom);
  const std::string b = domain::NewIDWith(at, domain::SystemRandom, domain::RuntimeRandom);
  // This is the precondition that gives the test its meaning: with equal leading digits, a token
  // cut from the front of the id would make the two names collide.
  ASSERT_EQ(a.substr(0, 8), b.substr(0, 8));
  domain::ProjectFolder f;
  f.name = "A";
  domain::Project p;
  EXPECT_NE(archiveName("/w", "act", "m", a, f, p, at), archiveName("/w", "act", "m", b, f, p, at));
}

TEST(ArchiveNames, SweepTakesOnlyOurStaleUnlockedTemporaries) {
  testutil::TempDir t;
  const fs::path d = t.path();
  // The sweep below is called without an age, so the rows of 59 and 61 minutes bracket its
  // default. The ".zip.part" ending matches in any letter case, while the ".zandoric-zip-" prefix
  // must match exactly.
  struct Case {
    std::string name;
    std::chrono::seconds age;
    bool gone;
  } cases[] = {
      {"a.zip.PART", std::chrono::minutes(61), true},
      {"b.zip.part", std::chrono::minutes(59), false},
      {".zandoric-zip-123456", std::chrono::hours(2), true},
      {".ZANDORIC-ZIP-123456", std::chrono::hours(2), false},
      {"movie.mp4.part", std::chrono::hours(2), false},  // a browser's download, not ours
      // A dead build's pending document: the engine's sweep settles it with its files.
      {"c.manifest.json.part", std::chrono::hours(3), false},
      {"d.parts.json.part", std::chrono::hours(3), false},
  };
  for (const Case& c : cases) testutil::WriteFile(d / c.name, "x");
  fs::create_directories(d / "x.part");
  testutil::WriteFile(d / "held.zip.part", "live");
  // Ages are set after the writing is done, since a write would renew the modification time.
  for (const Case& c : cases) SetAge(d / c.name, c.age);
  // The folder is made just as old as the stale files, so its survival proves the type check and
  // not its age.
  SetAge(d / "x.part", std::chrono::hours(2));
  SetAge(d / "held.zip.part", std::chrono::hours(2));

  // A child process holds the lock of a live build's temporary.
  int ready[2], release[2];
  // The first pipe tells the parent that the lock is held; the second keeps the child, and with it
  // the lock, alive until the sweep is over.
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    // A write lock needs a descriptor opened for writing, hence O_RDWR.
    int fd = ::open((d / "held.zip.part").c_str(), O_RDWR);
    // Zeroing matters: an open file description lock is refused unless l_pid is 0, and a start and
    // length of 0 cover the whole file.
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    // _exit ends the child without running the destructors and exit handlers it inherited, which
    // could otherwise delete the parent's temporary folder.
    if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &l) != 0) ::_exit(2);
    char c = 1;
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char c;
  // If the child fails to take the lock it exits without writing. The parent has closed its own
  // copy of the write end, so this read then returns 0 instead of hanging.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);

  auto st = cleanupStaleTemps(d, Time::Now());
  // A temporary that is still locked is passed over and must not turn the sweep's status into a
  // failure.
  EXPECT_TRUE(st) << st.error().Text();
  ::close(release[1]);
  // Closing the release pipe gave the child end of file, so it can now be reaped. Exit code 0
  // shows that it had held the lock.
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  for (const Case& k : cases) EXPECT_EQ(!fs::exists(d / k.name), k.gone) << k.name;
  EXPECT_TRUE(fs::is_directory(d / "x.part"));
  EXPECT_TRUE(fs::exists(d / "held.zip.part"));
  // Unlike detection, the sweep reports a folder it cannot list as an error.
  auto missing = cleanupStaleTemps(d / "nope", Time::Now());
  EXPECT_FALSE(missing);
}

class ArchiveFolders : public ArchiveTest {};

// Walks through the sources in order of precedence: the project's stored output folder, then its
// layout's backup entries, then detection on disk, then an error.
TEST_F(ArchiveFolders, OutputFolderThenLayoutThenDetection) {
  MakeProject({"PROJ_A"});
  auto got = store->Project(ctx, "p1", "m1");
  ASSERT_TRUE(got && *got);
  domain::Project p = (*got)->project;

  auto none = archiveFolder(app.Core(), ctx, ws, p);
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().Text(), ::testing::StartsWith("папка архивов не найдена"));

  // The name does not match the workspace, so this folder is found through the fallback among
  // other 0_bk_ folders.
  fs::create_directories(fs::path(ws) / "0_bk_x");
  EXPECT_EQ(*archiveFolder(app.Core(), ctx, ws, p), ws + "/0_bk_x");

  // Layout backup entries: an empty path and a missing folder pass to the next one.
  domain::Project q = domain::NewProject("Q");
  q.id = "p2";
  const std::string wq = (tmp / "Q").string();
  fs::create_directories(wq + "/Arch");
  std::vector<domain::LayoutEntry> layout = {
      {0, "p2", "backup", "", "", "", 0, true},
      {0, "p2", "backup", "", "Gone", "", 1, true},
      {0, "p2", "backup", "", "Arch", "", 2, true},
  };
  ASSERT_TRUE(store->CreateProject(ctx, q, {"p2", "m1", wq, true, Time::Now()}, {}, layout));
  EXPECT_EQ(*archiveFolder(app.Core(), ctx, wq, q), wq + "/Arch");

  // A stored output folder wins without being checked; the run's folder is then created.
  p.archive_out_dir = (tmp / "out" / "deep").string();
  EXPECT_EQ(*archiveFolder(app.Core(), ctx, ws, p), p.archive_out_dir);
  // An empty out_dir hands the choice to archiveFolder, after which MkdirAll creates both missing
  // levels, out and deep.
  EXPECT_EQ(*archiveDestDir(app.Core(), ctx, ws, "", p), p.archive_out_dir);
  EXPECT_TRUE(fs::is_directory(p.archive_out_dir));
}

// A FIFO without a writer blocks open like a share that does not answer: four such reads
// hold every probe slot, so the archive folder's probes meet the time-out.
TEST_F(ArchiveFolders, ABackupFolderWhoseProbeTimesOutCountsAsPresent) {
  using namespace std::chrono_literals;
  domain::Project q = domain::NewProject("Q");
  q.id = "p2";
  const std::string wq = (tmp / "Q").string();
  fs::create_directories(wq + "/0_bk_Q");
  // Offline is not created on disk, so a probe that got an answer would skip it. Just the time-out
  // can make it the result.
  ASSERT_TRUE(store->CreateProject(ctx, q, {"p2", "m1", wq, true, Time::Now()}, {},
                                   {{0, "p2", "backup", "", "Offline", "", 0, true}}));
  const fs::path fifo = tmp / "share";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::future<Result<int>>> hung;
  for (int i = 0; i < 4; ++i) {
    hung.push_back(std::async(std::launch::async, [&] { return blockingFifoProbeForTest(fifo, 100ms); }));
  }
  // Each call gives up after its 100 ms, but the read behind it stays blocked and keeps its slot.
  for (auto& f : hung) EXPECT_FALSE(f.get());
  // Both look-ups run while the slots are taken. Their results are checked after the release, so
  // that a failed ASSERT on them cannot leave the readers blocked.
  auto got = archiveFolder(app.Core(), ctx, wq, q);
  const std::string detected = detectBackupFolder(wq);

  // Release the readers and wait until their slots are free again.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  int fd;
  // A non-blocking open for writing fails until some reader has the FIFO open. The descriptor is
  // then held until the slots are free, so a reader that arrives late also finds a writer.
  while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up);
    std::this_thread::yield();
  }
  while (probeSlotsBusyForTest() > 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up);
    std::this_thread::yield();
  }
  ::close(fd);

  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, wq + "/Offline");
  EXPECT_EQ(detected, "");  // a listing that times out finds nothing
  // Answering again, the missing layout folder passes on to detection.
  EXPECT_EQ(*archiveFolder(app.Core(), ctx, wq, q), wq + "/0_bk_Q");
}

TEST_F(ArchiveFolders, RelativeOutputFolderIsMadeAbsoluteAgainstTheCurrentFolder) {
  MakeProject({"PROJ_A"});
  auto got = store->Project(ctx, "p1", "m1");
  const fs::path old = fs::current_path();
  fs::current_path(tmp.path());
  auto dir = archiveDestDir(app.Core(), ctx, ws, "arch/./x/", (*got)->project);
  // Restored before the first ASSERT, because an early return would leave the whole process in the
  // temporary folder.
  fs::current_path(old);
  ASSERT_TRUE(dir) << dir.error().Text();
  EXPECT_EQ(*dir, (tmp / "arch" / "x").string());
  EXPECT_TRUE(fs::is_directory(*dir));
}

TEST_F(ArchiveFolders, EnsureCreatesTheConventionalFolder) {
  MakeProject({"PROJ_A"});
  auto dir = app.Archives().EnsureProjectArchiveFolder(ctx, "p1");
  ASSERT_TRUE(dir) << dir.error().Text();
  EXPECT_EQ(*dir, ws + "/0_bk_Line7");
  EXPECT_TRUE(fs::is_directory(*dir));
  EXPECT_TRUE(app.Archives().EnsureProjectArchiveFolder(ctx, "p1"));  // already there: no failure

  // The project exists but its path is recorded for another machine, so it resolves with an empty
  // path here and gets its own message, distinct from that of an unknown reference.
  AddProject("p9", "Elsewhere", "other-machine", "/x/Elsewhere");
  auto nopath = app.Archives().EnsureProjectArchiveFolder(ctx, "p9");
  ASSERT_FALSE(nopath);
  EXPECT_EQ(nopath.error().Text(), "для проекта \"Elsewhere\" не задан путь на этой машине");
  auto unknown = app.Archives().EnsureProjectArchiveFolder(ctx, "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "проект \"nope\" не найден");
}

}  // namespace
}  // namespace zandoric::app
