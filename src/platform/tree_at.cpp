/*
 * Creates, opens, locks and removes folders so that a link planted below a held descriptor cannot
 * redirect the work. OpenDirAt steps down one element at a time and returns a descriptor that
 * CreateFileAt can take as its dirfd. MkdirAllRecorded works by path instead and fills the list
 * that RemoveMadeDirs unwinds. LockDir marks a folder as in use, and RemoveDirIfUnlocked tries the
 * same flock to learn whether it may delete one.
 */
#include "platform/tree_at.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dirfd.h"

namespace zandoric::platform {
namespace fs = std::filesystem;

namespace {

// O_NOFOLLOW guards the last path element alone, which is why OpenDirAt passes single names; a
// full path, as in LockDir, may still pass through links higher up.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// O_NOFOLLOW on a link gives ELOOP; to callers it is simply not a folder.
int dirErrno(int e) { return e == ELOOP ? ENOTDIR : e; }

}  // namespace

Result<Fd> OpenDirAt(int basefd, std::string_view rel, bool create, const fs::path& shown) {
  // basefd stays the caller's: the walk starts on a duplicate, which is also the result when rel
  // is empty.
  Fd cur(::fcntl(basefd, F_DUPFD_CLOEXEC, 0));
  if (!cur.valid()) return std::unexpected(ErrnoError("open", shown, errno));
  fs::path at = shown;
  size_t i = 0;
  while (i < rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    std::string el(rel.substr(i, j - i));
    i = j + 1;
    if (el.empty() || el == ".") continue;
    at /= el;
    int fd = ::openat(cur.get(), el.c_str(), kDirFlags);
    if (fd < 0 && errno == ENOENT && create) {
      // EEXIST means the name appeared after the failed open; the second open decides whether it
      // is a folder.
      if (::mkdirat(cur.get(), el.c_str(), 0755) != 0 && errno != EEXIST) {
        return std::unexpected(ErrnoError("mkdir", at, errno));
      }
      fd = ::openat(cur.get(), el.c_str(), kDirFlags);
    }
    if (fd < 0) return std::unexpected(ErrnoError("open", at, dirErrno(errno)));
    cur = Fd(fd);
  }
  return cur;
}

Result<Fd> CreateFileAt(int dirfd, const std::string& name, mode_t mode, const fs::path& shown) {
  int fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(ErrnoError("open", shown, errno));
  return Fd(fd);
}

Status MkdirAllRecorded(const fs::path& dir, std::vector<fs::path>& made) {
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::unexpected(ErrnoError("mkdir", p, ENOTDIR));
      break;
    }
    if (errno != ENOENT) return std::unexpected(ErrnoError("mkdir", p, errno));
    // For /a/b/c with only /a present this collects /a/b/c, then /a/b; the loop below runs
    // backwards so that parents are made first.
    missing.push_back(p);
    // The root is its own parent, so without this the climb would not end.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0755) == 0) {
      made.push_back(*it);
      continue;
    }
    int e = errno;
    struct stat st {};
    // Made by someone else meanwhile: theirs, and fine when it is a folder.
    if (e == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(ErrnoError("mkdir", *it, e));
  }
  return Ok();
}

void RemoveMadeDirs(const std::vector<fs::path>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) (void)::rmdir(it->c_str());
}

Status RemoveEmptyDir(const fs::path& dir) {
  if (::rmdir(dir.c_str()) != 0) return std::unexpected(ErrnoError("rmdir", dir, errno));
  return Ok();
}

Result<Fd> LockDir(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), kDirFlags));
  if (!fd.valid()) return std::unexpected(ErrnoError("open", dir, dirErrno(errno)));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(ErrnoError("lock", dir, errno));
  return fd;
}

Result<bool> RemoveDirIfUnlocked(const fs::path& dir, const std::function<bool(const struct stat&)>& still_wanted) {
  Fd fd(::open(dir.c_str(), kDirFlags));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return false;
    return std::unexpected(ErrnoError("open", dir, errno));
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    return std::unexpected(ErrnoError("lock", dir, errno));
  }
  struct stat held {
  }, named{};
  if (::fstat(fd.get(), &held) != 0) return std::unexpected(ErrnoError("stat", dir, errno));
  // Between the open and the flock the path may have been renamed or made anew; unless it still
  // names the locked inode, the lock says nothing about what is there now.
  if (::lstat(dir.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
    return false;
  }
  if (!still_wanted(held)) return false;
  // Emptied through the locked descriptor, so a name swapped meanwhile leads nowhere; the
  // now empty folder goes last.
  Z_RETURN_IF_ERROR(RemoveContentsAt(fd.get(), dir));
  Z_RETURN_IF_ERROR(RemoveAllNoFollow(dir));
  return true;
}

}  // namespace zandoric::platform
