/*
 * Checks the recycle policy on plain strings and on a fake machine's mount table, then sends real
 * files into a trash of the test's own. The sending tests put ScopedDataHome over a temporary
 * folder first, so that the home trash lies inside it, and only then call recyclePath. That
 * function skips the volume policy, so these tests also run where the temporary folder lies on a
 * file system the policy would refuse. The last test looks at the escaping of recorded paths
 * alone.
 */
#include "fsops/internal/recycle_bin.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "base/json.h"
#include "platform/trash.h"
#include "testing/fake_machine.h"
#include "testing/testutil.h"

namespace zandoric::fsops {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// Several rows pin the order of the decisions: "/dev/shm" is local but becomes a ramdisk by its
// file system, "/media/cd" is removable but becomes a cdrom, and "/odd" is refused for its unknown
// kind although ext4 is on the list.
TEST(RecyclePolicy, VolumeTable) {
  struct Case {
    std::string root, kind, fs;
    bool supported;
    std::string drive, reason;
  } cases[] = {
      {"/", "local", "ext4", true, "fixed", ""},
      {"/data", "local", "btrfs", true, "fixed", ""},
      {"/win", "local", "NTFS", true, "fixed", ""},
      {"/boot/efi", "local", "FAT32", false, "fixed", "файловая система: FAT32"},
      {"/x", "local", "exFAT", false, "fixed", "файловая система: exFAT"},
      {"/x", "local", "", false, "fixed", "файловая система: "},
      {"/media/usb", "removable", "FAT32", false, "removable", "тип носителя: removable"},
      {"/mnt/share", "network", "", false, "remote", "тип носителя: remote"},
      {"/dev/shm", "local", "tmpfs", false, "ramdisk", "тип носителя: ramdisk"},
      {"/media/cd", "removable", "iso9660", false, "cdrom", "тип носителя: cdrom"},
      {"/odd", "unknown", "ext4", false, "unknown", "тип носителя: unknown"},
      {"", "", "", false, "", "не удалось определить том"},
  };
  for (const auto& c : cases) {
    auto p = policyFor(c.root, c.kind, c.fs);
    EXPECT_EQ(p.supported, c.supported) << c.root << " " << c.fs;
    EXPECT_EQ(p.drive_type, c.drive) << c.root;
    EXPECT_EQ(p.reason, c.reason) << c.root;
    EXPECT_EQ(p.volume_root, c.root);
  }
  // Comparing the dumped text fixes the order of the keys too, and shows that an empty reason is
  // left out.
  EXPECT_EQ(RecyclePolicyToJson(policyFor("/", "local", "ext4")).dump(),
            R"({"supported":true,"volume_root":"/","drive_type":"fixed","filesystem":"ext4"})");
}

// Runs the whole way from mount table to verdict. The device numbers tie mounts to disks: 8:17 and
// 8:18 belong to the USB disk, so "Big Disk" is refused as removable although it holds ext4.
TEST(RecyclePolicy, FromMountTables) {
  testutil::FakeMachine m;
  const std::string nvme = "/sys/devices/pci0000:00/0000:00:1d.0/0000:04:00.0/nvme/nvme0/nvme0n1";
  const std::string usb = "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb";
  m.Disk(nvme, "259:0", false, {{"nvme0n1p1", "259:1"}, {"nvme0n1p2", "259:2"}});
  m.Disk(usb, "8:16", true, {{"sdb1", "8:17"}, {"sdb2", "8:18"}});
  m.Mount(20, 1, "259:2", "/", "ext4", "/dev/nvme0n1p2");
  m.Mount(21, 20, "259:1", "/boot/efi", "vfat", "/dev/nvme0n1p1");
  m.Mount(22, 20, "8:17", "/media/u/STICK", "vfat", "/dev/sdb1");
  // The mount table writes a space as the octal escape \040. The expected root "/media/u/Big Disk"
  // holds only if the escape is decoded before the path is compared.
  m.Mount(23, 20, "8:18", "/media/u/Big\\040Disk", "ext4", "/dev/sdb2");
  m.Mount(24, 20, "0:52", "/mnt/nfs", "nfs4", "server:/export");
  m.Mount(25, 20, "0:24", "/dev/shm", "tmpfs", "tmpfs");
  // Reads the tables below the fake machine's root, so the mounts of the host play no part.
  storagekind::RootedSystem sys(m.root());
  struct Case {
    std::string path;
    bool supported;
    std::string root, reason;
  } cases[] = {
      {"/home/u/work/run", true, "/", ""},
      {"/boot/efi/EFI", false, "/boot/efi", "файловая система: FAT32"},
      {"/media/u/STICK/proj", false, "/media/u/STICK", "тип носителя: removable"},
      {"/media/u/Big Disk/x", false, "/media/u/Big Disk", "тип носителя: removable"},
      {"/mnt/nfs/share/a", false, "/mnt/nfs", "тип носителя: remote"},
      {"/dev/shm/q", false, "/dev/shm", "тип носителя: ramdisk"},
  };
  // The EFI row also shows a name being translated: it is mounted as vfat, yet the reason says
  // FAT32.
  for (const auto& c : cases) {
    auto p = recyclePolicy(sys, c.path);
    EXPECT_EQ(p.supported, c.supported) << c.path;
    EXPECT_EQ(p.volume_root, c.root) << c.path;
    EXPECT_EQ(p.reason, c.reason) << c.path;
  }
}

// Uses the live system but does not depend on the host, as a relative path is turned away before
// the mount table is read. RecyclePath refuses it too, and does not complete it from the working
// directory.
TEST(RecyclePolicy, RelativePathHasNoVolume) {
  auto p = recyclePolicy(fs::path("relative/dir"));
  EXPECT_FALSE(p.supported);
  EXPECT_EQ(p.reason, "не удалось определить том");
  auto r = RecyclePath(Context::Background(), "relative/dir");
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsError(r.error(), kErrRecycleUnsupported));
  EXPECT_EQ(r.error().Text(), "сбор мусора не поддерживается на этом носителе: не удалось определить том");
}

