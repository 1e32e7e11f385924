#include "base/path.h"

namespace zandoric {

namespace {

// True when CleanPath would return the path unchanged: no empty, "." or ".." element and
// no trailing "/" (the root itself aside).
bool alreadyClean(std::string_view path) {
  if (path == "/") return true;
  size_t i = path.front() == '/' ? 1 : 0;
  while (true) {
    size_t j = path.find('/', i);
    std::string_view e = path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (e.empty() || e == "." || e == "..") return false;
    if (j == std::string_view::npos) return true;
    i = j + 1;
  }
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  if (alreadyClean(path)) return std::string(path);
  const bool rooted = path.front() == '/';
  // `out` is used as a stack of elements; `floor` is where a ".." may no longer pop.
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  size_t floor = out.size();
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view e = path.substr(i, j - i);
    i = j + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (out.size() > floor) {
        size_t cut = out.rfind('/');
        if (cut == std::string::npos || cut < floor) cut = floor;
        out.resize(cut);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        floor = out.size();
      }
      continue;
    }
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(e);
  }
  if (out.empty()) return ".";
  return out;
}

}  // namespace zandoric
