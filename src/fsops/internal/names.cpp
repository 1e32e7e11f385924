/*
 * Builds the file names of an archive set and the entry names inside it by text work alone,
 * without touching the disk. The manifest, parts and note paths keep the folder of D, while
 * partBaseFor drops it.
 */
#include "fsops/internal/names.h"
#include "base/json.h"

#include <fmt/format.h>

namespace zandoric::fsops {
namespace {

// D without the extension of its last element.
std::string_view stem(std::string_view d) {
  size_t slash = d.rfind('/');
  size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = d.rfind('.');
  // A dot before the last slash belongs to a folder: "a.b/c" stays whole, while "a.b/c.zip" gives
  // "a.b/c".
  if (dot == std::string_view::npos || dot < start) return d;
  return d.substr(0, dot);
}

}  // namespace

std::string manifestPathFor(std::string_view d) { return std::string(stem(d)) + ".manifest.json"; }
std::string partSetPathFor(std::string_view d) { return std::string(stem(d)) + ".parts.json"; }
std::string notePathFor(std::string_view d) { return std::string(stem(d)) + ".txt"; }

std::string partName(std::string_view base, int index, int count) {
  return fmt::format("{}_part{:02d}of{:02d}.zip", base, index, count);
}

std::string partBaseFor(std::string_view d) {
  std::string_view x = stem(d);
  size_t slash = x.rfind('/');
  return std::string(slash == std::string_view::npos ? x : x.substr(slash + 1));
}

std::string archiveEntryPrefix(const std::filesystem::path& sourceDir) {
  // "a/b/../c/" normalizes to "a/c/"; its trailing slash must go, or the last element would be
  // empty.
  std::string s = sourceDir.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  size_t slash = s.rfind('/');
  std::string last = (slash == std::string::npos || s.size() == 1) ? s : s.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || last == "/" || last.back() == ':') return "";
  return last + "/";
}

std::string archiveEntryName(const std::filesystem::path& sourceDir, std::string_view rel) {
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  // With no prefix, the stripped slashes keep the entry name relative.
  return archiveEntryPrefix(sourceDir) + std::string(rel);
}

}  // namespace zandoric::fsops
