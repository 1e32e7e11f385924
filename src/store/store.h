#pragma once

// The catalogue: one SQLite file shared by all programs, brought up to the compiled schema
// when opened. Every read or write of catalogue rows is a method of Store.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "domain/records.h"
#include "store/project_records.h"

namespace zandoric::store {

class Db;

// The highest script number of the compiled migration set.
Result<int64_t> LatestSchemaVersion();

// A session with what its detail shows, read in one snapshot.
struct StoredSession {
  std::optional<domain::Session> session;  // none when no session has the id
  std::vector<domain::SessionWindow> windows;
  std::string startup;                             // the start-up session's id, "" when none
  std::map<std::string, LocatedProject> projects;  // the windows' projects that exist, by id
};

// Whether the closed file at path is shaped as this program's migrations make a catalogue at
// the version the file records: every table and index of that schema there with the same SQL
// and nothing else (no trigger, view, virtual table or object of another name; the query
// planner's statistics tables excepted), and the recorded versions those of the scripts. The
// file is read with nothing it holds allowed to run (defensive, schema untrusted, triggers,
// views and extensions off). The recorded version comes back; one newer than this program's
// is not compared (the caller refuses it). A difference is an error wrapping kErrShapeDiffers
// whose text names the first one; the engine's own errors (not a database at all) come
// unchanged.
extern const Error kErrShapeDiffers;
Result<int64_t> CheckCatalogueShape(const Context& ctx, const std::filesystem::path& path);
// Starts building, on a thread of its own, what CheckCatalogueShape compares a file of that
// version with (the scripts run in memory, which takes a while), so that the build overlaps
// the caller's other work; each version's is built once in the process. A version outside
// the scripts' range is ignored.
void PrepareCatalogueShape(int64_t version);

// Turns the closed catalogue at path to the write-ahead log without syncing it: for a scratch
// copy, whose own durability does not matter, so that opening it as a catalogue afterwards
// writes nothing (the switch would otherwise flush the whole freshly written file).
Status UseLogWithoutSync(const std::filesystem::path& path);

// The record a restore of the catalogue at db keeps beside it (db + ".restore-pending"). The
// restore's process holds an open-file-description lock on it for as long as the restore
// runs; meanwhile a statement of any program that finds the catalogue locked waits for the
// restore to end instead of failing busy.
std::filesystem::path PendingRestorePath(const std::filesystem::path& db);

// Puts the content of the closed catalogue at source into the live catalogue through SQLite's
// own locking, so that every other connection, in any process, waits for the write lock or
// sees the old or the new catalogue whole: the live write lock is taken first, the live
// content is then copied into a new file in work_dir (the caller's folder on aside's file
// system, which it removes with what is left there) that, synced, takes the name aside
// (mode 0600, never over an existing name) before the source, copied in under the same lock,
// is committed, so whatever another program committed before is in the aside copy. The
// source's user_version is set to stamp first (the mark that tells, later, that this copy
// went in), and its page size made the live one's. On failure the live catalogue is
// unchanged and no aside file remains.
Status ReplaceCatalogue(const Context& ctx, const std::filesystem::path& live, const std::filesystem::path& source,
                        const std::filesystem::path& aside, const std::filesystem::path& work_dir, int32_t stamp);
// Tests only: called at "locked", "aside part" (the first part of the aside copy written),
// "aside" and "copied"; an error it returns fails the replacement there.
void SetReplaceStepHookForTest(std::function<Status(const char*)> hook);

class Store {
 public:
  // Opens or creates the catalogue at path (its folder must exist) and migrates it.
  static Result<std::unique_ptr<Store>> Open(const Context& ctx, const std::filesystem::path& path);

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Closes the connection; the Store is not used afterwards.
  Status Close();

  // The highest applied script number, 0 when none. Failure: "schema version: %w".
  Result<int64_t> SchemaVersion(const Context& ctx);
  // Writes the write-ahead log back and truncates it. Failure: "wal checkpoint: %w".
  Status Checkpoint(const Context& ctx);
  // "integrity check: %s" on damage, "integrity check: %w" when it cannot run.
  Status Integrity(const Context& ctx);
  // A compacted copy into a new file; never overwrites.
  Status BackupTo(const Context& ctx, const std::string& dest);
  // The user_version the last ReplaceCatalogue into this file stamped (0 when none).
  Result<int32_t> RestoreStamp(const Context& ctx);

