/*
 * Checks how a path is sorted into local, removable, network or unknown storage, and which file
 * system name is reported for it. Most tests run against a fake machine: the fixture writes
 * device, udev and mount entries below a private root, and a RootedSystem on that root is handed
 * to Detect, Filesystem and IsMountPoint. RecordingSystem sits in the same place but logs the
 * paths probed, so a test can also prove what was left alone. The mount table parser is tested on
 * plain text, and a last test asks the running machine.
 */
#include "storagekind/storagekind.h"

#include <set>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/fake_machine.h"
#include "testing/testutil.h"

namespace zandoric::storagekind {
namespace {

namespace fs = std::filesystem;
using testutil::FakeMachine;
using testutil::TempDir;
using testutil::WriteFile;

// Records every call that touches the caller's path.
class RecordingSystem : public RootedSystem {
 public:
  // The working directory is a parameter so that relative paths resolve inside the fake tree and
  // not against the directory the test binary runs in.
  explicit RecordingSystem(const fs::path& root, std::string cwd = "/") : RootedSystem(root), cwd_(std::move(cwd)) {}
  // Logs the path before forwarding it, in the fake machine's own terms and without the root in
  // front. That is why expectations can say "/home" and not a path on the host.
  Probe ProbePath(const std::string& path) const override {
    probes.push_back(path);
    return RootedSystem::ProbePath(path);
  }
  std::optional<std::string> ReadTable(const std::string& path) const override {
    // Table reads are only counted. A count of zero shows that an answer came from the text of the
    // path alone.
    ++tables;
    return RootedSystem::ReadTable(path);
  }
  std::string Cwd() const override { return cwd_; }

  // Mutable because the overridden methods are const, yet have to leave a record for the test.
  mutable std::vector<std::string> probes;
  mutable int tables = 0;

