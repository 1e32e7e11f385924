#include "platform/locked_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/testutil.h"

namespace zandoric::platform {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

TEST(CreateLockedTest, ExclusiveLockedUntilClosed) {
  TempDir tmp;
  fs::path p = tmp / "a.zip.part";
  auto fd = CreateLocked(p);
  ASSERT_TRUE(fd) << fd.error().Text();
  ASSERT_TRUE(WriteAll(fd->get(), "abc", 3, p));
  EXPECT_EQ(ReadFile(p), "abc");
  auto locked = IsLocked(p);
  ASSERT_TRUE(locked);
  EXPECT_TRUE(*locked);

  // The name is never taken over, and the error says why.
  auto again = CreateLocked(p);
  ASSERT_FALSE(again);
  EXPECT_TRUE(IsError(again.error(), kErrExist));
  EXPECT_EQ(again.error().Text(), "open " + p.string() + ": " + strerror(EEXIST));
  EXPECT_EQ(ReadFile(p), "abc");

  fd->Reset();
  locked = IsLocked(p);
  ASSERT_TRUE(locked);
  EXPECT_FALSE(*locked);
}

TEST(CreateLockedTest, RefusesALinkInPlaceOfTheName) {
  TempDir tmp;
  WriteFile(tmp / "target", "keep");
  ASSERT_EQ(symlink((tmp / "target").c_str(), (tmp / "l").c_str()), 0);
  auto fd = CreateLocked(tmp / "l");
  ASSERT_FALSE(fd);
  EXPECT_TRUE(IsError(fd.error(), kErrExist));
  EXPECT_EQ(ReadFile(tmp / "target"), "keep");
}

TEST(CreateLockedTest, UniqueNamesUnderPrefix) {
  TempDir tmp;
  auto a = CreateLockedUnique(tmp.path(), ".zandoric-zip-");
  auto b = CreateLockedUnique(tmp.path(), ".zandoric-zip-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->second, b->second);
  EXPECT_EQ(a->second.parent_path(), tmp.path());
  EXPECT_TRUE(a->second.filename().string().starts_with(".zandoric-zip-"));
  struct stat st{};
  ASSERT_EQ(stat(a->second.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(*IsLocked(b->second));
}

TEST(RemoveUnlockedFileTest, RemovesOnlyWhatNoOneHolds) {
  TempDir tmp;
  // Gone already: nothing to do.
  EXPECT_TRUE(RemoveUnlockedFile(tmp / "none"));

  WriteFile(tmp / "stale", "x");
  EXPECT_TRUE(RemoveUnlockedFile(tmp / "stale"));
  EXPECT_FALSE(fs::exists(tmp / "stale"));

  auto live = CreateLocked(tmp / "live");
  ASSERT_TRUE(live);
  auto busy = RemoveUnlockedFile(tmp / "live");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().Text(), "remove " + (tmp / "live").string() + ": " + strerror(EBUSY));
  EXPECT_TRUE(fs::exists(tmp / "live"));
  live->Reset();
  EXPECT_TRUE(RemoveUnlockedFile(tmp / "live"));
  EXPECT_FALSE(fs::exists(tmp / "live"));

  fs::create_directories(tmp / "dir");
  auto dir = RemoveUnlockedFile(tmp / "dir");
  ASSERT_FALSE(dir);
  EXPECT_EQ(ErrnoOf(dir.error()), EISDIR);
  EXPECT_TRUE(fs::is_directory(tmp / "dir"));
}

TEST(WriteAllTest, ReportsTheFailingPath) {
  TempDir tmp;
  int raw = open((tmp / "ro").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(raw, 0);
  Fd fd(raw);
  auto st = WriteAll(fd.get(), "x", 1, tmp / "ro");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "write " + (tmp / "ro").string() + ": " + strerror(EBADF));
}

}  // namespace
}  // namespace zandoric::platform
