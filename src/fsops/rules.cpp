/*
 * Turns user-written delete and ignore rules into an ordered set and finds the one that decides a
 * given file or folder. NewRuleSet normalises each rule, sorts the results and compiles their
 * masks into a second vector that shares indexes with the first. Matching goes from Match through
 * MatchPrepared to MatchDecoded, each step preparing one more form of the input, and the first
 * fitting rule wins. Scopes and folders are compared as plain bytes, so both sides must be cleaned
 * and lower-cased beforehand.
 */
#include "fsops/rules.h"

#include <algorithm>

#include "base/path.h"
#include "base/quote.h"
#include "base/unicode.h"

namespace zandoric::fsops {

namespace {

std::string TrimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// The byte offset just past the first character (code point) of s.
size_t FirstCharLen(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = static_cast<unsigned char>(s[0]);
  size_t n = 1;
  if ((b & 0xE0) == 0xC0)
    n = 2;
  else if ((b & 0xF0) == 0xE0)
    n = 3;
  else if ((b & 0xF8) == 0xF0)
    n = 4;
  // A truncated or malformed sequence counts as a one-byte character, so the result never exceeds
  // s.size().
  for (size_t k = 1; k < n; ++k) {
    if (k >= s.size() || (static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

// Measures the first character rather than one byte: "c:/x" has its colon at offset 1, while a
// two-byte letter puts it at offset 2.
bool SecondCharIsColon(std::string_view s) {
  const size_t n = FirstCharLen(s);
  return n > 0 && n < s.size() && s[n] == ':';
}

bool isDrivePath(std::string_view s) { return s.starts_with("//") || SecondCharIsColon(s); }

int actionRank(std::string_view action) { return action == kActionIgnore ? 0 : 1; }

Error ScopeError(std::string_view shown) { return Error("область выходит за пределы проекта: " + Quote(shown)); }

}  // namespace

Result<std::string> NormalizeScope(std::string_view scope) {
  std::string s = TrimSpace(scope);
  std::replace(s.begin(), s.end(), '\\', '/');
  // Must run before the slashes are trimmed, or "//host/share" would turn into the relative path
  // "host/share".
  if (isDrivePath(s)) return std::unexpected(ScopeError(scope));
  std::string_view v = s;
  if (v.starts_with("./")) v.remove_prefix(2);
  const std::string t = TrimSlashes(v);
  if (t.empty() || t == ".") return std::string();
  std::string cleaned = ToLower(CleanPath(t));
  // "a/.." names the project itself: a literal "." scope could never match any folder.
  if (cleaned == ".") return std::string();
  // Repeats the colon test because a prefix can hide a drive: "./c:/x" passes the first check and
  // becomes "c:/x" only after "./" is removed.
  if (cleaned == ".." || cleaned.starts_with("../") || SecondCharIsColon(cleaned)) {
    return std::unexpected(ScopeError(t));
  }
  return cleaned;
}

std::string NormalizeRelDir(std::string_view relDir) {
  // The walkers join real names with '/': a backslash in a folder's name is part of that
  // name, not a separator (only a scope the user typed may use it as one).
  const std::string t = TrimSlashes(relDir);
  std::string cleaned = CleanPath(t);
  if (cleaned == ".") return std::string();
  return ToLower(cleaned);
}

Result<Rule> NormalizeRule(const Rule& rule) {
  Rule out;
  out.action = ToLower(TrimSpace(rule.action));
  if (out.action != kActionDelete && out.action != kActionIgnore) {
    return std::unexpected(Error("неизвестное действие " + Quote(out.action)));
  }
  out.target = ToLower(TrimSpace(rule.target));
  if (out.target.empty()) out.target = kTargetAny;
  if (out.target != kTargetFile && out.target != kTargetDir && out.target != kTargetAny) {
    return std::unexpected(Error("неизвестный тип цели " + Quote(out.target)));
  }
  out.pattern = TrimSpace(rule.pattern);
  if (out.pattern.empty()) return std::unexpected(Error("не задана маска"));
  // Compiled only to reject a bad mask early; the result is dropped and NewRuleSet compiles the
  // mask again.
  if (auto g = Glob::Compile(out.pattern); !g) {
    return std::unexpected(WrapText("некорректная маска " + Quote(out.pattern) + ": " + g.error().Text(), g.error()));
  }
  Z_ASSIGN_OR_RETURN(out.scope, NormalizeScope(rule.scope));
  out.neighbor = TrimSpace(rule.neighbor);
  if (!out.neighbor.empty()) {
    if (auto g = Glob::Compile(out.neighbor); !g) {
      return std::unexpected(
          WrapText("некорректная маска соседа " + Quote(out.neighbor) + ": " + g.error().Text(), g.error()));
    }
  }
  out.priority = rule.priority;
  return out;
}

Result<RuleSet> NewRuleSet(const std::vector<Rule>& rules) {
  std::vector<Rule> normalized;
  normalized.reserve(rules.size());
  for (size_t i = 0; i < rules.size(); ++i) {
    auto r = NormalizeRule(rules[i]);
    if (!r) {
      // One bad rule fails the whole set; the number shown is one-based.
      return std::unexpected(WrapText(fmt::format("правило {}: {}", i + 1, r.error().Text()), r.error()));
    }
    normalized.push_back(std::move(*r));
  }
  // With delete at 5, ignore at 0 and ignore at 5, the order becomes ignore 5, delete 5, ignore 0.
  // Equal pairs keep their input order.
  std::stable_sort(normalized.begin(), normalized.end(), [](const Rule& a, const Rule& b) {
    if (a.priority != b.priority) return a.priority > b.priority;
    return actionRank(a.action) < actionRank(b.action);
  });
  RuleSet set;
  set.compiled_.reserve(normalized.size());
  // Runs after the sort because compiled_[i] must describe rules_[i].
  for (const auto& r : normalized) {
    RuleSet::Compiled c;
    auto p = Glob::Compile(r.pattern);
    c.valid = p.has_value();
    if (p) c.pattern = std::move(*p);
    if (!r.neighbor.empty()) {
      c.hasNeighbor = true;
      auto n = Glob::Compile(r.neighbor);
      if (n)
        c.neighbor = std::move(*n);
      else
        c.valid = false;
    }
    set.compiled_.push_back(std::move(c));
  }
  set.rules_ = std::move(normalized);
  return set;
}

bool RuleSet::HasDelete() const {
  return std::any_of(rules_.begin(), rules_.end(), [](const Rule& r) { return r.action == kActionDelete; });
}

std::string RuleSet::Match(std::string_view relDir, std::string_view name, bool isDir,
                           const SiblingsFunc& siblings) const {
  if (rules_.empty()) return std::string();
  return std::string(MatchPrepared(NormalizeRelDir(relDir), name, ToLower(name), isDir, siblings));
}

std::string_view RuleSet::MatchPrepared(std::string_view dir, std::string_view name, std::string_view lowerName,
                                        bool isDir, const SiblingsFunc& siblings) const {
  if (rules_.empty()) return {};
  return MatchDecoded(dir, name, DecodeName(lowerName), isDir, siblings);
}

std::string_view RuleSet::MatchDecoded(std::string_view dir, std::string_view name, std::u32string_view decoded,
                                       bool isDir, const SiblingsFunc& siblings) const {
  for (size_t i = 0; i < rules_.size(); ++i) {
    const Rule& r = rules_[i];
    const Compiled& c = compiled_[i];
    if (r.target == kTargetFile && isDir) continue;
    if (r.target == kTargetDir && !isDir) continue;
    if (!r.scope.empty()) {
      // The '/' test stops a scope from matching a longer sibling name: "src" covers "src" and
      // "src/a" but not "src2". Since dir is the parent folder, the entry "src" in the root is
      // itself outside scope "src".
      const bool inScope =
          dir == r.scope || (dir.size() > r.scope.size() && dir.starts_with(r.scope) && dir[r.scope.size()] == '/');
      if (!inScope) continue;
    }
    if (!c.valid || !c.pattern.MatchDecoded(decoded)) continue;
    if (c.hasNeighbor) {
      // Without a sibling source a neighbour rule cannot be confirmed, so it is passed over and
      // later rules still get their turn. The listing is requested only once target, scope and
      // pattern have fitted.
      if (!siblings) continue;
      bool found = false;
      for (const auto& other : siblings()) {
        // The listing includes the entry itself, which must not serve as its own neighbour: a lone
        // "a.txt" does not satisfy the neighbour mask "*.txt".
        if (EqualFold(other, name)) continue;
        if (c.neighbor.Match(other)) {
          found = true;
          break;
        }
      }
      if (!found) continue;
    }
    // Returns one of the constants, not a view into the rule, so the result stays valid after the
    // set is gone.
    return r.action == kActionDelete ? kActionDelete : kActionIgnore;
  }
  return {};
}

Result<RuleSet> RuleSet::WithLegacy(const std::vector<std::string>& deletePatterns,
                                    const std::vector<std::string>& ignorePatterns) const {
  // Works on a copy and sorts everything again, so added masks need not end up last: a new ignore
  // mask precedes an existing delete rule of priority 0, and both precede rules of negative
  // priority. Error numbers count across the combined list: with three existing rules, a bad
  // second delete mask is reported as rule 5.
  std::vector<Rule> all = rules_;
  for (const auto& p : deletePatterns) {
    all.push_back(Rule{std::string(kActionDelete), std::string(kTargetAny), p, "", "", 0});
  }
  for (const auto& p : ignorePatterns) {
    all.push_back(Rule{std::string(kActionIgnore), std::string(kTargetAny), p, "", "", 0});
  }
  return NewRuleSet(all);
}

Result<RuleSet> RuleSet::WithPatterns(const std::vector<std::string>& patterns) const {
  return WithLegacy(patterns, {});
}

Result<RuleSet> RuleSet::WithIgnore(const std::vector<std::string>& patterns) const { return WithLegacy({}, patterns); }

}  // namespace zandoric::fsops
