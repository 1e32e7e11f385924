/*
 * Moves items into the trash layout of freedesktop.org, counts what lies there and brings items
 * back. TrashFor picks a trash on the item's own device, so that a rename is enough to move it;
 * with create set it also makes the folders that MoveToTrash expects. MoveToTrash reserves a name
 * with an exclusive info file and then renames the item to that name under files, working from a
 * parent folder that OpenParentNoFollow can open. FindTrashed reads the info files to find an item
 * by its former path, and its result goes to RestoreTrashed.
 */
#include "platform/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "platform/dirfd.h"
#include "platform/fs.h"

namespace zandoric::platform {
namespace fs = std::filesystem;

const Error kErrTrashNotDir("trash: not a folder");
const Error kErrTrashForeign("trash: another user's folder");
const Error kErrTrashNoName("trash: no free name");

namespace {

// A refusal of the trash's: its Russian text, the sentinel and the subject it names, so that
// a window in another language can say it in its own.
Error Refusal(std::string_view text, const Error& kind, const std::string& subject) {
  // The sentinel comes first in the causes and the subject right behind it; TrashRefusalSubject
  // relies on that order.
  return Error(std::string(text) + subject, {kind, Error(subject)});
}

Result<struct stat> Lstat(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::unexpected(ErrnoError("lstat", p, errno));
  return st;
}

// A folder that must be ours: made 0700 when missing, never a link.
Status EnsurePrivateDir(const fs::path& p) {
  // EEXIST is not yet success: the lstat below looks at what is there, and a link fails S_ISDIR
  // even when it leads to a folder.
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(ErrnoError("mkdir", p, errno));
  }
  Z_ASSIGN_OR_RETURN(auto st, Lstat(p));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(Refusal("trash: не папка: ", kErrTrashNotDir, p.string()));
  // A folder someone else made in advance on a shared volume would let them read what we send.
  if (st.st_uid != ::getuid()) return std::unexpected(Refusal("trash: чужая папка: ", kErrTrashForeign, p.string()));
  return Ok();
}

Status EnsureTrash(const TrashDir& t) {
  // The home trash's parents are ordinary folders of the user's.
  if (t.top.empty()) {
    std::error_code ec;
    fs::create_directories(t.dir.parent_path(), ec);
    if (ec) return std::unexpected(Error("mkdir " + t.dir.parent_path().string() + ": " + ec.message()));
  }
  // The outer folder goes first, so files and info are made inside one that has passed the checks.
  Z_RETURN_IF_ERROR(EnsurePrivateDir(t.dir));
  Z_RETURN_IF_ERROR(EnsurePrivateDir(t.dir / "files"));
  return EnsurePrivateDir(t.dir / "info");
}

// renameat2(RENAME_NOREPLACE) between two open folders, with the link-and-unlink (files) or
// reserve-and-rename (folders) fallback where the file system refuses the flag.
Status RenameAtNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to,
                         const fs::path& shownFrom, const fs::path& shownTo) {
  if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return Ok();
  const int err = errno;
  // These three mean that the flag is not supported here. Any other error is the real answer,
  // EEXIST among them, by which MoveToTrash knows that the name is taken.
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) {
    return std::unexpected(ErrnoError2("rename", shownFrom, shownTo, err));
  }
  struct stat st {};
  if (::fstatat(fromDir, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(ErrnoError("stat", shownFrom, errno));
  }
  if (S_ISDIR(st.st_mode)) {
    // mkdirat fails on a taken name, so making the folder claims it. The rename may then replace
    // the placeholder, because a folder can be renamed over an empty one; if something was put
    // into it meanwhile, the rename fails.
    if (::mkdirat(toDir, to.c_str(), 0700) != 0) {
      return std::unexpected(ErrnoError2("rename", shownFrom, shownTo, errno));
    }
    if (::renameat(fromDir, from.c_str(), toDir, to.c_str()) != 0) {
      const int e = errno;
      ::unlinkat(toDir, to.c_str(), AT_REMOVEDIR);  // our placeholder, only while still empty
      return std::unexpected(ErrnoError2("rename", shownFrom, shownTo, e));
    }
    return Ok();
  }
  // linkat fails on a taken name, where a plain rename would replace it. Until the unlink below
  // the item has both names; if the old one cannot be removed, the new one is taken away again, so
  // the item stays where it was.
  if (::linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) != 0) {
    return std::unexpected(ErrnoError2("link", shownFrom, shownTo, errno));
  }
  if (::unlinkat(fromDir, from.c_str(), 0) != 0) {
    const int e = errno;
    ::unlinkat(toDir, to.c_str(), 0);
    return std::unexpected(ErrnoError("unlink", shownFrom, e));
  }
  return Ok();
}

