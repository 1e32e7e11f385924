#include "storagekind/storagekind.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>

#include "platform/sys.h"

namespace zandoric::storagekind {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSpace = " \t\n\r\f\v";

std::string_view trim(std::string_view s) {
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

std::vector<std::string> splitPath(std::string_view p) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (j > i) {
      std::string_view c = p.substr(i, j - i);
      if (c != ".") out.emplace_back(c);
    }
    i = j + 1;
  }
  return out;
}

std::string joinPath(const std::vector<std::string>& comps) {
  std::string out;
  for (const auto& c : comps) {
    out += '/';
    out += c;
  }
  return out.empty() ? "/" : out;
}

// "/a/b" lies under "/a" and under "/", not under "/a/bc".
bool under(std::string_view path, std::string_view mount_point) {
  if (mount_point == "/") return true;
  if (!path.starts_with(mount_point)) return false;
  return path.size() == mount_point.size() || path[mount_point.size()] == '/';
}

// Types whose mounts reach another machine. 9p and virtiofs share a host's folders.
constexpr std::array<std::string_view, 22> kNetworkTypes = {
    "nfs", "nfs4", "cifs",      "smb3",   "smbfs", "smb",   "9p",       "virtiofs", "ceph",   "afs",  "ncpfs",
    "ncp", "coda", "glusterfs", "lustre", "gpfs",  "davfs", "orangefs", "pvfs2",    "beegfs", "shfs", "ocfs2"};

// FUSE servers that speak to another machine.
constexpr std::array<std::string_view, 24> kNetworkFuse = {
    "sshfs",      "rclone",    "s3fs",  "gcsfuse",   "goofys",    "curlftpfs", "smbnetfs",  "davfs2",
    "gvfsd-fuse", "glusterfs", "ceph",  "ceph-fuse", "cephfs",    "nfs",       "juicefs",   "mfs",
    "moosefs",    "lizardfs",  "afpfs", "blobfuse",  "blobfuse2", "seaweedfs", "onedriver", "cifs"};

// File systems with nothing underneath: memory, kernel views. A RAM disk has no kind.
constexpr std::array<std::string_view, 24> kNoDeviceTypes = {
    "tmpfs",     "ramfs",    "proc",        "sysfs",  "devtmpfs",   "devpts",    "cgroup",  "cgroup2",
    "debugfs",   "tracefs",  "securityfs",  "pstore", "bpf",        "configfs",  "fusectl", "mqueue",
    "hugetlbfs", "efivarfs", "binfmt_misc", "nsfs",   "rpc_pipefs", "selinuxfs", "autofs",  "devfs"};

// Disk file systems whose device the mount table does not name (or not by number).
constexpr std::array<std::string_view, 27> kDiskTypes = {
    "ext2", "ext3",     "ext4",    "xfs",      "btrfs", "zfs",     "f2fs", "overlay", "aufs",
    "jfs",  "reiserfs", "nilfs2",  "bcachefs", "hfs",   "hfsplus", "vfat", "msdos",   "exfat",
    "ntfs", "ntfs3",    "fuseblk", "squashfs", "erofs", "minix",   "ufs",  "apfs",    "iso9660"};

template <size_t N>
bool in(const std::array<std::string_view, N>& set, std::string_view v) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

bool isOpticalType(std::string_view t) { return t == "iso9660" || t == "udf"; }

// The mount whose tree holds path. The tree is followed down from the root mount: at each
// step the child mount with the longest mount point on the path, where a child on the very
// same point is a mount stacked on top. The table's order alone cannot tell (a container's
// root may be listed after the mounts under it); without a root mount, the longest mount
// point wins, the later of two equal ones.
const Mount* mountFor(const std::vector<Mount>& mounts, std::string_view path) {
  const Mount* cur = nullptr;
  for (const Mount& m : mounts) {
    if (m.mount_point != "/") continue;
    bool parentListed =
        std::any_of(mounts.begin(), mounts.end(), [&](const Mount& o) { return o.id == m.parent && &o != &m; });
    if (!parentListed) {
      cur = &m;
      break;
    }
  }
  if (cur == nullptr) {
    for (const Mount& m : mounts) {
      if (!under(path, m.mount_point)) continue;
      if (cur == nullptr || m.mount_point.size() >= cur->mount_point.size()) cur = &m;
    }
    return cur;
  }
  for (size_t steps = 0; steps <= mounts.size(); ++steps) {
    const Mount* next = nullptr;
    for (const Mount& m : mounts) {
      if (m.parent != cur->id || &m == cur || !under(path, m.mount_point)) continue;
      if (next == nullptr || m.mount_point.size() >= next->mount_point.size()) next = &m;
    }
    if (next == nullptr) break;
    cur = next;
  }
  return cur;
}

