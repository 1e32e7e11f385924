#pragma once

// Argument checks of the workspace and settings operations.

#include <string>
#include <string_view>
#include <vector>

#include "app/archive_options.h"
#include "app/core.h"
#include "base/context.h"
#include "base/error.h"
#include "domain/records.h"
#include "roles/roles.h"
#include "store/store.h"

namespace zandoric::app {

// The folder made absolute against the current directory and cleaned; it must be a folder
// (a link to one is accepted). Failure: "рабочая папка не найдена: %s".
Result<std::string> validateWorkspacePath(std::string_view path);

// One of "store", "fast", "normal", "max" after trimming and lower-casing.
// Failure: "неизвестный уровень сжатия %q".
Result<std::string> validateArchiveLevel(std::string_view level);

// The layout rows of a new project from its classification.
std::vector<domain::LayoutEntry> newProjectLayout(const std::string& project_id, const roles::Report& report);

// The warnings without the reminder that changes were not checked.
std::vector<std::string> filterWarnings(const std::vector<std::string>& warnings);

// Steps of the operations, over the shared core.
// Resolves a free-text project reference, untrimmed: as an id, then (when it holds "/" or
// "\") as a workspace path on this machine, then as a title without letter case. Nothing
// found is an empty optional; several projects with the title fail with the catalogue's
// kErrAmbiguousTitle wrapped as "<text>: <quoted reference>".
Result<std::optional<store::LocatedProject>> resolve(const Core& core, const Context& ctx, std::string_view ref);
// resolve, with "проект %q не найден" when nothing matches.
Result<store::LocatedProject> resolveExisting(const Core& core, const Context& ctx, std::string_view ref);
// The request with the project's stored lists filled in where it brings none of its own;
// on failure the caller keeps its request as it was.
Result<ArchiveOptions> withProjectPolicy(const Core& core, const Context& ctx, std::string_view project_id,
                                         const ArchiveOptions& opts);

}  // namespace zandoric::app