std::string LocalStamp(const Time& now) {
  time_t sec = static_cast<time_t>(now.UnixSec());
  struct tm tm {};
  localtime_r(&sec, &tm);
  // tm_year counts from 1900 and tm_mon from 0. The fixed-width fields make the text sort by time,
  // which FindTrashed uses.
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

fs::path HomeTrash() {
  // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return fs::path(xdg) / "Trash";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/") / ".local/share/Trash";
}

// Climbs while the parent is on the same device as abs. If /mnt/usb is a mount, /mnt/usb/a/b
// climbs to /mnt/usb and stops there, because /mnt has another st_dev.
Result<fs::path> MountTop(const fs::path& abs) {
  Z_ASSIGN_OR_RETURN(auto st, Lstat(abs));
  // Walk up the real folders: a linked folder on the way would otherwise end the walk at
  // the link, inside another device's tree.
  std::error_code ec;
  const fs::path real = fs::canonical(abs.parent_path(), ec);
  // The last name stays unresolved, so a link sent to the trash counts as itself and not as its
  // target. If the parent cannot be resolved, abs is walked as given.
  fs::path cur = ec ? abs : real / abs.filename();
  while (cur.has_relative_path()) {
    fs::path parent = cur.parent_path();
    struct stat ps {};
    if (::lstat(parent.c_str(), &ps) != 0) return std::unexpected(ErrnoError("lstat", parent, errno));
    if (ps.st_dev != st.st_dev) break;
    cur = parent;
  }
  return cur;
}

Result<TrashDir> TrashFor(const fs::path& abs, bool create) {
  Z_ASSIGN_OR_RETURN(auto item, Lstat(abs));
  TrashDir home{HomeTrash(), {}};
  // The home trash's device is that of its nearest existing ancestor.
  fs::path probe = home.dir;
  struct stat hs {};
  // stat and not lstat: where the trash path runs through a link, the device that the link leads
  // to is the one a rename would reach.
  while (::stat(probe.c_str(), &hs) != 0) {
    if (!probe.has_relative_path()) return std::unexpected(ErrnoError("stat", home.dir, errno));
    probe = probe.parent_path();
  }
  if (hs.st_dev == item.st_dev) {
    if (create) Z_RETURN_IF_ERROR(EnsureTrash(home));
    return home;
  }
  Z_ASSIGN_OR_RETURN(fs::path top, MountTop(abs));
  const std::string uid = std::to_string(::getuid());
  // An administrator's shared .Trash counts only when it is a real sticky folder.
  struct stat ts {};
  if (::lstat((top / ".Trash").c_str(), &ts) == 0 && S_ISDIR(ts.st_mode) && (ts.st_mode & S_ISVTX)) {
    TrashDir shared{top / ".Trash" / uid, top};
    struct stat us {};
    // A missing per-user folder is acceptable when it may be made now; for a mere lookup it means
    // that this trash is not in use. If making it fails, the choice falls to .Trash-<uid> below
    // and the error is dropped.
    bool usable = ::lstat(shared.dir.c_str(), &us) != 0 ? create : S_ISDIR(us.st_mode);
    if (usable) {
      if (!create) return shared;
      if (EnsureTrash(shared)) return shared;
    }
  }
  TrashDir own{top / (".Trash-" + uid), top};
  if (create) Z_RETURN_IF_ERROR(EnsureTrash(own));
  return own;
}

Result<TrashCount> CountTrash(const TrashDir& t) {
  TrashCount c;
  const fs::path files = t.dir / "files";
  struct stat st {};
  if (::lstat(files.c_str(), &st) != 0) {
    // No files folder yet means an empty trash, not a failure.
    if (errno == ENOENT) return c;
    return std::unexpected(ErrnoError("lstat", files, errno));
  }
  Z_RETURN_IF_ERROR(Walk(Context::Background(), files, [&](const WalkEntry& e) -> Result<WalkAction> {
    // Direct children are the items: a sent folder with 100 files is one item, while the sizes of
    // its files add to bytes. Counting comes before the access test, so an unreadable folder is
    // still an item.
    if (e.depth == 1) ++c.items;
    // A sent folder may hold folders we cannot read; they must not make
    // the trash uncountable for every later send.
    if (e.depth >= 1 && e.type == EntryType::kDir && ::access(e.path.c_str(), R_OK | X_OK) != 0) {
      return WalkAction::kSkipDir;
    }
    if (e.depth >= 1 && e.type != EntryType::kDir) {
      c.bytes += static_cast<int64_t>(e.size);
    }
    return WalkAction::kContinue;
  }));
  return c;
}

std::string TrashInfoPath(const fs::path& abs, const fs::path& top) {
  std::string p = abs.string();
  if (!top.empty()) {
    std::string t = top.string();
    // A path below top is stored relative to it: /mnt/usb/a b with top /mnt/usb becomes a%20b. The
    // added slash keeps /mnt/usb2/x from matching that top.
    if (t != "/" && p.starts_with(t + "/")) p = p.substr(t.size() + 1);
  }
  std::string out;
  // Bytes are escaped, not characters: é in UTF-8 gives %C3%A9. As plain char, bytes from 0x80 up
  // could be negative and format wrongly.
  for (unsigned char ch : p) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_' ||
        ch == '.' || ch == '~' || ch == '/') {
      out += static_cast<char>(ch);
    } else {
      out += fmt::format("%{:02X}", ch);
    }
  }
  return out;
}