 private:
  std::string cwd_;
};

constexpr const char* kUsbHost =
    "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/"
    "target6:0:0/6:0:0:0/block/sdb";
// Unlike the stick above, this disk is set up with its removable flag off, so the "removable"
// expected for it can only come from where it hangs in the device tree.
constexpr const char* kUsbDisk =
    "/sys/devices/pci0000:00/0000:00:14.0/usb3/3-2/3-2:1.0/host7/"
    "target7:0:0/7:0:0:0/block/sdc";
// The removable flag is off here too; the expected "removable" has to come from the mmc part of
// the path.
constexpr const char* kSdCard =
    "/sys/devices/pci0000:00/0000:00:1c.0/0000:03:00.0/"
    "rtsx_pci_sdmmc.0/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0";
constexpr const char* kNvme =
    "/sys/devices/pci0000:00/0000:00:1d.0/0000:04:00.0/nvme/nvme0/"
    "nvme0n1";
constexpr const char* kSata =
    "/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/"
    "0:0:0:0/block/sda";
constexpr const char* kOptical =
    "/sys/devices/pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/"
    "1:0:0:0/block/sr0";
constexpr const char* kUfs =
    "/sys/devices/platform/soc@0/1d84000.ufshc/host0/target0:0:0/"
    "0:0:0:0/block/sdd";

class StorageKindTest : public ::testing::Test {
 protected:
  // Builds the devices first, then the mount table over them. The numbers tie the two together:
  // partition sdb1 is created as 8:17, and the mount with 8:17 is /media/u/STICK.
  void SetUp() override {
    FakeMachine& m = m_;
    m.Disk(kNvme, "259:0", false, {{"nvme0n1p1", "259:1"}, {"nvme0n1p2", "259:2"}});
    m.Disk(kSata, "8:0", false, {{"sda1", "8:1"}, {"sda3", "8:3"}});
    m.Disk(kUsbHost, "8:16", true, {{"sdb1", "8:17"}, {"sdb2", "8:18"}, {"sdb3", "8:19"}});
    m.Disk(kUsbDisk, "8:32", false, {{"sdc1", "8:33"}, {"sdc2", "8:34"}});
    m.Disk(kSdCard, "179:0", false, {{"mmcblk0p1", "179:1"}});
    m.Disk(kOptical, "11:0", true);
    WriteFile(m.Under(std::string(kOptical) + "/device/type"), "5\n");
    m.Disk(kUfs, "8:48", false, {{"sdd1", "8:49"}});
    // Each mapper device names the partition it lies on, so its kind has to be found by going down
    // to that disk: sda3 leads to SATA, sdb3 to the USB stick.
    m.Mapper(0, "253:0", "luks-data", {std::string(kSata) + "/sda3"});
    m.Mapper(1, "253:1", "luks-stick", {std::string(kUsbHost) + "/sdb3"});
    // The mount of sdc1 says only "fuseblk", which does not tell which file system is behind it.
    // This udev record supplies the "ntfs" from which the expected name NTFS can follow.
    WriteFile(m.Under("/run/udev/data/b8:33"), "S:disk/by-uuid/X\nE:ID_FS_TYPE=ntfs\n");

    m.Mount(20, 1, "259:2", "/", "ext4", "/dev/nvme0n1p2");  // listed first: the root
    m.Mount(21, 20, "0:21", "/proc", "proc", "proc");
    m.Mount(22, 20, "0:24", "/dev/shm", "tmpfs", "tmpfs");
    m.Mount(23, 20, "8:17", "/media/u/STICK", "vfat", "/dev/sdb1");
    // Mount tables write a space as the octal escape \040, so this mount point is really
    // "/media/u/My Disk".
    m.Mount(24, 20, "8:18", "/media/u/My\\040Disk", "exfat", "/dev/sdb2");
    m.Mount(25, 20, "179:1", "/media/u/SD", "exfat", "/dev/mmcblk0p1");
    m.Mount(26, 20, "8:33", "/media/u/Backup", "fuseblk", "/dev/sdc1");
    m.Mount(27, 20, "8:34", "/media/u/Ext2", "ntfs3", "/dev/sdc2");
    m.Mount(28, 20, "11:0", "/media/u/DVD", "iso9660", "/dev/sr0");
    m.Mount(29, 20, "0:52", "/mnt/nfs", "nfs4", "server:/export");
    m.Mount(30, 20, "0:53", "/mnt/share", "cifs", "//srv/share");
    // No device here has the number 0:40, as btrfs shows an anonymous number in the mount table.
    // The disk can be found only through the source name /dev/mapper/luks-data.
    m.Mount(31, 20, "0:40", "/data", "btrfs", "/dev/mapper/luks-data");
    m.Mount(32, 20, "253:1", "/media/u/secret", "ext4", "/dev/mapper/luks-stick");
    m.Mount(33, 31, "8:49", "/data/ufs", "f2fs", "/dev/sdd1");  // a volume inside another
    m.Mount(34, 20, "0:60", "/mnt/ssh", "fuse.sshfs", "user@host:/home/user");
    // This entry and the next are both FUSE types without a disk. They differ in the source:
    // "remote:bucket" has the host:path form and counts as network, plain "portal" does not.
    m.Mount(35, 20, "0:61", "/mnt/bucket", "fuse.somefs", "remote:bucket");
    m.Mount(36, 20, "0:62", "/run/user/1000/doc", "fuse.portal", "portal");
    m.Mount(37, 20, "0:63", "/net", "autofs", "-hosts");
    m.Mount(38, 20, "0:64", "/srv/box", "overlay", "overlay");
    m.Mount(39, 20, "0:65", "/mnt/9p", "9p", "hostshare");
    m.Mount(40, 20, "8:1", "/mnt/stack", "ext4", "/dev/sda1");
    // Has the same mount point as mount 40 and that mount as its parent, so it covers it. A lookup
    // that took the first match would answer local and ext4.
    m.Mount(41, 40, "8:19", "/mnt/stack", "vfat", "/dev/sdb3");  // stacked on top
  }

