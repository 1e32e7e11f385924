#pragma once

// The service object through which every front end (the desktop program, the command line,
// the project window and the worker) reaches the catalogue and the file system. A program
// fills one App after opening the catalogue and resolving its machine environment, and
// calls one operation per user action. Operations are const and safe from many threads:
// the App holds no state of its own.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/archive.h"
#include "app/archive_options.h"
#include "app/attention.h"
#include "app/backup.h"
#include "app/distribution.h"
#include "app/folder_scan.h"
#include "app/history.h"
#include "app/hub.h"
#include "app/open_project.h"
#include "app/presence.h"
#include "app/orphans.h"
#include "app/previews.h"
#include "app/sessions.h"
#include "app/storage_sync.h"
#include "app/sync_all.h"
#include "app/trash_templates.h"
#include "app/workspaces.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/time.h"
#include "fsops/copy_set.h"
#include "fsops/inventory.h"
#include "fsops/quarantine.h"
#include "fsops/recycle.h"
#include "fsops/restore.h"
#include "fsops/rules.h"
#include "journal/journal.h"
#include "store/store.h"

namespace zandoric::app {

struct hubDelivered;  // app/internal/hub.h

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

  // Registers a workspace folder as a new project on this machine.
  Result<Workspace> AddWorkspace(const Context& ctx, std::string_view folder) const;
  // The setters check their value before resolving the reference and return the resolved
  // project with the one member changed.
  Result<domain::Project> SetArchiveNameMode(const Context& ctx, std::string_view ref,
                                             std::string_view mode) const;
  Status SetArchiveOptions(const Context& ctx, std::string_view ref, std::string_view level,
                           int64_t part_size) const;
  // The number of projects changed.
  Result<int64_t> ApplyArchiveOptionsToAll(const Context& ctx, std::string_view level,
                                           int64_t part_size) const;
  Result<domain::Project> SetArchiveOutDir(const Context& ctx, std::string_view ref,
                                           std::string_view dir) const;
  Result<domain::Project> SetProjectStatus(const Context& ctx, std::string_view ref,
                                           std::string_view status) const;
  Result<domain::ProjectPolicy> ProjectPolicy(const Context& ctx, std::string_view ref) const;
  // Resolves first, cleans and checks the three lists, stores them and reads them back.
  Result<domain::ProjectPolicy> SetProjectPolicy(const Context& ctx, std::string_view ref,
                                                 const domain::ProjectPolicy& policy) const;
  // The request with the project's stored lists filled in where it brings none of its own;
  // on failure the caller keeps its request as it was.
  Result<ArchiveOptions> withProjectPolicy(const Context& ctx, std::string_view project_id,
                                           const ArchiveOptions& opts) const;
  // Cleans and checks a trash pattern list and its exclusions, patterns first.
  static Status ValidateTrashMasks(const std::vector<std::string>& patterns,
                                   const std::vector<std::string>& exclude);
  // Points the project at a moved workspace folder on this machine; the title follows the
  // folder name when it was the old folder's name, an output folder inside the old
  // workspace moves with it.
  Result<domain::Project> RebindProjectPath(const Context& ctx, std::string_view ref,
                                            std::string_view folder) const;
  Status DeleteProject(const Context& ctx, std::string_view ref) const;

  // ---- Folder scan and refresh ----

  // Brings the stored folder list in line with the workspace on disk: new project folders
  // are added, vanished ones turn "missing", ones outside the classification "legacy". May
  // store (and set in `project`) a new folder profile. An unreadable workspace changes
  // nothing.
  Result<std::vector<domain::ProjectFolder>> refreshProjectFolders(const Context& ctx,
                                                                   domain::Project& project,
                                                                   std::string_view path) const;
  Result<std::vector<domain::ProjectFolder>> SetFolderProfile(const Context& ctx,
                                                              std::string_view ref,
                                                              std::string_view profile) const;
  Result<std::vector<domain::ProjectFolder>> SetFolderArchiveSelected(
      const Context& ctx, std::string_view ref, std::string_view folder_id, bool selected) const;

  // ---- Opening and closing projects ----

