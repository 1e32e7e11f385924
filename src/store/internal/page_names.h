#pragma once

#include <set>
#include <string>
#include <string_view>

namespace zandoric::store {

// The page names already used in one binder, each trimmed and in Unicode lower case.
using UsedPageNames = std::set<std::string>;

// The key under which a page name is kept in UsedPageNames.
std::string PageNameKey(std::string_view name);

// A name for a page that no page in `used` has: the trimmed name ("Страница" when blank),
// else the name cut to fit 40 code points with " (2)", " (3)", ... appended. The chosen
// name is added to `used`.
std::string UniquePageName(std::string_view name, UsedPageNames& used);

}  // namespace zandoric::store
