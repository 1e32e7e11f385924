#pragma once

// Path rules and queue helpers shared by the storages, the copy queue and the hub.

#include <string>
#include <string_view>
#include <vector>

#include "app/core.h"
#include "app/distribution.h"
#include "base/error.h"
#include "fsops/copy_set.h"
#include "store/project_records.h"

namespace zandoric::app {

// Whether child is parent or lies below it, lexically: both trimmed and cleaned, compared
// byte for byte; an empty path, a relative path against an absolute one, or one that climbs
// out ("..", "../x") is not inside.
bool pathInside(std::string_view child, std::string_view parent);

// The entries whose run id and storage id are in the filters (an empty filter keeps all),
// in order; ids compared exactly.
std::vector<store::PendingCopySummary> filterPendingCopies(std::vector<store::PendingCopySummary> queue,
                                                           const std::vector<std::string>& run_ids,
                                                           const std::vector<std::string>& storage_ids);

// A probe error that says the path is not there (ENOENT, ENOTDIR). Denied access, I/O
// errors, dead shares and a busy or expired probe are not.
bool isNotExist(const Error& err);

// "хранилище не подключено: <path>": a removable or network storage whose path now lies on
// another kind of volume (its medium is not mounted).
std::string storageDisconnectedText(std::string_view path);

// A stored volume kind as the services read it: "local", "removable" or "network", else
// "unknown" (rows of older versions may hold other words).
std::string storageKind(std::string_view stored);

// The name a destination folder is shown by: its last element.
std::string lastPathElement(std::string_view path);

// Steps of the operations, over the shared core.
// The label of the first storage inside the hub folder or holding it; empty for none.
Result<std::string> storageHubConflict(const Core& core, const Context& ctx, std::string_view project_id,
                                       std::string_view hub_path);
// The project's archive folder on this machine, empty when it has none.
std::string archiveFolderPath(const Core& core, const Context& ctx, std::string_view workspace,
                              const domain::Project& project);
bool storageIsArchiveFolder(const Core& core, const Context& ctx, std::string_view workspace,
                            std::string_view storage_path, const domain::Project& project);
// From the catalogue alone: the output-folder setting or the layout's backup folder.
std::string archiveFolderHint(const Core& core, const Context& ctx, std::string_view workspace,
                              const domain::Project& project);
// One storage; every trouble lands in the check's error and warnings.
StorageCheck checkStorage(const Core& core, const Context& ctx, bool verify, const domain::Project& project,
                          const domain::Storage& storage);
// Marks "ok" copies to the storage whose run is not among `present` failed. `damaged` maps
// the run ids seen on the storage only as sets that failed their check to their archives'
// names.
void reconcileStorageCopies(const Core& core, const Context& ctx, std::string_view project_id,
                            std::string_view storage_id, std::string_view storage_label,
                            const std::vector<domain::StorageArchive>& present,
                            const std::map<std::string, std::string>& damaged = {});
void recordStorageCheck(const Core& core, const Context& ctx, std::string_view storage_id, std::string_view error,
                        int64_t our_archives, int64_t mismatched);
Reported<CopyReport> retryCopyWithProgress(const Core& core, const Context& ctx, std::string_view copy_id,
                                           const fsops::CopyProgressFunc& progress);
// Deletes queue entries whose archive is known not to exist (ENOENT, ENOTDIR); keeps the
// rest in order.
Result<std::vector<store::PendingCopySummary>> pruneMissingCopies(const Core& core, const Context& ctx,
                                                                  std::vector<store::PendingCopySummary> queue);
// The comparison of an already resolved project; the report comes back with the error.
Reported<StorageSyncReport> compareStorageArchives(const Core& core, const Context& ctx,
                                                   const domain::Project& project);
// The pull with the digests of one piece of work reused by its import.
Result<StoragePullReport> pullStorageArchives(const Core& core, const Context& ctx, std::string_view ref,
                                              const std::vector<std::string>& run_ids,
                                              const StoragePullProgressFunc& progress, fsops::DigestMemo* memo);

}  // namespace zandoric::app