// Where the lookup of a path must stop: touching it could hang (network) or mount something
// (an automount point).
bool untouchable(const Mount* m) { return m != nullptr && (IsNetworkMount(*m) || m->fstype == "autofs"); }

// The caller's path made absolute, "." and empty parts dropped, links resolved one prefix at
// a time for as long as the prefix is on a mount that may be touched. The rest is taken as
// written.
std::string resolve(const System& sys, const std::vector<Mount>& mounts, std::string_view path) {
  std::vector<std::string> pending;
  if (!path.starts_with('/')) pending = splitPath(sys.Cwd());
  for (auto& c : splitPath(path)) pending.push_back(std::move(c));
  std::vector<std::string> done;
  int hops = 0;
  bool probing = true;
  size_t i = 0;
  while (i < pending.size()) {
    const std::string c = pending[i++];
    if (c == "..") {
      if (!done.empty()) done.pop_back();
      continue;
    }
    done.push_back(c);
    if (!probing) continue;
    const std::string cand = joinPath(done);
    if (untouchable(mountFor(mounts, cand))) {
      probing = false;
      continue;
    }
    System::Probe pr = sys.ProbePath(cand);
    if (pr.kind == System::Probe::kLink && hops < 40 && !pr.target.empty()) {
      ++hops;
      done.pop_back();
      if (pr.target.starts_with('/')) done.clear();
      std::vector<std::string> next = splitPath(pr.target);
      next.insert(next.end(), pending.begin() + static_cast<long>(i), pending.end());
      pending = std::move(next);
      i = 0;
    } else if (pr.kind != System::Probe::kOther) {
      // Missing (or a link loop): the rest cannot be looked at; it stays as written.
      probing = false;
    }
  }
  return joinPath(done);
}

std::string parentOf(const std::string& p) {
  size_t s = p.find_last_of('/');
  if (s == std::string::npos || s == 0) return "/";
  return p.substr(0, s);
}

std::string baseOf(const std::string& p) {
  size_t s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

// The absolute form of a table link's target.
std::optional<std::string> followLink(const System& sys, const std::string& link) {
  auto t = sys.ReadTableLink(link);
  if (!t) return std::nullopt;
  std::string joined = t->starts_with('/') ? *t : parentOf(link) + "/" + *t;
  std::vector<std::string> out;
  for (auto& c : splitPath(joined)) {
    if (c == "..") {
      if (!out.empty()) out.pop_back();
    } else {
      out.push_back(std::move(c));
    }
  }
  return joinPath(out);
}

std::string firstLine(std::optional<std::string> s) {
  if (!s) return {};
  return std::string(trim(s->substr(0, s->find('\n'))));
}

// A bus that a device can be unplugged from: USB, MMC/SD (memory sticks alike) or UFS.
bool onMobileBus(const std::string& devpath) {
  for (const auto& c : splitPath(devpath)) {
    if (c.size() > 3 && c.starts_with("usb") && c[3] >= '0' && c[3] <= '9') return true;
    if (c == "mmc_host" || c.starts_with("mmc") || c.starts_with("memstick")) return true;
    if (c.find("ufs") != std::string::npos) return true;
  }
  return false;
}

struct DeviceKind {
  bool found = false;
  bool optical = false;
  bool mobile = false;
};

// dev is a block device's folder under /sys/devices. A partition speaks for its disk; a
// device-mapper or md device for its members (any mobile member makes it mobile).
DeviceKind classifyDevice(const System& sys, const std::string& dev, int depth) {
  DeviceKind k;
  if (depth > 8) return k;
  std::string disk = dev;
  if (sys.ReadTable(dev + "/partition")) disk = parentOf(dev);
  k.found = true;
  const std::string name = baseOf(disk);
  if (name.starts_with("sr") || firstLine(sys.ReadTable(disk + "/device/type")) == "5") {
    k.optical = true;
  }
  if (firstLine(sys.ReadTable(disk + "/removable")) == "1") k.mobile = true;
  if (onMobileBus(disk)) k.mobile = true;
  for (const auto& s : sys.ListTable(disk + "/slaves")) {
    auto target = followLink(sys, disk + "/slaves/" + s);
    if (!target) target = followLink(sys, "/sys/class/block/" + s);
    if (!target) continue;
    DeviceKind sub = classifyDevice(sys, *target, depth + 1);
    k.optical = k.optical || sub.optical;
    k.mobile = k.mobile || sub.mobile;
  }
  return k;
}

// The device folder of a mount: by number, or for anonymous numbers (btrfs, fuse) by the
// source's /dev name.
std::optional<std::string> deviceOf(const System& sys, const Mount& m) {
  if (m.major != 0) {
    auto d = followLink(sys, "/sys/dev/block/" + std::to_string(m.major) + ":" + std::to_string(m.minor));
    if (d) return d;
  }
  if (!m.source.starts_with("/dev/")) return std::nullopt;
  std::string src = m.source;
  // /dev/disk/by-uuid/... and /dev/mapper/... are often links to the kernel's name.
  for (int hop = 0; hop < 8; ++hop) {
    auto next = followLink(sys, src);
    if (!next) break;
    src = *next;
  }
  std::string name = baseOf(src);
  if (src.starts_with("/dev/mapper/")) {
    for (const auto& b : sys.ListTable("/sys/block")) {
      if (b.starts_with("dm-") && firstLine(sys.ReadTable("/sys/block/" + b + "/dm/name")) == name) {
        name = b;
        break;
      }
    }
  }
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return followLink(sys, "/sys/class/block/" + name);
}

std::string classify(const System& sys, const Mount& m) {
  if (IsNetworkMount(m)) return "network";
  if (in(kNoDeviceTypes, m.fstype)) return "unknown";
  if (auto dev = deviceOf(sys, m)) {
    DeviceKind k = classifyDevice(sys, *dev, 0);
    if (k.optical || k.mobile) return "removable";
    return "local";
  }
  if (isOpticalType(m.fstype)) return "removable";
  if (in(kDiskTypes, m.fstype)) return "local";
  return "unknown";
}

// The kernel's name for a fuseblk mount's file system, from udev's record of the device.
std::string fuseblkType(const System& sys, const Mount& m) {
  std::string rec;
  if (m.major != 0) {
    rec = sys.ReadTable("/run/udev/data/b" + std::to_string(m.major) + ":" + std::to_string(m.minor)).value_or("");
  }
  std::istringstream in(rec);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("E:ID_FS_TYPE=")) return line.substr(13);
  }
  // ntfs-3g is what mounts through fuseblk in practice.
  return "ntfs";
}