std::string TrashRefusalSubject(const Error& err) {
  const auto& causes = err.Causes();
  // The subject is read at i + 1, so the last cause is not tried as a sentinel; writing the bound
  // as i + 1 also holds for an empty list, where size() - 1 would wrap.
  for (size_t i = 0; i + 1 < causes.size(); ++i) {
    if (causes[i].SameAs(kErrTrashNotDir) || causes[i].SameAs(kErrTrashForeign) || causes[i].SameAs(kErrTrashNoName)) {
      return causes[i + 1].Text();
    }
  }
  return {};
}

Result<RealFolder> OpenRealFolder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(ErrnoError("open", folder, errno));
  std::error_code ec;
  // Read from the descriptor, so the path belongs to the folder that was opened, even if the name
  // given has been pointed elsewhere since.
  fs::path real = fs::read_symlink(DescriptorPath(fd.get()), ec);
  // Without /proc the path is resolved once more by name.
  if (ec) real = fs::canonical(folder, ec);
  // A folder removed meanwhile reads back with " (deleted)": it has no path any more.
  if (ec || !real.is_absolute() || real.string().ends_with(" (deleted)")) {
    return std::unexpected(ErrnoError("open", folder, ec ? ec.value() : ENOENT));
  }
  return RealFolder{std::move(fd), std::move(real)};
}

Result<Fd> OpenParentNoFollow(const fs::path& abs) {
  const fs::path parent = abs.parent_path();
  // The last name must be an entry that can be moved: /, /a/ and /a/.. are refused.
  if (!abs.is_absolute() || !abs.has_relative_path() || abs.filename().empty() || abs.filename() == "." ||
      abs.filename() == "..") {
    return std::unexpected(ErrnoError("open", abs, EINVAL));
  }
  Fd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return std::unexpected(ErrnoError("open", "/", errno));
  fs::path shown = "/";
  // Opens one component at a time, because O_NOFOLLOW covers just the last component of a path and
  // a single open of parent would follow links before it. Each step starts from the folder already
  // held, so a rename higher up cannot divert the walk.
  for (const auto& el : parent.relative_path()) {
    if (el.empty() || el == ".") continue;
    shown /= el;
    if (el == "..") return std::unexpected(ErrnoError("open", shown, EINVAL));
    const int fd = ::openat(dir.get(), el.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // O_NOFOLLOW on a link gives ELOOP: to the caller it is simply no folder.
      const int e = errno == ELOOP ? ENOTDIR : errno;
      return std::unexpected(ErrnoError("open", shown, e));
    }
    dir = Fd(fd);
  }
  return dir;
}

