#include "platform/fs.h"

#include "platform/locked_file.h"
#include "platform/sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

namespace zandoric::platform {
namespace fs = std::filesystem;

const Error kErrNotExist("file does not exist");
const Error kErrNotDir("not a directory");
const Error kErrExist("file already exists");
const Error kErrPermission("permission denied");

namespace {

// One node per errno value, made on first use: an error carries its number by wrapping the
// node, and ErrnoOf finds it again by identity.
constexpr int kMaxErrno = 512;

const Error& errnoNode(int err) {
  static std::array<std::optional<Error>, kMaxErrno> nodes;
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 1; i < kMaxErrno; ++i) nodes[i].emplace(fmt::format("errno {}", i));
  });
  return *nodes[err];
}

std::string errText(int err) {
  // The C locale's phrases whatever locale the program set (GTK sets the user's): the page
  // maps the English system texts, a translated one would reach the user unmapped.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
  if (c != locale_t(0)) return strerror_l(err, c);
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not be buf.
  return strerror_r(err, buf, sizeof buf);
}

std::vector<Error> errnoCauses(int err) {
  std::vector<Error> causes;
  switch (err) {
    case ENOENT: causes.push_back(kErrNotExist); break;
    case ENOTDIR: causes.push_back(kErrNotDir); break;
    case EEXIST:
    case ENOTEMPTY: causes.push_back(kErrExist); break;
    case EACCES:
    case EPERM:
    case EROFS: causes.push_back(kErrPermission); break;
    default: break;
  }
  if (err > 0 && err < kMaxErrno) causes.push_back(errnoNode(err));
  return causes;
}

int errnoIn(const Error& err, int depth) {
  if (depth > 64) return 0;
  const std::string& t = err.Text();
  if (err.Causes().empty() && t.starts_with("errno ")) {
    int n = 0;
    for (char c : std::string_view(t).substr(6)) {
      if (c < '0' || c > '9') return 0;
      n = n * 10 + (c - '0');
      if (n >= kMaxErrno) return 0;
    }
    if (n > 0 && err.SameAs(errnoNode(n))) return n;
    return 0;
  }
  for (const auto& c : err.Causes()) {
    if (int n = errnoIn(c, depth + 1)) return n;
  }
  return 0;
}

Time mtimeOf(const struct stat& st) { return Time::FromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec); }

EntryType typeOf(mode_t m) {
  if (S_ISREG(m)) return EntryType::kFile;
  if (S_ISDIR(m)) return EntryType::kDir;
  if (S_ISLNK(m)) return EntryType::kSymlink;
  return EntryType::kOther;
}

WalkEntry entryOf(const fs::path& p, std::string rel, std::string name, int depth, const struct stat& st) {
  WalkEntry e;
  e.path = p;
  e.rel = std::move(rel);
  e.name = std::move(name);
  e.type = typeOf(st.st_mode);
  e.size = e.type == EntryType::kDir ? 0 : static_cast<uint64_t>(st.st_size);
  e.mtime = mtimeOf(st);
  e.mode = st.st_mode;
  e.depth = depth;
  e.dev = st.st_dev;
  e.ino = st.st_ino;
  return e;
}

// A directory stream; closing it closes its descriptor too.
struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Names of the folder open at fd (which the stream takes over), sorted by bytes.
Result<std::vector<std::string>> readNames(int fd, const fs::path& dir) {
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    int e = errno;
    close(fd);
    return std::unexpected(ErrnoError("readdir", dir, e));
  }
  DirPtr holder(d);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    struct dirent* de = readdir(d);
    if (de == nullptr) {
      if (errno != 0) return std::unexpected(ErrnoError("readdir", dir, errno));
      break;
    }
    std::string_view n = de->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

Result<Fd> openDirAt(int parent, const char* name, const fs::path& p) {
  int fd = sys::OpenAt(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC).Release();
  if (fd < 0) return std::unexpected(ErrnoError("open", p, errno));
  return Fd(fd);
}

// The F_OFD lock request for the whole file.
struct flock wholeFile(short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  fl.l_pid = 0;
  return fl;
}

}  // namespace

Error ErrnoError(std::string_view op, const fs::path& p, int err) {
  return Error(fmt::format("{} {}: {}", op, p.string(), errText(err)), errnoCauses(err));
}

Error ErrnoError2(std::string_view op, const fs::path& from, const fs::path& to, int err) {
  return Error(fmt::format("{} {} -> {}: {}", op, from.string(), to.string(), errText(err)), errnoCauses(err));
}

int ErrnoOf(const Error& err) { return errnoIn(err, 0); }

Status Fd::Close(const fs::path& p) {
  // Linux releases the descriptor even when close reports an error; never retry.
  const int e = CloseNow();
  if (e != 0 && e != EINTR) return std::unexpected(ErrnoError("close", p, e));
  return Ok();
}

