#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fsops/mask.h"

namespace zandoric::fsops {

inline constexpr std::string_view kActionDelete = "delete";
inline constexpr std::string_view kActionIgnore = "ignore";
inline constexpr std::string_view kTargetFile = "file";
inline constexpr std::string_view kTargetDir = "dir";
inline constexpr std::string_view kTargetAny = "any";

// A cleanup ("delete") or exclusion ("ignore") rule.
struct Rule {
  std::string action;
  std::string target;
  std::string pattern;
  std::string scope;
  std::string neighbor;
  int64_t priority = 0;
};

// Returns the names of all entries of the entry's folder (the entry itself included).
// An empty function means "no siblings known".
using SiblingsFunc = std::function<const std::vector<std::string>&()>;

// The normalised rules in evaluation order. A value: copies are cheap to reason about and
// no method changes the set.
class RuleSet {
 public:
  RuleSet() = default;

  const std::vector<Rule>& Rules() const { return rules_; }
  bool Empty() const { return rules_.empty(); }
  bool HasDelete() const;

  // The action of the first rule that fits the entry, or "" when none does. relDir is the
  // entry's parent folder relative to the walked root, its real names joined with '/'.
  std::string Match(std::string_view relDir, std::string_view name, bool isDir,
                    const SiblingsFunc& siblings = {}) const;
  // Match with relDir already passed through NormalizeRelDir and the name lower-cased:
  // walkers that test many entries of one folder prepare both once.
  std::string_view MatchPrepared(std::string_view normRelDir, std::string_view name, std::string_view lowerName,
                                 bool isDir, const SiblingsFunc& siblings = {}) const;
  // MatchPrepared with the lower-cased name already decoded (DecodeName).
  std::string_view MatchDecoded(std::string_view normRelDir, std::string_view name,
                                std::u32string_view decodedLowerName, bool isDir,
                                const SiblingsFunc& siblings = {}) const;

  // The set's rules followed by plain delete / ignore masks as rules of priority 0.
  Result<RuleSet> WithLegacy(const std::vector<std::string>& deletePatterns,
                             const std::vector<std::string>& ignorePatterns) const;
  Result<RuleSet> WithPatterns(const std::vector<std::string>& patterns) const;
  Result<RuleSet> WithIgnore(const std::vector<std::string>& patterns) const;

 private:
  friend Result<RuleSet> NewRuleSet(const std::vector<Rule>& rules);
  struct Compiled {
    Glob pattern;
    Glob neighbor;
    bool hasNeighbor = false;
    bool valid = true;  // false when a pattern bypassed normalisation and is malformed
  };
  std::vector<Rule> rules_;
  std::vector<Compiled> compiled_;
};

// Normalises one rule (action, target, pattern, scope, neighbour); on error no rule.
Result<Rule> NormalizeRule(const Rule& rule);
// Normalises every rule in order ("правило %d: %w" for the first failure) and sorts them
// by priority descending, "ignore" first at equal priority, otherwise stably.
Result<RuleSet> NewRuleSet(const std::vector<Rule>& rules);

// A project-relative scope: "" (whole project) or a cleaned lower-case relative path.
Result<std::string> NormalizeScope(std::string_view scope);
// A walker's relative folder as the rules compare it: cleaned, lower-cased, "" for the
// root. Only '/' separates; a backslash stays part of a name.
std::string NormalizeRelDir(std::string_view relDir);

}  // namespace zandoric::fsops