  // Refreshes the folders and gives the window state to show; writes only the refresh.
  Result<OpenResult> OpenProject(const Context& ctx, std::string_view ref) const;
  // A live save of a known project's window.
  Status SaveWindow(const Context& ctx, std::string_view project_id, const domain::Bounds& bounds,
                    const std::vector<std::string>& tabs, int64_t active_tab) const;
  // Stores the window and carries its bounds into the latest and the start-up session.
  Status SaveWindowSnapshot(const Context& ctx, std::string_view project_id,
                            const WindowSnapshot& snap) const;
  // SaveWindowSnapshot with the closed time set.
  Status SaveClosedWindow(const Context& ctx, std::string_view project_id,
                          const WindowSnapshot& snap) const;
  // Opens the project and stores the window it would show as closed now.
  Status CloseProject(const Context& ctx, std::string_view ref) const;

  // ---- Board ----

  Result<std::vector<domain::Binder>> ListBinders(const Context& ctx) const;
  Result<domain::Binder> AddBinder(const Context& ctx, std::string_view name) const;
  Result<domain::Binder> RenameBinder(const Context& ctx, std::string_view id,
                                      std::string_view name) const;
  Result<domain::Binder> SetBinderComment(const Context& ctx, std::string_view id,
                                          std::string_view comment) const;
  // Exchanges the binder with the one `offset` places away; a target outside the list is
  // no change.
  Status MoveBinder(const Context& ctx, std::string_view id, int64_t offset) const;
  Status DeleteBinder(const Context& ctx, std::string_view id) const;
  Result<std::vector<domain::Pintable>> ListPintables(const Context& ctx) const;
  // An empty binder id lists every page.
  Result<std::vector<domain::Pintable>> ListPintablesByBinder(const Context& ctx,
                                                              std::string_view binder_id) const;
  // A page in the first binder.
  Result<domain::Pintable> AddPintable(const Context& ctx, std::string_view name) const;
  Result<domain::Pintable> AddPintableInBinder(const Context& ctx, std::string_view binder_id,
                                               std::string_view name) const;
  Result<domain::Pintable> RenamePintable(const Context& ctx, std::string_view id,
                                          std::string_view name) const;
  Result<domain::Pintable> SetPintableComment(const Context& ctx, std::string_view id,
                                              std::string_view comment) const;
  Status MovePintableOrder(const Context& ctx, std::string_view id, int64_t offset) const;
  Result<domain::Pintable> MovePintableToBinder(const Context& ctx, std::string_view id,
                                                std::string_view binder_id) const;
  Status DeletePintable(const Context& ctx, std::string_view id) const;
  // An empty page id lists every group.
  Result<std::vector<domain::Pinboard>> ListPinboards(const Context& ctx,
                                                      std::string_view pintable_id) const;
  Result<domain::Pinboard> AddPinboard(const Context& ctx, std::string_view name,
                                       std::string_view pintable_id) const;
  Result<domain::Pinboard> RenamePinboard(const Context& ctx, std::string_view id,
                                          std::string_view name) const;
  Result<domain::Pinboard> SetPinboardComment(const Context& ctx, std::string_view id,
                                              std::string_view comment) const;
  Status DeletePinboard(const Context& ctx, std::string_view id) const;
  // The ids go to the catalogue as given.
  Status ReorderPinboards(const Context& ctx, const std::vector<std::string>& ids) const;
  // A group decides the page; with neither, the default page.
  Status MoveProjectToPinboard(const Context& ctx, std::string_view ref,
                               std::string_view pinboard_id, std::string_view pintable_id) const;
  // An empty group id orders the projects in no group.
  Status ReorderProjects(const Context& ctx, std::string_view pinboard_id,
                         const std::vector<std::string>& ids) const;
  // The trimmed name, or why it cannot be used; `skip_id` is the item being renamed.
  Result<std::string> validBinderName(const Context& ctx, std::string_view skip_id,
                                      std::string_view name) const;
  Result<std::string> validPintableName(const Context& ctx, std::string_view binder_id,
                                        std::string_view skip_id, std::string_view name) const;
  Result<std::string> validPinboardName(const Context& ctx, std::string_view skip_id,
                                        std::string_view name) const;

  // ---- Window sessions ----