std::string RandomTail(size_t n) {
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  out.reserve(n);
  unsigned char buf[64];
  while (out.size() < n) {
    ssize_t got = getrandom(buf, sizeof buf, 0);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      // getrandom cannot fail on a kernel that has it; keep names unique regardless.
      static std::atomic<uint64_t> counter{0};
      uint64_t v =
          static_cast<uint64_t>(getpid()) * 1000003u + counter++ + static_cast<uint64_t>(Time::Now().UnixNano());
      for (size_t i = 0; i < sizeof buf; ++i) {
        v = v * 6364136223846793005ULL + 1442695040888963407ULL;
        buf[i] = static_cast<unsigned char>(v >> 56);
      }
      got = sizeof buf;
    }
    for (ssize_t i = 0; i < got && out.size() < n; ++i) {
      // 252 = 7 * 36: bytes above it are dropped so every character is equally likely.
      if (buf[i] >= 252) continue;
      out.push_back(kAlphabet[buf[i] % 36]);
    }
  }
  return out;
}

namespace {
RenameHook& renameHook() {
  static RenameHook hook;
  return hook;
}
}  // namespace

void SetRenameHookForTest(RenameHook hook) { renameHook() = std::move(hook); }

Status RenameNoReplace(const fs::path& from, const fs::path& to) {
  if (const auto& hook = renameHook()) {
    if (const int err = hook(from, to); err != 0) {
      return std::unexpected(ErrnoError2("rename", from, to, err));
    }
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return Ok();
  }
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) {
    return std::unexpected(ErrnoError2("rename", from, to, err));
  }
  // The file system does not know the flag (NFS, some FUSE file systems).
  return RenameNoReplaceFallback(from, to);
}

Status RenameOver(const fs::path& from, const fs::path& to) {
  if (const auto& hook = renameHook()) {
    if (const int err = hook(from, to); err != 0) {
      return std::unexpected(ErrnoError2("rename", from, to, err));
    }
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(ErrnoError2("rename", from, to, errno));
  }
  return Ok();
}

Status HardLink(const fs::path& from, const fs::path& to) {
  if (const auto& hook = renameHook()) {
    if (const int err = hook(from, to); err != 0) return std::unexpected(ErrnoError2("link", from, to, err));
  }
  if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(ErrnoError2("link", from, to, errno));
  return Ok();
}

Status RenameNoReplaceFallback(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return std::unexpected(ErrnoError("stat", from, errno));
  if (S_ISDIR(st.st_mode)) {
    if (::mkdir(to.c_str(), 0700) != 0) return std::unexpected(ErrnoError2("rename", from, to, errno));
    if (::rename(from.c_str(), to.c_str()) != 0) {
      int err = errno;
      ::rmdir(to.c_str());  // only our own placeholder, and only while it is still empty
      return std::unexpected(ErrnoError2("rename", from, to, err));
    }
    return Ok();
  }
  // link fails on an existing name, which gives the same guarantee for files.
  if (::link(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(ErrnoError2("link", from, to, errno));
  }
  if (::unlink(from.c_str()) != 0) {
    int uerr = errno;
    // Keep the name this call made from becoming a second copy the caller does not know.
    ::unlink(to.c_str());
    return std::unexpected(ErrnoError("unlink", from, uerr));
  }
  return Ok();
}

Status MkdirAll(const fs::path& dir, mode_t mode) {
  fs::path cur;
  for (const auto& part : dir.lexically_normal()) {
    cur /= part;
    if (part.empty() || part == "/") continue;
    if (::mkdir(cur.c_str(), mode) == 0) continue;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(ErrnoError("mkdir", cur, err == EEXIST ? ENOTDIR : err));
  }
  return Ok();
}

Result<bool> TryLockFd(int fd) {
  struct flock fl = wholeFile(F_WRLCK);
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return false;
    return std::unexpected(ErrnoError("lock", fmt::format("fd {}", fd), errno));
  }
}

Result<bool> TryLockRange(int fd, off_t start, off_t len) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return false;
    return std::unexpected(ErrnoError("lock", fmt::format("fd {}", fd), errno));
  }
}

Result<TempFile> TempFile::CreateExact(const fs::path& p, mode_t mode) {
  // Created unnamed and locked before it gets its name, so no sweep ever sees it unlocked.
  // The file system may keep no locks; a sweep then cannot lock the file either and leaves
  // it alone, so the temporary is still safe without one.
  bool locked = false;
  Z_ASSIGN_OR_RETURN(Fd fd, CreateLocked(p, mode, &locked));
  TempFile t(std::move(fd), p);
  t.locked_ = locked;
  return t;
}

