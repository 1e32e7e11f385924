#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/internal/open_files.h"
#include "app/testutil/archive_fixture.h"
#include "base/json.h"
#include "testing/testutil.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using testlib::ArchiveTest;

TEST(OpenFileNames, Table) {
  // The predicates are independent: "~$Report.docx" is both a lock name and a probe name, and it
  // is the check itself that gives the lock test priority.
  struct Case {
    std::string name;
    bool lock, tia, probe;
  } cases[] = {
      {"~$Report.docx", true, false, true},    {".~lock.calc.ods#", true, false, false},
      {".~lock.calc.ods", false, false, true}, {"plan.DWL2", true, false, false},
      {"plan.dwl", true, false, false},        {"db.LCK", true, false, false},
      {"Plant.ap17", false, true, true},       {"Plant.AP18", false, true, true},
      {"Plant.ap15_1", false, false, false},   {"Plant.ap", false, false, false},
      {"Plant.apx1", false, false, false},     {"Scheme.DWG", false, false, true},
      {"main.tsproj", false, false, true},     {"notes.txt", false, false, false},
      {"README", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isLockFileName(c.name), c.lock) << c.name;
    EXPECT_EQ(isTIAProjectName(c.name), c.tia) << c.name;
    EXPECT_EQ(isProbeFileName(c.name), c.probe) << c.name;
  }
}

class OpenFiles : public ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    MakeProject({"A", "B"});
    a = fs::path(ws) / "A";
    app.Core().OpenFilesProcRoot = tmp / "proc";  // no other process, unless a test says so
    fs::create_directories(app.Core().OpenFilesProcRoot);
  }
  // Paths are made relative to the workspace, so expectations do not depend on the temporary
  // folder.
  std::vector<std::string> Found(const OpenFilesReport& r) {
    std::vector<std::string> out;
    for (const auto& f : r.files) out.push_back(fs::relative(f.path, ws).string() + " " + f.reason);
    return out;
  }
  fs::path a;
};

TEST_F(OpenFiles, LockNamesAndTIAProjects) {
  testutil::WriteFile(a / "~$Report.docx", "owner");
  testutil::WriteFile(a / "Report.docx", "doc");
  testutil::WriteFile(a / "tia" / "Plant.ap17", "project");
  testutil::WriteFile(a / "tia" / "PLANT.info", "lock");
  // No project lies beside this one, so it must not be reported.
  testutil::WriteFile(a / "lonely" / "Plant.info", "lock");
  // A folder with a project's name must not turn the ".info" file beside it into a lock.
  fs::create_directories(a / "dir" / "Plant.ap17");
  testutil::WriteFile(a / "dir" / "Plant.info", "lock");
  // Lies below the quarantine folder, which the walk skips.
  testutil::WriteFile(a / "_ZANDORIC_Quarantine" / "r1" / "~$old.docx", "quarantined");
  testutil::WriteFile(fs::path(ws) / "B" / "x.dwl", "l");
  auto r = app.Archives().CheckOpenFiles(ctx, "Line7", {"f-A"});
  ASSERT_TRUE(r) << r.error().Text();
  // The order is bytewise by path: "t" sorts before "~".
  EXPECT_THAT(Found(*r), ElementsAre("A/tia/PLANT.info TIA: проект открыт (.info)", "A/~$Report.docx lock-файл"));
  EXPECT_EQ(r->checked, 2);  // Report.docx and Plant.ap17; lock names are never probed
  auto both = app.Archives().CheckOpenFiles(ctx, "Line7", {});
  ASSERT_TRUE(both);
  // An empty id list selects both folders, which adds B/x.dwl to the two findings from A.
  EXPECT_THAT(Found(*both), SizeIs(3));
}

TEST_F(OpenFiles, AChildHoldingTheProjectOpen) {
  const fs::path plant = a / "Plant.ap17";
  testutil::WriteFile(plant, "project");
  app.Core().OpenFilesProcRoot.clear();  // the real /proc
  // The child reports over the first pipe that it has tried to open the file, then blocks on the
  // second until the parent closes its end.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(release[1]);
    ::close(ready[0]);
    const int fd = ::open(plant.c_str(), O_RDONLY);
    // The outcome travels as a byte, because an assertion failing in the child would not reach the
    // parent's test result.
    char c = fd >= 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char c = 0;
  // Waits for the child's byte; without it the check could run before the descriptor exists.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  // The result is asserted only after the child has been released and reaped, so a failed
  // expectation leaves no child waiting.
  auto held = app.Archives().CheckOpenFiles(ctx, "Line7", {"f-A"});
  ::close(release[1]);
  int status = 0;
  // Once the child has exited its descriptor is closed, so the second check has to find the file
  // free.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(ready[0]);
  ASSERT_TRUE(held) << held.error().Text();
  EXPECT_THAT(Found(*held), ElementsAre("A/Plant.ap17 файл занят другим приложением"));

  auto after = app.Archives().CheckOpenFiles(ctx, "Line7", {"f-A"});
  ASSERT_TRUE(after);
  EXPECT_THAT(after->files, IsEmpty());
  EXPECT_EQ(after->checked, 1);
}