  // Records the open windows as a new session, or gives the newest session (created false,
  // nothing written) when it holds the same projects in the same order. A failure to trim
  // the history after the save comes back beside the stored session.
  [[nodiscard]] std::pair<CaptureResult, Status> CaptureSession(
      const Context& ctx, const std::vector<SessionWindowInput>& inputs) const;
  // Every pinned session and the 20 newest others, newest first.
  Result<std::vector<SessionSummary>> ListSessions(const Context& ctx) const;
  Result<app::SessionDetail> SessionDetail(const Context& ctx, std::string_view id) const;
  // Remembers the newest session as the start-up session (forgets it when there is none).
  Status MarkStartupSession(const Context& ctx) const;
  Result<std::string> LastStartupSessionID(const Context& ctx) const;
  Status DeleteSession(const Context& ctx, std::string_view id) const;
  Status SetSessionPinned(const Context& ctx, std::string_view id, bool pinned) const;
  Status RenameSession(const Context& ctx, std::string_view id, std::string_view label) const;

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
  // The same with digests reused from memo (none: every archive file is read).
  Result<ArchiveFolderReport> archiveFolderReport(const Context& ctx, std::string_view ref,
                                                  const ArchiveFolderOptions& opts,
                                                  fsops::DigestMemo* memo) const;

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
  // The run ids among the sets that the catalogue records as the project's runs; none when
  // the catalogue cannot say (logged).
  std::set<std::string> catalogueRuns(const Context& ctx, std::string_view project_id,
                                      const std::vector<fsops::ArchiveFile>& sets) const;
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

  // Import of the sets found in the project's archive folder as runs of batch "import";
  // the report comes back with the error too (what was done before the failure).
  // importArchives writes the journal event "import" when `journal` is set; a memo lends
  // the digests of files an earlier hashed scan of the same work read.
  std::pair<ImportReport, Status> importArchives(const Context& ctx, std::string_view ref,
                                                 bool verify, bool journal,
                                                 fsops::DigestMemo* memo = nullptr) const;
  // With the journal event.
  std::pair<ImportReport, Status> ImportArchives(const Context& ctx, std::string_view ref,
                                                 const ArchiveFolderOptions& opts) const;
  // Without it: the quiet pass before a history listing.
  std::pair<ImportReport, Status> SyncArchiveHistory(const Context& ctx, std::string_view ref,
                                                     const ArchiveFolderOptions& opts) const;
  // The project's runs, newest first; a limit of 0 or less means 50.
  Result<std::vector<store::ArchiveRunSummary>> ListArchives(const Context& ctx,
                                                             std::string_view ref,
                                                             int64_t limit) const;
  // Removes a run's row and its manifest (only when the file is this run's own document);
  // the archive itself stays.
  Status DeleteArchiveRecord(const Context& ctx, std::string_view ref, std::string_view run_id) const;
  Result<fsops::ManifestDetails> ArchiveManifest(const Context& ctx, std::string_view run_id) const;
  // Restores a successful run into a new folder under target, named from the archive's
  // stamp on. The report carries the run whenever the run was fit for restoring. Writes the
  // journal event "restore".
  std::pair<RestoreReport, Status> RestoreArchive(const Context& ctx, std::string_view run_id,
                                                  std::string_view target) const;
  std::pair<RestoreReport, Status> RestoreArchiveWith(const Context& ctx, std::string_view run_id,
                                                      std::string_view target,
                                                      const fsops::RestoreOptions& opts) const;

  // What an archive run of the selection would leave out, and why, sorted by folder, path
  // and reason; reads only.
  Result<std::vector<ArchiveExclusion>> PreviewArchiveExclusions(const Context& ctx,
                                                                 std::string_view ref,
                                                                 const ArchiveOptions& opts) const;
  // The "unselected" folders and the "profile" entries of the workspace.
  Result<std::vector<ArchiveExclusion>> profileExclusions(
      const Context& ctx, std::string_view workspace,
      const std::vector<domain::ProjectFolder>& selected, const domain::Project& project) const;
  // The part split of every selected folder. A cancelled call returns the folders planned
  // so far with the context's error; other failures return an empty batch.
  std::pair<PartsPreviewBatch, Status> PreviewParts(const Context& ctx, std::string_view ref,
                                                    const ArchiveOptions& opts) const;

