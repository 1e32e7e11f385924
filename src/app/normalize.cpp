/*
 * Brings paths, names and pattern lists given as free text to one form, so that they can be
 * compared or stored. Most of the work is trimming, case lowering and dropping repeats. The path
 * test splits both cleaned paths into elements and compares those, not the raw text.
 */
#include "app/internal/normalize.h"

#include <unicode/uchar.h>

#include <unordered_set>

#include <fmt/format.h>

#include "base/path.h"
#include "base/quote.h"
#include "base/unicode.h"

namespace zandoric::app {

namespace {

// The elements of a cleaned path ("/" and "." give none).
std::vector<std::string_view> elements(std::string_view clean) {
  // The views point into the text behind clean, so the caller has to keep that string alive, as
  // within does with its two locals.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < clean.size()) {
    size_t j = clean.find('/', i);
    if (j == std::string_view::npos) j = clean.size();
    std::string_view e = clean.substr(i, j - i);
    if (!e.empty() && e != ".") out.push_back(e);
    i = j + 1;
  }
  return out;
}

}  // namespace

Error projectNotFound(std::string_view ref) { return Errorf("проект {} не найден", Quote(ref)); }

Result<std::string> normalizeArchiveOutDir(std::string_view dir) {
  std::string trimmed = TrimSpace(dir);
  // Blank input is a valid value and gives an empty string; a relative path is refused.
  if (trimmed.empty()) return std::string();
  if (trimmed.front() != '/') {
    return std::unexpected(Errorf("папка архивов должна быть указана полным путём: {}", trimmed));
  }
  return CleanPath(trimmed);
}

// Keeps just letters and decimal digits, in lower case: " Line-7 (A)" gives "line7a". Bytes that
// do not decode are dropped.
std::string normalizedProjectName(std::string_view name) {
  const std::string lower = ToLower(TrimSpace(name));
  std::string out;
  for (size_t i = 0; i < lower.size();) {
    DecodedRune r = DecodeRune(lower, i);
    if (r.valid &&
        (u_isalpha(static_cast<UChar32>(r.cp)) || u_charType(static_cast<UChar32>(r.cp)) == U_DECIMAL_DIGIT_NUMBER)) {
      out.append(lower, i, r.width);
    }
    i += r.width;
  }
  return out;
}

std::vector<std::string> cleanTrashList(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& entry : entries) {
    size_t i = 0;
    // When the last piece ends at the end of the entry, i becomes size + 1 and the loop stops. A
    // separator at the very end yields one more, empty piece, which is dropped.
    while (i <= entry.size()) {
      size_t j = entry.find_first_of(",;", i);
      if (j == std::string::npos) j = entry.size();
      std::string piece = TrimSpace(std::string_view(entry).substr(i, j - i));
      // Repeats are found without letter case, across all entries, and the first spelling is kept:
      // "Tmp, bak;TMP" gives {"Tmp", "bak"}.
      if (!piece.empty() && seen.insert(ToLower(piece)).second) out.push_back(std::move(piece));
      i = j + 1;
    }
  }
  return out;
}

ArchiveOptions normalizeArchiveOptions(const ArchiveOptions& opts) {
  // Starts from a full copy, so options other than the three lists pass through unchanged.
  ArchiveOptions out = opts;
  out.TrashPatterns = cleanTrashList(opts.TrashPatterns);
  out.TrashExclude = cleanTrashList(opts.TrashExclude);
  out.IgnorePatterns = cleanTrashList(opts.IgnorePatterns);
  return out;
}

std::string sanitizeToken(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    switch (c) {
      case '<':
      case '>':
      case ':':
      case '"':
      case '/':
      case '\\':
      case '|':
      case '?':
      case '*':
      case ' ': c = '_'; break;
      default: break;
    }
  }
  // Spaces are underscores by now, so what gets trimmed here is dots: "..a b." gives "a_b". Text
  // that is empty or made only of dots gives "pc".
  size_t b = s.find_first_not_of(" .");
  if (b == std::string::npos) return "pc";
  size_t e = s.find_last_not_of(" .");
  return s.substr(b, e - b + 1);
}

bool within(std::string_view path, std::string_view base) {
  const std::string p = CleanPath(path);
  const std::string b = CleanPath(base);
  // An absolute and a relative path have no common start to compare from, so the answer is no.
  if ((p.front() == '/') != (b.front() == '/')) return false;
  const auto pe = elements(p);
  const auto be = elements(b);
  if (be.size() > pe.size()) return false;
  for (size_t i = 0; i < be.size(); ++i) {
    // Whole elements are compared, so "/a/bc" is not within "/a/b", which a plain prefix test
    // would claim.
    if (pe[i] != be[i]) return false;
  }
  // What is left is the relative path from base; only a leading ".." element climbs out
  // (a relative base made only of ".." elements), never a name such as "..data".
  return pe.size() == be.size() || pe[be.size()] != "..";
}

}  // namespace zandoric::app
