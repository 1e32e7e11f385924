#pragma once

// Folder access for code that moves, removes or plans over trees it must never leave through
// a symbolic link: listings typed from the directory stream itself, lstat relative to an
// open folder, a stack of open folders that keeps deep trees linear, and folder creation and
// removal that refuse links on the way. Errors come from ErrnoError (kErrNotExist...).

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/fs.h"

namespace zandoric::platform {

struct DirEntry {
  std::string name;
  // From the listing (lstat only where the file system gives no type): a link is kSymlink,
  // never the type of what it points to.
  EntryType type = EntryType::kOther;
};

// The entries of the folder rel under the open folder dirfd (AT_FDCWD: rel is an ordinary
// path), in byte order of names, "." and ".." left out. The last element of rel is not
// followed: a link there fails with ENOTDIR (kErrNotDir), like any other non-folder. Error
// texts name root / fullRel (root alone when fullRel is empty), built only on failure, so
// walkers of deep trees never handle the long path for an entry that succeeds.
Result<std::vector<DirEntry>> ListDirAt(int dirfd, const std::string& rel, const std::filesystem::path& root,
                                        std::string_view fullRel);
// ListDirAt of an ordinary path; errors name dir.
Result<std::vector<DirEntry>> ListDirNoFollow(const std::filesystem::path& dir);

// lstat of rel under the open folder dirfd; errors name root / fullRel as above.
Result<struct stat> LstatAt(int dirfd, const std::string& rel, const std::filesystem::path& root,
                            std::string_view fullRel);

// Open folders along a walker's current path, one every kAnchorStep levels, so that any path
// below the root is reached from an open folder through at most kAnchorStep elements.
// Folders below the root are opened without following links.
class DirAnchors {
 public:
  static constexpr int kAnchorStep = 32;
  explicit DirAnchors(std::filesystem::path root);
  DirAnchors(const DirAnchors&) = delete;
  DirAnchors& operator=(const DirAnchors&) = delete;

  // The folder to start from and the path from it ("." for that folder itself) for rel, a
  // '/'-joined path below the root ("" for the root). When the root cannot be opened, the
  // pair is AT_FDCWD and the full path, so the call made with it reports the error.
  std::pair<int, std::string> Resolve(std::string_view rel);

 private:
  struct Anchor {
    std::string prefix;  // rel of the anchored folder
    Fd fd;
  };
  std::filesystem::path root_;
  std::vector<Anchor> stack_;
};

// Creates every missing folder of rel under base (base itself must exist) with mode. An
// element of rel that exists as anything but a real folder, a link included, fails with
// ENOTDIR ("mkdir <path>: ..."): what is created or moved below base never goes through a
// link. Each folder this call made is appended to created (when given), parents first, so
// that a caller undoing its work removes exactly those.
Status MkdirAllUnder(const std::filesystem::path& base, const std::filesystem::path& rel, mode_t mode = 0755,
                     std::vector<std::filesystem::path>* created = nullptr);

// Succeeds when every element of rel but the last is a real folder under base (no link);
// otherwise "stat <path>: ..." with ENOTDIR, or the lstat error.
Status CheckNoLinksUnder(const std::filesystem::path& base, const std::filesystem::path& rel);

// Removes the empty folder dir ("remove <dir>: ..."; ENOTEMPTY when something is in it,
// ENOENT when it is gone, ENOTDIR when it is no folder or a link).
Status RemoveDir(const std::filesystem::path& dir);

// Removes path and everything under it without following any link (links are removed as
// links). A path that does not exist is no error. Only path's folder is reached by its
// path; everything below is reached relative to open folders (RemoveAllAt).
Status RemoveAllNoFollow(const std::filesystem::path& path);
// The same, with before called ahead of every entry inside a folder of the tree: a failure
// it returns stops the removal there (what is removed by then stays removed) and is the
// result, so a long removal can be cancelled within a folder.
Status RemoveAllNoFollow(const std::filesystem::path& path, const std::function<Status()>& before);

// Removes name in the open folder dirfd with everything under it. Each folder is opened
// O_NOFOLLOW relative to its open parent, its entries unlinked relative to it, and the
// folder itself removed with unlinkat(parent, name, AT_REMOVEDIR): a folder swapped for a
// link at any moment leads nowhere, the link itself is what goes. Gone is no error; errors
// name shown (the path name stands for).
Status RemoveAllAt(int dirfd, const std::string& name, const std::filesystem::path& shown);
Status RemoveAllAt(int dirfd, const std::string& name, const std::filesystem::path& shown,
                   const std::function<Status()>& before);

// Removes everything inside the folder open at fd (never the folder itself), as RemoveAllAt.
Status RemoveContentsAt(int fd, const std::filesystem::path& shown);

// The path through which the kernel reaches the file open at fd itself (/proc/self/fd/N),
// never through its name: a name joined below it is looked up relative to that descriptor,
// as openat would, so path-based code given it works below the open folder only.
std::filesystem::path DescriptorPath(int fd);
// err with every mention of DescriptorPath(fd) in its text shown as shown instead (the
// cause stays testable).
Error ShownPath(const Error& err, int fd, const std::filesystem::path& shown);
// The same replacement in a text.
std::string ShownPathText(std::string text, int fd, const std::filesystem::path& shown);

// renameat2(RENAME_NOREPLACE) of from in fromfd to `to` in tofd, with RenameNoReplace's
// fallback where the file system refuses the flag, all relative to the open folders. Errors
// name shownFrom -> shownTo.
Status RenameNoReplaceAt(int fromfd, const std::string& from, int tofd, const std::string& to,
                         const std::filesystem::path& shownFrom, const std::filesystem::path& shownTo);

}  // namespace zandoric::platform
