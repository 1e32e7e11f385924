#pragma once

// The folder scan's building blocks, shared by adding a workspace, the refresh and opening.

#include <string>
#include <string_view>
#include <vector>

#include "app/core.h"
#include "app/folder_scan.h"
#include "base/time.h"
#include "domain/records.h"
#include "roles/roles.h"

namespace zandoric::app {

// The classification request every project folder scan makes.
roles::Options folderScanOptions(const std::string& workspace, const std::string& profile);

struct ProfileChoice {
  std::string profile;
  std::string reason;
  roles::Report report;  // the classification under `profile`
};

// "auto" when patterns and markers find project folders (or nothing else is there);
// "generic" when only the generic profile finds any.
ProfileChoice chooseWorkspaceProfile(const std::string& workspace);

// One "active" folder record per entry, in order.
std::vector<domain::ProjectFolder> newProjectFolders(const std::string& project_id,
                                                     const std::vector<roles::Entry>& entries, const Time& now);

FolderScan newFolderScan(const std::string& profile, const std::string& reason, const std::string& workspace,
                         const roles::Report& report);

// The comparison key of a stored relative path: its lexical clean, byte for byte.
std::string folderKey(std::string_view rel_path);

// True when the relative path, trimmed, names an existing folder inside the workspace.
// Empty, absolute and escaping paths are never present.
bool projectFolderPresent(std::string_view workspace, std::string_view rel_path);

// Steps of the operations, over the shared core.
// Brings the stored folder list in line with the workspace on disk: new project folders
// are added, vanished ones turn "missing", ones outside the classification "legacy". May
// store (and set in `project`) a new folder profile. An unreadable workspace changes
// nothing.
Result<std::vector<domain::ProjectFolder>> refreshProjectFolders(const Core& core, const Context& ctx,
                                                                 domain::Project& project, std::string_view path);

}  // namespace zandoric::app