std::string displayName(std::string_view t) {
  if (t == "vfat" || t == "msdos" || t == "umsdos" || t == "fat") return "FAT32";
  if (t == "exfat") return "exFAT";
  if (t == "ntfs" || t == "ntfs3" || t == "ntfs-3g") return "NTFS";
  return std::string(t);
}

// The mount that holds path, after its links are resolved as far as that is safe.
std::optional<Mount> locate(const System& sys, std::string_view path) {
  auto mounts = ParseMountInfo(sys.ReadTable("/proc/self/mountinfo").value_or(""));
  const Mount* m = mountFor(mounts, resolve(sys, mounts, path));
  if (m == nullptr) return std::nullopt;
  return *m;
}

}  // namespace

RootedSystem::RootedSystem(fs::path root) : root_(std::move(root)) {}

fs::path RootedSystem::Under(const std::string& path) const {
  std::string_view rel = path;
  while (rel.starts_with('/')) rel.remove_prefix(1);
  return rel.empty() ? root_ : root_ / rel;
}

std::optional<std::string> RootedSystem::ReadTable(const std::string& path) const {
  // O_NONBLOCK: nothing in the tables should be a FIFO, but a stalled read must not happen.
  platform::Fd fd = platform::sys::Open(Under(path), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (!fd.valid()) return std::nullopt;
  // A sysfs attribute that cannot be read (EIO from a gone device) counts as missing.
  auto out = platform::ReadToEnd(fd.get(), Under(path), 16u << 20);
  if (!out) return std::nullopt;
  return std::move(*out);
}

std::optional<std::string> RootedSystem::ReadTableLink(const std::string& path) const {
  return platform::sys::ReadLink(Under(path));
}

std::vector<std::string> RootedSystem::ListTable(const std::string& path) const {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(Under(path), ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path().filename().string());
  }
  return out;
}

System::Probe RootedSystem::ProbePath(const std::string& path) const {
  Probe p;
  const fs::path real = Under(path);
  struct stat st {};
  if (platform::sys::Lstat(real, &st) != 0) return p;
  if (!S_ISLNK(st.st_mode)) {
    p.kind = Probe::kOther;
    return p;
  }
  auto target = platform::sys::ReadLink(real);
  if (!target) return p;
  p.kind = Probe::kLink;
  p.target = std::move(*target);
  return p;
}

std::string RootedSystem::Cwd() const { return platform::sys::WorkingDir().value_or("/"); }

std::string DecodeMountField(std::string_view f) {
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(f.size());
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == '\\' && i + 3 < f.size() && oct(f[i + 1]) && oct(f[i + 2]) && oct(f[i + 3])) {
      int v = (f[i + 1] - '0') * 64 + (f[i + 2] - '0') * 8 + (f[i + 3] - '0');
      if (v <= 255) {
        out.push_back(static_cast<char>(v));
        i += 3;
        continue;
      }
    }
    out.push_back(f[i]);
  }
  return out;
}

