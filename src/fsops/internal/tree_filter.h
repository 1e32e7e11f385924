#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fsops/mask.h"
#include "fsops/rules.h"

namespace zandoric::fsops {

inline constexpr std::string_view kSkipIgnore = "ignore";
inline constexpr std::string_view kSkipService = "service";
// What the archiver passes over whatever the filter says: links and special files.
inline constexpr std::string_view kSkipLink = "link";
inline constexpr std::string_view kSkipSpecial = "special";

// Decides, entry by entry, what a walk of one source folder leaves out. Belongs to one walk
// on one thread: it caches folder listings for neighbour rules.
class TreeFilter {
 public:
  // exclude absent: DefaultExcludedDirs(); given empty: no service folders.
  TreeFilter(std::filesystem::path root, const std::optional<std::vector<std::string>>& exclude,
             const std::vector<std::string>& ignore, RuleSet rules);

  // "" (keep), "ignore" or "service" (the project window's copy temporaries among them).
  std::string_view SkipReason(const std::filesystem::path& path, std::string_view name, bool isDir);
  bool SkipDir(const std::filesystem::path& path, std::string_view name) {
    return !SkipReason(path, name, true).empty();
  }
  bool SkipFile(const std::filesystem::path& path, std::string_view name) {
    return !SkipReason(path, name, false).empty();
  }
  bool IgnoreEntry(const std::filesystem::path& path, std::string_view name, bool isDir);
  // The path's parent relative to root with '/' separators; "" for the root itself.
  std::string RelDir(const std::filesystem::path& path) const;
  // Names of all entries in the path's parent folder, byte order; listed once per folder.
  const std::vector<std::string>& ReadSiblings(const std::filesystem::path& path);

  const std::filesystem::path& Root() const { return root_; }

 private:
  std::filesystem::path root_;
  MaskList exclude_;
  MaskList ignore_;
  RuleSet rules_;
  std::unordered_map<std::string, std::vector<std::string>> siblings_;
};

TreeFilter NewTreeFilter(const std::filesystem::path& root, const std::optional<std::vector<std::string>>& excludeDirs,
                         const std::vector<std::string>& ignore, const RuleSet& rules);

// From any request record with exclude_dirs, ignore and rules members (the archiver's Options).
template <class Options>
TreeFilter NewTreeFilter(const std::filesystem::path& root, const Options& opts) {
  return NewTreeFilter(root, opts.exclude_dirs, opts.ignore, opts.rules);
}

}  // namespace zandoric::fsops