  // What the cleanup would move out of each selected folder, with each volume's recycle
  // bin; moves nothing.
  Result<TrashPreview> PreviewTrash(const Context& ctx, std::string_view ref,
                                    const ArchiveOptions& opts) const;
  // The runs whose quarantine waits for a decision, newest first.
  Result<std::vector<PendingTrashView>> PendingTrash(const Context& ctx, std::string_view ref) const;
  // A run whose quarantine may be acted on, with its project folder on this machine.
  struct TrashRunContext {
    std::string folder_path;
    domain::ArchiveRun run;
  };
  // allow_missing: a quarantine folder that is not there is no refusal.
  Result<TrashRunContext> trashRunContext(const Context& ctx, std::string_view run_id,
                                          bool allow_missing = false) const;
  // Send the quarantine to the recycle bin, keep it, or put its files back; the new status
  // is written only after the files moved.
  Status RetryTrash(const Context& ctx, std::string_view run_id) const;
  Status KeepTrash(const Context& ctx, std::string_view run_id) const;
  // A run killed after its row went in and before its quarantine folder was made moved
  // nothing: its restore puts nothing back and ends the quarantine's listing.
  Result<TrashRestoreReport> RestoreTrash(const Context& ctx, std::string_view run_id) const;

  // Cleanup rules of a project and the templates shared by all projects. The template
  // operations resolve the reference too, although templates belong to no project.
  Result<domain::Project> trashProject(const Context& ctx, std::string_view ref) const;
  Result<std::vector<domain::TrashRule>> ListTrashRules(const Context& ctx, std::string_view ref) const;
  // Normalises and stores the rule (a new one without id); returns it as stored.
  Result<domain::TrashRule> SaveTrashRule(const Context& ctx, std::string_view ref,
                                          const domain::TrashRule& rule) const;
  Status DeleteTrashRule(const Context& ctx, std::string_view ref, std::string_view id) const;
  // The built-in templates followed by the stored ones.
  Result<std::vector<domain::TrashTemplate>> ListTrashTemplates(const Context& ctx,
                                                                std::string_view ref) const;
  // Updates the stored template of that name (in any letter case) or adds one.
  Result<domain::TrashTemplate> SaveTrashTemplate(const Context& ctx, std::string_view ref,
                                                  std::string_view name,
                                                  const std::vector<std::string>& patterns,
                                                  const std::vector<std::string>& exclude) const;
  Status DeleteTrashTemplate(const Context& ctx, std::string_view ref, std::string_view id) const;
  Result<TrashTemplateFile> ExportTrashTemplates(const Context& ctx, std::string_view ref) const;
  // Writes the exchange file through a locked ".part" beside it, renamed over the path.
  Result<TrashTemplateFile> ExportTrashTemplatesFile(const Context& ctx, std::string_view ref,
                                                     std::string_view path) const;
  // Adds the file's templates whose names are not taken. After a bad entry the report of
  // the entries before it comes back with the error.
  std::pair<TrashTemplateImportReport, Status> ImportTrashTemplatesFile(const Context& ctx,
                                                                        std::string_view ref,
                                                                        std::string_view path) const;
  std::pair<TrashTemplateImportReport, Status> importTrashTemplates(const Context& ctx,
                                                                    std::string_view ref,
                                                                    const TrashTemplateFile& doc) const;

  // Lock files, open TIA projects and document files that other processes hold open or
  // locked, in the given folders (none: those marked for archiving); at most 30 findings
  // and 5000 probes. The processes are looked up once per call under OpenFilesProcRoot
  // (empty: /proc), which tests point at a fixture tree.
  std::filesystem::path OpenFilesProcRoot;
  Result<OpenFilesReport> CheckOpenFiles(const Context& ctx, std::string_view ref,
                                         const std::vector<std::string>& folder_ids) const;

  // ---- Storages and copies ----

  // Seam of the storages: the volume kind of a path; empty means storagekind::Detect.
  std::function<std::string(std::string_view path)> VolumeKind;
  std::string volumeKindOf(std::string_view path) const;

