#pragma once

// The desktop trash as freedesktop.org lays it out: the home trash for items on
// the home trash's device, else a trash at the top of the item's mount.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "platform/fs.h"

namespace zandoric::platform {

// Where a trash lives and the top folder item paths in it are relative to (the home trash
// records absolute paths: top is empty).
struct TrashDir {
  std::filesystem::path dir;  // the trash folder holding files/ and info/
  std::filesystem::path top;  // the mount's top folder for a top-dir trash, else empty
};

struct TrashCount {
  int64_t items = 0;  // entries in files/
  int64_t bytes = 0;  // sizes of everything under files/ (links not followed)
};

// The trash's refusals (IsError): a trash folder that is no real folder, one another user
// owns, and an item for which no free name was found in the trash. Their texts are Russian;
// TrashRefusalSubject gives the path (or, for kErrTrashNoName, the item's name) they name,
// so that a window in another language can say them in its own.
extern const Error kErrTrashNotDir;
extern const Error kErrTrashForeign;
extern const Error kErrTrashNoName;
// The subject of one of the refusals above; empty for any other error.
std::string TrashRefusalSubject(const Error& err);

// The home trash: $XDG_DATA_HOME/Trash, else ~/.local/share/Trash.
std::filesystem::path HomeTrash();

// The mount point holding an absolute path (the highest ancestor on the same device).
Result<std::filesystem::path> MountTop(const std::filesystem::path& abs);

// The trash that takes the item at abs: the home trash when it is on the home trash's
// device, else $top/.Trash/$uid when $top/.Trash is a real, sticky folder, else
// $top/.Trash-$uid. With create, the chosen trash and its files/ and info/ are made (0700).
Result<TrashDir> TrashFor(const std::filesystem::path& abs, bool create);

// Counts a trash's items and bytes. A trash that does not exist yet counts as empty.
Result<TrashCount> CountTrash(const TrashDir& t);

// The folder holding the last element of an absolute, cleaned path, opened from "/" one
// element at a time without following a link in any of them: an element that is a link or
// no folder fails with ENOTDIR ("open <element>: ..."). The root itself has no parent.
Result<Fd> OpenParentNoFollow(const std::filesystem::path& abs);

// A folder opened once by its path, links in it followed, and the path the kernel gives for
// it with every link resolved: what is done in it from then on is done relative to fd.
struct RealFolder {
  Fd fd;
  std::filesystem::path path;
};
Result<RealFolder> OpenRealFolder(const std::filesystem::path& folder);

// Moves the item named abs.filename() in the open folder parent (OpenParentNoFollow of abs)
// into the trash: an info file "<name>.trashinfo" created exclusively (the name made unique
// with ".2", ".3"... when taken) with Path= and DeletionDate=, then a no-replace rename from
// that folder into files/ (never a copy, never through a link); the info file is removed
// again when the rename fails. now is the deletion time (written in local time).
Status MoveToTrash(const Context& ctx, int parent, const std::filesystem::path& abs, const TrashDir& t,
                   const Time& now);

// The Path= value: percent-encoded as a URI path (unreserved characters and '/' kept).
std::string TrashInfoPath(const std::filesystem::path& abs, const std::filesystem::path& top);

// An item MoveToTrash put into a trash: its name in files/ (its info file is that name with
// ".trashinfo" in info/).
struct TrashedItem {
  TrashDir trash;
  std::string name;
};

// The item moved last from abs into the trash that takes abs's folder: among the names
// MoveToTrash gives (abs's name, then "name.2", "name.3", ...), the one still in files/ whose
// info file's Path= is abs, of the latest DeletionDate.
Result<TrashedItem> FindTrashed(const std::filesystem::path& abs);

// Puts item back at abs: a no-replace rename out of files/ (what is at abs now stays, and
// the item stays in the trash), then its info file removed.
Status RestoreTrashed(const TrashedItem& item, const std::filesystem::path& abs);

}  // namespace zandoric::platform
