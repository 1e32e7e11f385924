#pragma once

// What kind of volume holds a folder ("local", "removable", "network", "unknown") and which
// file system it uses. Answers come from the mount table and the kernel's block-device tree;
// a path on a network mount is never touched, so a dead share cannot block the caller.
// Nothing here fails: every problem gives the neutral answer.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zandoric::storagekind {

// Where Detect and Filesystem read from. The tables (/proc/self/mountinfo, /sys, /run/udev,
// /dev links) and the caller's path, one component at a time.
class System {
 public:
  virtual ~System() = default;

  // Content of a table file; nothing when it is missing or unreadable.
  virtual std::optional<std::string> ReadTable(const std::string& path) const = 0;
  // Target of a link among the tables; nothing when path is no link.
  virtual std::optional<std::string> ReadTableLink(const std::string& path) const = 0;
  // Names in a table folder, any order; empty when missing.
  virtual std::vector<std::string> ListTable(const std::string& path) const = 0;

  // One prefix of the caller's path, looked at without following it: a link (with its
  // target), something else that exists, or nothing. The only call that touches the
  // caller's path; it is never made for a path on a network mount.
  struct Probe {
    enum Kind { kMissing, kLink, kOther } kind = kMissing;
    std::string target;
  };
  virtual Probe ProbePath(const std::string& path) const = 0;

  // The folder relative paths start from.
  virtual std::string Cwd() const = 0;
};

// Every path taken below root: "/" is the running machine, a test folder holds fixture
// copies of the tables.
class RootedSystem : public System {
 public:
  explicit RootedSystem(std::filesystem::path root = "/");
  std::optional<std::string> ReadTable(const std::string& path) const override;
  std::optional<std::string> ReadTableLink(const std::string& path) const override;
  std::vector<std::string> ListTable(const std::string& path) const override;
  Probe ProbePath(const std::string& path) const override;
  std::string Cwd() const override;

 private:
  std::filesystem::path Under(const std::string& path) const;
  std::filesystem::path root_;
};

// One line of /proc/self/mountinfo.
struct Mount {
  int id = 0;
  int parent = 0;
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;         // the mounted folder of the file system
  std::string mount_point;  // escapes (\040 ...) decoded
  std::string fstype;       // "ext4", "fuse.sshfs" ...
  std::string source;       // "/dev/sda1", "server:/export" ...
  std::string super_options;
};

// The lines that parse, in table order.
std::vector<Mount> ParseMountInfo(std::string_view text);
// A mountinfo field with its octal escapes (\040 space, \011 tab, \012 newline, \134
// backslash) decoded.
std::string DecodeMountField(std::string_view field);
// Whether fstype (with source, for FUSE) is a file system reached over the network.
bool IsNetworkMount(const Mount& m);

// "local", "removable", "network" or "unknown".
std::string Detect(std::string_view path);
std::string Detect(const System& sys, std::string_view path);

// Whether path (links resolved as Detect resolves them) is where a file system is mounted.
bool IsMountPoint(std::string_view path);
bool IsMountPoint(const System& sys, std::string_view path);

// "FAT32" (vfat, msdos), "exFAT", "NTFS" (ntfs, ntfs3, NTFS through fuseblk), else the
// kernel's name ("ext4", "btrfs", "tmpfs"); "" for a network mount or when it cannot be told.
std::string Filesystem(std::string_view path);
std::string Filesystem(const System& sys, std::string_view path);

}  // namespace zandoric::storagekind
