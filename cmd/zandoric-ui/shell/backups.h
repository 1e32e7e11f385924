#pragma once

// Where the desktop program keeps its configuration backups and how the page sees them: the
// "backups" folder beside the catalogue, the settings files a backup takes, and the newest
// backup of the folder. The Backups service gives the page these, makes a backup on demand,
// and the day's automatic one at start.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/backup.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "cmd/zandoric-ui/shell/menu.h"
#include "cmd/zandoric-ui/shell/seam.h"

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

class Backups {
 public:
  // What the service takes of the rest of the shell: a busy mark of this process's work, and
  // the dialog texts in the page's language.
  struct Deps {
    std::function<CancelFunc()> begin_work;
    std::function<DialogTexts()> dialog_text;
  };

  Backups(const Seam& seam, DataPaths paths, Deps deps)
      : seam_(seam), paths_(std::move(paths)), deps_(std::move(deps)) {}
  ~Backups() { Stop(); }

  std::string BackupFolder() const;
  Result<BackupView> LastBackup() const;
  Result<BackupView> CreateBackup();
  Result<std::string> PickBackupFile() const;
  Status OpenBackupsFolder() const;
  // The day's automatic backup when ui.json asks for it, on a task of its own at the lowest
  // processor and I/O priority so that the page loads meanwhile; it counts as busy work. Only
  // logs.
  void autoBackupOnStart();
  // Waits for the automatic backup's task started by autoBackupOnStart.
  void awaitAutoBackup();
  // Cancels the automatic backup and waits for its task.
  void Stop();

 private:
  const Seam& seam_;
  const DataPaths paths_;
  const Deps deps_;
  // The automatic backup at start: its task and the cancel of its context.
  std::thread auto_backup_;
  CancelFunc auto_backup_cancel_;
};

}  // namespace zandoric::ui