  FakeMachine m_;
};

// Asks both questions about every path. The deepest mount point that matches whole path components
// decides: "/media/u/My" is not below "/media/u/My Disk" and so falls back to the root mount.
TEST_F(StorageKindTest, KindsAndFileSystems) {
  struct Case {
    const char* path;
    const char* kind;
    // Empty where no name is reported, as for the network mounts and blank paths.
    const char* fs;
  };
  const Case cases[] = {
      {"/home/u/Projects", "local", "ext4"},               // NVMe
      {"/media/u/STICK/Projects", "removable", "FAT32"},   // USB stick, removable flag
      {"/media/u/My Disk/a b", "removable", "exFAT"},      // escaped space in the mount point
      {"/media/u/My", "local", "ext4"},                    // only a prefix of that name
      {"/media/u/SD", "removable", "exFAT"},               // SD card on the MMC bus
      {"/media/u/Backup/2024", "removable", "NTFS"},       // USB disk, ntfs-3g via fuseblk
      {"/media/u/Ext2", "removable", "NTFS"},              // same disk, ntfs3
      {"/media/u/DVD", "removable", "iso9660"},            // optical
      {"/mnt/nfs/proj", "network", ""},                    // NFS
      {"/mnt/share/x", "network", ""},                     // CIFS
      {"/mnt/ssh/x", "network", ""},                       // sshfs
      {"/mnt/bucket", "network", ""},                      // unknown FUSE with a remote source
      {"/mnt/9p/x", "network", ""},                        // host share
      {"/run/user/1000/doc/x", "unknown", "fuse.portal"},  // local FUSE without a device
      {"/dev/shm/x", "unknown", "tmpfs"},                  // RAM disk
      {"/proc/self", "unknown", "proc"},
      {"/data/projects", "local", "btrfs"},        // btrfs on dm-crypt on SATA
      {"/media/u/secret/x", "removable", "ext4"},  // dm-crypt on a USB stick
      {"/data/ufs/x", "removable", "f2fs"},        // UFS volume mounted in /data
      {"/srv/box/x", "local", "overlay"},
      {"/net/host/x", "unknown", "autofs"},
      {"/mnt/stack/x", "removable", "FAT32"},              // the top of two stacked mounts
      {"  /media/u/STICK  ", "removable", "FAT32"},        // white space trimmed
      {"/media/u/STICK/../../../mnt/nfs", "network", ""},  // ".." after the mount point
      {"", "unknown", ""},
      {" \t ", "unknown", ""},
      {"\\\\?\\/media/u/STICK/x", "network", "FAT32"},  // long-path prefix: only Filesystem drops it
      {"\\\\.\\/media/u/SD", "network", "exFAT"},
      {"\\\\?\\UNC\\srv\\share", "network", ""},
      {"\\\\.\\unc\\srv\\share", "network", ""},
  };
  RootedSystem sys(m_.root());
  for (const auto& c : cases) {
    EXPECT_EQ(Detect(sys, c.path), c.kind) << c.path;
    EXPECT_EQ(Filesystem(sys, c.path), c.fs) << c.path;
  }
}

// The path is trimmed and a trailing slash ignored before the comparison. A directory that merely
// contains mount points, such as /media/u, is not one itself, and an empty path gives false.
TEST_F(StorageKindTest, MountPoints) {
  const std::pair<const char*, bool> cases[] = {
      {"/", true},          {"/media/u/STICK", true}, {" /media/u/STICK/ ", true},        {"/media/u/My Disk", true},
      {"/mnt/stack", true}, {"/media/u", false},      {"/media/u/STICK/Projects", false}, {"/home/u", false},
      {"", false},
  };
  RootedSystem sys(m_.root());
  for (const auto& [path, want] : cases) EXPECT_EQ(IsMountPoint(sys, path), want) << path;
}

// The slash is added before the prefix test so that a sibling such as /mnt/nfs2 would not count as
// lying on /mnt/nfs.
bool onMount(const std::string& p, std::string_view mount_point) {
  return p == mount_point || p.starts_with(std::string(mount_point) + "/");
}

// Even a simple file status call can block for long on a share whose server is gone, and on an
// autofs directory it can set off a mount. Detection therefore has to decide from the mount table
// before it touches such a path.
TEST_F(StorageKindTest, NetworkPathsAreNeverTouched) {
  fs::create_directories(m_.Under("/home/u"));
  fs::create_symlink("/mnt/nfs/proj", m_.Under("/home/u/share"));  // a link into the share
  // A relative target counts from the directory holding the link: from /home/u, "../../mnt/ssh" is
  // /mnt/ssh.
  fs::create_symlink("../../mnt/ssh", m_.Under("/home/u/ssh"));
  for (const char* p : {"/mnt/nfs/proj/sub/file", "/mnt/nfs", "/home/u/share/sub", "/home/u/ssh/x", "/mnt/share/a/b",
                        "/net/host/export"}) {
    // A fresh recorder for each path, so that a forbidden probe is blamed on the path that caused
    // it.
    RecordingSystem sys(m_.root());
    EXPECT_EQ(Detect(sys, p), std::string_view(p).starts_with("/net") ? "unknown" : "network") << p;
    EXPECT_EQ(Filesystem(sys, p), std::string_view(p).starts_with("/net") ? "autofs" : "") << p;
    for (const auto& probed : sys.probes) {
      for (const char* mp : {"/mnt/nfs", "/mnt/ssh", "/mnt/share", "/net"}) {
        EXPECT_FALSE(onMount(probed, mp)) << p << " probed " << probed;
      }
    }
  }
  // The link itself was followed, which shows the probes run where they may.
  RecordingSystem sys(m_.root());
  EXPECT_EQ(Detect(sys, "/home/u/share/sub"), "network");
  // The walk goes one component at a time. At the link it starts again with /mnt/nfs/proj/sub,
  // probes /mnt, and stops before /mnt/nfs because that is a network mount.
  EXPECT_THAT(sys.probes, ::testing::ElementsAre("/home", "/home/u", "/home/u/share", "/mnt"));

  // Windows share names are answered from their text alone.
  RecordingSystem none(m_.root());
  EXPECT_EQ(Detect(none, "\\\\srv\\share\\x"), "network");
  EXPECT_EQ(Filesystem(none, "\\\\srv\\share"), "");
  EXPECT_TRUE(none.probes.empty());
  EXPECT_EQ(none.tables, 0);

  // A zero inside the name: the calls would see "/mnt/nfs" alone and touch the share.
  RecordingSystem zero(m_.root());
  // The length is given because the constructor would otherwise end at the zero: 8 characters for
  // "/mnt/nfs", the zero, and 2 for "/x" make 11.
  const std::string withZero("/mnt/nfs\0/x", 11);
  EXPECT_EQ(Detect(zero, withZero), "unknown");
  EXPECT_EQ(Filesystem(zero, withZero), "");
  EXPECT_TRUE(zero.probes.empty());
}

TEST_F(StorageKindTest, LinksAndRelativePaths) {
  fs::create_directories(m_.Under("/home/u/work"));
  fs::create_symlink("/media/u/STICK", m_.Under("/home/u/stick"));
  fs::create_symlink("loop", m_.Under("/home/u/loop"));  // resolves to itself
  RecordingSystem sys(m_.root(), "/home/u");
  EXPECT_EQ(Detect(sys, "stick/Projects"), "removable");
  EXPECT_EQ(Detect(sys, "work"), "local");
  // From /home/u this climbs to the root and down to /data/x, which is btrfs on the encrypted SATA
  // partition.
  EXPECT_EQ(Detect(sys, "../../data/x"), "local");
  EXPECT_EQ(Filesystem(sys, "../../data/x"), "btrfs");
  EXPECT_EQ(Detect(sys, "/home/u/loop/x"), "local");  // a link loop ends, it does not hang
}

TEST(MountInfoTest, Parse) {
  const std::string text =
      "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
      "37 36 8:1 / /media/a\\040b\\011c\\134d rw - vfat /dev/sdb1 rw\n"
      "38 36 0:50 / /mnt/e rw shared:2 master:3 propagate_from:4 - fuse.x  rw\n"  // no source
      "garbage line\n"
      "39 36 8:2 / /x rw ext4 /dev/sda2 rw\n"  // no separator
      "40 36 8:3 / /y/ rw - xfs /dev/sda3";    // last line, no super options
  auto mounts = ParseMountInfo(text);
  // Six lines go in and four entries come out: the garbage line and the one without the " - "
  // separator are skipped, and the lines after them are still read.
  ASSERT_EQ(mounts.size(), 4u);
  EXPECT_EQ(mounts[0].id, 36);
  EXPECT_EQ(mounts[0].parent, 35);
  EXPECT_EQ(mounts[0].major, 98u);
  EXPECT_EQ(mounts[0].root, "/mnt1");
  EXPECT_EQ(mounts[0].mount_point, "/mnt/parent");
  EXPECT_EQ(mounts[0].fstype, "ext3");
  EXPECT_EQ(mounts[0].source, "/dev/root");
  EXPECT_EQ(mounts[0].super_options, "rw,errors=continue");
  // The escapes \040, \011 and \134 stand for a space, a tab and a backslash.
  EXPECT_EQ(mounts[1].mount_point, "/media/a b\tc\\d");
  EXPECT_EQ(mounts[1].minor, 1u);
  EXPECT_EQ(mounts[2].fstype, "fuse.x");
  // The two spaces after "fuse.x" enclose an empty source. Splitting on runs of spaces would take
  // "rw" for the source instead.
  EXPECT_EQ(mounts[2].source, "");
  EXPECT_EQ(mounts[3].mount_point, "/y");
  EXPECT_EQ(mounts[3].super_options, "");
  EXPECT_EQ(DecodeMountField("a\\040"), "a ");
  // An escape needs three octal digits after the backslash. "\04" is too short and "\999" has no
  // octal digits, so both stay as they are.
  EXPECT_EQ(DecodeMountField("a\\04"), "a\\04");
  EXPECT_EQ(DecodeMountField("\\999"), "\\999");
}

// Runs on whatever machine builds the code, so it demands little and ties the stricter checks to
// the file system actually found.
TEST(StorageKindLiveTest, ThisMachine) {
  const std::string rootFs = Filesystem("/");
  const std::string rootKind = Detect("/");
  std::cout << "/: " << rootKind << " " << rootFs << "; /dev/shm: " << Detect("/dev/shm") << " "
            << Filesystem("/dev/shm") << "\n";
  EXPECT_FALSE(rootFs.empty());
  static const std::set<std::string> disks = {"ext4", "xfs", "btrfs", "overlay", "zfs", "f2fs"};
  if (disks.contains(rootFs)) {
    EXPECT_THAT(rootKind, ::testing::AnyOf("local", "removable"));
  }
  if (Filesystem("/dev/shm") == "tmpfs") {
    EXPECT_EQ(Detect("/dev/shm"), "unknown");
  }
  EXPECT_EQ(Detect("/proc"), "unknown");
  EXPECT_TRUE(IsMountPoint("/"));
  EXPECT_TRUE(IsMountPoint("/proc"));
  // A new temporary directory is an ordinary directory on some mount, not a mount point.
  TempDir tmp;
  EXPECT_FALSE(IsMountPoint(tmp.path().string()));
}

}  // namespace
}  // namespace zandoric::storagekind
