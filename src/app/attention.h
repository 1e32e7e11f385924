#pragma once

// What waits for the user, project by project, for the front ends' badges.

#include <cstdint>
#include <string>
#include <vector>

#include "app/backup.h"
#include "app/core.h"
#include "app/orphans.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json_fwd.h"

namespace zandoric::app {

struct AttentionItem {
  std::string kind;  // "copies", "receives", "failed", "storage", "names"
  int64_t count = 0;
  std::string project_id;
  std::string project_title;
  std::string workspace;  // omitempty; "names" only: the name the warning is about
  std::string pane;       // "queue", "archive", "storages", "folders"
  bool deferred = false;  // omitempty; shown, not counted in total
  bool operator==(const AttentionItem&) const = default;
};

struct AttentionReport {
  std::vector<AttentionItem> items;  // an empty list, never null
  int64_t total = 0;                 // counts of the items that are not deferred
  bool operator==(const AttentionReport&) const = default;
};

Json ToJson(const AttentionItem& v);
Json ToJson(const AttentionReport& v);

// Attention, orphaned rows, and the catalogue's backups.
class Maintenance {
 public:
  explicit Maintenance(const Core& c) : core(c) {}

  // For every project, the kinds of waiting work with their counts, each naming its pane.
  Result<AttentionReport> Attention(const Context& ctx) const;
  // Rows of projects bound here whose things on disk are gone. Paths whose state cannot be
  // told keep their rows, and so do runs that are still the record of something: a verified
  // copy on a storage, or a quarantine that holds the user's files.
  Result<OrphanReport> ScanOrphans(const Context& ctx) const;
  // Removes what a fresh scan lists, each row only while it still qualifies; the report
  // names what went, with what was done before a failure.
  Reported<OrphanReport> CleanupOrphans(const Context& ctx) const;
  // A backup into the folder with the default prefix, keeping the newest 10.
  Result<BackupResult> CreateBackup(const Context& ctx, std::string_view dir) const;
  Result<BackupResult> CreateBackupWithFiles(const Context& ctx, std::string_view dir,
                                             const std::vector<BackupFile>& files) const;
  // Snapshot, hash and zip, committed under the first free name of the second (a name
  // taken meanwhile moves on to the next number); then the prefix's old backups beyond
  // keep go. One journal event either way.
  Result<BackupResult> CreateBackupWith(const Context& ctx, std::string_view dir, const BackupOptions& opts) const;
  // The day's automatic backup unless the folder already holds one of today (made false).
  Result<std::pair<BackupResult, bool>> AutoBackup(const Context& ctx, std::string_view dir, int keep) const;
  Result<std::pair<BackupResult, bool>> AutoBackupWithFiles(const Context& ctx, std::string_view dir, int keep,
                                                            const std::vector<BackupFile>& files) const;

 private:
  const Core& core;
};

}  // namespace zandoric::app
