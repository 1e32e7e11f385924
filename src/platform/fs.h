#pragma once

// File primitives every writer in the tree builds on: errno-carrying errors, the no-replace
// commit, exclusive locked temporaries, the lock-respecting removal used by stale-temp
// sweeps, fsync, free space, and a walk that never follows symbolic links.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/owned_fd.h"
#include "base/time.h"

namespace zandoric::platform {

// Sentinels for the kinds of system-call failure callers tell apart (IsError(err, kErr...)).
extern const Error kErrNotExist;    // ENOENT
extern const Error kErrNotDir;      // ENOTDIR
extern const Error kErrExist;       // EEXIST (also ENOTEMPTY when a rename target is a folder)
extern const Error kErrPermission;  // EACCES, EPERM, EROFS

// "<op> <path>: <strerror>". The error wraps the matching sentinel above (if any) and an
// internal node that carries the number, so ErrnoOf can give it back.
Error ErrnoError(std::string_view op, const std::filesystem::path& p, int err);
// The same for an operation on two paths: "<op> <from> -> <to>: <strerror>".
Error ErrnoError2(std::string_view op, const std::filesystem::path& from, const std::filesystem::path& to, int err);
// The errno an error made by ErrnoError carries (at any wrap depth), 0 when none.
int ErrnoOf(const Error& err);

// An open file descriptor, closed on destruction. Move-only.
class Fd : public OwnedFd {
 public:
  using OwnedFd::OwnedFd;
  Fd() = default;
  Fd(Fd&&) noexcept = default;
  Fd& operator=(Fd&&) noexcept = default;
  // Closes and reports a close failure ("close <path>: ...").
  Status Close(const std::filesystem::path& p);
};

// Random text for unique names: n characters of [0-9a-z] from getrandom.
std::string RandomTail(size_t n = 12);

// Renames from to `to` only when `to` does not exist: renameat2(RENAME_NOREPLACE), or where
// the file system refuses that flag, link(from, to) then unlink(from) (files only). An
// existing `to` is an EEXIST error (kErrExist) and leaves both names as they were.
Status RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);
// The fallback alone, for file systems that refuse the flag. A file (or link) is linked to
// `to` and then unlinked; when the unlink fails the new name is removed again. A folder
// reserves `to` with an exclusive mkdir and is renamed onto that empty folder, which only
// an empty folder lets happen, so anything that appears there meanwhile is never replaced.
// Same errors as RenameNoReplace.
Status RenameNoReplaceFallback(const std::filesystem::path& from, const std::filesystem::path& to);

// rename(2): from replaces `to` when that exists, in one step, so a reader sees either the
// old or the new file. For documents that are rewritten whole (settings), never for names
// that must not be overwritten. Consults the rename hook like RenameNoReplace.
Status RenameOver(const std::filesystem::path& from, const std::filesystem::path& to);

// link(2): a second name `to` for the file `from` (never replacing `to`: EEXIST is
// kErrExist). Consults the rename hook like the renames ("link <from> -> <to>: ...").
Status HardLink(const std::filesystem::path& from, const std::filesystem::path& to);

// Tests only: called before every RenameNoReplace and RenameOver; a non-zero errno it returns fails that
// rename ("rename <from> -> <to>: ...") without touching the disk. Not thread-safe: set it
// only while nothing else runs, and clear it (nullptr) afterwards.
using RenameHook = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;
void SetRenameHookForTest(RenameHook hook);

// A temporary file this process owns: created exclusively (O_CREAT|O_EXCL|O_CLOEXEC, opened
// read-write) and holding an OFD write lock on the whole file from creation on, so a sweep
// in another process can tell it is alive. Destruction (or Remove) unlinks it unless it was
// committed or released. Move-only.
class TempFile {
 public:
  // <dir>/<prefix><random tail><suffix>; retries on EEXIST.
  static Result<TempFile> Create(const std::filesystem::path& dir, std::string_view prefix,
                                 std::string_view suffix = "", mode_t mode = 0644);
  // Exactly p, exclusive (EEXIST error when it exists), locked.
  static Result<TempFile> CreateExact(const std::filesystem::path& p, mode_t mode = 0644);

  TempFile() = default;
  ~TempFile();
  TempFile(TempFile&& o) noexcept;
  TempFile& operator=(TempFile&& o) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_.get(); }
  // The current name: the temporary one, or the final one after CommitNoReplace.
  const std::filesystem::path& path() const { return path_; }
  bool committed() const { return committed_; }
  // False only on a file system that keeps no locks (sweeps then leave the file alone too).
  bool locked() const { return locked_; }

  // Writes all of data at the current offset (retries short writes and EINTR).
  Status Write(std::string_view data);
  // fsync of the file.
  Status Sync();
  // Renames the file to final with RenameNoReplace (the fsync before it is the caller's
  // choice). After success the object no longer removes the file and path() is final; the
  // descriptor (and its lock) stays open until Close or destruction.
  Status CommitNoReplace(const std::filesystem::path& final_path);
  // Closes the descriptor, which drops the lock. An uncommitted, unreleased name is still
  // removed by Remove or destruction.
  Status Close();
  // Unlinks the temporary now (no-op once committed or released) and closes it.
  Status Remove();
  // Gives up ownership of the name: neither Remove nor destruction will unlink it.
  void Release() { owned_ = false; }

 private:
  TempFile(Fd fd, std::filesystem::path p) : fd_(std::move(fd)), path_(std::move(p)) {}
  Fd fd_;
  std::filesystem::path path_;
  bool owned_ = true;
  bool committed_ = false;
  bool locked_ = false;
};

