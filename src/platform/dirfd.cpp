#include "platform/dirfd.h"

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

fs::path Shown(const fs::path& root, std::string_view rel) {
  return rel.empty() ? root : root / std::string(rel);
}

EntryType TypeOfMode(mode_t m) {
  if (S_ISREG(m)) return EntryType::kFile;
  if (S_ISDIR(m)) return EntryType::kDir;
  if (S_ISLNK(m)) return EntryType::kSymlink;
  return EntryType::kOther;
}

EntryType TypeOfDirent(unsigned char t) {
  switch (t) {
    case DT_REG:
      return EntryType::kFile;
    case DT_DIR:
      return EntryType::kDir;
    case DT_LNK:
      return EntryType::kSymlink;
    default:
      return EntryType::kOther;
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
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

}  // namespace

Result<std::vector<DirEntry>> ListDirAt(int dirfd, const std::string& rel, const fs::path& root,
                                        std::string_view fullRel) {
  const int fd = ::openat(dirfd, rel.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

Result<struct stat> LstatAt(int dirfd, const std::string& rel, const fs::path& root,
                            std::string_view fullRel) {
  struct stat st {};
  if (::fstatat(dirfd, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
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
    return p.empty() || (rel.size() >= p.size() && rel.substr(0, p.size()) == p &&
                         (rel.size() == p.size() || rel[p.size()] == '/'));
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
    const int fd =
        ::openat(top.fd.get(), step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

Status MkdirAllUnder(const fs::path& base, const fs::path& rel, mode_t mode,
                     std::vector<fs::path>* created) {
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

Status RemoveAllNoFollow(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Ok();
    return std::unexpected(ErrnoError("stat", path, errno));
  }
  if (S_ISDIR(st.st_mode)) {
    auto entries = ListDirNoFollow(path);
    if (!entries) {
      if (ErrnoOf(entries.error()) == ENOENT) return Ok();
      return std::unexpected(entries.error());
    }
    for (const auto& e : *entries) Z_RETURN_IF_ERROR(RemoveAllNoFollow(path / e.name));
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(ErrnoError("remove", path, errno));
    }
    return Ok();
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(ErrnoError("remove", path, errno));
  }
  return Ok();
}

}  // namespace zandoric::platform
