#pragma once

// Files held under their exact names: created locked and only then given their name, for
// writers that keep the descriptor themselves (TempFile owns its name; these hand the name's
// fate to the caller). Also the checked commit of such a file, the lock-respecting removal
// of one left behind by an earlier run, and plain descriptor writes and reads.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "platform/fs.h"

namespace zandoric::platform {

// The prefix of the project window's copy temporaries: what a copy writes sits under it, with
// a random tail, beside its final name until it is whole, locked all the while (a file with
// CreateLocked's lock, a folder with LockDir's). A name of that form always fits, whatever the
// final name's length. The window sweeps unlocked ones; the archive's walk passes over them.
inline constexpr std::string_view kCopyTempPrefix = ".zandoric-copy-";

// Creates p exclusively (read-write) holding an OFD write lock on the whole file, held until
// the descriptor is closed, so a sweep never deletes it while it is in use. The file is made
// unnamed (O_TMPFILE), locked, and only then linked under p, so no other process can ever
// see the name unlocked; where the file system has no unnamed files it falls back to
// O_CREAT|O_EXCL|O_NOFOLLOW followed by the lock. An existing name (a link included) is
// "open <p>: ..." with kErrExist. On a file system that keeps no locks the file is handed
// back unlocked (a sweep cannot lock it either and leaves it alone); locked, when given,
// tells which.
Result<Fd> CreateLocked(const std::filesystem::path& p, mode_t mode = 0644, bool* locked = nullptr);
// Creates p exclusively holding exactly data, fsynced: the content is written into an
// unnamed file that is linked under p only when complete, so p never holds part of it (in the
// fallback of CreateLocked, a failed write removes the file again). Errors as CreateLocked.
Status WriteNewFile(const std::filesystem::path& p, std::string_view data, mode_t mode = 0644);

// CreateLocked of <dir>/<prefix><random tail>, retrying on a taken name.
Result<std::pair<Fd, std::filesystem::path>> CreateLockedUnique(const std::filesystem::path& dir,
                                                                std::string_view prefix, mode_t mode = 0600);

// Whether p names the very file open at fd (lstat of p against fstat of fd). A missing p is
// false, not an error.
Result<bool> NamesFile(const std::filesystem::path& p, int fd);

// Commits the file open at fd from its temporary name to final with RenameNoReplace, but
// only while tmp still names that file: a temporary that another process replaced is never
// committed ("rename <tmp> -> <final>: the temporary name no longer holds the file written",
// kErrReplaced). An existing final is kErrExist, as RenameNoReplace gives it.
Status CommitLockedNoReplace(int fd, const std::filesystem::path& tmp, const std::filesystem::path& final_path);
extern const Error kErrReplaced;

// For sweeps of files left behind: opens p (O_RDWR|O_NOFOLLOW|O_NONBLOCK; read-only with a
// read lock when the file or volume refuses writing) and takes an F_OFD_SETLK lock, held
// until the descriptor is closed. nullopt when another description holds a lock, or p is
// gone, a link or not a regular file. When no lock can be taken at all (a file system
// without locks) it is an error: without the lock there is no proof the writer is gone.
Result<std::optional<Fd>> OpenUnlocked(const std::filesystem::path& p);

// Removes the regular file p unless some open file description holds a lock on it. Ok when
// p is gone afterwards (or never existed); "remove <p>: ..." with EBUSY when it is in use,
// EISDIR when it is not a regular file.
Status RemoveUnlockedFile(const std::filesystem::path& p);

// Writes all n bytes at the descriptor's current offset (retries short writes and EINTR);
// errors name p ("write <p>: ...").
Status WriteAll(int fd, const void* data, size_t n, const std::filesystem::path& p);
// The same at the file offset off, leaving the descriptor's offset alone.
Status PwriteAll(int fd, const void* data, size_t n, uint64_t off, const std::filesystem::path& p);
// Reads up to n bytes at off, short only at the end of the file (retries EINTR); errors
// name p ("read <p>: ...").
Result<size_t> PreadFull(int fd, void* buf, size_t n, uint64_t off, const std::filesystem::path& p);

// unlink, ignoring the result: clean-up after a failure that is already being reported.
void RemoveQuiet(const std::filesystem::path& p);

// Tests only. visible is called with the new name the moment it becomes visible to other
// processes (after the lock with an unnamed file, before it in the fallback); no_tmpfile
// forces the fallback. Not thread-safe: set while nothing else runs, reset afterwards.
struct CreateHooksForTest {
  std::function<void(const std::filesystem::path&)> visible;
  bool no_tmpfile = false;
};
void SetCreateHooksForTest(CreateHooksForTest hooks);

}  // namespace zandoric::platform
