#pragma once

// Where the desktop program keeps its configuration backups and how the page sees them: the
// "backups" folder beside the catalogue, the settings files a backup takes, and the newest
// backup of the folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/backup.h"
#include "base/error.h"
#include "base/json_fwd.h"

namespace zandoric::ui {

struct BackupView {
  std::string path;  // empty when there is none
  int64_t size_bytes = 0;
  std::string created_at;
  bool operator==(const BackupView&) const = default;
};
Json ToJson(const BackupView& v);
// A backup just made: the snapshot's size and the creation instant in UTC.
BackupView backupViewOf(const app::BackupResult& r);

// "backups" in the data folder.
std::filesystem::path backupDir(const std::filesystem::path& data_dir);
// "ui.json", then "worker.json" of the data folder, each only when it exists and is no folder.
std::vector<app::BackupFile> backupConfigFiles(const std::filesystem::path& data_dir);
// A name the backup screen recognises: "Zandoric_backup_" or "Zandoric_auto_backup_" in exact
// case at the start, ".zip" in any case at the end.
bool isBackupName(std::string_view name);
// The most recently modified backup of the folder (names ascending on equal times); the empty
// view when the folder is missing or holds none. Entries that cannot be examined are skipped.
Result<BackupView> lastBackupIn(const std::filesystem::path& dir);

}  // namespace zandoric::ui
