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
#include "app/core.h"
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
std::string archiveName(std::string_view workspace, std::string_view status_token, std::string_view machine_token,
                        std::string_view run_id, const domain::ProjectFolder& folder, const domain::Project& project,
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
int projectIdentityMatch(const fsops::ArchiveFile& set, const domain::Project& project, const ProjectRuns& runs = {});
std::string confusableProjectName(std::string_view text);
struct IdentityStats {
  int64_t mismatched = 0;
  int64_t unknown = 0;
  int64_t separator = 0;
  int64_t confusable = 0;
};
IdentityStats archiveIdentityStats(const std::vector<fsops::ArchiveFile>& sets, const domain::Project& project,
                                   const ProjectRuns& runs = {});
std::string separatorIdentityWarning(const std::vector<fsops::ArchiveFile>& sets, int64_t count,
                                     const domain::Project& project, const ProjectRuns& runs = {});
std::string confusableIdentityWarning(const std::vector<fsops::ArchiveFile>& sets, int64_t count,
                                      const domain::Project& project, const ProjectRuns& runs = {});
// (warning, workspace name): the look-alike warning before the separator one.
std::pair<std::string, std::string> archiveNameWarning(const std::vector<fsops::ArchiveFile>& sets, int64_t separator,
                                                       int64_t confusable, const domain::Project& project,
                                                       const ProjectRuns& runs = {});
std::string identitySampleWorkspace(const std::vector<fsops::ArchiveFile>& sets, int cls,
                                    const domain::Project& project, const ProjectRuns& runs = {});

// FAT32 limits.
std::optional<Error> fat32PartSizeError(std::string_view filesystem, int64_t part_size);
std::optional<Error> fat32LimitError(std::string_view filesystem, const std::vector<fsops::ArchiveSetFile>& files);

// Folder selection.
Result<std::vector<domain::ProjectFolder>> selectArchiveFolders(const std::vector<domain::ProjectFolder>& folders,
                                                                const std::vector<std::string>& ids,
                                                                const std::vector<std::string>& refs);
Result<domain::ProjectFolder> selectSourceFolder(const std::vector<domain::ProjectFolder>& folders,
                                                 std::string_view workspace, std::string_view source_path);
std::optional<domain::ProjectFolder> longestContainingFolder(const std::vector<domain::ProjectFolder>& folders,
                                                             std::string_view workspace, std::string_view abs_path);
std::vector<std::string> archiveBatchDestinations(const ArchiveBatch& batch);

// Paths and storages.
bool samePath(std::string_view a, std::string_view b);
bool storageHoldsArchive(std::string_view storage_path, const domain::ArchiveRun& run);
// The manifest path planned for an archive path: its extension replaced.
std::string plannedManifestPath(std::string_view archive_path);

// Trash.
Status validatePolicyOverlap(const std::vector<std::string>& trash, const std::vector<std::string>& ignore);
// Moves the plan into its quarantine; on failure the report says "restored".
Result<fsops::Quarantine> quarantineTrash(std::string_view status, const fsops::TrashPlan& plan, TrashReport& report);
std::vector<ArchiveExclusion> appendDeleteExclusions(std::vector<ArchiveExclusion> out, std::string_view folder,
                                                     const std::vector<fsops::TrashItem>& items);

// Steps of the operations, over the shared core.
// The job's steps, shared with the previews, the copy queue and the hub pull.
struct Selection {
  std::string path;  // the workspace on this machine
  std::vector<domain::ProjectFolder> folders;
  domain::Project project;
};
struct OneResult {
  std::vector<CopyReport> copies;
  std::vector<ArchiveExclusion> excluded;
  domain::ArchiveRun run;
  TrashReport trash;
};
// Trash of one folder before its build. `before` runs once the statuses are settled and
// before anything moves (the job records the run there); its failure moves nothing.
using BeforeQuarantineFunc = std::function<Status(std::string_view status, const std::string& run_dir)>;
// The same with digests reused from memo (none: every archive file is read).
Result<ArchiveFolderReport> archiveFolderReport(const Core& core, const Context& ctx, std::string_view ref,
                                                const ArchiveFolderOptions& opts, fsops::DigestMemo* memo);
Result<Selection> archiveSelection(const Core& core, const Context& ctx, std::string_view ref,
                                   const ArchiveOptions& opts);
Result<std::string> archiveFolder(const Core& core, const Context& ctx, std::string_view workspace,
                                  const domain::Project& project);
Result<std::string> archiveDestDir(const Core& core, const Context& ctx, std::string_view workspace,
                                   std::string_view out_dir, const domain::Project& project);
Result<ArchiveTargetCheck> checkTargetForProject(const Core& core, const Context& ctx, std::string_view path,
                                                 const domain::Project& project);
// The run ids among the sets that the catalogue records as the project's runs; none when
// the catalogue cannot say (logged).
std::set<std::string> catalogueRuns(const Core& core, const Context& ctx, std::string_view project_id,
                                    const std::vector<fsops::ArchiveFile>& sets);
// The FAT32 refusal of a set too large for the destination's volume; none when it fits or
// the volume cannot be told.
std::optional<Error> checkFat32Target(const Core& core, const std::filesystem::path& set_path,
                                      const std::filesystem::path& dest);
Reported<OneResult> archiveOne(const Core& core, const Context& ctx, const domain::Project& project,
                               std::string_view workspace, const domain::ProjectFolder& folder,
                               std::string_view out_dir, const ArchiveOptions& opts, std::string_view batch_id,
                               std::string_view status_token);
std::vector<CopyReport> enqueueCopies(const Core& core, const Context& ctx, const domain::Project& project,
                                      const domain::ArchiveRun& run);
Reported<PreparedTrash> prepareTrash(const Core& core, const Context& ctx, const std::filesystem::path& folder,
                                     std::string_view run_id, const ArchiveOptions& opts, const fsops::RuleSet& rules,
                                     const BeforeQuarantineFunc& before = {});
Status restoreTrash(const std::optional<fsops::Quarantine>& q, TrashReport& report);
void deleteQuarantine(const Core& core, const Context& ctx, const fsops::Quarantine& q, domain::ArchiveRun& run,
                      TrashReport& report);
// Sends the quarantine to the recycle bin and records the outcome; run becomes the run as
// recorded. Fails only when the new status cannot be written.
Status recycleQuarantine(const Core& core, const Context& ctx, domain::ArchiveRun& run, TrashReport& report,
                         const fsops::Quarantine& q);
Result<fsops::RuleSet> trashRuleSet(const Core& core, const Context& ctx, std::string_view project_id);
// The delete and keep masks of a request with its template's added.
Result<std::pair<std::vector<std::string>, std::vector<std::string>>> trashPatterns(
    const Core& core, const Context& ctx, const std::vector<std::string>& patterns, std::string_view template_id,
    const std::vector<std::string>& exclude);
Result<std::vector<ArchiveExclusion>> scanIgnoreExclusions(const Context& ctx, const std::filesystem::path& source_dir,
                                                           std::string_view folder, const ArchiveOptions& opts,
                                                           const fsops::RuleSet& rules);
// The "unselected" folders and the "profile" entries of the workspace.
Result<std::vector<ArchiveExclusion>> profileExclusions(const Core& core, const Context& ctx,
                                                        std::string_view workspace,
                                                        const std::vector<domain::ProjectFolder>& selected,
                                                        const domain::Project& project);

}  // namespace zandoric::app
