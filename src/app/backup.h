#pragma once

// Configuration backups: one zip holding a consistent snapshot of the catalogue
// ("zandoric.db"), the configuration files that may travel with it ("ui.json",
// "worker.json") and "manifest.json" describing the snapshot. Reading one back checks it
// whole before anything may replace the live catalogue.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "base/time.h"
#include "platform/fs.h"

namespace zandoric::app {

// The build version every program carries; a backup records it as app_version.
extern const std::string_view kAppVersion;

inline constexpr std::string_view kBackupPrefix = "Zandoric_backup_";
inline constexpr std::string_view kAutoBackupPrefix = "Zandoric_auto_backup_";
inline constexpr int kBackupKeep = 10;
inline constexpr int kAutoBackupKeep = 7;
// The cap on the manifest and on each configuration entry read from a backup.
inline constexpr int64_t kBackupEntryCap = int64_t{1} << 20;

struct BackupFile {
  std::string name;  // the entry name: "ui.json" or "worker.json"
  std::string path;  // where it is read from
  bool operator==(const BackupFile&) const = default;
};

struct BackupOptions {
  std::string prefix;             // blank: "Zandoric_backup_"
  int keep = 0;                   // backups of the prefix to keep; 0 or less keeps all
  std::vector<BackupFile> files;  // omitempty
};

struct BackupResult {
  std::string path;
  int64_t size_bytes = 0;  // of the snapshot, not of the zip
  Time created_at;         // UTC
  std::string sha256;      // of the snapshot
  int64_t schema_version = 0;
  bool operator==(const BackupResult&) const = default;
};

struct BackupManifest {
  std::string app_version;
  int64_t schema_version = 0;
  std::string machine_id;                 // the machine's display name, despite the key
  std::string created_at;                 // RFC 3339 UTC with the fraction needed
  std::string db_file;                    // "zandoric.db"
  std::vector<std::string> config_files;  // omitempty
  int64_t size_bytes = 0;
  std::string sha256;
  bool operator==(const BackupManifest&) const = default;
};

Json ToJson(const BackupFile& v);
Json ToJson(const BackupOptions& v);
Json ToJson(const BackupResult& v);
Json ToJson(const BackupManifest& v);

// A checked backup: the unpacked catalogue, brought to this program's schema and closed,
// and the manifest that described it.
struct ValidatedBackup {
  std::string path;
  BackupManifest manifest;
};

// Checks the backup and unpacks its catalogue as "zandoric.db" into work_dir, which must
// exist and hold no such file. Nothing outside work_dir is written, the live catalogue
// never opened. Every failure is a "бэкап: ..." error or the catalogue's own.
Result<ValidatedBackup> ValidateBackup(const Context& ctx, const std::filesystem::path& backup,
                                       const std::filesystem::path& work_dir);

// Puts the backup's "ui.json" and "worker.json" entries (exact names; the last of a name
// counts) into config_dir, each through "<name>.restore" (mode 0600) renamed over the file.
// Stops at the first failure; files restored before it stay.
Status RestoreBackupConfigs(const std::filesystem::path& backup, const std::filesystem::path& config_dir);
// The two halves of RestoreBackupConfigs, for a restore that puts the settings in place only
// after its catalogue: every "<name>.restore" written and synced (the names come back, in
// order), then each renamed over its file and the folder synced.
Result<std::vector<std::string>> PrepareBackupConfigs(const std::filesystem::path& backup,
                                                      const std::filesystem::path& config_dir);
Status CommitBackupConfigs(const std::filesystem::path& config_dir, const std::vector<std::string>& names);
// Removes every "<name>.restore" of config_dir, for a restore that gives up.
void RemovePreparedConfigs(const std::filesystem::path& config_dir);

// What a catalogue restore has left to put in place once its catalogue is in: the stamp the
// restored catalogue carries (Store::RestoreStamp) and the prepared settings files. Written
// beside the catalogue before the catalogue goes in, removed when the settings are in place.
struct PendingRestore {
  int32_t stamp = 0;
  std::vector<std::string> files;
};
// Writes the record (store::PendingRestorePath), synced; the descriptor that comes back holds
// its lock, which tells other programs that the restore is running: the restore keeps it
// until it has removed the record.
Result<platform::Fd> WritePendingRestore(const std::filesystem::path& record, const PendingRestore& p);
// Settles a record that a killed restore left: when the catalogue carries its stamp the
// prepared files are put in place, otherwise (the catalogue never went in) they are removed;
// then the record goes. No record is no work. A record that cannot be read is removed with
// the warning in the error (its prepared files too).
Status FinishPendingRestore(const std::filesystem::path& record, const std::filesystem::path& config_dir,
                            int32_t catalogue_stamp);

// SHA-256 of a whole file as 64 lower-case hexadecimal digits; "бэкап: %w".
Result<std::string> fileSHA256(const Context& ctx, const std::filesystem::path& path);

// Removes the oldest backups of the prefix beyond keep: names of our form only (prefix,
// stamp, optional "_n", ".zip"), ordered by stamp and then number.
Status trimBackups(const std::filesystem::path& dir, std::string_view prefix, int keep);

}  // namespace zandoric::app
