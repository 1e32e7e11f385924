#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace zandoric::fsops {

// One step of a depth-first walk: each folder's entries in ascending byte order of their
// names, folders and files interleaved, links not followed.
struct WalkEntry {
  std::filesystem::path path;
  std::string name;
  std::string rel;  // relative to the root, '/' separators
  struct stat st {};  // lstat of the entry
  bool isDir() const { return S_ISDIR(st.st_mode); }
  bool isLink() const { return S_ISLNK(st.st_mode); }
  bool isRegular() const { return S_ISREG(st.st_mode); }
};

class TreeWalker {
 public:
  explicit TreeWalker(std::filesystem::path root);
  // The next entry, nothing at the end, or the error that ends the walk (an unreadable
  // folder or entry). A folder is entered on the call after it was returned unless
  // SkipDir() was called in between.
  Result<std::optional<WalkEntry>> Next();
  void SkipDir() { skip_ = true; }

 private:
  struct Level {
    std::filesystem::path dir;
    std::string rel;
    std::vector<std::string> names;
    size_t pos = 0;
  };
  Status Enter(const std::filesystem::path& dir, const std::string& rel);
  std::vector<Level> stack_;
  std::filesystem::path root_;
  bool started_ = false;
  std::optional<WalkEntry> pendingDir_;
  bool skip_ = false;
};

}  // namespace zandoric::fsops
