#pragma once

#include <string>
#include <string_view>

namespace zandoric {

// The lexical clean of a POSIX path: repeated "/" collapse, "." elements drop, ".." removes
// the element before it (never climbing above "/"; a relative path keeps its leading ".."),
// a trailing "/" drops except for the root itself, and the empty path becomes ".". Nothing
// touches the file system.
std::string CleanPath(std::string_view path);

}  // namespace zandoric