  // Registers a folder as one of the project's storages. Refused: a blank label or path,
  // a path already registered (compared cleaned, byte for byte), a path inside the hub
  // folder or one holding it. The project's archive folder is registered with copying off
  // and locked.
  Result<domain::Storage> AddStorage(const Context& ctx, std::string_view ref,
                                     std::string_view label, std::string_view path) const;
  Result<domain::Storage> AddStorageWith(const Context& ctx, std::string_view ref,
                                         std::string_view label, std::string_view path,
                                         const AddStorageOptions& opts) const;
  // Sets both switches; turning copying off drops the storage's queued copies.
  Status SetStorageFlags(const Context& ctx, std::string_view ref, std::string_view storage_id,
                         const StorageFlags& flags) const;
  // Label order, copy_locked computed (and copying switched off where it is set). Never
  // probes the file system.
  Result<std::vector<domain::Storage>> ListStorages(const Context& ctx, std::string_view ref) const;
  // The number of queued copies dropped with the storage; an unknown id is 0.
  Result<int64_t> RemoveStorage(const Context& ctx, std::string_view ref,
                                std::string_view storage_id) const;
  // The label of the first storage inside the hub folder or holding it; empty for none.
  Result<std::string> storageHubConflict(const Context& ctx, std::string_view project_id,
                                         std::string_view hub_path) const;
  // The project's archive folder on this machine, empty when it has none.
  std::string archiveFolderPath(const Context& ctx, std::string_view workspace,
                                const domain::Project& project) const;
  bool storageIsArchiveFolder(const Context& ctx, std::string_view workspace,
                              std::string_view storage_path, const domain::Project& project) const;
  // From the catalogue alone: the output-folder setting or the layout's backup folder.
  std::string archiveFolderHint(const Context& ctx, std::string_view workspace,
                                const domain::Project& project) const;

  // Checks every storage of the project in label order; a cancellation between storages
  // returns the checks so far with the context's error.
  std::pair<StorageCheckReport, Status> CheckStorages(const Context& ctx, std::string_view ref,
                                                      const StorageCheckOptions& opts) const;
  // One storage; every trouble lands in the check's error and warnings.
  StorageCheck checkStorage(const Context& ctx, bool verify, const domain::Project& project,
                            const domain::Storage& storage) const;
  // Marks "ok" copies to the storage whose run is not among `present` failed. `damaged` maps
  // the run ids seen on the storage only as sets that failed their check to their archives'
  // names.
  void reconcileStorageCopies(const Context& ctx, std::string_view project_id,
                              std::string_view storage_id, std::string_view storage_label,
                              const std::vector<domain::StorageArchive>& present,
                              const std::map<std::string, std::string>& damaged = {}) const;
  void recordStorageCheck(const Context& ctx, std::string_view storage_id, std::string_view error,
                          int64_t our_archives, int64_t mismatched) const;

  // Queues the missing copies of the chosen (or all successful) runs to the chosen (or all
  // copy-enabled) storages.
  // The report comes back with the error too: a failed insert keeps the counts so far.
  std::pair<EnqueueCopiesReport, Status> EnqueueCopiesForRuns(const Context& ctx, std::string_view ref,
                                                              const EnqueueCopiesOptions& opts) const;
  // The copies of a run, oldest first.
  Result<std::vector<domain::ArchiveCopy>> ListCopies(const Context& ctx,
                                                      std::string_view run_id) const;
  // Carries out one queued copy and records the attempt. The report comes back with the
  // error too (partly filled; see CopyReport's status).
  std::pair<CopyReport, Status> RetryCopy(const Context& ctx, std::string_view copy_id) const;
  std::pair<CopyReport, Status> retryCopyWithProgress(const Context& ctx, std::string_view copy_id,
                                                      const fsops::CopyProgressFunc& progress) const;
  // The queue ("pending" and "failed" copies) after pruning.
  Result<std::vector<store::PendingCopySummary>> ListPendingCopies(const Context& ctx,
                                                                   std::string_view ref) const;
  Result<CancelCopiesReport> CancelPendingCopies(const Context& ctx, std::string_view ref) const;
  // Sends the queue in order; a failed copy never stops it. A cancellation returns the items
  // done so far with the context's error.
  std::pair<SyncCopiesReport, Status> SyncPendingCopiesWith(const Context& ctx, std::string_view ref,
                                                            const SyncCopiesOptions& opts) const;
  std::pair<SyncCopiesReport, Status> SyncPendingCopies(const Context& ctx,
                                                        std::string_view ref) const;
  // Deletes queue entries whose archive is known not to exist (ENOENT, ENOTDIR); keeps the
  // rest in order.
  Result<std::vector<store::PendingCopySummary>> pruneMissingCopies(
      const Context& ctx, std::vector<store::PendingCopySummary> queue) const;
  // The project's newest runs with their copies and stagings, its storages and its queue.
  Result<DeliveryReport> Delivery(const Context& ctx, std::string_view ref) const;
  // Which of the project's newest successful runs lies on which storage: this machine's
  // storages checked on the spot (with the check's catalogue writes), then those other
  // machines published in the hub, never probed. A run list failure drops the report.
  Result<ArchivePresenceReport> ArchivePresence(const Context& ctx, std::string_view ref,
                                                const ArchivePresenceOptions& opts) const;