Result<TempFile> TempFile::Create(const fs::path& dir, std::string_view prefix, std::string_view suffix, mode_t mode) {
  for (int attempt = 0;; ++attempt) {
    fs::path p = dir / fmt::format("{}{}{}", prefix, RandomTail(), suffix);
    auto t = CreateExact(p, mode);
    if (t || attempt >= 100 || !IsError(t.error(), kErrExist)) return t;
  }
}

TempFile::~TempFile() { (void)Remove(); }

TempFile::TempFile(TempFile&& o) noexcept
    : fd_(std::move(o.fd_)), path_(std::move(o.path_)), owned_(o.owned_), committed_(o.committed_), locked_(o.locked_) {
  o.owned_ = false;
  o.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& o) noexcept {
  if (this != &o) {
    (void)Remove();
    fd_ = std::move(o.fd_);
    path_ = std::move(o.path_);
    owned_ = o.owned_;
    committed_ = o.committed_;
    locked_ = o.locked_;
    o.owned_ = false;
    o.path_.clear();
  }
  return *this;
}

Status TempFile::Write(std::string_view data) {
  assert(fd_.valid() && "TempFile::Write after Close");
  return WriteAll(fd_.get(), data.data(), data.size(), path_);
}

Status TempFile::Sync() {
  assert(fd_.valid() && "TempFile::Sync after Close");
  if (::fsync(fd_.get()) != 0) return std::unexpected(ErrnoError("fsync", path_, errno));
  return Ok();
}

Status TempFile::CommitNoReplace(const fs::path& final_path) {
  assert(!committed_ && owned_ && "TempFile committed twice or not ours");
  if (committed_ || !owned_) {
    return std::unexpected(Errorf("rename {}: not an owned temporary", path_.string()));
  }
  Z_RETURN_IF_ERROR(CommitLockedNoReplace(fd_.get(), path_, final_path));
  path_ = final_path;
  committed_ = true;
  owned_ = false;
  return Ok();
}

Status TempFile::Close() { return fd_.Close(path_); }

Status TempFile::Remove() {
  std::optional<Error> unlinkErr;
  if (owned_ && !path_.empty()) {
    owned_ = false;
    // Unlink before closing so the lock covers the name until it is gone.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
      unlinkErr = ErrnoError("remove", path_, errno);
    }
  }
  auto closed = fd_.Close(path_);
  if (auto e = Join({unlinkErr, ErrorOf(closed)})) return std::unexpected(*e);
  return Ok();
}

Result<fs::path> CreateTempDir(const fs::path& dir, std::string_view prefix) {
  for (int attempt = 0;; ++attempt) {
    fs::path p = dir / fmt::format("{}{}", prefix, RandomTail());
    if (::mkdir(p.c_str(), 0755) == 0) return p;
    int err = errno;
    if (err != EEXIST || attempt >= 100) return std::unexpected(ErrnoError("mkdir", p, err));
  }
}

Result<bool> RemoveIfUnlocked(const fs::path& p, const std::function<bool(const struct stat&)>& still_wanted) {
  Z_ASSIGN_OR_RETURN(std::optional<Fd> fd, OpenUnlocked(p));
  if (!fd) return false;
  // The name may have been replaced between open and lock; only the file we hold goes.
  Z_ASSIGN_OR_RETURN(bool same, NamesFile(p, fd->get()));
  if (!same) return false;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(ErrnoError("stat", p, errno));
  if (still_wanted && !still_wanted(st)) return false;
  if (::unlink(p.c_str()) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(ErrnoError("remove", p, errno));
  }
  return true;
}

Result<bool> IsLocked(const fs::path& p) {
  int raw = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (raw < 0) return std::unexpected(ErrnoError("open", p, errno));
  Fd fd(raw);
  struct flock fl = wholeFile(F_WRLCK);
  // F_OFD_GETLK tells without taking anything, and needs no write access to the file.
  if (::fcntl(fd.get(), F_OFD_GETLK, &fl) != 0) return std::unexpected(ErrnoError("lock", p, errno));
  return fl.l_type != F_UNLCK;
}

