#pragma once

// What adding a workspace folder as a new project gives back to the front ends.

#include <optional>
#include <string>
#include <vector>

#include "app/core.h"
#include "app/folder_scan.h"
#include "app/open_project.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "domain/records.h"
#include "store/store.h"

namespace zandoric::app {

struct Workspace {
  domain::Project project;
  std::string path;  // the absolute workspace folder
  std::vector<domain::ProjectFolder> folders;
  std::vector<domain::LayoutEntry> layout;
  std::optional<FolderScan> folder_scan;  // omitempty
  std::vector<std::string> warnings;      // omitempty
  bool operator==(const Workspace&) const = default;
};

Json ToJson(const Workspace& v);

// Projects, their workspaces and settings, the folder scan, and opening and closing a
// project's window.
class Projects {
 public:
  explicit Projects(const Core& c) : core(c) {}

  // Every project with its workspace path and output folder on this machine.
  Result<std::vector<store::ProjectSummary>> ListProjects(const Context& ctx) const;
  // Registers a workspace folder as a new project on this machine.
  Result<Workspace> AddWorkspace(const Context& ctx, std::string_view folder) const;
  // The setters check their value before resolving the reference and return the resolved
  // project with the one member changed.
  Result<domain::Project> SetArchiveNameMode(const Context& ctx, std::string_view ref, std::string_view mode) const;
  Status SetArchiveOptions(const Context& ctx, std::string_view ref, std::string_view level, int64_t part_size) const;
  // The number of projects changed.
  Result<int64_t> ApplyArchiveOptionsToAll(const Context& ctx, std::string_view level, int64_t part_size) const;
  Result<domain::Project> SetArchiveOutDir(const Context& ctx, std::string_view ref, std::string_view dir) const;
  Result<domain::Project> SetProjectStatus(const Context& ctx, std::string_view ref, std::string_view status) const;
  Result<domain::ProjectPolicy> ProjectPolicy(const Context& ctx, std::string_view ref) const;
  // Resolves first, cleans and checks the three lists, stores them and reads them back.
  Result<domain::ProjectPolicy> SetProjectPolicy(const Context& ctx, std::string_view ref,
                                                 const domain::ProjectPolicy& policy) const;
  // Cleans and checks a trash pattern list and its exclusions, patterns first.
  static Status ValidateTrashMasks(const std::vector<std::string>& patterns, const std::vector<std::string>& exclude);
  // Points the project at a moved workspace folder on this machine; the title follows the
  // folder name when it was the old folder's name, an output folder inside the old
  // workspace moves with it.
  Result<domain::Project> RebindProjectPath(const Context& ctx, std::string_view ref, std::string_view folder) const;
  Status DeleteProject(const Context& ctx, std::string_view ref) const;
  Result<std::vector<domain::ProjectFolder>> SetFolderProfile(const Context& ctx, std::string_view ref,
                                                              std::string_view profile) const;
  Result<std::vector<domain::ProjectFolder>> SetFolderArchiveSelected(const Context& ctx, std::string_view ref,
                                                                      std::string_view folder_id, bool selected) const;
  // Refreshes the folders and gives the window state to show; writes only the refresh.
  Result<OpenResult> OpenProject(const Context& ctx, std::string_view ref) const;
  // A live save of a known project's window.
  Status SaveWindow(const Context& ctx, std::string_view project_id, const domain::Bounds& bounds,
                    const std::vector<std::string>& tabs, int64_t active_tab) const;
  // For each window, whether SaveWindow with this layout would write nothing: its row
  // already holds it. A window of an unknown project reads false.
  Result<std::vector<bool>> WindowsSaved(const Context& ctx, const std::vector<WindowLayout>& windows) const;
  // Stores the window and carries its bounds into the latest and the start-up session.
  Status SaveWindowSnapshot(const Context& ctx, std::string_view project_id, const WindowSnapshot& snap) const;
  // SaveWindowSnapshot with the closed time set.
  Status SaveClosedWindow(const Context& ctx, std::string_view project_id, const WindowSnapshot& snap) const;
  // Opens the project and stores the window it would show as closed now.
  Status CloseProject(const Context& ctx, std::string_view ref) const;

 private:
  const Core& core;
};

}  // namespace zandoric::app