// parent must be the open folder that holds the last name of abs: the rename goes through it,
// while abs supplies the name, the recorded Path and the error texts.
Status MoveToTrash(const Context& ctx, int parent, const fs::path& abs, const TrashDir& t, const Time& now) {
  Z_RETURN_IF_ERROR(ctx.Check());
  const std::string base = abs.filename().string();
  const fs::path filesPath = t.dir / "files";
  Fd files(::open(filesPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!files.valid()) {
    return std::unexpected(ErrnoError("open", filesPath, errno == ELOOP ? ENOTDIR : errno));
  }
  const std::string info =
      "[Trash Info]\nPath=" + TrashInfoPath(abs, t.top) + "\nDeletionDate=" + LocalStamp(now) + "\n";
  for (int n = 1; n < 10000; ++n) {
    // a.txt is tried first, then a.txt.2 up to a.txt.9999. FindTrashed parses this form, so the
    // two must change together.
    const std::string name = n == 1 ? base : fmt::format("{}.{}", base, n);
    const fs::path infoPath = t.dir / "info" / (name + ".trashinfo");
    // The exclusive info file reserves the name among all senders.
    auto f = TempFile::CreateExact(infoPath, 0600);
    if (!f) {
      if (IsError(f.error(), kErrExist)) continue;
      return std::unexpected(f.error());
    }
    // Written and synced before the item moves, so that an item found under files already has its
    // origin recorded. An interruption in between leaves an info without an item, which
    // FindTrashed skips.
    Z_RETURN_IF_ERROR(f->Write(info));
    Z_RETURN_IF_ERROR(f->Sync());
    f->Release();
    auto moved = RenameAtNoReplace(parent, base, files.get(), name, abs, filesPath / name);
    if (!moved) {
      ::unlink(infoPath.c_str());
      if (IsError(moved.error(), kErrExist)) continue;  // a stray file without its info
      return moved;
    }
    (void)f->Close();
    return Ok();
  }
  return std::unexpected(Refusal("trash: нет свободного имени для ", kErrTrashNoName, base));
}

Result<TrashedItem> FindTrashed(const fs::path& abs) {
  // The item itself is gone from abs, so its former folder, which must still exist, tells the
  // device.
  Z_ASSIGN_OR_RETURN(auto t, TrashFor(abs.parent_path(), false));
  const std::string base = abs.filename().string();
  const std::string want = "Path=" + TrashInfoPath(abs, t.top);
  const fs::path infoDir = t.dir / "info";
  std::error_code ec;
  fs::directory_iterator it(infoDir, ec);
  if (ec) return std::unexpected(ErrnoError("open", infoDir, ec.value()));
  std::optional<TrashedItem> best;
  std::string bestDate;
  int bestN = 0;
  constexpr std::string_view kSuffix = ".trashinfo";
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (!file.starts_with(base) || !file.ends_with(kSuffix)) continue;
    const std::string name = file.substr(0, file.size() - kSuffix.size());
    int n = 1;
    if (name.size() > base.size()) {
      const std::string rest = name.substr(base.size());
      // What follows the base must be a dot and digits: for a.txt, a.txt.2 gives n = 2 and
      // a.txt.old is skipped. An item whose own name was a.txt.2 also gets this far; its Path line
      // tells them apart.
      if (rest.size() < 2 || rest[0] != '.' || rest.find_first_not_of("0123456789", 1) != std::string::npos) continue;
      n = std::atoi(rest.c_str() + 1);
    }
    std::ifstream in(it->path(), std::ios::binary);
    std::string line, date;
    bool ours = false;
    for (int lines = 0; lines < 64 && std::getline(in, line); ++lines) {
      if (line == want) ours = true;
      if (line.starts_with("DeletionDate=")) date = line.substr(13);
    }
    struct stat st {};
    if (!ours || ::lstat((t.dir / "files" / name).c_str(), &st) != 0) continue;
    // The latest deletion wins, with dates compared as text. Within the same second the higher
    // number is taken as the later one.
    if (!best || date > bestDate || (date == bestDate && n > bestN)) {
      best = TrashedItem{t, name};
      bestDate = date;
      bestN = n;
    }
  }
  if (!best) return std::unexpected(Error("trash: нет в корзине: " + abs.string()));
  return *best;
}

Status RestoreTrashed(const TrashedItem& item, const fs::path& abs) {
  // The item goes back before its info is removed, so after a failed rename the record is still
  // there to find it by. An info that is already gone is no error.
  Z_RETURN_IF_ERROR(RenameNoReplace(item.trash.dir / "files" / item.name, abs));
  const fs::path info = item.trash.dir / "info" / (item.name + ".trashinfo");
  if (::unlink(info.c_str()) != 0 && errno != ENOENT) return std::unexpected(ErrnoError("unlink", info, errno));
  return Ok();
}

}  // namespace zandoric::platform
