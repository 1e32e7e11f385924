/*
 * Picks page names that stay distinct when letter case is ignored, by trying the trimmed name and
 * then numbered variants until the set accepts one.
 */
#include "store/internal/page_names.h"

#include <fmt/format.h>

#include "base/unicode.h"

namespace zandoric::store {
namespace {

constexpr size_t kMaxPageNameLen = 40;
constexpr std::string_view kBlankPageName = "Страница";

}  // namespace

std::string PageNameKey(std::string_view name) { return ToLower(TrimSpace(name)); }

std::string UniquePageName(std::string_view name, UsedPageNames& used) {
  std::string base = TrimSpace(name);
  if (base.empty()) base = kBlankPageName;
  if (used.insert(ToLower(base)).second) return base;
  for (int n = 2;; ++n) {
    const std::string suffix = fmt::format(" ({})", n);
    const size_t suffix_len = CodePointLen(suffix);
    const size_t room = suffix_len < kMaxPageNameLen ? kMaxPageNameLen - suffix_len : 1;
    // Cut from base each time, not from the last candidate: " (2)" leaves 40 - 4 = 36 code points,
    // " (10)" leaves 35.
    std::string candidate = CutCodePoints(base, room) + suffix;
    if (used.insert(ToLower(candidate)).second) return candidate;
  }
}

}  // namespace zandoric::store
