/*
 * Works on paths as text: takes the last element of one, or moves a stored path from one root
 * folder to another. PathRebaser cleans both roots when built, so a Map call only cleans the
 * stored path, compares it with the old root and joins the remainder to the new one.
 * RemapPathUnder is the one-shot form.
 */
#include "store/internal/lexical_path.h"

#include "base/unicode.h"

namespace zandoric::store {

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

PathRebaser::PathRebaser(std::string_view old_root, std::string_view new_root)
    : old_root_(CleanPath(old_root)), new_root_(CleanPath(new_root)) {}

std::optional<std::string> PathRebaser::Map(std::string_view stored) const {
  // Trimming needs the Unicode white-space table only when an end is not plain ASCII.
  auto plain = [](unsigned char ch) { return ch > ' ' && ch < 0x80; };
  std::string trimmed;
  if (stored.empty() || !plain(stored.front()) || !plain(stored.back())) {
    trimmed = TrimSpace(stored);
    if (trimmed.empty()) return std::nullopt;
    // The view now points into trimmed, which is declared outside this block so that it outlives
    // the CleanPath call.
    stored = trimmed;
  }
  const std::string path = CleanPath(stored);
  if (path == old_root_) return new_root_;
  // A relative root of "." has no element to match: only "." itself lies "under" it.
  if (old_root_ == ".") return std::nullopt;
  std::string_view rest;
  if (old_root_ == "/") {
    if (path.front() != '/') return std::nullopt;
    rest = std::string_view(path).substr(1);
  } else {
    // The byte after the root must be "/": with root "/w/Work", "/w/WorkA" agrees in the first
    // seven bytes but has "A" at index 7.
    if (path.size() <= old_root_.size() || path.compare(0, old_root_.size(), old_root_) != 0 ||
        path[old_root_.size()] != '/') {
      return std::nullopt;
    }
    rest = std::string_view(path).substr(old_root_.size() + 1);
  }
  std::string joined = new_root_;
  joined.push_back('/');
  joined.append(rest);
  return CleanPath(joined);
}

bool PathRebaser::PrefixSwap(std::string_view stored, std::string_view mapped) const {
  if (!stored.starts_with(old_root_)) return false;
  std::string_view rest = stored.substr(old_root_.size());
  if (!rest.empty() && rest.front() != '/') return false;
  // The length test stops the two ends from overlapping: "/n/a" starts with "/n/a" and ends with
  // "/a", yet has 4 bytes, not 6.
  return mapped.size() == new_root_.size() + rest.size() && mapped.starts_with(new_root_) && mapped.ends_with(rest);
}

std::optional<std::string> RemapPathUnder(std::string_view stored, std::string_view old_root,
                                          std::string_view new_root) {
  return PathRebaser(old_root, new_root).Map(stored);
}

}  // namespace zandoric::store
