/*
 * Brings paths to their CleanPath form before comparing or cutting them; ViewPathKey builds on
 * RelativeInside and falls back to the cleaned path when that gives none.
 */
#include "shellwindow/view_path.h"

#include "base/path.h"
#include "base/unicode.h"

namespace zandoric::shellwindow {

std::optional<std::string> RelativeInside(std::string_view root, std::string_view folder) {
  const std::string r = CleanPath(TrimSpace(root));
  if (TrimSpace(root).empty() || folder.empty()) return std::nullopt;
  const std::string f = CleanPath(folder);
  if ((r.front() == '/') != (f.front() == '/')) return std::nullopt;
  if (f == r) return ".";
  // "/" already ends in the separator, so the general test below would look for a second one and
  // miss "/w".
  if (r == "/") return f.substr(1);
  if (r == ".") {
    // Both relative: inside unless the path climbs out.
    if (f == ".." || f.starts_with("../")) return std::nullopt;
    return f;
  }
  // The separator after the prefix keeps "/w/PlantB" out of "/w/Plant".
  if (f.size() > r.size() && f.compare(0, r.size(), r) == 0 && f[r.size()] == '/') {
    return f.substr(r.size() + 1);
  }
  return std::nullopt;
}

std::string ViewPathKey(std::string_view root, std::string_view folder) {
  if (std::optional<std::string> rel = RelativeInside(root, folder)) return *rel;
  return CleanPath(folder);
}

bool SameFolder(std::string_view a, std::string_view b) { return CleanPath(a) == CleanPath(b); }

std::string ParentFolder(std::string_view folder) {
  std::string p(folder);
  // Cleaning resolves the added "..": "/w/a/" becomes "/w/a//.." and then "/w".
  p += "/..";
  return CleanPath(p);
}

std::string FolderName(std::string_view folder) {
  const std::string f = CleanPath(folder);
  if (f == "/") return f;
  const size_t slash = f.rfind('/');
  return slash == std::string::npos ? f : f.substr(slash + 1);
}

}  // namespace zandoric::shellwindow