  // Projects. A lookup gives no value (and no error) when nothing matches.
  Result<std::optional<LocatedProject>> Project(const Context& ctx, std::string_view id, std::string_view machine_id);
  // The projects of those ids that exist, by id, in one reading.
  Result<std::map<std::string, LocatedProject>> ProjectsByID(const Context& ctx, const std::vector<std::string>& ids,
                                                             std::string_view machine_id);
  // Title compared under Unicode simple case folding; kErrAmbiguousTitle for several.
  Result<std::optional<LocatedProject>> ProjectByTitle(const Context& ctx, std::string_view title,
                                                       std::string_view machine_id);
  // The project bound at that folder on that machine (clean POSIX paths, byte for byte).
  Result<std::optional<LocatedProject>> ProjectByPath(const Context& ctx, std::string_view machine_id,
                                                      std::string_view path);
  Result<std::vector<ProjectSummary>> ListProjects(const Context& ctx, std::string_view machine_id);
  Result<std::vector<domain::ProjectFolder>> Folders(const Context& ctx, std::string_view project_id);
  Result<std::vector<domain::LayoutEntry>> Layout(const Context& ctx, std::string_view project_id);
  Result<domain::ProjectPolicy> ProjectPolicy(const Context& ctx, std::string_view project_id);
  Result<int64_t> CountArchiveRunsByStatus(const Context& ctx, std::string_view project_id, std::string_view status);
  Result<std::map<std::string, ArchiveInfo>> ArchiveInfoByIDs(const Context& ctx, const std::vector<std::string>& ids);
  Status CreateProject(const Context& ctx, const domain::Project& project, const domain::ProjectLocation& location,
                       const std::vector<domain::ProjectFolder>& folders,
                       const std::vector<domain::LayoutEntry>& layout);
  Status SetProjectStatus(const Context& ctx, std::string_view project_id, std::string_view status);
  Status SetProjectHubPath(const Context& ctx, std::string_view project_id, std::string_view hub_path);
  Status SetProjectHubRetention(const Context& ctx, std::string_view project_id, const domain::HubRetention& retention);
  Status SetProjectFolderProfile(const Context& ctx, std::string_view project_id, std::string_view profile);
  Status SetProjectArchiveNameMode(const Context& ctx, std::string_view project_id, std::string_view mode);
  Status SetProjectArchiveOptions(const Context& ctx, std::string_view project_id, std::string_view level,
                                  int64_t part_size);
  Status SetProjectWorkspaceWarning(const Context& ctx, std::string_view project_id, std::string_view warning,
                                    std::string_view workspace);
  // The number of projects changed.
  Result<int64_t> ApplyArchiveOptionsToAll(const Context& ctx, std::string_view level, int64_t part_size);
  Status SetProjectFolderState(const Context& ctx, std::string_view project_id, std::string_view folder_id,
                               std::string_view state);
  Status SetProjectFolderArchiveSelected(const Context& ctx, std::string_view project_id, std::string_view folder_id,
                                         bool selected);
  Status SetProjectArchiveOutDir(const Context& ctx, std::string_view project_id, std::string_view machine_id,
                                 std::string_view dir);
  // A known (project, rel_path) keeps its id, name and archive selection.
  Status UpsertProjectFolders(const Context& ctx, std::string_view project_id,
                              const std::vector<domain::ProjectFolder>& folders);
  Status SetProjectPolicy(const Context& ctx, std::string_view project_id, const domain::ProjectPolicy& policy);

  // Relocation and window state.
  // Binds the project at new_path on the machine and rebases the stored paths that lay under
  // old_path; a blank new_title keeps the title.
  Status RebindProjectLocation(const Context& ctx, std::string_view project_id, std::string_view machine_id,
                               std::string_view old_path, std::string_view new_path, std::string_view archive_out_dir,
                               std::string_view new_title, const Time& at);
  Status SaveWindowState(const Context& ctx, const domain::WindowState& state);
  // SaveWindowState for a project that exists, skipped when its row already holds exactly
  // these values (one reading, no write). kNoProject writes nothing.
  enum class WindowSave { kNoProject, kUnchanged, kWritten };
  Result<WindowSave> SaveProjectWindowState(const Context& ctx, const domain::WindowState& state);
  // For each state, whether its project's row already holds exactly these values (false for
  // a project that is gone), read in one transaction.
  Result<std::vector<bool>> WindowStatesStored(const Context& ctx, const std::vector<domain::WindowState>& states);
  // A column that does not parse (the row may come from a restored backup) is read as its
  // default and named in one warning line of the default logger.
  Result<std::optional<domain::WindowState>> WindowState(const Context& ctx, std::string_view project_id,
                                                         std::string_view machine_id);

