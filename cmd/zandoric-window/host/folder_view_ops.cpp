#include "cmd/zandoric-window/host/folder_view_ops.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/context.h"
#include "base/path.h"
#include "base/time.h"
#include "platform/dirfd.h"
#include "platform/locked_file.h"
#include "platform/stat.h"
#include "platform/sys.h"
#include "platform/trash.h"
#include "platform/tree_at.h"
#include "shellwindow/size_text.h"

namespace zandoric::window {
namespace {

namespace fs = std::filesystem;

// What to do with a source whose name is taken in the folder; the values are the
// question's response ids.
enum class Conflict { kReplace = 1, kSkip = 2, kKeepBoth = 3 };

// The pieces a file is copied in: cancel and progress are looked at between them.
constexpr size_t kPiece = size_t(1) << 20;

using shellwindow::FillText;

// The text with its first two "%s" replaced, in order.
std::string fill(std::string text, const std::string& a, const std::string& b) {
  return FillText(FillText(std::move(text), a), b);
}

// A name for path in its UTF-8 form, for messages.
std::string shown(const std::string& path) {
  gchar* d = g_filename_display_name(path.c_str());
  std::string out = d;
  g_free(d);
  return out;
}

bool taken(const std::string& path) {
  struct stat st {};
  return platform::sys::Lstat(path, &st) == 0;
}

bool takenAt(int dir, const std::string& name) {
  struct stat st {};
  return platform::sys::FstatAt(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The first free name of the form "name", "base (2).ext", "base (3).ext", ... in the open
// folder dir.
std::string freeName(int dir, const std::string& name) {
  std::string base = name, ext;
  if (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
    base = name.substr(0, dot);
    ext = name.substr(dot);
  }
  for (int n = 1; n < 10000; ++n) {
    std::string candidate = n == 1 ? name : fmt::format("{} ({}){}", base, n, ext);
    struct stat st {};
    if (platform::sys::FstatAt(dir, candidate, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return candidate;
  }
  return {};
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the folder open at fd is the file of id or lies anywhere below it. Its ancestors
// are read through "..", so no path with links in it, nor a bind of one, can hide them.
bool atOrBelow(int fd, const struct stat& id) {
  struct stat cur {};
  if (platform::sys::Fstat(fd, &cur) != 0) return false;
  platform::Fd up;
  int at = fd;
  for (;;) {
    if (sameFile(cur, id)) return true;
    platform::Fd parent = platform::sys::OpenAt(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat ps {};
    if (!parent.valid() || platform::sys::Fstat(parent.get(), &ps) != 0) return false;
    if (sameFile(ps, cur)) return false;  // the root
    cur = ps;
    up = std::move(parent);
    at = up.get();
  }
}

// Times and mode of the source given to its copy (a failure there loses no data). A folder
// stays open to its owner, so that a copy that fails later can still be taken back whole.
void keepTimesAndMode(int fd, const struct stat& st) {
  (void)platform::sys::Fchmod(fd, (st.st_mode & 07777) | (S_ISDIR(st.st_mode) ? S_IRWXU : 0));
  (void)platform::sys::Futimens(fd, st.st_atim, st.st_mtim);
}

std::optional<std::string> filesystemID(GFile* f, GCancellable* cancel) {
  GFileInfo* info =
      g_file_query_info(f, G_FILE_ATTRIBUTE_ID_FILESYSTEM, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, cancel, nullptr);
  if (info == nullptr) return std::nullopt;
  const char* id = g_file_info_get_attribute_string(info, G_FILE_ATTRIBUTE_ID_FILESYSTEM);
  std::optional<std::string> out;
  if (id != nullptr) out = id;
  g_object_unref(info);
  return out;
}

// The bytes a copy of path writes (links and special files count nothing), never following
// a link.
uint64_t treeBytes(const std::string& path, GCancellable* cancel) {
  std::error_code ec;
  const auto st = std::filesystem::symlink_status(path, ec);
  if (ec) return 0;
  if (std::filesystem::is_regular_file(st)) return std::filesystem::file_size(path, ec);
  if (!std::filesystem::is_directory(st)) return 0;
  uint64_t total = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(
           path, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (g_cancellable_is_cancelled(cancel)) break;
    std::error_code e2;
    if (it->is_regular_file(e2) && !it->is_symlink(e2)) total += it->file_size(e2);
  }
  return total;
}

// Removes what a copy killed before its end left in the open folder dir: the entries under
// the copies' temporary prefix that no live copy holds locked (this window's or another's).
// Failures are left for the next sweep.
void sweepCopyTemps(int dir) {
  const fs::path at = platform::DescriptorPath(dir);
  auto listed = platform::ListDirAt(dir, ".", at, "");
  if (!listed) return;
  for (const auto& e : *listed) {
    if (!e.name.starts_with(platform::kCopyTempPrefix)) continue;
    const fs::path p = at / e.name;
    if (e.type == platform::EntryType::kFile) {
      (void)platform::RemoveUnlockedFile(p);
    } else if (e.type == platform::EntryType::kDir) {
      (void)platform::RemoveDirIfUnlocked(p, [](const struct stat&) { return true; });
    }
  }
}

}  // namespace

struct FileOps::Job {
  enum Kind { kTransfer, kTrash, kDelete };
  Kind kind = kTransfer;
  std::string folder;
  std::vector<std::string> uris;   // a transfer's sources
  std::vector<std::string> names;  // the entries of folder a trash or delete takes
  TransferMode mode = TransferMode::kCopy;
  std::vector<Conflict> answers;                        // one per source; keep both when missing
  const shellwindow::NativeStrings* strings = nullptr;  // the tables live as long as the program
  GCancellable* cancel = nullptr;
  gint64 started = 0;

  // Written by the thread. Of the failures only the first few are kept, each named with
  // its file and reason: a paste of many sources that are gone would otherwise fill the
  // status line's log with one line each.
  static constexpr size_t kErrorsKept = 3;
  std::vector<std::string> errors;
  size_t failures = 0;
  std::vector<std::string> gone;  // names of folder removed
  std::atomic<uint64_t> bytesDone{0};
  std::atomic<uint64_t> bytesTotal{0};
  std::atomic<size_t> itemsDone{0};
  mutable std::mutex mu;
  std::string current;  // the source being worked on, for the progress line
  // The folder worked in, opened once (links on its path followed) and its resolved path:
  // everything done in it is done relative to it.
  platform::Fd dir;
  fs::path real;
  // The special files a copy of the current source passed over, relative to it.
  std::vector<std::string> skipped;

  ~Job() {
    if (cancel != nullptr) g_object_unref(cancel);
  }

  void working(const std::string& path) {
    std::lock_guard lock(mu);
    current = path;
  }

  bool cancelled() const { return g_cancellable_is_cancelled(cancel); }

  // An error of the trash in the window's language where the trash refused.
  Error spoken(const Error& e) const {
    const std::string subject = platform::TrashRefusalSubject(e);
    if (subject.empty()) return e;
    const std::string& text = IsError(e, platform::kErrTrashNotDir)    ? strings->TrashNotFolder
                              : IsError(e, platform::kErrTrashForeign) ? strings->TrashForeign
                                                                       : strings->TrashNoName;
    return Error(FillText(text, shown(subject)), {e});
  }

  // The item named abs.filename() in the open folder parent to the trash of its volume, its
  // original place recorded as abs (a replaced one is never lost).
  Status toTrash(int parent, const fs::path& abs) const {
    auto t = platform::TrashFor(abs, true);
    Status st = t ? platform::MoveToTrash(Context::Background(), parent, abs, *t, Time::Now())
                  : Status(std::unexpected(t.error()));
    if (!st) return std::unexpected(spoken(st.error()));
    return st;
  }

  // The file open at from copied into the file open at to, piece by piece.
  Status copyData(int from, int to, const fs::path& shownFrom, const fs::path& shownTo) {
    std::vector<char> buf(kPiece);
    for (;;) {
      if (cancelled()) return std::unexpected(Error("cancelled"));
      const ssize_t n = platform::sys::Read(from, buf.data(), buf.size());
      if (n < 0) return std::unexpected(platform::ErrnoError("read", shownFrom, errno));
      if (n == 0) return Ok();
      Z_RETURN_IF_ERROR(platform::WriteAll(to, buf.data(), size_t(n), shownTo));
      bytesDone.fetch_add(uint64_t(n), std::memory_order_relaxed);
      if (const auto& hook = FileOps::ChunkHookForTest()) hook(cancel);
    }
  }

  // Opens the entry name of the open folder from as what it is now, never through a link: a
  // folder or a regular file gives its descriptor and st its fstat; a link or a special file
  // gives none and st its lstat. An entry swapped for another kind between the look and the
  // open is looked at again.
  Result<platform::Fd> openSource(int from, const std::string& name, struct stat* st, const fs::path& shownFrom) {
    for (int attempt = 0;; ++attempt) {
      if (platform::sys::FstatAt(from, name, st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(platform::ErrnoError("stat", shownFrom, errno));
      }
      if (!S_ISDIR(st->st_mode) && !S_ISREG(st->st_mode)) return platform::Fd();
      const int flags = (S_ISDIR(st->st_mode) ? O_DIRECTORY : O_NONBLOCK) | O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
      platform::Fd fd = platform::sys::OpenAt(from, name, flags);
      if (!fd.valid()) {
        const int e = errno;
        if ((e == ELOOP || e == ENOTDIR) && attempt < 3) continue;
        return std::unexpected(platform::ErrnoError("open", shownFrom, e));
      }
      if (platform::sys::Fstat(fd.get(), st) != 0)
        return std::unexpected(platform::ErrnoError("stat", shownFrom, errno));
      if (!S_ISDIR(st->st_mode) && !S_ISREG(st->st_mode)) return platform::Fd();
      return fd;
    }
  }

  // The target of the link name in the open folder from.
  Result<std::string> linkTarget(int from, const std::string& name, const fs::path& shownFrom) {
    auto target = platform::sys::ReadLinkAt(from, name);
    if (!target) return std::unexpected(platform::ErrnoError("readlink", shownFrom, errno));
    return *target;
  }

  // The link name in the open folder from made again as to in the open folder into.
  Status copyLink(int from, const std::string& name, int into, const std::string& to, const fs::path& shownFrom,
                  const fs::path& shownTo) {
    Z_ASSIGN_OR_RETURN(std::string target, linkTarget(from, name, shownFrom));
    if (platform::sys::SymlinkAt(target, into, to) != 0) {
      return std::unexpected(platform::ErrnoError("symlink", shownTo, errno));
    }
    return Ok();
  }

  // Everything in the open folder from copied into the open folder into, read relative to
  // open folders and never through a link: a link is copied as a link, a special file passed
  // over (rel: from's path below the source, for the list of those).
  Status copyContents(int from, int into, const std::string& rel, const fs::path& shownFrom, const fs::path& shownTo) {
    Z_ASSIGN_OR_RETURN(auto listed, platform::ListDirAt(from, ".", shownFrom, ""));
    for (const auto& e : listed) {
      if (cancelled()) return std::unexpected(Error("cancelled"));
      const std::string childRel = rel.empty() ? e.name : rel + "/" + e.name;
      const fs::path childFrom = shownFrom / e.name, childTo = shownTo / e.name;
      struct stat st {};
      Z_ASSIGN_OR_RETURN(platform::Fd src, openSource(from, e.name, &st, childFrom));
      if (S_ISLNK(st.st_mode)) {
        Z_RETURN_IF_ERROR(copyLink(from, e.name, into, e.name, childFrom, childTo));
        continue;
      }
      if (!src.valid()) {
        skipped.push_back(childRel);
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        if (platform::sys::MkdirAt(into, e.name, 0700) != 0) {
          return std::unexpected(platform::ErrnoError("mkdir", childTo, errno));
        }
        platform::Fd dst = platform::sys::OpenAt(into, e.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (!dst.valid()) return std::unexpected(platform::ErrnoError("open", childTo, errno));
        Z_RETURN_IF_ERROR(copyContents(src.get(), dst.get(), childRel, childFrom, childTo));
        keepTimesAndMode(dst.get(), st);
        continue;
      }
      platform::Fd dst =
          platform::sys::OpenAt(into, e.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (!dst.valid()) return std::unexpected(platform::ErrnoError("create", childTo, errno));
      Z_RETURN_IF_ERROR(copyData(src.get(), dst.get(), childFrom, childTo));
      keepTimesAndMode(dst.get(), st);
      Z_RETURN_IF_ERROR(dst.Close(childTo));
    }
    return Ok();
  }

  // The entry srcName of the open folder from copied into the folder as name: whole under a
  // locked temporary name first (one that fits whatever the name's length), then given its
  // name; with replace, what holds the name goes to the trash only then. Nothing is left under
  // the temporary name when it fails or is cancelled. A special file is passed over.
  Status copyInto(int from, const std::string& srcName, const fs::path& shownFrom, const std::string& name,
                  bool replace) {
    const fs::path shownTo = fs::path(folder) / name;
    struct stat st {};
    Z_ASSIGN_OR_RETURN(platform::Fd src, openSource(from, srcName, &st, shownFrom));
    if (!src.valid() && !S_ISLNK(st.st_mode)) {
      skipped.push_back(srcName);
      return Ok();
    }
    std::string tmp;
    platform::Fd held;  // the temporary's lock, kept until it has its name
    Status made = Ok();
    if (S_ISREG(st.st_mode)) {
      auto created = platform::CreateLockedUnique(platform::DescriptorPath(dir.get()), platform::kCopyTempPrefix);
      if (!created) return std::unexpected(platform::ShownPath(created.error(), dir.get(), folder));
      held = std::move(created->first);
      tmp = created->second.filename().string();
      made = copyData(src.get(), held.get(), shownFrom, shownTo);
      if (made) keepTimesAndMode(held.get(), st);
    } else {
      // A folder or a link: an exclusive name of its own, a folder locked at once.
      std::string target;
      if (S_ISLNK(st.st_mode)) {
        Z_ASSIGN_OR_RETURN(target, linkTarget(from, srcName, shownFrom));
      }
      for (int attempt = 0; tmp.empty(); ++attempt) {
        std::string candidate = std::string(platform::kCopyTempPrefix) + platform::RandomTail();
        const int rc = S_ISDIR(st.st_mode) ? platform::sys::MkdirAt(dir.get(), candidate, 0700)
                                           : platform::sys::SymlinkAt(target, dir.get(), candidate);
        if (rc == 0) {
          tmp = std::move(candidate);
        } else if (errno != EEXIST || attempt >= 100) {
          return std::unexpected(platform::ErrnoError(S_ISDIR(st.st_mode) ? "mkdir" : "symlink", shownTo, errno));
        }
      }
      if (S_ISDIR(st.st_mode)) {
        held = platform::sys::OpenAt(dir.get(), tmp, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (!held.valid() || platform::sys::Flock(held.get(), LOCK_EX | LOCK_NB) != 0) {
          made = std::unexpected(platform::ErrnoError("open", shownTo, errno));
        } else {
          made = copyContents(src.get(), held.get(), "", shownFrom, shownTo);
          if (made) keepTimesAndMode(held.get(), st);
        }
      }
    }
    // Whole, but the user said stop before it took its name.
    if (made && cancelled()) made = std::unexpected(Error("cancelled"));
    if (made && replace && takenAt(dir.get(), name)) made = toTrash(dir.get(), real / name);
    if (made) made = platform::RenameNoReplaceAt(dir.get(), tmp, dir.get(), name, fs::path(folder) / tmp, shownTo);
    if (!made) (void)platform::RemoveAllAt(dir.get(), tmp, fs::path(folder) / tmp);
    return made;
  }

  // The entry srcName of the open folder from moved into the folder as name: renamed within
  // its volume, else copied whole and only then removed. With replace, what holds the name
  // goes to the trash once the source holds it: within a volume the two change places in one
  // step and the old one goes from the source's place (under the same name, its path in the
  // trash that of the name it held), and comes back when the trash refuses it.
  Status moveInto(int from, const std::string& srcName, const fs::path& shownFrom, const std::string& name,
                  bool replace) {
    const fs::path shownTo = fs::path(folder) / name;
    if (!replace || !takenAt(dir.get(), name)) {
      auto moved = platform::RenameNoReplaceAt(from, srcName, dir.get(), name, shownFrom, shownTo);
      if (moved || platform::ErrnoOf(moved.error()) != EXDEV) return moved;
    } else if (platform::sys::ExchangeAt(from, srcName, dir.get(), name) == 0) {
      auto trashed = toTrash(from, real / name);
      if (!trashed) (void)platform::sys::ExchangeAt(dir.get(), name, from, srcName);
      return trashed;
    } else if (errno != EXDEV) {
      if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return std::unexpected(platform::ErrnoError2("rename", shownFrom, shownTo, errno));
      }
      // No exchange on this volume: the old one goes first.
      Z_RETURN_IF_ERROR(toTrash(dir.get(), real / name));
      return platform::RenameNoReplaceAt(from, srcName, dir.get(), name, shownFrom, shownTo);
    }
    // Another volume: copied, then the source removed, unless the copy passed over something
    // in it.
    bytesTotal.fetch_add(treeBytes(shownFrom.string(), cancel), std::memory_order_relaxed);
    Z_RETURN_IF_ERROR(copyInto(from, srcName, shownFrom, name, replace));
    if (!skipped.empty()) return Ok();
    return platform::RemoveAllAt(from, srcName, shownFrom);
  }

  // Whether source src goes by moving: the transfer's mode, and for a drop without a
  // modifier whether it stays on its volume.
  bool moves(GFile* src, const std::optional<std::string>& folderFs) const {
    switch (mode) {
      case TransferMode::kCopy: return false;
      case TransferMode::kMove: return true;
      case TransferMode::kByVolume: break;
    }
    auto id = filesystemID(src, cancel);
    return id && folderFs && *id == *folderFs;
  }

  // The special files passed over, named (the first ten) after the text that says so.
  std::string skippedText() const {
    constexpr size_t kNamed = 10;
    std::string out = strings->CopySkippedSpecial + ": ";
    for (size_t i = 0; i < skipped.size(); ++i) {
      if (i == kNamed) {
        out += ", …";
        break;
      }
      out += (i == 0 ? "“" : ", “") + shown(skipped[i]) + "”";
    }
    return out;
  }

  // One source: refused when it would go into itself or replace what holds it, else copied
  // or moved. Errors name the source.
  Status transferOne(const std::string& srcPath, Conflict answer, bool move) {
    const std::string from = CleanPath(srcPath);
    const std::string base = fs::path(from).filename().string();
    if (from == "/" || base.empty() || base == "." || base == "..") {
      return std::unexpected(platform::ErrnoError("copy", from, EINVAL));
    }
    // The source's folder resolved once, the source itself never followed.
    Z_ASSIGN_OR_RETURN(auto parent, platform::OpenRealFolder(fs::path(from).parent_path()));
    struct stat src {
    }, srcParent{}, into{};
    if (platform::sys::FstatAt(parent.fd.get(), base, &src, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(platform::ErrnoError("stat", from, errno));
    }
    if (platform::sys::Fstat(parent.fd.get(), &srcParent) != 0 || platform::sys::Fstat(dir.get(), &into) != 0) {
      return std::unexpected(platform::ErrnoError("stat", from, errno));
    }
    // Into itself (the folder shown through a link to it included) the copy would never end.
    if (S_ISDIR(src.st_mode) && atOrBelow(dir.get(), src)) return std::unexpected(Error(strings->PasteIntoItself));
    if (move && sameFile(srcParent, into)) return Ok();  // moved where it is: nothing to do
    if (answer == Conflict::kSkip && takenAt(dir.get(), base)) return Ok();
    std::string name = base;
    bool replace = false;
    if (answer == Conflict::kReplace) {
      struct stat target {};
      if (platform::sys::FstatAt(dir.get(), name, &target, AT_SYMLINK_NOFOLLOW) == 0) {
        // What would go to the trash holds the source: the copy would have nothing to read.
        if (sameFile(target, src) || (S_ISDIR(target.st_mode) && atOrBelow(parent.fd.get(), target))) {
          return std::unexpected(Error(strings->ReplaceHoldsSource));
        }
        replace = true;
      }
    } else {
      name = freeName(dir.get(), base);
      if (name.empty()) return std::unexpected(platform::ErrnoError("copy", from, EEXIST));
    }
    return move ? moveInto(parent.fd.get(), base, from, name, replace)
                : copyInto(parent.fd.get(), base, from, name, replace);
  }

  void transfer() {
    GFile* intoFile = g_file_new_for_path(folder.c_str());
    const std::optional<std::string> folderFs = filesystemID(intoFile, cancel);
    g_object_unref(intoFile);
    auto opened = platform::OpenRealFolder(folder);
    if (!opened) {
      failed(opened.error().Text());
      return;
    }
    dir = std::move(opened->fd);
    real = std::move(opened->path);
    // What an earlier copy here left when it was killed goes first.
    sweepCopyTemps(dir.get());
    // What the copies will write, so the progress line can tell how far they are.
    std::vector<bool> moving(uris.size(), false);
    uint64_t total = 0;
    for (size_t i = 0; i < uris.size() && !cancelled(); ++i) {
      GFile* src = g_file_new_for_uri(uris[i].c_str());
      moving[i] = moves(src, folderFs);
      gchar* p = g_file_get_path(src);
      if (p != nullptr && !moving[i]) total += treeBytes(p, cancel);
      g_free(p);
      g_object_unref(src);
    }
    bytesTotal.store(total, std::memory_order_relaxed);

    for (size_t i = 0; i < uris.size() && !cancelled(); ++i) {
      const std::string& uri = uris[i];
      const Conflict answer = i < answers.size() ? answers[i] : Conflict::kKeepBoth;
      GFile* src = g_file_new_for_uri(uri.c_str());
      gchar* srcPath = g_file_get_path(src);
      std::string named = srcPath != nullptr ? shown(srcPath) : uri;
      working(srcPath != nullptr ? srcPath : uri);
      skipped.clear();
      Status st = srcPath != nullptr ? transferOne(srcPath, answer, moving[i])
                                     : Status(std::unexpected(Error("not a local file")));
      if (!st && !cancelled()) {
        failed(fmt::format("{}: {}", named, platform::ShownPathText(st.error().Text(), dir.get(), folder)));
      }
      if (!skipped.empty()) failed(fmt::format("{}: {}", named, skippedText()));
      g_free(srcPath);
      g_object_unref(src);
      itemsDone.fetch_add(1, std::memory_order_relaxed);
    }
  }

  void failed(std::string text) {
    if (errors.size() < kErrorsKept) errors.push_back(std::move(text));
    ++failures;
  }

  // The failures as one line: the first few, then how many more there were.
  std::string failuresText() const {
    std::string out;
    for (const auto& e : errors) out += (out.empty() ? "" : "; ") + e;
    if (failures > errors.size()) out += " " + FillText(strings->AndMore, std::to_string(failures - errors.size()));
    return out;
  }

  void held() const {
    if (const auto& hook = FileOps::ChunkHookForTest()) hook(cancel);
  }

  // Trash or delete: one entry at a time, stopping at the first that fails. A delete
  // stops within a folder's tree too once cancelled; the folder it was in stays, with what
  // is left in it, and is not reported gone. The folder is opened once, links on its path
  // followed as the view followed them; its entries are never followed.
  void remove() {
    const auto between = [this]() -> Status {
      held();
      if (cancelled()) return std::unexpected(Error("cancelled"));
      return Ok();
    };
    const char* verb = kind == kTrash ? "trash" : "delete";
    auto opened = platform::OpenRealFolder(folder);
    if (!opened) {
      failed(fmt::format("{} {}: {}", verb, folder, opened.error().Text()));
      return;
    }
    for (const auto& name : names) {
      if (cancelled()) break;
      const std::string abs = CleanPath(folder + "/" + name);
      working(abs);
      Status st = kind == kTrash ? toTrash(opened->fd.get(), opened->path / name)
                                 : platform::RemoveAllAt(opened->fd.get(), name, abs, between);
      if (!st && cancelled()) break;
      if (!st) {
        failed(fmt::format("{} {}: {}", verb, abs, st.error().Text()));
        break;
      }
      gone.push_back(name);
      itemsDone.fetch_add(1, std::memory_order_relaxed);
      held();
    }
  }

  // The names of a trash or delete that are still there, for the cancelled line.
  std::string leftText() const {
    constexpr size_t kNamed = 10;
    std::string out;
    size_t n = 0;
    for (const auto& name : names) {
      if (std::find(gone.begin(), gone.end(), name) != gone.end()) continue;
      if (n++ == kNamed) {
        out += ", …";
        break;
      }
      if (!out.empty()) out += ", ";
      out += "“" + shown(name) + "”";
    }
    return out;
  }

  static void thread(GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<Job*>(data);
    if (job->kind == kTransfer) {
      job->transfer();
    } else {
      job->remove();
    }
    g_task_return_boolean(task, TRUE);
  }

  size_t itemsTotal() const { return kind == kTransfer ? uris.size() : names.size(); }
};

std::function<void(GCancellable*)>& FileOps::ChunkHookForTest() {
  static std::function<void(GCancellable*)> hook;
  return hook;
}

void FileOps::HoldUntilCancelledForTest(GCancellable* cancel) {
  GPollFD fd;
  if (!g_cancellable_make_pollfd(cancel, &fd)) return;
  pollfd p{fd.fd, POLLIN, 0};
  (void)::poll(&p, 1, 60000);
  g_cancellable_release_fd(cancel);
}

FileOps::FileOps(FileOpsHost host)
    : host_(std::move(host)),
      strings_(&shellwindow::NativeStringsFor("ru")),
      alive_(std::make_shared<FileOps*>(this)) {}

FileOps::~FileOps() {
  *alive_ = nullptr;
  for (Job* j : jobs_) g_cancellable_cancel(j->cancel);
  jobs_.clear();
  if (ticker_ != 0) g_source_remove(ticker_);
}

void FileOps::CancelAll() {
  for (Job* j : jobs_) g_cancellable_cancel(j->cancel);
}

void FileOps::Transfer(std::vector<std::string> uris, std::string folder, TransferMode mode) {
  if (uris.empty() || folder.empty()) return;
  auto* job = new Job;
  job->kind = Job::kTransfer;
  job->uris = std::move(uris);
  job->folder = CleanPath(folder);
  job->mode = mode;
  job->answers.assign(job->uris.size(), Conflict::kKeepBoth);
  job->strings = strings_;
  askConflict(job, 0, 0);
}

namespace {

FileOps::Job* removal(int kind, std::string folder, std::vector<std::string> names);

}  // namespace

void FileOps::Trash(std::string folder, std::vector<std::string> names) {
  if (Job* job = removal(Job::kTrash, std::move(folder), std::move(names))) {
    job->strings = strings_;
    run(job);
  }
}

void FileOps::Delete(std::string folder, std::vector<std::string> names) {
  if (Job* job = removal(Job::kDelete, std::move(folder), std::move(names))) {
    job->strings = strings_;
    run(job);
  }
}

void FileOps::Sweep(std::string folder) {
  if (folder.empty()) return;
  GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  g_task_set_task_data(task, new std::string(std::move(folder)),
                       [](gpointer d) { delete static_cast<std::string*>(d); });
  g_task_run_in_thread(
      task, +[](GTask* t, gpointer, gpointer data, GCancellable*) {
        if (auto opened = platform::OpenRealFolder(*static_cast<std::string*>(data))) sweepCopyTemps(opened->fd.get());
        g_task_return_boolean(t, TRUE);
      });
  g_object_unref(task);
}

namespace {

// A job that takes the entries named so out of folder, or none when there are none.
FileOps::Job* removal(int kind, std::string folder, std::vector<std::string> names) {
  if (names.empty() || folder.empty()) return nullptr;
  auto* job = new FileOps::Job;
  job->kind = FileOps::Job::Kind(kind);
  job->folder = std::move(folder);
  job->names = std::move(names);
  return job;
}

// The name source i would take in the folder, when it is taken there by something else.
std::optional<std::string> takenName(const std::string& folder, const std::string& uri) {
  gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  if (path == nullptr) return std::nullopt;
  std::string from = CleanPath(path);
  g_free(path);
  std::string base = std::filesystem::path(from).filename().string();
  if (base.empty() || CleanPath(std::filesystem::path(from).parent_path().string()) == folder ||
      !taken(folder + "/" + base)) {
    return std::nullopt;
  }
  return base;
}

}  // namespace

// A transfer whose sources' names are taken in the folder asks first, one name at a time
// (replace, skip, keep both; "for all" answers the rest), then runs. forAll is an answer's
// id, 0 for none.
void FileOps::askConflict(Job* job, size_t from, int forAll) {
  for (size_t i = from; i < job->uris.size(); ++i) {
    auto name = takenName(job->folder, job->uris[i]);
    if (!name) continue;
    if (forAll != 0) {
      job->answers[i] = Conflict(forAll);
      continue;
    }
    const std::string text = FillText(strings_->ConflictPrompt, shown(*name));
    GtkWidget* d = gtk_message_dialog_new(host_.toplevel ? host_.toplevel() : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                          GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), "Zandoric");
    gtk_dialog_add_button(GTK_DIALOG(d), strings_->ConflictReplace.c_str(), int(Conflict::kReplace));
    gtk_dialog_add_button(GTK_DIALOG(d), strings_->ConflictSkip.c_str(), int(Conflict::kSkip));
    gtk_dialog_add_button(GTK_DIALOG(d), strings_->ConflictKeepBoth.c_str(), int(Conflict::kKeepBoth));
    gtk_dialog_set_default_response(GTK_DIALOG(d), int(Conflict::kKeepBoth));
    GtkWidget* all = gtk_check_button_new_with_label(strings_->ConflictForAll.c_str());
    gtk_widget_set_name(all, "zandoric-for-all");
    gtk_box_pack_start(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(d))), all, FALSE, FALSE, 0);
    // The job belongs to the question until it is answered; closed unanswered, the
    // transfer does not happen.
    struct Ask {
      std::shared_ptr<FileOps*> ops;
      Job* job;
      size_t index;
      GtkWidget* all;
    };
    auto* ask = new Ask{alive_, job, i, all};
    g_object_set_data_full(G_OBJECT(d), "zandoric-ask", ask, [](gpointer p) {
      auto* a = static_cast<Ask*>(p);
      delete a->job;
      delete a;
    });
    g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dd, gint response, gpointer) {
                       auto* a = static_cast<Ask*>(g_object_get_data(G_OBJECT(dd), "zandoric-ask"));
                       FileOps* ops = *a->ops;
                       if (response < 1 || response > 3 || ops == nullptr) {
                         gtk_widget_destroy(GTK_WIDGET(dd));
                         return;
                       }
                       const bool toAll = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(a->all));
                       Job* held = std::exchange(a->job, nullptr);
                       const size_t index = a->index;
                       gtk_widget_destroy(GTK_WIDGET(dd));
                       held->answers[index] = Conflict(response);
                       ops->askConflict(held, index + 1, toAll ? response : 0);
                     }),
                     nullptr);
    if (host_.showDialog) host_.showDialog(d);
    return;
  }
  run(job);
}

void FileOps::run(Job* job) {
  job->cancel = g_cancellable_new();
  job->started = g_get_monotonic_time();
  jobs_.push_back(job);
  struct Back {
    std::shared_ptr<FileOps*> ops;
    Job* job;
  };
  auto* back = new Back{alive_, job};
  GTask* task = g_task_new(
      nullptr, nullptr,
      +[](GObject*, GAsyncResult*, gpointer data) {
        auto* b = static_cast<Back*>(data);
        if (FileOps* ops = *b->ops) ops->ended(b->job);
        delete b;
      },
      back);
  g_task_set_task_data(task, job, [](gpointer d) { delete static_cast<Job*>(d); });
  g_task_run_in_thread(task, Job::thread);
  g_object_unref(task);
  if (ticker_ == 0) {
    ticker_ = g_timeout_add(
        200,
        +[](gpointer data) {
          static_cast<FileOps*>(data)->tick();
          return gboolean(G_SOURCE_CONTINUE);
        },
        this);
  }
}

// On the window's thread once the job's thread has returned (the job is freed after this).
void FileOps::ended(Job* job) {
  jobs_.erase(std::remove(jobs_.begin(), jobs_.end(), job), jobs_.end());
  for (const auto& name : job->gone) {
    if (host_.removed) host_.removed(job->folder, name);
  }
  const bool wasShown = !shown_.empty();
  if (jobs_.empty()) {
    if (ticker_ != 0) g_source_remove(ticker_);
    ticker_ = 0;
    shown_.clear();
  }
  const std::string left = job->kind == Job::kTransfer ? std::string() : job->leftText();
  if (job->cancelled() && !left.empty()) {
    if (host_.status) host_.status(fill(strings_->OpCancelledLeft, shown(job->folder), left), false);
  } else if (job->cancelled()) {
    std::string what;
    {
      std::lock_guard lock(job->mu);
      what = shown(job->current.empty() ? job->folder : job->current);
    }
    if (host_.status) host_.status(FillText(strings_->OpCancelled, what), false);
  } else if (job->failures > 0) {
    if (host_.status) host_.status(job->failuresText(), true);
  } else if (wasShown && jobs_.empty() && host_.status) {
    host_.status("", false);
  }
  if (!jobs_.empty()) tick();
}

std::string FileOps::progressText(const Job& job) const {
  std::string current;
  {
    std::lock_guard lock(job.mu);
    current = job.current;
  }
  const std::string what = "“" + shown(std::filesystem::path(current).filename().string()) + "”";
  std::string verb;
  switch (job.kind) {
    case Job::kTransfer:
      verb = FillText(job.mode == TransferMode::kCopy ? strings_->OpCopying : strings_->OpMoving, what);
      break;
    case Job::kTrash: verb = FillText(strings_->OpTrashing, what); break;
    case Job::kDelete: verb = FillText(strings_->OpDeleting, what); break;
  }
  const uint64_t total = job.bytesTotal.load(std::memory_order_relaxed);
  std::string amount;
  if (total > 0) {
    amount = fill(strings_->OpProgressOf,
                  shellwindow::FileSizeText(job.bytesDone.load(std::memory_order_relaxed), *strings_),
                  shellwindow::FileSizeText(total, *strings_));
  } else {
    amount = fill(strings_->OpProgressOf, std::to_string(job.itemsDone.load(std::memory_order_relaxed)),
                  std::to_string(job.itemsTotal()));
  }
  return verb + " — " + amount + " · " + strings_->OpCancelHint;
}

// The progress line of the oldest operation that has run past the delay.
void FileOps::tick() {
  const gint64 now = g_get_monotonic_time();
  for (Job* j : jobs_) {
    if (now - j->started < gint64(kProgressDelayMs) * 1000) continue;
    std::string text = progressText(*j);
    if (text != shown_) {
      shown_ = std::move(text);
      if (host_.progress) {
        host_.progress(shown_);
      } else if (host_.status) {
        host_.status(shown_, false);
      }
    }
    return;
  }
}

}  // namespace zandoric::window
