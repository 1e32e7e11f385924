/*
 * Makes a path absolute and tidies it purely as text: "a/../b" becomes "b" under the working
 * folder, even if a is a link.
 */
#include "fsops/internal/clean_abs.h"

#include <string>

namespace zandoric::fsops {

std::filesystem::path CleanAbs(const std::filesystem::path& p, std::error_code& ec) {
  std::filesystem::path abs = std::filesystem::absolute(p, ec);
  if (ec) return {};
  std::string s = abs.lexically_normal().native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return std::filesystem::path(s);
}

}  // namespace zandoric::fsops
