#pragma once

// Files held under their exact names: created exclusively and locked for as long as the
// descriptor stays open, for writers that keep the descriptor themselves (TempFile owns its
// name; these hand the name's fate to the caller). Also the lock-respecting removal of such
// a file left behind by an earlier run, and plain descriptor writes.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "platform/fs.h"

namespace zandoric::platform {

// Creates p exclusively (O_CREAT|O_EXCL|O_NOFOLLOW, read-write) and takes an OFD write lock
// on the whole file, held until the descriptor is closed, so a sweep never deletes it while
// it is in use. An existing name is "open <p>: ..." with kErrExist. On a file system that
// keeps no locks the file is handed back unlocked (a sweep cannot lock it either and leaves
// it alone).
Result<Fd> CreateLocked(const std::filesystem::path& p, mode_t mode = 0644);
// CreateLocked of <dir>/<prefix><random tail>, retrying on a taken name.
Result<std::pair<Fd, std::filesystem::path>> CreateLockedUnique(const std::filesystem::path& dir,
                                                                std::string_view prefix,
                                                                mode_t mode = 0600);

// Removes the regular file p unless some open file description holds a lock on it. Ok when
// p is gone afterwards (or never existed); "remove <p>: ..." with EBUSY when it is in use,
// EISDIR when it is not a regular file.
Status RemoveUnlockedFile(const std::filesystem::path& p);

// Writes all n bytes at the descriptor's current offset (retries short writes and EINTR);
// errors name p ("write <p>: ...").
Status WriteAll(int fd, const void* data, size_t n, const std::filesystem::path& p);

// unlink, ignoring the result: clean-up after a failure that is already being reported.
void RemoveQuiet(const std::filesystem::path& p);

}  // namespace zandoric::platform
