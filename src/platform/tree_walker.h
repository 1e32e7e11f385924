#pragma once

// A depth-first walk the caller pulls one entry at a time, for pipelines that start work on
// the first files while the rest of the tree is still unread (Walk in fs.h calls back
// instead). Listings come from ListDir, so entries are what it gives: lstat only, links
// reported and never entered, names in byte order with folders and files interleaved.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/fs.h"

namespace zandoric::platform {

class TreeWalker {
 public:
  explicit TreeWalker(std::filesystem::path root);
  TreeWalker(const TreeWalker&) = delete;
  TreeWalker& operator=(const TreeWalker&) = delete;

  // The next entry below the root (the root itself is not reported; rel and depth are
  // relative to it), nothing at the end, or the error that ends the walk: a root that is
  // missing, a folder that cannot be listed or an entry that cannot be examined. An entry
  // that vanished between the listing and its lstat is passed over. A folder is read on the
  // call after the one that returned it, unless SkipDir() was called in between.
  Result<std::optional<WalkEntry>> Next();
  void SkipDir() { skip_ = true; }

 private:
  struct Level {
    std::string rel;  // of the listed folder, "" for the root
    int depth = 0;
    std::vector<WalkEntry> entries;
    size_t pos = 0;
  };
  Status Enter(const std::filesystem::path& dir, std::string rel, int depth);

  std::filesystem::path root_;
  std::vector<Level> stack_;
  std::optional<WalkEntry> pendingDir_;
  bool started_ = false;
  bool skip_ = false;
};

}  // namespace zandoric::platform
