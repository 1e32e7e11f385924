/*
 * Walks a folder tree depth first, handing out one entry per Next() call. Enter() reads and sorts
 * a folder's names and pushes them as a Level, and Next() draws from the top Level. A returned
 * folder waits in pendingDir_ until the following call, which gives the caller the chance to call
 * SkipDir().
 */
#include "fsops/walk.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>

#include "fsops/osfile.h"

namespace zandoric::fsops {

TreeWalker::TreeWalker(std::filesystem::path root) : root_(std::move(root)) {}

Status TreeWalker::Enter(const std::filesystem::path& dir, const std::string& rel) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::unexpected(OsError("open", dir, errno));
  Level lv{dir, rel, {}, 0};
  // readdir returns null both at the end and on failure; only errno, cleared before each call,
  // tells them apart.
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") lv.names.emplace_back(n);
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return std::unexpected(OsError("readdir", dir, err));
  std::sort(lv.names.begin(), lv.names.end());
  stack_.push_back(std::move(lv));
  return Ok();
}

Result<std::optional<WalkEntry>> TreeWalker::Next() {
  if (!started_) {
    started_ = true;
    struct stat st {};
    // stat follows a link given as the root, while entries below go through lstat.
    if (::stat(root_.c_str(), &st) != 0) return std::unexpected(OsError("stat", root_, errno));
    Z_RETURN_IF_ERROR(Enter(root_, ""));
  }
  if (pendingDir_) {
    WalkEntry d = std::move(*pendingDir_);
    pendingDir_.reset();
    if (!skip_) Z_RETURN_IF_ERROR(Enter(d.path, d.rel));
    skip_ = false;
  }
  while (!stack_.empty()) {
    Level& lv = stack_.back();
    if (lv.pos >= lv.names.size()) {
      stack_.pop_back();
      continue;
    }
    WalkEntry e;
    e.name = lv.names[lv.pos++];
    e.path = lv.dir / e.name;
    e.rel = lv.rel.empty() ? e.name : lv.rel + "/" + e.name;
    if (::lstat(e.path.c_str(), &e.st) != 0) return std::unexpected(OsError("lstat", e.path, errno));
    if (e.isDir()) {
      pendingDir_ = e;
      // Drops a SkipDir() left over from a call made after a non-folder.
      skip_ = false;
    }
    return std::optional<WalkEntry>(std::move(e));
  }
  return std::optional<WalkEntry>();
}

}  // namespace zandoric::fsops
