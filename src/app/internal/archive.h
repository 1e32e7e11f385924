#pragma once

// The archive job's own steps and helpers, shared by its files and the previews that must
// select and name exactly as an archive run does.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/archive.h"
#include "base/error.h"
#include "base/time.h"
#include "domain/records.h"
#include "fsops/copy_set.h"
#include "fsops/inventory.h"
#include "fsops/quarantine.h"
#include "fsops/rules.h"
#include "fsops/trash_plan.h"

namespace zandoric::app {

// The placeholder text of a run whose row went in before its build finished.
inline constexpr std::string_view kRunUnfinished = "архивация не завершена";

// Temporary files of an earlier run younger than this are left alone.
inline constexpr std::chrono::hours kStaleTempAge{1};

// Names.
// The archive folder found in the workspace listing: "0_bk_" + the workspace's own name in
// any letter case, else the first other "0_bk_*" folder in byte order; empty when none.
std::string detectBackupFolder(const std::filesystem::path& workspace);
// The workspace's last element as a name token; empty for a root or no usable element.
std::string workspaceBase(std::string_view workspace);
// base_stamp_machine_run_status.zip; the stamp is `now` in local time.
std::string archiveName(std::string_view workspace, std::string_view status_token,
                        std::string_view machine_token, std::string_view run_id,
                        const domain::ProjectFolder& folder, const domain::Project& project,
                        const Time& now);
// Removes stale temporaries of our own builds from folder: names the engine makes, with the
// exact-case ".zandoric-zip-" prefix or ending in ".zip.part" in any case, modified at least
// `age` before now, and only when no live process holds them. Pending manifests and part
// lists are left to the engine's sweep. Every failure joined.
Status cleanupStaleTemps(const std::filesystem::path& folder, const Time& now,
                         std::chrono::nanoseconds age = kStaleTempAge);

// Identity of an archive set against a project.
inline constexpr int kIdentityForeign = 0;
inline constexpr int kIdentityOwn = 1;
inline constexpr int kIdentitySeparator = 2;
inline constexpr int kIdentityConfusable = 3;
// Run ids the catalogue records as runs of the project. A set of one of them is the
// project's own whatever its manifest names: it came in under the project's hub key from a
// machine whose workspace is named apart.
using ProjectRuns = std::set<std::string>;
int projectIdentityMatch(const fsops::ArchiveFile& set, const domain::Project& project,
                         const ProjectRuns& runs = {});
std::string confusableProjectName(std::string_view text);
struct IdentityStats {
  int64_t mismatched = 0;
  int64_t unknown = 0;
  int64_t separator = 0;
  int64_t confusable = 0;
};
IdentityStats archiveIdentityStats(const std::vector<fsops::ArchiveFile>& sets,
                                   const domain::Project& project, const ProjectRuns& runs = {});
std::string separatorIdentityWarning(const std::vector<fsops::ArchiveFile>& sets, int64_t count,
                                     const domain::Project& project, const ProjectRuns& runs = {});
std::string confusableIdentityWarning(const std::vector<fsops::ArchiveFile>& sets, int64_t count,
                                      const domain::Project& project, const ProjectRuns& runs = {});
// (warning, workspace name): the look-alike warning before the separator one.
std::pair<std::string, std::string> archiveNameWarning(const std::vector<fsops::ArchiveFile>& sets,
                                                       int64_t separator, int64_t confusable,
                                                       const domain::Project& project,
                                                       const ProjectRuns& runs = {});
std::string identitySampleWorkspace(const std::vector<fsops::ArchiveFile>& sets, int cls,
                                    const domain::Project& project, const ProjectRuns& runs = {});

// FAT32 limits.
std::optional<Error> fat32PartSizeError(std::string_view filesystem, int64_t part_size);
std::optional<Error> fat32LimitError(std::string_view filesystem,
                                     const std::vector<fsops::ArchiveSetFile>& files);

// Folder selection.
Result<std::vector<domain::ProjectFolder>> selectArchiveFolders(
    const std::vector<domain::ProjectFolder>& folders, const std::vector<std::string>& ids,
    const std::vector<std::string>& refs);
Result<domain::ProjectFolder> selectSourceFolder(const std::vector<domain::ProjectFolder>& folders,
                                                 std::string_view workspace,
                                                 std::string_view source_path);
std::optional<domain::ProjectFolder> longestContainingFolder(
    const std::vector<domain::ProjectFolder>& folders, std::string_view workspace,
    std::string_view abs_path);
std::vector<std::string> archiveBatchDestinations(const ArchiveBatch& batch);

// Paths and storages.
bool samePath(std::string_view a, std::string_view b);
bool storageHoldsArchive(std::string_view storage_path, const domain::ArchiveRun& run);
// The manifest path planned for an archive path: its extension replaced.
std::string plannedManifestPath(std::string_view archive_path);

// Trash.
Status validatePolicyOverlap(const std::vector<std::string>& trash,
                             const std::vector<std::string>& ignore);
// Moves the plan into its quarantine; on failure the report says "restored".
Result<fsops::Quarantine> quarantineTrash(std::string_view status, const fsops::TrashPlan& plan,
                                          TrashReport& report);
std::vector<ArchiveExclusion> appendDeleteExclusions(std::vector<ArchiveExclusion> out,
                                                     std::string_view folder,
                                                     const std::vector<fsops::TrashItem>& items);

}  // namespace zandoric::app