// Takes an F_OFD_SETLK write lock on the whole of fd. False (no error) when another open
// file description holds a conflicting lock.
Result<bool> TryLockFd(int fd);
// The same on len bytes from start, so that one file can guard many independent keys.
Result<bool> TryLockRange(int fd, off_t start, off_t len);

// mkdir 0755 of <dir>/<prefix><random tail>, exclusive, retrying on EEXIST.
Result<std::filesystem::path> CreateTempDir(const std::filesystem::path& dir, std::string_view prefix);

// For sweeps of stale temporaries: opens p (O_RDWR|O_NOFOLLOW|O_NONBLOCK; read-only with a
// read lock when the file or volume refuses writing) and tries an F_OFD_SETLK write lock.
// When another description holds a lock, false. Otherwise, with the lock held, checks that
// p still names the same file (lstat vs fstat) and that still_wanted(fstat result) holds,
// then unlinks p: true. A p that is gone, a link or not a regular file is false, not an
// error. When no lock can be taken at all (a file system without locks) it is an error and
// the file stays.
Result<bool> RemoveIfUnlocked(const std::filesystem::path& p,
                              const std::function<bool(const struct stat&)>& still_wanted);
// Whether some open file description holds a lock on p that conflicts with a write lock.
Result<bool> IsLocked(const std::filesystem::path& p);

// fsync of a descriptor ("fsync: ..." error).
Status SyncFile(int fd);
// Starts writing the file's dirty pages back without waiting, so that a later SyncFile has
// less left to wait for. Best effort: nothing is reported.
void StartWriteback(int fd);
// fsync of a path's file (opened read-only).
Status SyncPath(const std::filesystem::path& p);
// fsync of a folder, so that renames and creations in it are durable.
Status SyncDir(const std::filesystem::path& dir);

// Creates dir and its missing ancestors with mode (within the umask). An ancestor that
// exists must be a folder (links to folders count). Failure: "mkdir <path>: <strerror>".
Status MkdirAll(const std::filesystem::path& dir, mode_t mode = 0755);

// Free space (for an unprivileged writer: f_bavail * f_frsize) and total size of the volume
// holding p.
struct Space {
  uint64_t free_bytes = 0;
  uint64_t total_bytes = 0;
  uint64_t free_with_reserve_bytes = 0;  // f_bfree * f_frsize: the root reserve included
};
Result<Space> VolumeSpace(const std::filesystem::path& p);

enum class EntryType { kFile, kDir, kSymlink, kOther };

struct WalkEntry {
  std::filesystem::path path;  // the full path (root / rel)
  std::string rel;             // relative to the walk's root with '/', "" for the root
  std::string name;            // the last component (for the root: its file name)
  EntryType type = EntryType::kOther;
  uint64_t size = 0;  // st_size for files and links, 0 for folders
  Time mtime;
  mode_t mode = 0;  // st_mode (type and permission bits)
  int depth = 0;    // 0 for the root, 1 for its children...
  dev_t dev = 0;
  ino_t ino = 0;
};

enum class WalkAction { kContinue, kSkipDir };

// lstat of p as a WalkEntry (depth 0, rel "", name = file name of p).
Result<WalkEntry> Stat(const std::filesystem::path& p);
// p made absolute against the working folder and cleaned lexically, without a trailing
// "/" (except for "/" itself); nothing else touches the file system.
Result<std::filesystem::path> CleanAbs(const std::filesystem::path& p);
// The absolute path p leads to with every link followed; "<p>: <reason>".
Result<std::filesystem::path> Canonical(const std::filesystem::path& p);

// stat of p, following links (a folder the user named may be reached through one), as a
// WalkEntry like Stat.
Result<WalkEntry> StatFollow(const std::filesystem::path& p);

// Children of dir, one level, in byte order of names, each from lstat (a link is kSymlink,
// never followed). depth 1, rel = name.
Result<std::vector<WalkEntry>> ListDir(const std::filesystem::path& dir);

// Pre-order, depth-first walk of root: the root itself first (depth 0), then children in
// byte order of names. lstat only; symbolic links are reported and never entered. fn
// returning kSkipDir for a folder keeps the walk out of it; an error from fn ends the walk
// with that error. ctx is checked before each folder is read. A folder that cannot be read
// ends the walk with its error, except that a folder that vanished while walking (ENOENT)
// is skipped. Folders are opened relative to their parent (openat, O_NOFOLLOW), so a folder
// swapped for a link mid-walk is not entered.
Status Walk(const Context& ctx, const std::filesystem::path& root,
            const std::function<Result<WalkAction>(const WalkEntry&)>& fn);

}  // namespace zandoric::platform