  // Cleanup templates and rules.
  Status AddTrashTemplate(const Context& ctx, const domain::TrashTemplate& t);
  // All of ts in one transaction: every one of them is added, or none.
  Status AddTrashTemplates(const Context& ctx, const std::vector<domain::TrashTemplate>& ts);
  Status UpdateTrashTemplate(const Context& ctx, const domain::TrashTemplate& t);
  Result<std::vector<domain::TrashTemplate>> TrashTemplates(const Context& ctx);
  Result<std::optional<domain::TrashTemplate>> TrashTemplateByID(const Context& ctx, std::string_view id);
  Status DeleteTrashTemplate(const Context& ctx, std::string_view id);
  Status AddTrashRule(const Context& ctx, const domain::TrashRule& r);
  Status UpdateTrashRule(const Context& ctx, const domain::TrashRule& r);
  Result<std::vector<domain::TrashRule>> TrashRules(const Context& ctx, std::string_view project_id);
  Result<std::optional<domain::TrashRule>> TrashRuleByID(const Context& ctx, std::string_view project_id,
                                                         std::string_view id);
  Status DeleteTrashRule(const Context& ctx, std::string_view project_id, std::string_view id);

  // Archive runs.
  Status RecordArchiveRun(const Context& ctx, const domain::ArchiveRun& run);
  Result<std::optional<domain::ArchiveRun>> ArchiveRunByID(const Context& ctx, std::string_view id);
  // Of the given ids, those recorded as runs of the project.
  Result<std::set<std::string>> ProjectRunIDsAmong(const Context& ctx, std::string_view project_id,
                                                   const std::vector<std::string>& ids);
  // Newest first; a limit of 0 or less means 50.
  Result<std::vector<ArchiveRunSummary>> ArchiveRuns(const Context& ctx, std::string_view project_id, int64_t limit);
  Result<std::vector<domain::ArchiveRun>> SuccessfulRunsForProject(const Context& ctx, std::string_view project_id);
  Result<std::vector<TrashRunSummary>> PendingTrashRuns(const Context& ctx, std::string_view project_id);
  // The final record of a run whose row may already be there: updated by id, inserted when
  // no row matched.
  Status FinishArchiveRun(const Context& ctx, const domain::ArchiveRun& run);
  Status SetArchiveTrashStatus(const Context& ctx, std::string_view run_id, std::string_view status,
                               std::string_view path);
  Result<bool> FolderHasRuns(const Context& ctx, std::string_view folder_id);

  // Copies. RecordCopyIfMissing gives false when the run already has the copy.
  Result<bool> RecordCopyIfMissing(const Context& ctx, const domain::ArchiveCopy& copy);
  Result<std::optional<domain::ArchiveCopy>> CopyByID(const Context& ctx, std::string_view id);
  Result<std::vector<domain::ArchiveCopy>> CopiesForRun(const Context& ctx, std::string_view run_id);
  Result<std::vector<domain::ArchiveCopy>> CopiesForStorage(const Context& ctx, std::string_view project_id,
                                                            std::string_view storage_id);
  Result<std::map<std::string, std::vector<domain::ArchiveCopy>>> CopiesForRuns(
      const Context& ctx, const std::vector<std::string>& run_ids);
  Result<std::vector<PendingCopySummary>> PendingCopiesForProject(const Context& ctx, std::string_view project_id);
  Status SetCopyStatus(const Context& ctx, std::string_view id, std::string_view status, std::string_view error,
                       int64_t files, int64_t size_bytes);
  Status MarkCopyFileMissing(const Context& ctx, std::string_view id, std::string_view error);
  Status DeleteCopy(const Context& ctx, std::string_view id);
  Result<int64_t> DeletePendingCopiesForProject(const Context& ctx, std::string_view project_id);
  Result<int64_t> DeletePendingCopiesForStorage(const Context& ctx, std::string_view project_id,
                                                std::string_view storage_id);

  // Hub stagings.
  Status RecordHubStage(const Context& ctx, std::string_view run_id, std::string_view target_machine,
                        std::string_view storage_id);
  Result<std::map<std::string, domain::HubStage>> HubStagesForRuns(const Context& ctx,
                                                                   const std::vector<std::string>& run_ids);

