#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zandoric::fsops {

// The matcher's error for a malformed glob: "syntax error in pattern".
extern const Error kErrBadPattern;

// A glob over one name (`*`, `?`, `[...]` with ranges and a leading `^`, no escape
// character), compiled once from its lower-cased form and matched against a whole name.
// A backslash is an ordinary character of a name, matched by `*` and `?` like any other.
class Glob {
 public:
  Glob() = default;
  // Lower-cases the pattern and checks its whole syntax; a malformed pattern (an unclosed
  // or empty set, a misplaced `-` or `]`, invalid UTF-8) fails with kErrBadPattern.
  static Result<Glob> Compile(std::string_view pattern);

  // `lowerName` must already be lower-cased (ToLower).
  bool MatchLower(std::string_view lowerName) const;
  // Lower-cases the name first.
  bool Match(std::string_view name) const;
  // The lower-cased name already decoded into code points (DecodeName), for callers that
  // test one name against many globs.
  bool MatchDecoded(std::u32string_view lowerName) const;

  struct Token {
    enum Kind { kLiteral, kAny, kStar, kSet } kind;
    char32_t ch = 0;                                    // kLiteral
    bool negate = false;                                // kSet
    std::vector<std::pair<char32_t, char32_t>> ranges;  // kSet
  };

 private:
  std::vector<Token> tokens_;
};

// The code points of a name as the matcher compares them (an invalid byte is a character
// of its own).
std::u32string DecodeName(std::string_view lowerName);

// Matches one name against one glob after lower-casing both. A malformed pattern is an
// error even when the name would not match anyway.
Result<bool> MatchGlob(std::string_view pattern, std::string_view name);

// A list of masks compiled once; malformed masks are dropped (they never match).
class MaskList {
 public:
  MaskList() = default;
  explicit MaskList(const std::vector<std::string>& patterns);
  bool Empty() const { return globs_.empty(); }
  bool MatchesAny(std::string_view name) const;
  bool MatchesAnyLower(std::string_view lowerName) const;
  bool MatchesAnyDecoded(std::u32string_view lowerName) const;

 private:
  std::vector<Glob> globs_;
};

// Checks a user-entered mask list; the first bad mask's message is returned.
Status ValidateMasks(const std::vector<std::string>& patterns);

// True when some pattern (lower-cased, not trimmed) matches the lower-cased name; a
// malformed pattern is no match. Used for files and folders alike.
bool MatchesAnyDir(std::string_view name, const std::vector<std::string>& patterns);

// True when the extension of the path's last element (from its last '.', lower-cased)
// equals one of the entries, each trimmed, lower-cased and given a leading '.'.
bool MatchesAnyExt(std::string_view path, const std::vector<std::string>& exts);

// The service-folder masks used when a caller gives none: "_Zandoric_quarantine",
// "_Zandoric_TRASH", "TRASH_*".
const std::vector<std::string>& DefaultExcludedDirs();

// Cleans a mask list: splits on ',' and ';', trims, drops empties and removes duplicates
// without regard to case, keeping the first spelling.
std::vector<std::string> CleanMaskList(const std::vector<std::string>& raw);

}  // namespace zandoric::fsops
