/*
 * Checks the per-user name lock within one process, between separately started test processes
 * racing for one name, and across fork and exec. The fixture points XDG_RUNTIME_DIR at its own
 * temporary folder, so locks land under that folder's "zandoric" and children find the same files
 * through the environment. The environment is shared by the whole process, so these tests must not
 * run on parallel threads.
 */
#include "singleinstance/singleinstance.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/multiprocess.h"
#include "testing/testutil.h"

namespace zandoric::singleinstance {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;

// Points XDG_RUNTIME_DIR (or nothing) at a folder of the test and puts the old value back.
class ScopedRuntimeDir {
 public:
  // Saves the old value before changing it, so nested objects unwind in order: an inner one
  // restores what the outer one set. nullopt removes the variable, which differs from setting it
  // to an empty string.
  explicit ScopedRuntimeDir(std::optional<std::string> value) {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    if (value) {
      setenv("XDG_RUNTIME_DIR", value->c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }
  ~ScopedRuntimeDir() {
    if (old_) {
      setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

class LockTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // Must stay declared after tmp: it reads tmp's path when built, and is destroyed first, so the
  // variable is restored before tmp is destroyed.
  ScopedRuntimeDir runtime{tmp.path().string()};
};

TEST_F(LockTest, OneHolderPerNameInThisProcess) {
  auto a = Acquire("ZandoricUI");
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_TRUE(a->held());
  // An flock belongs to the open file description, not the process, so a second open conflicts
  // even here.
  auto again = Acquire("ZandoricUI");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().SameAs(kErrAlreadyRunning));
  EXPECT_EQ(again.error().Text(), "singleinstance: already running");
  auto other = Acquire("ZandoricWorker");  // two names never block each other
  ASSERT_TRUE(other) << other.error().Text();

  Lock moved = std::move(*a);
  EXPECT_FALSE(a->held());
  EXPECT_FALSE(Acquire("ZandoricUI"));
  moved.Release();
  moved.Release();
  auto after = Acquire("ZandoricUI");
  EXPECT_TRUE(after);
  EXPECT_TRUE(fs::exists(tmp / "zandoric" / "ZandoricUI.lock"));  // never removed
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "zandoric").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((tmp / "zandoric" / "ZandoricUI.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LockTest, BadNamesAreRefused) {
  // The explicit length 3 keeps the NUL inside the name; without it the string would end at "a", a
  // valid name.
  for (std::string name : {std::string(""), std::string("a/b"), std::string("/x"), std::string("a\0b", 3)}) {
    auto r = Acquire(name);
    ASSERT_FALSE(r) << name;
    EXPECT_THAT(r.error().Text(), ::testing::StartsWith("singleinstance: invalid name \""));
  }
  EXPECT_FALSE(fs::exists(tmp / "zandoric" / "a"));
}

TEST_F(LockTest, FallbackFolderMustBePrivate) {
  ScopedRuntimeDir relative{std::string("relative/dir")};
  TempDir base;
  SetFallbackBaseForTest(base.path());
  const fs::path dir = base / fmt::format("zandoric-{}", ::getuid());
  {
    // The inner block ends this hold, so the refusals below come from the folder's state and not
    // from a busy lock.
    auto made = Acquire("X");  // missing: made 0700 and used
    ASSERT_TRUE(made) << made.error().Text();
    EXPECT_TRUE(fs::exists(dir / "X.lock"));
  }
  auto refused = [&](const char* what) {
    auto r = Acquire("X");
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error().Text(), fmt::format("singleinstance: unsafe lock folder \"{}\"", dir.string())) << what;
  };
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  refused("0755");
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  // Only root may give the folder to another user, so other users skip this case.
  if (::getuid() == 0) {
    ASSERT_EQ(::chown(dir.c_str(), 12345, 12345), 0);
    refused("foreign");
    ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);
  }
  // The link's target keeps its owner and mode 0700, so only a check that looks at the link itself
  // can refuse it.
  fs::rename(dir, base / "real");
  fs::create_directory_symlink(base / "real", dir);
  refused("link");
  fs::remove(dir);
  fs::rename(base / "real", dir);
  EXPECT_TRUE(Acquire("X"));
  {
    ScopedRuntimeDir unset{std::nullopt};
    EXPECT_TRUE(Acquire("X"));
  }
  // The base outlives this test, so it is reset before the temporary folder goes.
  SetFallbackBaseForTest({});
}

// ---- Child processes ----

TEST(LockChild, DISABLED_Race) {
  ASSERT_TRUE(testutil::Barrier());
  auto l = Acquire("Race");
  // Any other error is reported as its own text, which counts as neither "won" nor "busy" and so
  // breaks the parent's totals.
  testutil::Report(l ? "won" : l.error().SameAs(kErrAlreadyRunning) ? "busy" : l.error().Text());
  ASSERT_TRUE(testutil::Barrier());  // the winner holds on until every racer has tried
}

TEST_F(LockTest, SixteenRacersOneWinner) {
  std::vector<testutil::ChildSpec> specs(
      16, {testutil::ChildTest("LockChild.DISABLED_Race"), {"XDG_RUNTIME_DIR=" + tmp.path().string()}});
  auto got = testutil::RunTogether(specs);
  int won = 0, busy = 0;
  for (auto& o : got) {
    ASSERT_EQ(o.exit_code, 0) << o.out;
    ASSERT_EQ(o.reports.size(), 1u) << o.out;
    won += o.reports[0] == "won";
    busy += o.reports[0] == "busy";
  }
  EXPECT_EQ(won, 1);
  EXPECT_EQ(busy, 15);
}

// A forked child takes the lock and reports on fd; what it does then is `then`.
pid_t ForkHolder(int report_fd, const std::function<void()>& then) {
  // The parent returns at once. The child leaves through _exit, so it never runs the fixture's
  // destructors or the remaining tests.
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  auto l = Acquire("Holder");
  char c = l ? 'y' : 'n';
  (void)!::write(report_fd, &c, 1);
  if (l) then();
  ::_exit(0);
}

TEST_F(LockTest, KilledHolderFreesTheLock) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  pid_t pid = ForkHolder(p[1], [] {
    for (;;) ::pause();
  });
  ASSERT_GT(pid, 0);
  char c = 0;
  ASSERT_EQ(::read(p[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  auto busy = Acquire("Holder");
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().SameAs(kErrAlreadyRunning));
  // A second start finds the holder's windows by the pid it left in the file.
  EXPECT_EQ(HolderPID("Holder"), pid);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  // Waiting makes sure the killed child's descriptors are closed before the name is taken again.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(Acquire("Holder"));
  // The temporary lock above is already released, yet its pid stays in the file: the pid alone
  // does not prove a current holder.
  EXPECT_EQ(HolderPID("Holder"), ::getpid());
  ::close(p[0]);
  ::close(p[1]);
}

TEST_F(LockTest, HolderPIDReadsOnlyAPid) {
  EXPECT_EQ(HolderPID("Nobody"), std::nullopt);
  EXPECT_EQ(HolderPID("a/b"), std::nullopt);
  ASSERT_TRUE(LockDir());
  // "12" lacks the closing newline, so it may be a half-written pid; zero, negative and too large
  // numbers name no process.
  for (const char* text : {"", "\n", "12", "12x\n", "-5\n", "0\n", "99999999999999999\n"}) {
    testutil::WriteFile(tmp / "zandoric" / "Planted.lock", text);
    EXPECT_EQ(HolderPID("Planted"), std::nullopt) << text;
  }
  testutil::WriteFile(tmp / "zandoric" / "Planted.lock", "4242\n");
  EXPECT_EQ(HolderPID("Planted"), 4242);
}

// The holder starts a long-running program and exits: the program does not inherit the lock.
TEST_F(LockTest, ExecutedChildDoesNotInheritTheLock) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  pid_t pid = ForkHolder(p[1], [&] {
    int exec_done[2];
    // Close-on-exec shuts the grandchild's write end at the exec, which ends the read below. The
    // holder closes its own copy first, or that read would wait forever.
    if (::pipe2(exec_done, O_CLOEXEC) != 0) ::_exit(1);
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(exec_done[1]);
    char c;
    (void)!::read(exec_done[0], &c, 1);  // end of file once the exec has happened
    (void)!::write(p[1], &grandchild, sizeof grandchild);
  });
  ASSERT_GT(pid, 0);
  char c = 0;
  ASSERT_EQ(::read(p[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  pid_t grandchild = 0;
  ASSERT_EQ(::read(p[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Signal 0 only tests existence. With the holder gone and this program alive, an inherited
  // descriptor would still keep the name locked.
  ASSERT_EQ(::kill(grandchild, 0), 0);  // still running
  auto l = Acquire("Holder");
  EXPECT_TRUE(l) << (l ? "" : l.error().Text());
  ::kill(grandchild, SIGKILL);
  ::close(p[0]);
  ::close(p[1]);
}

}  // namespace
}  // namespace zandoric::singleinstance