  // ---- Full synchronisation ----

  // Hub pull, backfill, send, storage check and hub publication of one project. Fails only
  // for a project that cannot be resolved and for a send that fails on an ended context;
  // every other step's failure becomes one prefixed warning. Journal event "sync_all".
  std::pair<SyncAllReport, Status> SyncAll(const Context& ctx, std::string_view ref,
                                           const SyncAllOptions& opts) const;

  // ---- Hub ----

  // Sets the project's hub path (trimmed), or clears it when blank; refuses a path that
  // overlaps one of the project's storages. The folder is neither created nor checked.
  Result<domain::Project> SetHub(const Context& ctx, std::string_view ref,
                                 std::string_view path) const;
  // Writes this machine's machine file for the project and returns what was written.
  Result<HubMachineState> PublishHub(const Context& ctx, std::string_view ref) const;
  // Every machine file of the project, this machine's own included, sorted by machine.
  Result<HubReadReport> ReadHub(const Context& ctx, std::string_view ref) const;
  // Copies a finished run of the project into the target machine's inbox with its
  // "delivery.json"; an existing delivery folder is reported as it stands.
  Result<HubStageReport> StageHub(const Context& ctx, std::string_view ref, std::string_view run_id,
                                  std::string_view target_machine,
                                  std::string_view storage_label) const;
  // Receives every complete delivery of this machine's inbox into a local storage.
  Result<HubPullReport> PullHub(const Context& ctx, std::string_view ref) const;
  Result<domain::HubRetention> HubRetention(const Context& ctx, std::string_view ref) const;
  Result<domain::Project> SetHubRetention(const Context& ctx, std::string_view ref,
                                          const domain::HubRetention& rule) const;
  // What the retention rule would remove from this machine's inbox; removes nothing.
  Result<HubCleanupReport> InspectHubInbox(const Context& ctx, std::string_view ref) const;
  Result<HubCleanupReport> CleanupHubInbox(const Context& ctx, std::string_view ref) const;

  // The steps, shared between the hub operations.
  Result<domain::Project> resolveHubProject(const Context& ctx, std::string_view ref) const;
  Result<std::string> runFolderName(const Context& ctx, std::string_view project_id,
                                    std::string_view folder_id) const;
  // The delivery folder name in the open inbox folder inboxfd (dir as messages show it).
  HubPullItem pullOne(const Context& ctx, int inboxfd, const std::string& name, const std::filesystem::path& dir,
                      const std::vector<domain::Storage>& storages,
                      const domain::Project& project) const;
  void markPulled(int dirfd, const std::filesystem::path& dir) const;
  void cleanupHubAfterPull(const Context& ctx, HubPullReport& report,
                           const domain::Project& project) const;
  Result<HubCleanupReport> cleanupHubInbox(const Context& ctx, bool remove,
                                           const domain::Project& project) const;
  // ---- Storage comparison and pull ----