namespace {

bool parseNum(std::string_view s, unsigned& v) {
  if (s.empty() || s.size() > 10) return false;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > 0xffffffffULL) return false;
  v = static_cast<unsigned>(n);
  return true;
}

}  // namespace

std::vector<Mount> ParseMountInfo(std::string_view text) {
  std::vector<Mount> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    // Fields are separated by single spaces; an empty source shows as two spaces in a row.
    std::vector<std::string_view> f;
    for (size_t i = 0;;) {
      size_t j = line.find(' ', i);
      if (j == std::string_view::npos) {
        f.push_back(line.substr(i));
        break;
      }
      f.push_back(line.substr(i, j - i));
      i = j + 1;
    }
    // id parent maj:min root mount-point options [optional...] - fstype source super-options
    auto sep = std::find(f.begin() + std::min<size_t>(f.size(), 6), f.end(), std::string_view("-"));
    if (f.size() < 9 || sep == f.end() || f.end() - sep < 3) continue;
    Mount m;
    unsigned id = 0, parent = 0;
    size_t colon = f[2].find(':');
    if (colon == std::string_view::npos || !parseNum(f[0], id) || !parseNum(f[1], parent) ||
        !parseNum(f[2].substr(0, colon), m.major) || !parseNum(f[2].substr(colon + 1), m.minor)) {
      continue;
    }
    m.id = static_cast<int>(id);
    m.parent = static_cast<int>(parent);
    m.root = DecodeMountField(f[3]);
    m.mount_point = DecodeMountField(f[4]);
    if (!m.mount_point.starts_with('/')) continue;
    while (m.mount_point.size() > 1 && m.mount_point.ends_with('/')) m.mount_point.pop_back();
    m.fstype = DecodeMountField(sep[1]);
    m.source = DecodeMountField(sep[2]);
    if (f.end() - sep >= 4) m.super_options = DecodeMountField(sep[3]);
    out.push_back(std::move(m));
  }
  return out;
}

bool IsNetworkMount(const Mount& m) {
  std::string_view t = m.fstype;
  if (in(kNetworkTypes, t)) return true;
  std::string_view sub;
  if (t.starts_with("fuse.")) {
    sub = t.substr(5);
  } else if (t.starts_with("fuseblk.")) {
    return false;
  } else if (t != "fuse") {
    return false;
  }
  if (!sub.empty() && in(kNetworkFuse, sub)) return true;
  // Unknown FUSE servers: a source in host:path, //host/share or URL form is a remote one.
  std::string_view s = m.source;
  if (s.starts_with("//") || s.find("://") != std::string_view::npos) return true;
  size_t colon = s.find(':');
  return colon != std::string_view::npos && colon > 0 && !s.starts_with('/');
}

std::string Detect(const System& sys, std::string_view path) {
  std::string_view p = trim(path);
  if (p.empty()) return "unknown";
  // A Windows share name is not a local path, whatever it would mean as a file name here.
  if (p.starts_with("\\\\")) return "network";
  // No file has such a name, and the system calls would see only the part before the zero.
  if (p.find('\0') != std::string_view::npos) return "unknown";
  auto m = locate(sys, p);
  if (!m) return "unknown";
  return classify(sys, *m);
}

std::string Detect(std::string_view path) { return Detect(RootedSystem("/"), path); }

bool IsMountPoint(const System& sys, std::string_view path) {
  std::string_view p = trim(path);
  if (p.empty() || p.find('\0') != std::string_view::npos) return false;
  auto mounts = ParseMountInfo(sys.ReadTable("/proc/self/mountinfo").value_or(""));
  const std::string resolved = resolve(sys, mounts, p);
  return std::any_of(mounts.begin(), mounts.end(), [&](const Mount& m) { return m.mount_point == resolved; });
}

bool IsMountPoint(std::string_view path) { return IsMountPoint(RootedSystem("/"), path); }

std::string Filesystem(const System& sys, std::string_view path) {
  std::string_view p = trim(path);
  std::string head(p.substr(0, 8));
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (head.starts_with("\\\\?\\unc\\") || head.starts_with("\\\\.\\unc\\")) return "";
  // The long-path and device prefixes name the same place as the path after them.
  if (head.starts_with("\\\\?\\") || head.starts_with("\\\\.\\")) p.remove_prefix(4);
  if (p.empty() || p.starts_with("\\\\") || p.find('\0') != std::string_view::npos) return "";
  auto m = locate(sys, p);
  if (!m || IsNetworkMount(*m)) return "";
  const std::string& t = m->fstype;
  if (t == "fuseblk" || t.starts_with("fuseblk.")) return displayName(fuseblkType(sys, *m));
  return displayName(t);
}

std::string Filesystem(std::string_view path) { return Filesystem(RootedSystem("/"), path); }

}  // namespace zandoric::storagekind
