#pragma once

// The service object through which every front end (the desktop program, the command line,
// the project window and the worker) reaches the catalogue and the file system. A program
// fills one App after opening the catalogue and resolving its machine environment, and
// calls one operation per user action. Operations are const and safe from many threads:
// the App holds no state of its own.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/archive.h"
#include "app/archive_options.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/time.h"
#include "fsops/quarantine.h"
#include "fsops/recycle.h"
#include "fsops/rules.h"
#include "journal/journal.h"
#include "store/store.h"

namespace zandoric::app {

struct App {
  // Filled by the program; the App owns none of them.
  store::Store* Store = nullptr;            // the open catalogue
  std::string MachineID;                    // this machine's environment id
  std::string MachineName;                  // display name for journal events and archive names
  std::optional<zandoric::Logger> Logger;   // absent: DefaultLogger()
  journal::Journal* Journal = nullptr;      // absent: no journal events are written

  // ---- Core: project references, the project list, machine name, logging, journal ----

  // Resolves a free-text project reference, untrimmed: as an id, then (when it holds "/" or
  // "\") as a workspace path on this machine, then as a title without letter case. Nothing
  // found is an empty optional; several projects with the title fail with the catalogue's
  // kErrAmbiguousTitle wrapped as "<text>: <quoted reference>".
  Result<std::optional<store::LocatedProject>> resolve(const Context& ctx,
                                                       std::string_view ref) const;
  // resolve, with "проект %q не найден" when nothing matches.
  Result<store::LocatedProject> resolveExisting(const Context& ctx, std::string_view ref) const;

  // Every project with its workspace path and output folder on this machine.
  Result<std::vector<store::ProjectSummary>> ListProjects(const Context& ctx) const;

  // MachineName without surrounding white space, or MachineID when that is empty.
  std::string machineName() const;

  // Logger, or the process-wide default.
  zandoric::Logger logger() const;

  // Fills the event's time and machine and appends it to the journal; a failure is logged
  // ("write journal"), never returned. Without a journal it does nothing.
  void recordJournal(journal::Event ev) const;

  // ---- Workspaces and project settings ----

  // ---- Folder scan and refresh ----

  // ---- Opening and closing projects ----

  // ---- Board ----

  // ---- Window sessions ----

  // ---- Archive job ----

  // Seams of the archive job; each empty member means the real service. Tests and CI, whose
  // tmpfs and overlay volumes have no usable trash, set them.
  std::function<std::string(std::string_view path)> FilesystemName;  // storagekind::Filesystem
  std::function<fsops::RecyclePolicy(const std::filesystem::path& path)> RecyclePolicyOf;  // fsops::CheckRecycle
  fsops::RecycleFunc RecycleSend;            // fsops::RecyclePath
  std::function<Time()> Clock;               // Time::Now
  std::function<std::string()> IDSource;     // domain::NewID

  // Archives the selected folders of a project, one after another under one batch id. The
  // batch comes back with the error too: it holds what was done before the failure.
  std::pair<ArchiveBatch, Status> ArchiveProject(const Context& ctx, std::string_view ref,
                                                 ArchiveOptions opts) const;
  // Creates the conventional "0_bk_<workspace>" folder of the project's workspace.
  Result<std::string> EnsureProjectArchiveFolder(const Context& ctx, std::string_view ref) const;
  // Looks at a destination folder for the project: its sets judged, blocked when another
  // project's sets lie there.
  Result<ArchiveTargetCheck> CheckArchiveTarget(const Context& ctx, std::string_view ref,
                                                std::string_view path) const;
  // The project's archive folder with its sets judged; stores the project's name warning.
  Result<ArchiveFolderReport> ArchiveFolder(const Context& ctx, std::string_view ref,
                                            const ArchiveFolderOptions& opts) const;

  // The job's steps, shared with the previews, the copy queue and the hub pull.
  struct Selection {
    std::string path;  // the workspace on this machine
    std::vector<domain::ProjectFolder> folders;
    domain::Project project;
  };
  Result<Selection> archiveSelection(const Context& ctx, std::string_view ref,
                                     const ArchiveOptions& opts) const;
  Result<std::string> archiveFolder(const Context& ctx, std::string_view workspace,
                                    const domain::Project& project) const;
  Result<std::string> archiveDestDir(const Context& ctx, std::string_view workspace,
                                     std::string_view out_dir, const domain::Project& project) const;
  Result<ArchiveTargetCheck> checkTargetForProject(const Context& ctx, std::string_view path,
                                                   const domain::Project& project) const;
  // The FAT32 refusal of a set too large for the destination's volume; none when it fits or
  // the volume cannot be told.
  std::optional<Error> checkFat32Target(const std::filesystem::path& set_path,
                                        const std::filesystem::path& dest) const;
  struct OneResult {
    std::vector<CopyReport> copies;
    std::vector<ArchiveExclusion> excluded;
    domain::ArchiveRun run;
    TrashReport trash;
  };
  std::pair<OneResult, Status> archiveOne(const Context& ctx, const domain::Project& project,
                                          std::string_view workspace,
                                          const domain::ProjectFolder& folder,
                                          std::string_view out_dir, const ArchiveOptions& opts,
                                          std::string_view batch_id,
                                          std::string_view status_token) const;
  std::vector<CopyReport> enqueueCopies(const Context& ctx, const domain::Project& project,
                                        const domain::ArchiveRun& run) const;
  // Trash of one folder before its build. `before` runs once the statuses are settled and
  // before anything moves (the job records the run there); its failure moves nothing.
  using BeforeQuarantineFunc =
      std::function<Status(std::string_view status, const std::string& run_dir)>;
  std::pair<PreparedTrash, Status> prepareTrash(const Context& ctx,
                                                const std::filesystem::path& folder,
                                                std::string_view run_id, const ArchiveOptions& opts,
                                                const fsops::RuleSet& rules,
                                                const BeforeQuarantineFunc& before = {}) const;
  Status restoreTrash(const std::optional<fsops::Quarantine>& q, TrashReport& report) const;
  void deleteQuarantine(const Context& ctx, const fsops::Quarantine& q, domain::ArchiveRun& run,
                        TrashReport& report) const;
  // Sends the quarantine to the recycle bin and records the outcome; run becomes the run as
  // recorded. Fails only when the new status cannot be written.
  Status recycleQuarantine(const Context& ctx, domain::ArchiveRun& run, TrashReport& report,
                           const fsops::Quarantine& q) const;
  Result<fsops::RuleSet> trashRuleSet(const Context& ctx, std::string_view project_id) const;
  // The delete and keep masks of a request with its template's added.
  Result<std::pair<std::vector<std::string>, std::vector<std::string>>> trashPatterns(
      const Context& ctx, const std::vector<std::string>& patterns, std::string_view template_id,
      const std::vector<std::string>& exclude) const;
  Result<std::vector<ArchiveExclusion>> scanIgnoreExclusions(const Context& ctx,
                                                             const std::filesystem::path& source_dir,
                                                             std::string_view folder,
                                                             const ArchiveOptions& opts,
                                                             const fsops::RuleSet& rules) const;
  // The seams with their defaults.
  std::string filesystemOf(std::string_view path) const;
  fsops::RecyclePolicy recyclePolicyOf(const std::filesystem::path& path) const;
  fsops::RecycleFunc recycleFunc() const;
  Time now() const;
  std::string newID() const;

  // ---- Previews and restore ----

  // ---- Storages and copies ----

  // ---- Hub ----
};

}  // namespace zandoric::app
