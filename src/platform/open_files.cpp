/*
 * Builds a table of files that other processes have open or locked, keyed by device and inode, and
 * answers look-ups from it. The first query walks the proc tree once: the descriptor links of each
 * process, then the lock list. Neither pass replaces an entry, so a file met as an open descriptor
 * keeps that process as its holder even if another one locks it. Whatever cannot be read is
 * skipped silently, so a missing entry means that no holder was seen, not that there is none.
 * Nothing here synchronises threads, and a fresh picture needs a new object.
 */
#include "platform/open_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace zandoric::platform {
namespace {

namespace fs = std::filesystem;

// Tells process folders from the other names in the proc root, such as "locks".
bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The names in a folder, through an open descriptor; an unreadable folder has none.
template <class F>
void forEachName(int dirfd, const char* path, F fn) {
  const int fd = ::openat(dirfd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // On success the stream owns fd and closedir closes it; only the failure branch has to close it
  // by hand.
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return;
  }
  while (dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    fn(::dirfd(d), e->d_name);
  }
  ::closedir(d);
}

// The fields of a /proc/locks line, split at blanks.
std::vector<std::string_view> fields(std::string_view line) {
  // The views point into the caller's line and must not outlive it.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// True only when all of s is a number: "12x" leaves characters over, and from_chars itself reports
// empty or overflowing input.
template <class T>
bool parseNumber(std::string_view s, int base, T& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

OpenFileIndex::OpenFileIndex(fs::path proc_root) : root_(std::move(proc_root)) {}

bool OpenFileIndex::Held(dev_t dev, ino_t ino) {
  if (snapshots_ == 0) snapshot();
  return held_.contains(Key{dev, ino});
}

std::optional<pid_t> OpenFileIndex::Holder(dev_t dev, ino_t ino) {
  if (snapshots_ == 0) snapshot();
  auto it = held_.find(Key{dev, ino});
  if (it == held_.end()) return std::nullopt;
  return it->second;
}

void OpenFileIndex::snapshot() {
  // Counted before the scan, so a root that cannot be opened is not tried again on the next query.
  ++snapshots_;
  addDescriptors();
  addLocks();
}

void OpenFileIndex::addDescriptors() {
  const std::string self = std::to_string(::getpid());
  const int rootfd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootfd < 0) return;
  forEachName(rootfd, ".", [&](int procfd, const char* pid) {
    if (!allDigits(pid) || pid == self) return;
    const std::string fdDir = std::string(pid) + "/fd";
    forEachName(procfd, fdDir.c_str(), [&](int fdfd, const char* n) {
      // stat through the link reaches the open file itself; the link of another user's
      // process cannot be followed without privilege and is passed over.
      struct stat st {};
      if (::fstatat(fdfd, n, &st, 0) != 0) return;
      if (!S_ISREG(st.st_mode)) return;
      // The name has passed allDigits, so stol gets digits only. A file open in several processes
      // keeps the first one met.
      held_.emplace(Key{st.st_dev, st.st_ino}, static_cast<pid_t>(std::stol(pid)));
    });
  });
  ::close(rootfd);
}

void OpenFileIndex::addLocks() {
  const fs::path locks = root_ / "locks";
  FILE* f = std::fopen(locks.c_str(), "re");
  if (f == nullptr) return;
  const long self = static_cast<long>(::getpid());
  char buf[512];
  while (std::fgets(buf, sizeof buf, f) != nullptr) {
    // "1: POSIX  ADVISORY  WRITE 1234 08:01:131090 0 EOF"; a waiter has "->" after the number.
    std::vector<std::string_view> cols = fields(buf);
    // In the line above, i goes from 1 to 4, so cols[4] is "1234" and cols[5] is "08:01:131090".
    // With the arrow both sit one column further on.
    size_t i = 1;
    if (i < cols.size() && cols[i] == "->") ++i;
    i += 3;  // kind, mode, access
    if (i + 1 >= cols.size()) continue;
    long pid = 0;
    if (!parseNumber(cols[i], 10, pid)) continue;
    if (pid == self) continue;
    const std::string_view id = cols[i + 1];
    const size_t c1 = id.find(':');
    const size_t c2 = c1 == std::string_view::npos ? c1 : id.find(':', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    unsigned maj = 0, min = 0;
    unsigned long long ino = 0;
    // Device numbers are hexadecimal and the inode is decimal: "08:01:131090" becomes makedev(8,
    // 1) and inode 131090.
    if (!parseNumber(id.substr(0, c1), 16, maj) || !parseNumber(id.substr(c1 + 1, c2 - c1 - 1), 16, min) ||
        !parseNumber(id.substr(c2 + 1), 10, ino)) {
      continue;
    }
    held_.emplace(Key{makedev(maj, min), static_cast<ino_t>(ino)}, static_cast<pid_t>(pid));
  }
  std::fclose(f);
}

}  // namespace zandoric::platform
