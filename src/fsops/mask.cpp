/*
 * Matches single names against globs and tidies user-entered mask lists. A pattern is lower-cased
 * and compiled into tokens; a name is lower-cased, decoded into code points and walked against
 * those tokens, so both sides compare by character, not by byte. The string entry points narrow
 * down to the decoded form, which lets a list decode a name once and try many globs. Compile,
 * MatchGlob and ValidateMasks report a malformed glob, while MaskList and MatchesAnyDir pass over
 * it. Extension matching and list cleaning work on plain strings.
 */
#include "fsops/mask.h"

#include <unordered_set>

#include "base/quote.h"
#include "base/unicode.h"

namespace zandoric::fsops {

const Error kErrBadPattern("syntax error in pattern");

namespace {

// Invalid bytes of a name become code points no valid UTF-8 text can produce, so each one
// is a character of its own and never equals a pattern character.
constexpr char32_t kInvalidByteBase = 0xDC00;

// Decodes one code point at text[i]; sets ok to false for an invalid sequence (then one byte
// is consumed).
char32_t DecodeAt(std::string_view text, size_t& i, bool& ok) {
  // The caller must ensure i < text.size(). Every path advances i by at least one, which is what
  // ends the loop in Decode.
  const auto b0 = static_cast<unsigned char>(text[i]);
  ok = true;
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    // min is the smallest code point that needs this length. It exposes overlong forms: C0 80
    // decodes to 0, below 0x80, and is rejected.
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ok = false;
    ++i;
    // Stray continuation bytes and F8 to FF end here; FF becomes 0xDCFF.
    return kInvalidByteBase + b0;
  }
  if (i + len > text.size()) {
    ok = false;
    ++i;
    return kInvalidByteBase + b0;
  }
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) {
      ok = false;
      // Only the lead byte is consumed, so a valid character right after a broken sequence is
      // still decoded.
      ++i;
      return kInvalidByteBase + b0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejecting surrogates keeps 0xDC80 to 0xDCFF free for the invalid bytes.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ok = false;
    ++i;
    return kInvalidByteBase + b0;
  }
  i += len;
  return cp;
}

std::u32string Decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  bool ok = true;
  for (size_t i = 0; i < text.size();) out.push_back(DecodeAt(text, i, ok));
  return out;
}

Glob::Token MakeToken(Glob::Token::Kind kind) {
  Glob::Token t{};
  t.kind = kind;
  return t;
}

// Tests one character against one token. MatchTokens handles stars itself, so a star here is
// simply no match.
bool TokenMatches(const Glob::Token& t, char32_t c) {
  switch (t.kind) {
    case Glob::Token::kLiteral: return t.ch == c;
    case Glob::Token::kAny: return true;
    case Glob::Token::kSet: {
      bool in = false;
      for (const auto& [lo, hi] : t.ranges) {
        if (lo <= c && c <= hi) {
          in = true;
          break;
        }
      }
      return in != t.negate;
    }
    case Glob::Token::kStar: break;
  }
  return false;
}

// Backtracks to the latest star only, without recursion. For "*ab" and "aab", the star first takes
// nothing, "b" fails on the second "a", the star then takes one character and "ab" fits the rest.
bool MatchTokens(const std::vector<Glob::Token>& toks, std::u32string_view name) {
  size_t i = 0, j = 0;
  size_t starTok = SIZE_MAX, starPos = 0;
  while (j < name.size()) {
    if (i < toks.size() && toks[i].kind == Glob::Token::kStar) {
      starTok = i++;
      starPos = j;
      continue;
    }
    if (i < toks.size() && TokenMatches(toks[i], name[j])) {
      ++i;
      ++j;
      continue;
    }
    // Let the last star take one more character.
    if (starTok != SIZE_MAX) {
      // Earlier stars need no retry: whatever more they could take, the latest star can take as
      // well.
      j = ++starPos;
      i = starTok + 1;
      continue;
    }
    return false;
  }
  while (i < toks.size() && toks[i].kind == Glob::Token::kStar) ++i;
  // Tokens left over mean the name was too short: in "a?c" against "ac", "?" takes the "c" and the
  // literal "c" remains.
  return i == toks.size();
}

}  // namespace

Result<Glob> Glob::Compile(std::string_view pattern) {
  const std::string lower = ToLower(pattern);
  // Without this check an invalid pattern byte would decode to the same code point as that byte in
  // a name and match it.
  if (!ValidUTF8(lower)) return std::unexpected(kErrBadPattern);
  const std::u32string p = Decode(lower);
  Glob g;
  for (size_t i = 0; i < p.size();) {
    const char32_t c = p[i];
    if (c == U'*') {
      if (g.tokens_.empty() || g.tokens_.back().kind != Token::kStar) {
        g.tokens_.push_back(MakeToken(Glob::Token::kStar));
      }
      ++i;
    } else if (c == U'?') {
      g.tokens_.push_back(MakeToken(Glob::Token::kAny));
      ++i;
    } else if (c == U'[') {
      Token t = MakeToken(Token::kSet);
      ++i;
      // Only the first "^" negates; in "[^^]" the second one is a member of the set.
      if (i < p.size() && p[i] == U'^') {
        t.negate = true;
        ++i;
      }
      for (;;) {
        if (i >= p.size()) return std::unexpected(kErrBadPattern);
        // A "]" closes the set only once it has a member, so "[]a]" falls through to the error
        // below.
        if (p[i] == U']' && !t.ranges.empty()) {
          ++i;
          break;
        }
        if (p[i] == U'-' || p[i] == U']') return std::unexpected(kErrBadPattern);
        const char32_t lo = p[i++];
        char32_t hi = lo;
        if (i >= p.size()) return std::unexpected(kErrBadPattern);
        if (p[i] == U'-') {
          ++i;
          if (i >= p.size() || p[i] == U'-' || p[i] == U']') {
            return std::unexpected(kErrBadPattern);
          }
          hi = p[i++];
          if (i >= p.size()) return std::unexpected(kErrBadPattern);
        }
        // A single character is a range of itself: "[a-cx]" stores (a, c) and (x, x).
        t.ranges.emplace_back(lo, hi);
      }
      g.tokens_.push_back(std::move(t));
    } else {
      // Outside a set, "]", "-" and both slashes have no special meaning and become literals.
      Token t = MakeToken(Token::kLiteral);
      t.ch = c;
      g.tokens_.push_back(std::move(t));
      ++i;
    }
  }
  return g;
}