  // Deletes.
  Result<bool> DeleteArchiveRun(const Context& ctx, std::string_view run_id);
  Status DeleteProject(const Context& ctx, std::string_view project_id);
  Result<bool> DeleteProjectWithoutRuns(const Context& ctx, std::string_view project_id);
  // One statement per folder: a failure stops the loop; the deletions before it stay and
  // their count comes back with the error.
  std::pair<int64_t, Status> DeleteProjectFoldersWithoutRuns(const Context& ctx,
                                                             const std::vector<std::string>& folder_ids);

  // Storages and their snapshots.
  Status AddStorage(const Context& ctx, const domain::Storage& s);
  // Label ascending without regard to ASCII case; copy_locked is always false.
  Result<std::vector<domain::Storage>> Storages(const Context& ctx, const std::string& project_id);
  Status UpdateStorageKind(const Context& ctx, const std::string& storage_id, const std::string& kind);
  // "хранилище %s не найдено" when the storage is not one of the project's.
  Status SetStorageFlags(const Context& ctx, const std::string& project_id, const std::string& storage_id, bool enabled,
                         bool copy_enabled);
  // Drops the storage with its queued ("pending", "failed") copies of the project's runs;
  // the count of those copies.
  Result<int64_t> DeleteStorage(const Context& ctx, const std::string& project_id, const std::string& storage_id);
  Status UpdateStorageCheck(const Context& ctx, const std::string& storage_id, const Time& checked_at,
                            const std::string& error, int64_t our_archives, int64_t mismatched);
  // The check columns and the whole snapshot, replaced together or not at all.
  Status SaveStorageSnapshot(const Context& ctx, const std::string& storage_id, const Time& checked_at,
                             const std::string& error, int64_t our_archives, int64_t mismatched,
                             const std::vector<domain::StorageArchive>& archives);
  // Newest archive first.
  Result<std::vector<domain::StorageArchive>> StorageArchives(const Context& ctx, const std::string& storage_id);

  // The receive queue.
  // Inserts the item, or resets the project's item of the same run (which keeps its id and
  // created time).
  Status EnqueuePendingReceive(const Context& ctx, const domain::PendingReceive& item);
  // Oldest first.
  Result<std::vector<domain::PendingReceive>> PendingReceivesForProject(const Context& ctx,
                                                                        const std::string& project_id);
  Status UpdatePendingReceive(const Context& ctx, const std::string& id, const std::string& status,
                              const std::string& error, int64_t attempts, const Time& at);
  // "failed" -> "pending", error cleared; the count moved.
  Result<int64_t> RetryFailedReceives(const Context& ctx, const std::string& project_id);
  // "pending" and "failed" -> "canceled"; the count moved.
  Result<int64_t> CancelPendingReceives(const Context& ctx, const std::string& project_id);
  // Deletes "done" and "canceled" items; the count deleted.
  Result<int64_t> ClearFinishedReceives(const Context& ctx, const std::string& project_id);
  // Items in "pending" or "failed".
  Result<int64_t> CountPendingReceives(const Context& ctx, const std::string& project_id);

  // Machine environments. A lookup gives nothing when no row matches.
  Result<std::optional<domain::Environment>> Environment(const Context& ctx, const std::string& id);
  // Non-empty exact fingerprint; the latest seen row, then the latest inserted.
  Result<std::optional<domain::Environment>> EnvironmentByHardware(const Context& ctx, const std::string& fingerprint);
  // Non-empty host name without regard to ASCII case; ties as for the fingerprint.
  Result<std::optional<domain::Environment>> EnvironmentByHostname(const Context& ctx, const std::string& hostname);
  // Zero times become now; an existing id keeps its row untouched.
  Status CreateEnvironment(const Context& ctx, const domain::Environment& env);
  // Sets the host name and fingerprint when given, the last-seen time always.
  // Failure: "environment %q not found".
  Status TouchEnvironment(const Context& ctx, const std::string& id, const std::string& hostname,
                          const std::string& fingerprint, const Time& seen_at);

