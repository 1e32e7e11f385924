#pragma once

// The service object through which every front end (the desktop program, the command line,
// the project window and the worker) reaches the catalogue and the file system. A program
// fills one App after opening the catalogue and resolving its machine environment, and
// calls one operation per user action. Operations are const and safe from many threads:
// the App holds no state of its own.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/archive_options.h"
#include "app/attention.h"
#include "app/backup.h"
#include "app/folder_scan.h"
#include "app/open_project.h"
#include "app/orphans.h"
#include "app/sessions.h"
#include "app/workspaces.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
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

  // ---- Previews and restore ----

  // ---- Storages and copies ----

  // ---- Hub ----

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