bool Glob::MatchLower(std::string_view lowerName) const { return MatchTokens(tokens_, Decode(lowerName)); }

bool Glob::Match(std::string_view name) const { return MatchLower(ToLower(name)); }

bool Glob::MatchDecoded(std::u32string_view lowerName) const { return MatchTokens(tokens_, lowerName); }

std::u32string DecodeName(std::string_view lowerName) { return Decode(lowerName); }

Result<bool> MatchGlob(std::string_view pattern, std::string_view name) {
  Z_ASSIGN_OR_RETURN(Glob g, Glob::Compile(pattern));
  return g.Match(name);
}

MaskList::MaskList(const std::vector<std::string>& patterns) {
  for (const auto& p : patterns) {
    // A list made only of malformed masks ends up empty and matches nothing.
    if (auto g = Glob::Compile(p)) globs_.push_back(std::move(*g));
  }
}

bool MaskList::MatchesAny(std::string_view name) const {
  if (globs_.empty()) return false;
  return MatchesAnyLower(ToLower(name));
}

bool MaskList::MatchesAnyLower(std::string_view lowerName) const {
  if (globs_.empty()) return false;
  return MatchesAnyDecoded(Decode(lowerName));
}

bool MaskList::MatchesAnyDecoded(std::u32string_view lowerName) const {
  for (const auto& g : globs_) {
    if (g.MatchDecoded(lowerName)) return true;
  }
  return false;
}

// Checks trimmed copies and leaves the input as it is, whereas MatchesAnyDir compiles its patterns
// untrimmed.
Status ValidateMasks(const std::vector<std::string>& patterns) {
  for (const auto& raw : patterns) {
    const std::string m = TrimSpace(raw);
    if (m.empty()) return std::unexpected(Error("пустая маска"));
    // Masks are compared with one path element, so a separator is refused here although Compile
    // accepts it.
    if (m.find_first_of("/\\") != std::string::npos) {
      return std::unexpected(Error("маска " + Quote(m) + " содержит разделитель пути"));
    }
    if (m == "..") return std::unexpected(Error("маска " + Quote(m) + " недопустима"));
    if (auto g = Glob::Compile(m); !g) {
      // Wrapping changes the text but keeps kErrBadPattern recognisable through IsError.
      return std::unexpected(WrapText("некорректная маска " + Quote(m) + ": " + g.error().Text(), g.error()));
    }
  }
  return Ok();
}

// Decodes the name once but compiles the patterns on each call; a MaskList avoids that when many
// names are tested.
bool MatchesAnyDir(std::string_view name, const std::vector<std::string>& patterns) {
  if (patterns.empty()) return false;
  const std::u32string lower = Decode(ToLower(name));
  for (const auto& p : patterns) {
    auto g = Glob::Compile(p);
    if (g && g->MatchDecoded(lower)) return true;
  }
  return false;
}

bool MatchesAnyExt(std::string_view path, const std::vector<std::string>& exts) {
  std::string_view base = path;
  // Directories go first, so the dot in "a.zip/readme" is not taken for an extension.
  if (const size_t slash = base.find_last_of('/'); slash != std::string_view::npos) {
    base.remove_prefix(slash + 1);
  }
  std::string ext;
  if (const size_t dot = base.find_last_of('.'); dot != std::string_view::npos) {
    ext = ToLower(base.substr(dot));
  }
  for (const auto& raw : exts) {
    std::string e = ToLower(TrimSpace(raw));
    // A blank entry would otherwise become "." and match names that end in a dot.
    if (e.empty()) continue;
    // An entry with an inner dot, such as "tar.gz", cannot match, because ext starts at the last
    // dot.
    if (e.front() != '.') e.insert(e.begin(), '.');
    if (e == ext) return true;
  }
  return false;
}

const std::vector<std::string>& DefaultExcludedDirs() {
  static const std::vector<std::string> kDefault = {"_Zandoric_quarantine", "_Zandoric_TRASH", "TRASH_*"};
  return kDefault;
}

std::vector<std::string> CleanMaskList(const std::vector<std::string>& raw) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& item : raw) {
    size_t start = 0;
    // With "a;" the last pass starts at item.size() and sees an empty piece; start then exceeds
    // the size and the loop ends.
    while (start <= item.size()) {
      size_t end = item.find_first_of(",;", start);
      if (end == std::string::npos) end = item.size();
      // The split ignores brackets: "[a,b]" yields "[a" and "b]".
      std::string m = TrimSpace(std::string_view(item).substr(start, end - start));
      if (!m.empty() && seen.insert(FoldCase(m)).second) out.push_back(std::move(m));
      start = end + 1;
    }
  }
  return out;
}

}  // namespace zandoric::fsops
