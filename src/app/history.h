#pragma once

// Records of the archive history: the import of sets found in an archive folder and the
// restore of a recorded run. Members are named as their JSON keys; ToJson keeps the
// documented order and left-out members.

#include <cstdint>
#include <string>
#include <vector>

#include "app/archive.h"
#include "app/core.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "domain/records.h"
#include "fsops/inventory.h"
#include "fsops/restore.h"
#include "store/store.h"

namespace zandoric::app {

// What one import of an archive folder did.
struct ImportReport {
  domain::Project project;
  std::string path;  // the archive folder
  fsops::ArchiveInventory inventory;
  int64_t imported = 0;
  int64_t existing = 0;
  int64_t skipped = 0;
  std::vector<std::string> warnings;  // left out when empty
};
Json ToJson(const ImportReport& r);

// One restore of a recorded run.
struct RestoreReport {
  domain::ArchiveRun run;
  fsops::RestoreResult result;
};
Json ToJson(const RestoreReport& r);

// The archive history: import of found sets, the run list, manifests and restore.
class History {
 public:
  explicit History(const Core& c) : core(c) {}

  // With the journal event.
  Reported<ImportReport> ImportArchives(const Context& ctx, std::string_view ref,
                                        const ArchiveFolderOptions& opts) const;
  // Without it: the quiet pass before a history listing.
  Reported<ImportReport> SyncArchiveHistory(const Context& ctx, std::string_view ref,
                                            const ArchiveFolderOptions& opts) const;
  // The project's runs, newest first; a limit of 0 or less means 50.
  Result<std::vector<store::ArchiveRunSummary>> ListArchives(const Context& ctx, std::string_view ref,
                                                             int64_t limit) const;
  // Removes a run's row and its manifest (only when the file is this run's own document);
  // the archive itself stays.
  Status DeleteArchiveRecord(const Context& ctx, std::string_view ref, std::string_view run_id) const;
  Result<fsops::ManifestDetails> ArchiveManifest(const Context& ctx, std::string_view run_id) const;
  // Restores a successful run into a new folder under target, named from the archive's
  // stamp on. The report carries the run whenever the run was fit for restoring. Writes the
  // journal event "restore".
  Reported<RestoreReport> RestoreArchive(const Context& ctx, std::string_view run_id, std::string_view target) const;
  Reported<RestoreReport> RestoreArchiveWith(const Context& ctx, std::string_view run_id, std::string_view target,
                                             const fsops::RestoreOptions& opts) const;

 private:
  const Core& core;
};

}  // namespace zandoric::app
