#pragma once

// Argument checks of the workspace and settings operations.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "domain/records.h"
#include "roles/roles.h"

namespace zandoric::app {

// The folder made absolute against the current directory and cleaned; it must be a folder
// (a link to one is accepted). Failure: "рабочая папка не найдена: %s".
Result<std::string> validateWorkspacePath(std::string_view path);

// One of "store", "fast", "normal", "max" after trimming and lower-casing.
// Failure: "неизвестный уровень сжатия %q".
Result<std::string> validateArchiveLevel(std::string_view level);

// The layout rows of a new project from its classification.
std::vector<domain::LayoutEntry> newProjectLayout(const std::string& project_id,
                                                  const roles::Report& report);

// The warnings without the reminder that changes were not checked.
std::vector<std::string> filterWarnings(const std::vector<std::string>& warnings);

}  // namespace zandoric::app
