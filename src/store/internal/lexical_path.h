#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/path.h"

namespace zandoric::store {

// Lexical POSIX path forms used where the catalogue compares and rebases stored paths.
// Nothing here touches the file system; "/" is the only separator and elements compare
// byte for byte, because the file systems the catalogue describes are case-sensitive.

using zandoric::CleanPath;

// The last element after trailing "/" are dropped; "/" for a path of only slashes and "."
// for the empty path.
std::string BaseName(std::string_view path);

// The stored path rebased from old_root to new_root when it is old_root itself or lies
// under it, element by element ("/w/Work" is not under "/w/Wor"); nothing when it lies
// elsewhere or is only white space. The result is clean.
// RemapPathUnder for many stored paths under one pair of roots, cleaning the roots once.
class PathRebaser {
 public:
  PathRebaser(std::string_view old_root, std::string_view new_root);
  std::optional<std::string> Map(std::string_view stored) const;

  // True when `mapped`, the Map of `stored`, is the new root followed by what comes after
  // the old root in `stored` byte for byte: the rebase is then a plain prefix swap.
  bool PrefixSwap(std::string_view stored, std::string_view mapped) const;
  const std::string& oldRoot() const { return old_root_; }
  const std::string& newRoot() const { return new_root_; }

 private:
  std::string old_root_;
  std::string new_root_;
};

std::optional<std::string> RemapPathUnder(std::string_view stored, std::string_view old_root,
                                          std::string_view new_root);

}  // namespace zandoric::store