  // The runs found on the project's enabled storages that the catalogue lacks, oldest first.
  Result<StorageSyncReport> CompareStorageArchives(const Context& ctx, std::string_view ref) const;
  // Copies the named candidates (all when none are named) into the archive folder and
  // imports it; per-candidate failures are counted and never fail the call.
  Result<StoragePullReport> PullStorageArchivesWithProgress(
      const Context& ctx, std::string_view ref, const std::vector<std::string>& run_ids,
      const StoragePullProgressFunc& progress) const;
  Result<StoragePullReport> PullStorageArchives(const Context& ctx, std::string_view ref,
                                                const std::vector<std::string>& run_ids) const;
  // The comparison of an already resolved project; the report comes back with the error.
  std::pair<StorageSyncReport, Status> compareStorageArchives(
      const Context& ctx, const domain::Project& project) const;
  // The pull with the digests of one piece of work reused by its import.
  Result<StoragePullReport> pullStorageArchives(const Context& ctx, std::string_view ref,
                                                const std::vector<std::string>& run_ids,
                                                const StoragePullProgressFunc& progress,
                                                fsops::DigestMemo* memo) const;

  // ---- Receive queue ----

  // Queues the comparison's candidates (all when no run ids are given); the number queued.
  Result<int64_t> EnqueueStorageArchives(const Context& ctx, std::string_view ref,
                                         const std::vector<std::string>& run_ids) const;
  // The project's whole queue, oldest first.
  Result<std::vector<domain::PendingReceive>> PendingReceives(const Context& ctx,
                                                             std::string_view ref) const;
  // Receives the "pending" and "running" items one after another; the report comes back
  // with the error that stopped the processing.
  std::pair<StorageReceiveReport, Status> ProcessStorageReceives(const Context& ctx,
                                                                 std::string_view ref) const;
  std::pair<StorageReceiveReport, Status> ProcessStorageReceivesWith(
      const Context& ctx, std::string_view ref, const ProcessStorageReceivesOptions& opts) const;
  Result<int64_t> RetryStorageReceives(const Context& ctx, std::string_view ref) const;
  Result<int64_t> CancelStorageReceives(const Context& ctx, std::string_view ref) const;
  Result<int64_t> ClearFinishedStorageReceives(const Context& ctx, std::string_view ref) const;

  // The delivery folder name in the open inbox folder inboxfd (inbox as messages show it).
  Result<hubDelivered> readHubDelivered(const Context& ctx, int inboxfd, const std::filesystem::path& inbox,
                                        std::string_view name,
                                        const domain::Project& project) const;

  // ---- Attention, orphans and backup ----

  // For every project, the kinds of waiting work with their counts, each naming its pane.
  Result<AttentionReport> Attention(const Context& ctx) const;
  // Rows of projects bound here whose things on disk are gone. Paths whose state cannot be
  // told keep their rows, and so do runs that are still the record of something: a verified
  // copy on a storage, or a quarantine that holds the user's files.
  Result<OrphanReport> ScanOrphans(const Context& ctx) const;
  // Removes what a fresh scan lists, each row only while it still qualifies; the report
  // names what went, with what was done before a failure.
  [[nodiscard]] std::pair<OrphanReport, Status> CleanupOrphans(const Context& ctx) const;
  // Drops the entries from the project's stored tabs on this machine; the active tab
  // follows its entry, or becomes the first.
  Status cleanupWindowTabs(const Context& ctx, std::string_view project_id,
                           std::string_view title, const std::vector<std::string>& remove) const;

  // A backup into the folder with the default prefix, keeping the newest 10.
  Result<BackupResult> CreateBackup(const Context& ctx, std::string_view dir) const;
  Result<BackupResult> CreateBackupWithFiles(const Context& ctx, std::string_view dir,
                                             const std::vector<BackupFile>& files) const;
  // Snapshot, hash and zip, committed under the first free name of the second (a name
  // taken meanwhile moves on to the next number); then the prefix's old backups beyond
  // keep go. One journal event either way.
  Result<BackupResult> CreateBackupWith(const Context& ctx, std::string_view dir,
                                        const BackupOptions& opts) const;
  // The day's automatic backup unless the folder already holds one of today (made false).
  Result<std::pair<BackupResult, bool>> AutoBackup(const Context& ctx, std::string_view dir,
                                                   int keep) const;
  Result<std::pair<BackupResult, bool>> AutoBackupWithFiles(
      const Context& ctx, std::string_view dir, int keep,
      const std::vector<BackupFile>& files) const;
  // CreateBackupWith without its journal event.
  Result<BackupResult> createBackup(const Context& ctx, std::string_view dir,
                                    const BackupOptions& opts) const;
};

}  // namespace zandoric::app
