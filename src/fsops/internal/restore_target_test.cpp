#include "fsops/internal/restore_target.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>

#include "base/context.h"
#include "fsops/restore.h"
#include "fsops/testutil/zip_fixtures.h"
#include "platform/tree_at.h"
#include "testing/testutil.h"

namespace zandoric::fsops {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;

std::vector<std::string> StagingFolders(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(kRestoreStagingPrefix)) out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void Backdate(const fs::path& p) {
  struct timespec ts[2];
  clock_gettime(CLOCK_REALTIME, &ts[0]);
  ts[0].tv_sec -= 3600;
  ts[1] = ts[0];
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
}

// The child half: a restore killed at its first progress report, while its staging folder
// holds the folders of the set and no file yet.
TEST(RestoreKillChild, DISABLED_Run) {
  const char* set = std::getenv("ZANDORIC_KILL_SET");
  const char* target = std::getenv("ZANDORIC_KILL_TARGET");
  if (set == nullptr || target == nullptr) GTEST_SKIP() << "run by AKilledRestoresStagingIsSweptNextTime";
  RestoreOptions o;
  o.progress = [](const RestoreProgress&) { raise(SIGKILL); };
  (void)Restore(Context::Background(), set, target, o);
}

TEST(RestoreKill, AKilledRestoresStagingIsSweptNextTime) {
  TempDir tmp;
  auto set = testlib::WriteSingleSet(tmp / "set", "h", testlib::RawZip({{"d/a.txt", "alpha"}}), 1);
  fs::create_directories(tmp / "out");
  auto r = testutil::RunProcess(
      testutil::ChildTest("RestoreKillChild.DISABLED_Run"), std::nullopt,
      {"ZANDORIC_KILL_SET=" + set.string(), "ZANDORIC_KILL_TARGET=" + (tmp / "out" / "t").string()});
  ASSERT_EQ(r.exit_code, 128 + SIGKILL) << r.stdout << r.stderr;
  auto left = StagingFolders(tmp / "out");
  ASSERT_EQ(left.size(), 1u) << "the kill leaves the staging folder";

  // A live restore's staging folder beside it, as old: its lock keeps it.
  auto live = platform::CreateTempDir(tmp / "out", kRestoreStagingPrefix);
  ASSERT_TRUE(live);
  auto lock = platform::LockDir(*live);
  ASSERT_TRUE(lock);
  Backdate(*live);
  // A fresh unlocked one may be a restore that has not taken its lock yet: it stays too.
  auto fresh = platform::CreateTempDir(tmp / "out", kRestoreStagingPrefix);
  ASSERT_TRUE(fresh);

  // Not yet stale: the next restore leaves the dead one too.
  ASSERT_TRUE(Restore(Context::Background(), set, tmp / "out" / "t1", {}));
  EXPECT_EQ(StagingFolders(tmp / "out").size(), 3u);

  Backdate(tmp / "out" / left[0]);
  auto again = Restore(Context::Background(), set, tmp / "out" / "t2", {});
  ASSERT_TRUE(again) << again.error().Text();
  auto now = StagingFolders(tmp / "out");
  std::sort(now.begin(), now.end());
  std::vector<std::string> want = {live->filename().string(), fresh->filename().string()};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(now, want);
}

TEST(RestoreTarget, StagingIsLockedWhileItLives) {
  TempDir tmp;
  auto t = RestoreTarget::Prepare(tmp / "a" / "b" / "t");
  ASSERT_TRUE(t) << t.error().Text();
  auto staging = t->staging();
  EXPECT_TRUE(staging.filename().string().starts_with(kRestoreStagingPrefix));
  auto other = platform::LockDir(staging);
  ASSERT_FALSE(other);
  EXPECT_EQ(platform::ErrnoOf(other.error()), EWOULDBLOCK);
  Backdate(staging);
  auto swept = platform::RemoveDirIfUnlocked(staging, [](const struct stat&) { return true; });
  ASSERT_TRUE(swept);
  EXPECT_FALSE(*swept);
  // Given up, it takes back the staging folder and the parents it made.
  { auto gone = std::move(*t); }
  EXPECT_FALSE(fs::exists(tmp / "a"));
}

}  // namespace
}  // namespace zandoric::fsops
