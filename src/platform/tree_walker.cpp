/*
 * Walks a tree with an explicit stack of listings, so the walk can pause after each entry. Next
 * returns a folder first and keeps a copy in pendingDir_; the following call pushes that folder's
 * listing, unless SkipDir was called, and so its children come before its siblings.
 */
#include "platform/tree_walker.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace zandoric::platform {

TreeWalker::TreeWalker(std::filesystem::path root) : root_(std::move(root)) {}

Status TreeWalker::Enter(const std::filesystem::path& dir, std::string rel, int depth) {
  Z_ASSIGN_OR_RETURN(auto entries, ListDir(dir));
  stack_.push_back(Level{std::move(rel), depth, std::move(entries), 0});
  return Ok();
}

Result<std::optional<WalkEntry>> TreeWalker::Next() {
  if (!started_) {
    started_ = true;
    struct stat st {};
    if (::stat(root_.c_str(), &st) != 0) return std::unexpected(ErrnoError("stat", root_, errno));
    Z_RETURN_IF_ERROR(Enter(root_, "", 0));
  }
  if (pendingDir_) {
    WalkEntry d = std::move(*pendingDir_);
    pendingDir_.reset();
    bool skip = std::exchange(skip_, false);
    if (!skip) Z_RETURN_IF_ERROR(Enter(d.path, std::move(d.rel), d.depth));
  }
  while (!stack_.empty()) {
    Level& lv = stack_.back();
    if (lv.pos >= lv.entries.size()) {
      stack_.pop_back();
      continue;
    }
    WalkEntry e = std::move(lv.entries[lv.pos++]);
    // ListDir names each child as if it were the whole walk's first level.
    if (!lv.rel.empty()) e.rel = lv.rel + "/" + e.name;
    e.depth = lv.depth + 1;
    if (e.type == EntryType::kDir) {
      pendingDir_ = e;
      // Drops a SkipDir() made while no folder was pending, which would otherwise close this
      // folder unasked.
      skip_ = false;
    }
    return std::optional<WalkEntry>(std::move(e));
  }
  return std::optional<WalkEntry>();
}

}  // namespace zandoric::platform
