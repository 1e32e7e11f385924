#include "platform/dirfd.h"
#include "platform/sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace zandoric::platform {
namespace fs = std::filesystem;

namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

fs::path Shown(const fs::path& root, std::string_view rel) { return rel.empty() ? root : root / std::string(rel); }

EntryType TypeOfMode(mode_t m) {
  if (S_ISREG(m)) return EntryType::kFile;
  if (S_ISDIR(m)) return EntryType::kDir;
  if (S_ISLNK(m)) return EntryType::kSymlink;
  return EntryType::kOther;
}

EntryType TypeOfDirent(unsigned char t) {
  switch (t) {
    case DT_REG: return EntryType::kFile;
    case DT_DIR: return EntryType::kDir;
    case DT_LNK: return EntryType::kSymlink;
    default: return EntryType::kOther;
  }
}

// Lists the folder open at fd, which the stream takes over.
Result<std::vector<DirEntry>> ReadOpenDir(int fd, const fs::path& root, std::string_view rel) {
  std::unique_ptr<DIR, DirCloser> d(fdopendir(fd));
  if (!d) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(ErrnoError("readdir", Shown(root, rel), e));
  }
  std::vector<DirEntry> out;
  for (;;) {
    errno = 0;
    dirent* de = readdir(d.get());
    if (!de) {
      if (errno != 0) return std::unexpected(ErrnoError("readdir", Shown(root, rel), errno));
      break;
    }
    std::string_view name = de->d_name;
    if (name == "." || name == "..") continue;
    DirEntry e;
    e.name = std::string(name);
    if (de->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dirfd(d.get()), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone while listing
        return std::unexpected(ErrnoError("stat", Shown(root, rel) / e.name, errno));
      }
      e.type = TypeOfMode(st.st_mode);
    } else {
      e.type = TypeOfDirent(de->d_type);
    }
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

}  // namespace

Result<std::vector<DirEntry>> ListDirAt(int dirfd, const std::string& rel, const fs::path& root,
                                        std::string_view fullRel) {
  const int fd = sys::OpenAt(dirfd, rel, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC).Release();
  if (fd < 0) {
    // O_NOFOLLOW on a link gives ELOOP; to callers it is simply not a folder.
    const int e = errno == ELOOP ? ENOTDIR : errno;
    return std::unexpected(ErrnoError("open", Shown(root, fullRel), e));
  }
  return ReadOpenDir(fd, root, fullRel);
}

Result<std::vector<DirEntry>> ListDirNoFollow(const fs::path& dir) {
  return ListDirAt(AT_FDCWD, dir.native(), dir, {});
}

Result<struct stat> LstatAt(int dirfd, const std::string& rel, const fs::path& root, std::string_view fullRel) {
  struct stat st {};
  if (sys::FstatAt(dirfd, rel, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(ErrnoError("stat", Shown(root, fullRel), errno));
  }
  return st;
}

DirAnchors::DirAnchors(fs::path root) : root_(std::move(root)) {
  // The root may be reached through a link the user named; everything below it is not.
  stack_.push_back(Anchor{"", Fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))});
}

std::pair<int, std::string> DirAnchors::Resolve(std::string_view rel) {
  const auto isPrefix = [&](const std::string& p) {
    return p.empty() ||
           (rel.size() >= p.size() && rel.substr(0, p.size()) == p && (rel.size() == p.size() || rel[p.size()] == '/'));
  };
  while (stack_.size() > 1 && !isPrefix(stack_.back().prefix)) stack_.pop_back();
  for (;;) {
    const Anchor& top = stack_.back();
    if (!top.fd.valid()) break;
    // Find the end of the next kAnchorStep elements after the anchor, if rel goes that deep
    // and further (the last element is never anchored: it may be a file).
    const size_t start = top.prefix.empty() ? 0 : top.prefix.size() + 1;
    if (start >= rel.size()) break;
    size_t pos = start;
    int n = 0;
    while (n < kAnchorStep) {
      const size_t slash = rel.find('/', pos);
      if (slash == std::string_view::npos) break;
      pos = slash + 1;
      ++n;
    }
    if (n < kAnchorStep) break;
    const std::string step(rel.substr(start, pos - 1 - start));
    const int fd = ::openat(top.fd.get(), step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) break;  // resolve from the current anchor; the call itself reports the error
    stack_.push_back(Anchor{std::string(rel.substr(0, pos - 1)), Fd(fd)});
  }
  const Anchor& top = stack_.back();
  if (!top.fd.valid()) {
    return {AT_FDCWD, rel.empty() ? root_.string() : (root_ / std::string(rel)).string()};
  }
  if (top.prefix.size() == rel.size()) return {top.fd.get(), "."};
  return {top.fd.get(), std::string(rel.substr(top.prefix.empty() ? 0 : top.prefix.size() + 1))};
}