  // The board: binders, their pages and the groups on the pages.
  Result<std::vector<domain::Binder>> Binders(const Context& ctx);
  Result<std::optional<domain::Binder>> BinderByID(const Context& ctx, const std::string& id);
  Result<std::vector<domain::Pintable>> PintablesByBinder(const Context& ctx, const std::string& binder_id);
  // Every page, in binder order; pages of a missing binder last.
  Result<std::vector<domain::Pintable>> Pintables(const Context& ctx);
  Result<std::optional<domain::Pintable>> PintableByID(const Context& ctx, const std::string& id);
  // The groups of one page; every group for an empty page id.
  Result<std::vector<domain::Pinboard>> Pinboards(const Context& ctx, const std::string& pintable_id);
  Result<std::optional<domain::Pinboard>> PinboardByID(const Context& ctx, const std::string& id);
  Status AddBinder(const Context& ctx, const domain::Binder& b);
  Status AddPintable(const Context& ctx, const domain::Pintable& p);
  Status AddPinboard(const Context& ctx, const domain::Pinboard& g);
  Status RenameBinder(const Context& ctx, const std::string& id, const std::string& name);
  Status SetBinderComment(const Context& ctx, const std::string& id, const std::string& comment);
  Status RenamePintable(const Context& ctx, const std::string& id, const std::string& name);
  Status SetPintableComment(const Context& ctx, const std::string& id, const std::string& comment);
  Status RenamePinboard(const Context& ctx, const std::string& id, const std::string& name);
  Status SetPinboardComment(const Context& ctx, const std::string& id, const std::string& comment);
  Status ReorderBinders(const Context& ctx, const std::vector<std::string>& ids);
  Status ReorderPintables(const Context& ctx, const std::string& binder_id, const std::vector<std::string>& ids);
  Status ReorderPinboards(const Context& ctx, const std::vector<std::string>& ids);
  Status ReorderProjects(const Context& ctx, const std::string& pinboard_id, const std::vector<std::string>& ids);
  // Moves the binder's pages to the first other binder; refuses the last binder.
  Status DeleteBinder(const Context& ctx, const std::string& id);
  // The page's name in its new binder.
  Result<std::string> MovePintableToBinder(const Context& ctx, const std::string& pintable_id,
                                           const std::string& binder_id);
  // Moves the page's groups and projects to the first other page of its binder; refuses the
  // binder's last page.
  Status DeletePintable(const Context& ctx, const std::string& id);
  // Its projects stay on their page, in no group.
  Status DeletePinboard(const Context& ctx, const std::string& id);
  // A group decides the page; with neither, "pintable-default".
  Status SetProjectPinboard(const Context& ctx, const std::string& project_id, const std::string& pinboard_id,
                            const std::string& pintable_id);

  // Window sessions. Newest first means created_at, then insertion, descending.
  Status SaveSession(const Context& ctx, const domain::Session& s, const std::vector<domain::SessionWindow>& windows);
  // The newest `limit` sessions (20 when limit <= 0).
  Result<std::vector<domain::Session>> ListSessions(const Context& ctx, int64_t limit);
  // Every pinned session and the newest `limit` unpinned ones, newest first.
  Result<std::vector<domain::Session>> ListSessionsWithPinned(const Context& ctx, int64_t limit);
  Result<std::optional<domain::Session>> SessionByID(const Context& ctx, const std::string& id);
  Result<std::optional<domain::Session>> LatestSession(const Context& ctx);
  Result<std::vector<domain::SessionWindow>> SessionWindows(const Context& ctx, const std::string& session_id);
  // The session, its windows, the start-up session's id and the windows' projects on the
  // machine, in one read transaction; nothing more when the session does not exist.
  Result<StoredSession> SessionWithProjects(const Context& ctx, const std::string& id, std::string_view machine_id);
  // Carries a window's rectangle into the latest and the start-up session.
  Status UpdateLatestSessionWindowBounds(const Context& ctx, const std::string& project_id,
                                         const domain::Bounds& bounds);
  Status RenameSession(const Context& ctx, const std::string& id, const std::string& label);
  Status SetSessionPinned(const Context& ctx, const std::string& id, bool pinned);
  Status DeleteSession(const Context& ctx, const std::string& id);
  // Keeps the pinned sessions, the protected one and the newest `keep` unpinned ones.
  Status TrimSessions(const Context& ctx, int64_t keep, const std::string& protected_id);
  // An empty id forgets the start-up session.
  Status SetLastStartupSession(const Context& ctx, const std::string& id);
  Result<std::string> LastStartupSession(const Context& ctx);

 private:
  // The connection frame: raw SQL for the store's own tests, through StoreTestHelper.
  friend class StoreTestHelper;
  Db& db() { return *db_; }

  explicit Store(std::unique_ptr<Db> db);

  std::unique_ptr<Db> db_;
};

}  // namespace zandoric::store
