/*
 * Gives one verdict per entry of a walk: keep it, or the reason it is left out. SkipReason tries
 * the cheap name checks first and falls back to the rule set through IgnoreEntry, which hands the
 * rules the entry's folder from RelDir and a callback to ReadSiblings for neighbour rules.
 * Listings stay in siblings_ for the filter's lifetime, so later changes on disk go unseen.
 * Nothing here locks that cache.
 */
#include "fsops/internal/tree_filter.h"

#include "base/unicode.h"
#include "platform/dirfd.h"
#include "platform/locked_file.h"

namespace zandoric::fsops {

TreeFilter::TreeFilter(std::filesystem::path root, const std::optional<std::vector<std::string>>& exclude,
                       const std::vector<std::string>& ignore, RuleSet rules)
    : root_(std::move(root)),
      exclude_(exclude ? *exclude : DefaultExcludedDirs()),
      ignore_(ignore),
      rules_(std::move(rules)) {}

std::string_view TreeFilter::SkipReason(const std::filesystem::path& path, std::string_view name, bool isDir) {
  if (path.native() == root_.native()) return {};
  // A copy the project window is writing, or one it left when it was killed: not the user's.
  if (name.starts_with(platform::kCopyTempPrefix)) return kSkipService;
  // The name is lowercased and decoded once for both mask lists, and not at all when neither list
  // could match.
  if (!ignore_.Empty() || (isDir && !exclude_.Empty())) {
    const std::u32string lower = DecodeName(ToLower(name));
    if (ignore_.MatchesAnyDecoded(lower)) return kSkipIgnore;
    if (isDir && exclude_.MatchesAnyDecoded(lower)) return kSkipService;
  }
  // Rules come last, so an entry already matched by a mask never reaches them.
  if (IgnoreEntry(path, name, isDir)) return kSkipIgnore;
  return {};
}

bool TreeFilter::IgnoreEntry(const std::filesystem::path& path, std::string_view name, bool isDir) {
  if (rules_.Empty()) return false;
  const SiblingsFunc siblings = [this, &path]() -> const std::vector<std::string>& { return ReadSiblings(path); };
  // Another action, such as delete, counts as no match here, so the walk keeps the entry.
  return rules_.Match(RelDir(path), name, isDir, siblings) == kActionIgnore;
}

std::string TreeFilter::RelDir(const std::filesystem::path& path) const {
  const std::filesystem::path parent = path.parent_path().lexically_normal();
  const std::filesystem::path root = root_.lexically_normal();
  std::filesystem::path rel = parent.lexically_relative(root);
  if (rel.empty()) {
    // The root spelt with a trailing separator normalises to "root/"; try it bare too.
    std::string r = root.native();
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    std::string p = parent.native();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    rel = std::filesystem::path(p).lexically_relative(r);
  }
  // Equal paths give ".", so a direct child of the root gets "", just as "/p/a.txt" does under
  // "/p".
  if (rel.empty() || rel == ".") return std::string();
  return rel.generic_string();
}

const std::vector<std::string>& TreeFilter::ReadSiblings(const std::filesystem::path& path) {
  const std::string key = path.parent_path().native();
  auto it = siblings_.find(key);
  if (it != siblings_.end()) return it->second;
  std::vector<std::string> names;
  // A failed listing is cached as an empty one: neighbour rules then see no names, and the folder
  // is not tried again.
  if (auto entries = platform::ListDirNoFollow(path.parent_path())) {
    names.reserve(entries->size());
    for (auto& e : *entries) names.push_back(std::move(e.name));
  }
  // The returned reference outlives later insertions, since unordered_map does not move its
  // elements when it rehashes.
  return siblings_.emplace(key, std::move(names)).first->second;
}

TreeFilter NewTreeFilter(const std::filesystem::path& root, const std::optional<std::vector<std::string>>& excludeDirs,
                         const std::vector<std::string>& ignore, const RuleSet& rules) {
  return TreeFilter(root, excludeDirs, ignore, rules);
}

}  // namespace zandoric::fsops
