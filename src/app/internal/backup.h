#pragma once

#include <functional>
#include <string_view>

#include "app/backup.h"
#include "app/core.h"
#include "base/context.h"
#include "base/time.h"

namespace zandoric::app {

// Tests only: the clock the backups read (nullptr: the real one). Not thread-safe; set it
// while nothing else runs and clear it afterwards.
void SetBackupClockForTest(std::function<Time()> clock);
// Tests only: called with the name of each step a backup reaches ("snapshot-taken" once the
// catalogue snapshot is in the scratch folder, "zip-written" once the zip is complete under
// its temporary name). Not thread-safe, as above.
void SetBackupStepHookForTest(std::function<void(std::string_view)> hook);

// Steps of the operations, over the shared core.
// CreateBackupWith without its journal event.
Result<BackupResult> createBackup(const Core& core, const Context& ctx, std::string_view dir,
                                  const BackupOptions& opts);

}  // namespace zandoric::app