TEST_F(OpenFiles, AnotherUsersHolderThroughAFixtureProc) {
  testutil::WriteFile(a / "open.docx", "d");
  testutil::WriteFile(a / "locked.xlsx", "x");
  testutil::WriteFile(a / "free.pdf", "p");
  const fs::path proc = app.Core().OpenFilesProcRoot;
  fs::create_directories(proc / "4242" / "fd");
  // Imitates the links under /proc/<pid>/fd, whose targets are the files a process has open.
  fs::create_symlink(a / "open.docx", proc / "4242" / "fd" / "7");
  fs::create_symlink(tmp / "nowhere", proc / "4242" / "fd" / "8");  // unreadable: passed over
  fs::create_directories(proc / std::to_string(::getpid()) / "fd");
  fs::create_symlink(a / "free.pdf", proc / std::to_string(::getpid()) / "fd" / "3");  // our own
  struct stat st {};
  ASSERT_EQ(::stat((a / "locked.xlsx").c_str(), &st), 0);
  // The first line names locked.xlsx by device numbers in hex and a decimal inode. The "->" line
  // is a waiting request, and its shifted inode is meant to match none of the files here. The last
  // line must be passed over without failing the check.
  testutil::WriteFile(proc / "locks", fmt::format("1: POSIX  ADVISORY  WRITE 999 {:02x}:{:02x}:{} 0 EOF\n"
                                                  "2: -> FLOCK  ADVISORY  WRITE 998 {:02x}:{:02x}:{} 0 EOF\n"
                                                  "garbage line\n",
                                                  major(st.st_dev), minor(st.st_dev), st.st_ino, major(st.st_dev),
                                                  minor(st.st_dev), st.st_ino + 1000000));
  auto r = app.Archives().CheckOpenFiles(ctx, "Line7", {"f-A"});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_THAT(Found(*r),
              ElementsAre("A/locked.xlsx файл занят другим приложением", "A/open.docx файл занят другим приложением"));
  // free.pdf was looked up too, but its one holder is this very process, which does not count.
  EXPECT_EQ(r->checked, 3);
}

TEST_F(OpenFiles, Limits) {
  // One file more than the limit of 30; the expected last entry, number 29, shows that number 30
  // is the one left out.
  for (int i = 0; i < 31; ++i) testutil::WriteFile(a / fmt::format("~$lock{:02}.docx", i), "l");
  auto full = app.Archives().CheckOpenFiles(ctx, "Line7", {"f-A", "f-B"});
  ASSERT_TRUE(full) << full.error().Text();
  EXPECT_THAT(full->files, SizeIs(30));
  EXPECT_EQ(full->files.back().path, (a / "~$lock29.docx").string());

  const fs::path b = fs::path(ws) / "B";
  // More files than the 5000 lookups allowed. The lock file is still found, since name tests are
  // not limited.
  for (int i = 0; i < 6000; ++i) testutil::WriteFile(b / fmt::format("f{:04}.docx", i), "");
  testutil::WriteFile(b / "~$after.docx", "l");
  auto probes = app.Archives().CheckOpenFiles(ctx, "Line7", {"f-B"});
  ASSERT_TRUE(probes) << probes.error().Text();
  EXPECT_EQ(probes->checked, 5000);
  EXPECT_THAT(Found(*probes), ElementsAre("B/~$after.docx lock-файл"));
}

TEST_F(OpenFiles, AMissingFolderFailsAndNothingIsOpened) {
  const fs::path probe = a / "watched.docx";
  testutil::WriteFile(probe, "d");
  // Non-blocking, so that reading an empty queue returns at once instead of hanging the test.
  const int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(in, 0);
  // The watch starts after the file is written, so writing it leaves no event behind.
  ASSERT_GE(inotify_add_watch(in, probe.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY | IN_ATTRIB), 0);
  auto r = app.Archives().CheckOpenFiles(ctx, "Line7", {"f-A"});
  ASSERT_TRUE(r) << r.error().Text();
  // Shows that the file really was looked up; otherwise the absence of events would prove nothing.
  EXPECT_EQ(r->checked, 1);
  char buf[4096];
  EXPECT_EQ(::read(in, buf, sizeof buf), -1);  // no event at all
  EXPECT_EQ(errno, EAGAIN);
  ::close(in);

  fs::remove_all(fs::path(ws) / "B");
  // Folder A can be walked, yet the failure in B makes the whole call fail.
  auto gone = app.Archives().CheckOpenFiles(ctx, "Line7", {"f-A", "f-B"});
  ASSERT_FALSE(gone);
  EXPECT_THAT(gone.error().Text(), ::testing::StartsWith("проверка открытых файлов B: "));
  auto j = ToJson(OpenFilesReport{});
  EXPECT_EQ(j.dump(), "{\"checked\":0,\"files\":null}");
}

}  // namespace
}  // namespace zandoric::app
