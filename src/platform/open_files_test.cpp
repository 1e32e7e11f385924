#include "platform/open_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/testutil.h"

namespace zandoric::platform {
namespace {

namespace fs = std::filesystem;

TEST(OpenFileIndex, OneSnapshotServesEveryLookUp) {
  testutil::TempDir tmp;
  testutil::WriteFile(tmp / "held.txt", "h");
  testutil::WriteFile(tmp / "later.txt", "l");
  fs::create_directories(tmp / "proc" / "77" / "fd");
  fs::create_symlink(tmp / "held.txt", tmp / "proc" / "77" / "fd" / "4");
  struct stat held {}, later {};
  ASSERT_EQ(::stat((tmp / "held.txt").c_str(), &held), 0);
  ASSERT_EQ(::stat((tmp / "later.txt").c_str(), &later), 0);

  OpenFileIndex index(tmp / "proc");
  EXPECT_EQ(index.Snapshots(), 0);
  EXPECT_TRUE(index.Held(held.st_dev, held.st_ino));
  // A holder that appears after the snapshot is not seen by this index.
  fs::create_symlink(tmp / "later.txt", tmp / "proc" / "77" / "fd" / "5");
  EXPECT_FALSE(index.Held(later.st_dev, later.st_ino));
  EXPECT_EQ(index.Snapshots(), 1);
  EXPECT_TRUE(OpenFileIndex(tmp / "proc").Held(later.st_dev, later.st_ino));
  // A root that cannot be read holds nothing.
  EXPECT_FALSE(OpenFileIndex(tmp / "none").Held(held.st_dev, held.st_ino));
}

}  // namespace
}  // namespace zandoric::platform
