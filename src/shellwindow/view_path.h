#pragma once

// The paths of the tabs: the key a folder's remembered view is stored under, the test that
// keeps a folder inside the project, and the comparisons of tab folders. Everything is
// lexical (nothing touches the file system) and byte for byte: "Docs" and "docs" are two
// folders, and only the cleaned forms are compared, so a trailing "/" still matches.

#include <optional>
#include <string>
#include <string_view>

namespace zandoric::shellwindow {

// The path of folder relative to root, cleaned: "." for the root itself, "A/B" below it.
// None when either is empty, when folder is not absolute while root is, or when folder lies
// outside root (the relative path would be ".." or begin with "../"). A name that merely
// begins with two dots ("..data") is inside.
std::optional<std::string> RelativeInside(std::string_view root, std::string_view folder);

// The key of a folder's remembered view: the cleaned path relative to root ("." for the
// root) when it lies inside, else the cleaned absolute path. Letter case is kept. root is
// taken trimmed of surrounding white space, as the options give it.
std::string ViewPathKey(std::string_view root, std::string_view folder);

// Whether two folder paths name the same folder: their cleaned forms are equal byte for byte.
bool SameFolder(std::string_view a, std::string_view b);

// The cleaned parent of a folder; "/" for "/" itself.
std::string ParentFolder(std::string_view folder);

// The last element of a cleaned folder path ("/" for the root).
std::string FolderName(std::string_view folder);

}  // namespace zandoric::shellwindow