// Points the home trash at a folder of the test's own for the life of the object.
class ScopedDataHome {
 public:
  // The old value is copied into a string because setenv may invalidate the pointer that getenv
  // returned. The change holds for the whole process, so nothing else should read the environment
  // at the same time.
  explicit ScopedDataHome(const fs::path& p) {
    if (const char* old = getenv("XDG_DATA_HOME")) old_ = old;
    setenv("XDG_DATA_HOME", p.c_str(), 1);
  }
  ~ScopedDataHome() {
    if (old_) {
      setenv("XDG_DATA_HOME", old_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }

 private:
  // Absent means the variable was not set at all, which the destructor restores by unsetting it; a
  // variable set to an empty text is put back as empty.
  std::optional<std::string> old_;
};

TEST(RecycleBin, RealSendIntoHomeTrash) {
  TempDir data, work;
  // Declared after the folders, so it is destroyed first: the variable is back in place before the
  // folder it points at goes away.
  ScopedDataHome home(data.path());
  const fs::path item = work / "run 1";
  WriteFile(item / "a.bin", "12345");
  WriteFile(item / "sub" / "b.txt", "xy");

  RecycleInfo info;
  ASSERT_TRUE(recyclePath(Context::Background(), item, info));
  EXPECT_EQ(info.path, item.string());
  EXPECT_EQ(info.items_before, 0);
  // The whole folder counts as one item, whatever it holds.
  EXPECT_EQ(info.items_after, 1);
  // 5 bytes of "12345" and 2 of "xy" make 7, so files in subfolders are counted and the folders
  // themselves add nothing.
  EXPECT_EQ(info.size_after - info.size_before, 7);
  EXPECT_FALSE(fs::exists(item));
  const fs::path trash = data / "Trash";
  EXPECT_EQ(ReadFile(trash / "files" / "run 1" / "sub" / "b.txt"), "xy");
  const std::string infoText = ReadFile(trash / "info" / "run 1.trashinfo");
  const std::string head = "[Trash Info]\nPath=" + platform::TrashInfoPath(item, {}) + "\nDeletionDate=";
  ASSERT_TRUE(infoText.starts_with(head)) << infoText;
  // The time of deletion cannot be known beforehand, so only its length is checked, against a
  // sample date of the same form with its line end.
  EXPECT_EQ(infoText.size(), head.size() + std::string("2024-01-01T00:00:00\n").size());
  EXPECT_EQ(fs::status(trash / "info").permissions() & fs::perms::all, fs::perms::owner_all);

  // A second item of the same name takes the next free name; the first stays.
  WriteFile(item, "again");
  RecycleInfo second;
  ASSERT_TRUE(recyclePath(Context::Background(), item, second));
  EXPECT_EQ(second.items_after, 2);
  EXPECT_EQ(ReadFile(trash / "files" / "run 1.2"), "again");
  EXPECT_TRUE(fs::exists(trash / "info" / "run 1.2.trashinfo"));
}

TEST(RecycleBin, LinkGoesAsTheLink) {
  TempDir data, work;
  ScopedDataHome home(data.path());
  WriteFile(work / "target" / "keep.txt", "keep");
  fs::create_directory_symlink(work / "target", work / "link");
  RecycleInfo info;
  ASSERT_TRUE(recyclePath(Context::Background(), work / "link", info));
  EXPECT_TRUE(fs::is_symlink(data / "Trash" / "files" / "link"));
  // The file behind the link must survive, which shows that the link was moved and not followed.
  EXPECT_EQ(ReadFile(work / "target" / "keep.txt"), "keep");
}

TEST(RecycleBin, CancelledContextLeavesTheItem) {
  TempDir data, work;
  ScopedDataHome home(data.path());
  WriteFile(work / "f", "x");
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelled before the call, so recyclePath stops at its context check, ahead of opening the
  // parent folder or counting the trash.
  cancel();
  RecycleInfo info;
  auto r = recyclePath(ctx, work / "f", info);
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsError(r.error(), kErrCanceled));
  EXPECT_TRUE(fs::exists(work / "f"));
}

TEST(RecycleBin, TrailingSlashAndUnreadableFolderInTrash) {
  TempDir data, work;
  ScopedDataHome home(data.path());
  WriteFile(work / "locked" / "inner" / "x", "1");
  // The rights are taken from the inner folder and not from "locked" itself, because moving a
  // folder to a new parent needs write permission on that folder.
  fs::permissions(work / "locked" / "inner", fs::perms::none);
  RecycleInfo info;
  ASSERT_TRUE(recyclePath(Context::Background(), (work / "locked").string() + "/", info));
  EXPECT_EQ(info.path, (work / "locked").string());
  const fs::path sent = data / "Trash" / "files" / "locked";
  ASSERT_TRUE(fs::is_directory(sent));
  // The unreadable folder now in the trash does not block the next send's proof.
  WriteFile(work / "next", "22");
  RecycleInfo second;
  EXPECT_TRUE(recyclePath(Context::Background(), work / "next", second));
  EXPECT_EQ(second.items_after, 2);
  // Gives the rights back so that the temporary folder can be emptied at the end.
  fs::permissions(sent / "inner", fs::perms::owner_all);
}

TEST(RecycleBin, InfoPathEscapes) {
  // Escaping works on UTF-8 bytes: "Ж" is the two bytes D0 96 and becomes %D0%96, a space becomes
  // %20, and the slashes stay as they are.
  EXPECT_EQ(platform::TrashInfoPath("/home/u/My Project/Ж.txt", {}), "/home/u/My%20Project/%D0%96.txt");
  // A top-dir trash records the path below its top.
  EXPECT_EQ(platform::TrashInfoPath("/media/usb/dir/a#b", "/media/usb"), "dir/a%23b");
}

}  // namespace
}  // namespace zandoric::fsops