Status MkdirAllUnder(const fs::path& base, const fs::path& rel, mode_t mode, std::vector<fs::path>* created) {
  fs::path cur = base;
  for (const auto& el : rel) {
    if (el.empty() || el == ".") continue;
    cur /= el;
    struct stat st {};
    if (::lstat(cur.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return std::unexpected(ErrnoError("mkdir", cur, ENOTDIR));
    }
    if (errno != ENOENT) return std::unexpected(ErrnoError("mkdir", cur, errno));
    if (::mkdir(cur.c_str(), mode) != 0) {
      const int e = errno;
      // Made by someone else meanwhile: fine when it is a real folder.
      if (e == EEXIST && ::lstat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return std::unexpected(ErrnoError("mkdir", cur, e));
    }
    if (created) created->push_back(cur);
  }
  return Ok();
}

Status CheckNoLinksUnder(const fs::path& base, const fs::path& rel) {
  fs::path cur = base;
  for (const auto& el : rel.parent_path()) {
    if (el.empty() || el == ".") continue;
    cur /= el;
    struct stat st {};
    if (::lstat(cur.c_str(), &st) != 0) return std::unexpected(ErrnoError("stat", cur, errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(ErrnoError("stat", cur, ENOTDIR));
  }
  return Ok();
}

Status RemoveDir(const fs::path& dir) {
  if (::rmdir(dir.c_str()) != 0) return std::unexpected(ErrnoError("remove", dir, errno));
  return Ok();
}

namespace {

constexpr int kOpenDir = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// One folder being emptied: its descriptor, its entries and how far the removal got.
struct Level {
  Fd fd;
  fs::path shown;
  std::vector<DirEntry> entries;
  size_t next = 0;
  std::string name;  // in the parent level, for the final unlinkat
};

Result<Level> openLevel(int parentfd, const std::string& name, const fs::path& shown, bool* notDir) {
  *notDir = false;
  const int fd = sys::OpenAt(parentfd, name, kOpenDir).Release();
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) *notDir = true;
    return std::unexpected(ErrnoError("open", shown, errno));
  }
  Level l;
  l.fd = Fd(fd);
  l.shown = shown;
  l.name = name;
  const int listfd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (listfd < 0) return std::unexpected(ErrnoError("open", shown, errno));
  Z_ASSIGN_OR_RETURN(l.entries, ReadOpenDir(listfd, shown, {}));
  return l;
}

// Unlinks name in dirfd when it is no folder. False (and no error) when it is, or became,
// a folder, which the caller then descends into.
Result<bool> unlinkNonDir(int dirfd, const std::string& name, const fs::path& shown) {
  if (::unlinkat(dirfd, name.c_str(), 0) == 0 || errno == ENOENT) return true;
  if (errno == EISDIR || errno == EPERM) {
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) return false;
    if (errno == ENOENT) return true;
    errno = EPERM;
  }
  return std::unexpected(ErrnoError("remove", shown, errno));
}

// Removes the tree below the open folder of the first level with an explicit stack of open
// levels, so a deep tree costs descriptors, not stack frames. The folder of base itself is
// removed from parentfd when removeBase is set. A failure of before (called ahead of every
// entry inside) stops the removal there and is returned.
Status removeTree(int parentfd, Level base, bool removeBase, const std::function<Status()>& before = {}) {
  std::vector<Level> stack;
  stack.push_back(std::move(base));
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.entries.size()) {
      Level done = std::move(top);
      stack.pop_back();
      if (stack.empty() && !removeBase) break;
      const int in = stack.empty() ? parentfd : stack.back().fd.get();
      done.fd.Reset();
      if (::unlinkat(in, done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return std::unexpected(ErrnoError("remove", done.shown, errno));
      }
      continue;
    }
    if (before) {
      Z_RETURN_IF_ERROR(before());
    }
    const DirEntry& e = top.entries[top.next++];
    const fs::path shown = top.shown / e.name;
    if (e.type != EntryType::kDir) {
      Z_ASSIGN_OR_RETURN(bool gone, unlinkNonDir(top.fd.get(), e.name, shown));
      if (gone) continue;
    }
    bool notDir = false;
    auto next = openLevel(top.fd.get(), e.name, shown, &notDir);
    if (!next) {
      if (ErrnoOf(next.error()) == ENOENT) continue;
      if (!notDir) return std::unexpected(next.error());
      // Swapped for a link or a file since it was listed: that is what goes.
      Z_ASSIGN_OR_RETURN(bool gone, unlinkNonDir(top.fd.get(), e.name, shown));
      if (!gone) return std::unexpected(next.error());
      continue;
    }
    stack.push_back(std::move(*next));
  }
  return Ok();
}

}  // namespace

