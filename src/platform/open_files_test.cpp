/*
 * Runs the index on a small made-up proc tree, so the answers do not depend on what the machine is
 * running. The files themselves are real and their device and inode come from stat; only the
 * process ids are invented. One test supplies the holder through a descriptor link, the other
 * through a line in the lock list.
 */
#include "platform/open_files.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fmt/format.h>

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
  // Plays descriptor 4 of process 77; following the link with stat reaches the inode of held.txt.
  fs::create_symlink(tmp / "held.txt", tmp / "proc" / "77" / "fd" / "4");
  struct stat held {
  }, later{};
  ASSERT_EQ(::stat((tmp / "held.txt").c_str(), &held), 0);
  ASSERT_EQ(::stat((tmp / "later.txt").c_str(), &later), 0);

  OpenFileIndex index(tmp / "proc");
  // Construction reads nothing; the Held call below takes the snapshot.
  EXPECT_EQ(index.Snapshots(), 0);
  EXPECT_TRUE(index.Held(held.st_dev, held.st_ino));
  EXPECT_EQ(index.Holder(held.st_dev, held.st_ino), pid_t{77});
  EXPECT_EQ(index.Holder(later.st_dev, later.st_ino), std::nullopt);
  // A holder that appears after the snapshot is not seen by this index.
  fs::create_symlink(tmp / "later.txt", tmp / "proc" / "77" / "fd" / "5");
  EXPECT_FALSE(index.Held(later.st_dev, later.st_ino));
  EXPECT_EQ(index.Snapshots(), 1);
  EXPECT_TRUE(OpenFileIndex(tmp / "proc").Held(later.st_dev, later.st_ino));
  // A root that cannot be read holds nothing.
  EXPECT_FALSE(OpenFileIndex(tmp / "none").Held(held.st_dev, held.st_ino));
}

TEST(OpenFileIndex, ALockNamesItsHolder) {
  testutil::TempDir tmp;
  testutil::WriteFile(tmp / "locked.txt", "l");
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "locked.txt").c_str(), &st), 0);
  fs::create_directories(tmp / "proc");
  // Written the way the parser reads it, hexadecimal device and decimal inode: device 8:17 gives
  // "08:11:". With no process folder in the tree, this line is the only source of a holder.
  testutil::WriteFile(tmp / "proc" / "locks", fmt::format("1: POSIX  ADVISORY  WRITE 4242 {:02x}:{:02x}:{} 0 EOF\n",
                                                          major(st.st_dev), minor(st.st_dev), st.st_ino));
  OpenFileIndex index(tmp / "proc");
  EXPECT_EQ(index.Holder(st.st_dev, st.st_ino), pid_t{4242});
}

}  // namespace
}  // namespace zandoric::platform
