#pragma once

// Writing a tree below a folder this process made, without ever going through a link that
// someone planted inside it: folders are created and opened one element at a time relative
// to open folder descriptors, files created relative to their folder's descriptor. Also
// folders that hold a lock while a process works in them (staging folders), and the sweep
// of such folders left by a process that died.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/fs.h"

namespace zandoric::platform {

// Opens the folder rel ('/'-joined, relative; "" for base itself) below the open folder
// basefd, creating missing elements (mode 0755) when create is set. No element is followed:
// a link or a non-folder on the way fails with ENOTDIR (kErrNotDir). Errors name shown /
// the elements reached.
Result<Fd> OpenDirAt(int basefd, std::string_view rel, bool create, const std::filesystem::path& shown);

// Creates the file name in the open folder dirfd, exclusively and without following a link
// (O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW). An existing name fails with EEXIST (kErrExist).
// Errors name shown.
Result<Fd> CreateFileAt(int dirfd, const std::string& name, mode_t mode, const std::filesystem::path& shown);

// Creates dir and its missing ancestors (mode 0755). made receives, outermost first, the
// folders this call created, so that a failure later can take back exactly those.
Status MkdirAllRecorded(const std::filesystem::path& dir, std::vector<std::filesystem::path>& made);
// Removes the folders of made, innermost first, each only while it is empty (rmdir).
void RemoveMadeDirs(const std::vector<std::filesystem::path>& made);

// Opens the folder dir (not through a link) and takes an exclusive flock on its own
// descriptor, held until the descriptor is closed. A lock held elsewhere fails with
// EWOULDBLOCK.
Result<Fd> LockDir(const std::filesystem::path& dir);

// For sweeps of stale staging folders: when no process holds dir's lock, and dir is still
// the folder still_wanted approves of (checked on the locked descriptor), removes it with
// everything in it (never following a link): true. Locked, gone, a link or not a folder:
// false, no error.
Result<bool> RemoveDirIfUnlocked(const std::filesystem::path& dir,
                                 const std::function<bool(const struct stat&)>& still_wanted);

}  // namespace zandoric::platform