Status RemoveAllAt(int dirfd, const std::string& name, const fs::path& shown) {
  return RemoveAllAt(dirfd, name, shown, {});
}

Status RemoveAllAt(int dirfd, const std::string& name, const fs::path& shown, const std::function<Status()>& before) {
  for (int attempt = 0;; ++attempt) {
    bool notDir = false;
    auto level = openLevel(dirfd, name, shown, &notDir);
    if (level) return removeTree(dirfd, std::move(*level), true, before);
    if (ErrnoOf(level.error()) == ENOENT) return Ok();
    if (!notDir) return std::unexpected(level.error());
    Z_ASSIGN_OR_RETURN(bool gone, unlinkNonDir(dirfd, name, shown));
    // A folder again by now: start over on it, a few times at most.
    if (gone || attempt >= 3) return gone ? Ok() : std::unexpected(level.error());
  }
}

Status RemoveContentsAt(int fd, const fs::path& shown) {
  Level l;
  l.fd = Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!l.fd.valid()) return std::unexpected(ErrnoError("open", shown, errno));
  l.shown = shown;
  const int listfd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (listfd < 0) return std::unexpected(ErrnoError("open", shown, errno));
  Z_ASSIGN_OR_RETURN(l.entries, ReadOpenDir(listfd, shown, {}));
  return removeTree(-1, std::move(l), false);
}

Status RemoveAllNoFollow(const fs::path& path) { return RemoveAllNoFollow(path, {}); }

Status RemoveAllNoFollow(const fs::path& path, const std::function<Status()>& before) {
  fs::path p = path;
  if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
  const std::string name = p.filename().string();
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(ErrnoError("remove", path, EINVAL));
  }
  // The folder the caller names is reached by its path; nothing below it is.
  const fs::path parent = p.has_parent_path() ? p.parent_path() : fs::path(".");
  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    if (errno == ENOENT) return Ok();
    return std::unexpected(ErrnoError("open", parent, errno));
  }
  return RemoveAllAt(dir.get(), name, p, before);
}

fs::path DescriptorPath(int fd) { return fs::path("/proc/self/fd") / std::to_string(fd); }

std::string ShownPathText(std::string text, int fd, const fs::path& shown) {
  const std::string from = DescriptorPath(fd).string();
  std::string out;
  size_t pos = 0;
  for (size_t at; (at = text.find(from, pos)) != std::string::npos;) {
    const size_t end = at + from.size();
    out.append(text, pos, at - pos);
    // Only the whole element: /proc/self/fd/7 is no mention inside /proc/self/fd/71.
    if (end < text.size() && text[end] >= '0' && text[end] <= '9') {
      out.append(from);
    } else {
      out.append(shown.string());
    }
    pos = end;
  }
  out.append(text, pos);
  return out;
}

Error ShownPath(const Error& err, int fd, const fs::path& shown) {
  std::string text = ShownPathText(err.Text(), fd, shown);
  if (text == err.Text()) return err;
  return WrapText(std::move(text), err);
}

Status RenameNoReplaceAt(int fromfd, const std::string& from, int tofd, const std::string& to,
                         const fs::path& shownFrom, const fs::path& shownTo) {
  if (::renameat2(fromfd, from.c_str(), tofd, to.c_str(), RENAME_NOREPLACE) == 0) return Ok();
  const int err = errno;
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) {
    return std::unexpected(ErrnoError2("rename", shownFrom, shownTo, err));
  }
  struct stat st {};
  if (::fstatat(fromfd, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(ErrnoError("stat", shownFrom, errno));
  }
  if (S_ISDIR(st.st_mode)) {
    // An exclusive placeholder only an empty folder can be renamed onto.
    if (::mkdirat(tofd, to.c_str(), 0700) != 0) {
      return std::unexpected(ErrnoError2("rename", shownFrom, shownTo, errno));
    }
    if (::renameat(fromfd, from.c_str(), tofd, to.c_str()) != 0) {
      const int e = errno;
      (void)::unlinkat(tofd, to.c_str(), AT_REMOVEDIR);
      return std::unexpected(ErrnoError2("rename", shownFrom, shownTo, e));
    }
    return Ok();
  }
  if (::linkat(fromfd, from.c_str(), tofd, to.c_str(), 0) != 0) {
    return std::unexpected(ErrnoError2("link", shownFrom, shownTo, errno));
  }
  if (::unlinkat(fromfd, from.c_str(), 0) != 0) {
    const int e = errno;
    (void)::unlinkat(tofd, to.c_str(), 0);
    return std::unexpected(ErrnoError("unlink", shownFrom, e));
  }
  return Ok();
}

}  // namespace zandoric::platform