void StartWriteback(int fd) { (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

Status SyncFile(int fd) {
  if (::fsync(fd) != 0) {
    return std::unexpected(ErrnoError("fsync", fmt::format("fd {}", fd), errno));
  }
  return Ok();
}

Status SyncPath(const fs::path& p) {
  int raw = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (raw < 0) return std::unexpected(ErrnoError("open", p, errno));
  Fd fd(raw);
  if (::fsync(fd.get()) != 0) return std::unexpected(ErrnoError("fsync", p, errno));
  return fd.Close(p);
}

Status SyncDir(const fs::path& dir) {
  int raw = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return std::unexpected(ErrnoError("open", dir, errno));
  Fd fd(raw);
  // Some file systems cannot sync a folder; the data is then as durable as they make it.
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) {
    return std::unexpected(ErrnoError("fsync", dir, errno));
  }
  return fd.Close(dir);
}

Result<Space> VolumeSpace(const fs::path& p) {
  struct statvfs sv {};
  if (::statvfs(p.c_str(), &sv) != 0) return std::unexpected(ErrnoError("statvfs", p, errno));
  uint64_t unit = sv.f_frsize != 0 ? sv.f_frsize : sv.f_bsize;
  return Space{static_cast<uint64_t>(sv.f_bavail) * unit, static_cast<uint64_t>(sv.f_blocks) * unit,
               static_cast<uint64_t>(sv.f_bfree) * unit};
}

Result<WalkEntry> Stat(const fs::path& p) {
  struct stat st {};
  if (sys::Lstat(p, &st) != 0) return std::unexpected(ErrnoError("stat", p, errno));
  return entryOf(p, "", p.filename().string(), 0, st);
}

Result<fs::path> CleanAbs(const fs::path& p) {
  std::error_code ec;
  const fs::path abs = fs::absolute(p, ec);
  if (ec) return std::unexpected(Error(fmt::format("absolute {}: {}", p.string(), ec.message())));
  std::string s = abs.lexically_normal().native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

Result<fs::path> Canonical(const fs::path& p) {
  std::error_code ec;
  fs::path real = fs::canonical(p, ec);
  if (ec) return std::unexpected(Error(fmt::format("{}: {}", p.string(), ec.message())));
  return real;
}

Result<WalkEntry> StatFollow(const fs::path& p) {
  struct stat st {};
  if (sys::Stat(p, &st) != 0) return std::unexpected(ErrnoError("stat", p, errno));
  return entryOf(p, "", p.filename().string(), 0, st);
}

Result<std::vector<WalkEntry>> ListDir(const fs::path& dir) {
  int raw = sys::Open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC).Release();
  if (raw < 0) return std::unexpected(ErrnoError("open", dir, errno));
  int dupfd = ::fcntl(raw, F_DUPFD_CLOEXEC, 0);
  Fd fd(raw);
  if (dupfd < 0) return std::unexpected(ErrnoError("open", dir, errno));
  Z_ASSIGN_OR_RETURN(auto names, readNames(dupfd, dir));
  std::vector<WalkEntry> out;
  out.reserve(names.size());
  for (auto& n : names) {
    struct stat st {};
    fs::path p = dir / n;
    if (::fstatat(fd.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed since the listing
      return std::unexpected(ErrnoError("stat", p, errno));
    }
    out.push_back(entryOf(p, n, n, 1, st));
  }
  return out;
}

namespace {

// Walks the children of the folder open at dirfd (which this call takes over).
Status walkChildren(const Context& ctx, Fd dirfd, const WalkEntry& parent,
                    const std::function<Result<WalkAction>(const WalkEntry&)>& fn) {
  Z_RETURN_IF_ERROR(ctx.Check());
  int dupfd = ::fcntl(dirfd.get(), F_DUPFD_CLOEXEC, 0);
  if (dupfd < 0) return std::unexpected(ErrnoError("open", parent.path, errno));
  Z_ASSIGN_OR_RETURN(auto names, readNames(dupfd, parent.path));
  for (auto& n : names) {
    struct stat st {};
    fs::path p = parent.path / n;
    if (::fstatat(dirfd.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(ErrnoError("stat", p, errno));
    }
    std::string rel = parent.rel.empty() ? n : parent.rel + "/" + n;
    WalkEntry e = entryOf(p, std::move(rel), n, parent.depth + 1, st);
    Z_ASSIGN_OR_RETURN(WalkAction act, fn(e));
    if (e.type != EntryType::kDir || act == WalkAction::kSkipDir) continue;
    Z_RETURN_IF_ERROR(ctx.Check());
    auto child = openDirAt(dirfd.get(), n.c_str(), p);
    if (!child) {
      // Gone since the listing, or replaced by a link (ELOOP/ENOTDIR): not ours to enter.
      int err = ErrnoOf(child.error());
      if (err == ENOENT || err == ELOOP || err == ENOTDIR) continue;
      return std::unexpected(child.error());
    }
    Z_RETURN_IF_ERROR(walkChildren(ctx, std::move(*child), e, fn));
  }
  return Ok();
}

}  // namespace

Status Walk(const Context& ctx, const fs::path& root, const std::function<Result<WalkAction>(const WalkEntry&)>& fn) {
  Z_RETURN_IF_ERROR(ctx.Check());
  Z_ASSIGN_OR_RETURN(WalkEntry top, Stat(root));
  Z_ASSIGN_OR_RETURN(WalkAction act, fn(top));
  if (top.type != EntryType::kDir || act == WalkAction::kSkipDir) return Ok();
  Z_ASSIGN_OR_RETURN(Fd fd, openDirAt(AT_FDCWD, root.c_str(), root));
  return walkChildren(ctx, std::move(fd), top, fn);
}

}  // namespace zandoric::platform
