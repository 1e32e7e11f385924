#pragma once

// The small normalising helpers that the workspace, policy and archive operations share.

#include <string>
#include <string_view>
#include <vector>

#include "app/archive_options.h"
#include "base/error.h"

namespace zandoric::app {

// "проект %q не найден" for the reference exactly as the caller gave it.
Error projectNotFound(std::string_view ref);

// An output folder setting: trimmed; empty stays empty (it clears the setting); an absolute
// path comes back cleaned; anything else fails with
// "папка архивов должна быть указана полным путём: %s" (the trimmed text).
Result<std::string> normalizeArchiveOutDir(std::string_view dir);

// The comparison key of a project name: trimmed, lower-cased, only letters and decimal
// digits kept ("Line-3 Press" -> "line3press").
std::string normalizedProjectName(std::string_view name);

// Mask lists: each entry split at "," and ";", pieces trimmed, empty pieces and repeats
// (without letter case) dropped; the first spelling and order survive. Never absent.
std::vector<std::string> cleanTrashList(const std::vector<std::string>& entries);

// A copy of the request with its three mask lists in their cleanTrashList form.
ArchiveOptions normalizeArchiveOptions(const ArchiveOptions& opts);

// A token usable in a file name: the characters < > : " / \ | ? * and space become "_",
// spaces and dots are trimmed from both ends, an empty result becomes "pc".
std::string sanitizeToken(std::string_view text);

// True when path is base or lies inside it, compared lexically element by element, byte for
// byte. Both must be absolute or both relative.
bool within(std::string_view path, std::string_view base);

}  // namespace zandoric::app
