/*
 * Backups are zip files in the data folder's "backups" directory, and this code makes them, finds
 * the newest and shows them to the page. Free functions do the work on paths and files; the
 * service adds the context with its time limit, the busy mark and the host's dialogs. A backup on
 * demand runs on the caller's thread, while the automatic one runs on a thread of its own that
 * Stop cancels and joins. Both hand the core the same folder and the same settings files.
 */
#include "cmd/zandoric-ui/shell/backups.h"

#include <algorithm>

#include "base/json.h"
#include "base/log.h"
#include "base/time.h"
#include "base/unicode.h"
#include "cmd/zandoric-ui/shell/settings.h"
#include "platform/dbus/dbus.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/priority.h"

namespace zandoric::ui {
namespace fs = std::filesystem;

// The three keys are present even for the empty view, so "no backup" reaches the page as an empty
// path.
Json ToJson(const BackupView& v) {
  Json j = Json::object();
  j["path"] = v.path;
  j["size_bytes"] = v.size_bytes;
  j["created_at"] = v.created_at;
  return j;
}

// The size is the zip's, as the newest backup's is (the core's result carries the catalogue
// snapshot's): the screen shows one file with one size.
BackupView backupViewOf(const app::BackupResult& r) {
  // The core's figure is the fallback: a zip that cannot be examined costs a warning, not the
  // result of a backup that has succeeded.
  int64_t size = r.size_bytes;
  if (auto st = platform::StatFollowStat(r.path); st && S_ISREG(st->st_mode)) {
    size = static_cast<int64_t>(st->st_size);
  } else {
    DefaultLogger().Warn("backup size", {Attr("path", r.path), Attr("error", st ? "not a file" : st.error().Text())});
  }
  return {r.path, size, FormatRFC3339(r.created_at)};
}

fs::path backupDir(const fs::path& data_dir) { return data_dir / "backups"; }

std::vector<app::BackupFile> backupConfigFiles(const fs::path& data_dir) {
  std::vector<app::BackupFile> out;
  for (const char* name : {"ui.json", "worker.json"}) {
    const fs::path p = data_dir / name;
    auto st = platform::StatFollowStat(p);
    if (st && !S_ISDIR(st->st_mode)) out.push_back({name, p.string()});
  }
  return out;
}

bool isBackupName(std::string_view name) {
  // Lowering applies to a copy used for the ending, so "Zandoric_backup_1.ZIP" passes while
  // "zandoric_backup_1.zip" fails on its prefix.
  if (!ToLower(name).ends_with(".zip")) return false;
  return name.starts_with("Zandoric_backup_") || name.starts_with("Zandoric_auto_backup_");
}

Result<BackupView> lastBackupIn(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A missing folder is the normal state before the first backup, hence an empty view and no
  // error.
  if (ec == std::errc::no_such_file_or_directory) return BackupView{};
  if (ec) return std::unexpected(Error("backups: " + dir.string() + ": " + ec.message()));
  std::vector<fs::path> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(Error("backups: " + dir.string() + ": " + ec.message()));
    if (isBackupName(it->path().filename().string())) names.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the choice among equal times repeatable.
  std::sort(names.begin(), names.end());
  BackupView best;
  Time bestAt;
  for (const auto& p : names) {
    auto st = platform::StatFollowStat(p);
    if (!st || S_ISDIR(st->st_mode)) continue;
    const Time at = Time::FromUnix(st->st_mtim.tv_sec, st->st_mtim.tv_nsec);
    // The first candidate is taken whatever its time, and later ones must be strictly newer. With
    // times 5, 5 and 7 in name order, the second is skipped and the third replaces the first.
    if (!best.path.empty() && at <= bestAt) continue;
    best = {p.string(), static_cast<int64_t>(st->st_size), FormatLocalRFC3339(at)};
    bestAt = at;
  }
  return best;
}

// ---- The service ----

namespace {

Logger log() { return DefaultLogger(); }

}  // namespace

std::string Backups::BackupFolder() const { return backupDir(paths_.dataDir()).string(); }

Result<BackupView> Backups::LastBackup() const { return lastBackupIn(backupDir(paths_.dataDir())); }

Result<BackupView> Backups::CreateBackup() {
  auto [ctx, cancel] = seam_.opContext(kBackupTimeout);
  auto done = deps_.begin_work();
  auto core = seam_.core();
  auto r = core->App().Maintenance().CreateBackupWithFiles(ctx, BackupFolder(), backupConfigFiles(paths_.dataDir()));
  // The mark and the context are released before the result is looked at, so a failed backup gives
  // them back too.
  done();
  cancel();
  if (!r) return std::unexpected(r.error());
  return backupViewOf(*r);
}

Result<std::string> Backups::PickBackupFile() const {
  Host* host = seam_.host();
  if (!host) return std::unexpected(Error(kNotReady));
  // The texts are asked for at each call, so the dialog follows the language of the moment.
  const DialogTexts t = deps_.dialog_text();
  DialogRequest req;
  req.kind = DialogKind::kOpenFile;
  req.title = std::string(t.backup_file);
  req.filters.push_back({std::string(t.backup_filter), "*.zip"});
  return host->RunDialog(req);
}

Status Backups::OpenBackupsFolder() const {
  // This check comes first because the fallback below uses the host without testing it.
  Z_RETURN_IF_ERROR(seam_.needShell());
  const fs::path dir = backupDir(paths_.dataDir());
  // The folder may not exist before the first backup; it is created, for its owner alone, so that
  // there is something to open.
  if (auto st = platform::MkdirAll(dir, 0700); !st) return std::unexpected(Wrap("папка бэкапов: ", st.error()));
  std::error_code ec;
  fs::path abs = fs::absolute(dir, ec);
  if (ec) abs = dir;
  const std::string uri = FileURI(abs);
  // The file manager over D-Bus first; without one (or without a session bus) the folder goes
  // to the default program.
  auto shown = platform::dbus::ShowFolders(uri);
  if (shown) return Ok();
  log().Debug("show backups folder", {Attr("error", shown.error())});
  if (auto st = seam_.host()->OpenURI(uri); !st) {
    return std::unexpected(Wrap("открыть папку бэкапов: ", st.error()));
  }
  return Ok();
}

void Backups::autoBackupOnStart() {
  auto s = loadUISettings(paths_.settingsPath());
  if (!s) {
    log().Warn("auto backup: settings", {Attr("error", s.error())});
    return;
  }
  if (!s->auto_backup_enabled) return;
  auto core = seam_.core();
  // A thread stays joinable after its work has ended, until it is joined. The test therefore
  // prevents a second run before then, and assigning over a joinable std::thread would terminate
  // the process.
  if (!core || auto_backup_.joinable()) return;
  // Zero or a negative number in the settings means the default count; 5 stays 5.
  const int keep = s->auto_backup_keep <= 0 ? app::kAutoBackupKeep : static_cast<int>(s->auto_backup_keep);
  auto [ctx, cancel] = seam_.opContext(kAutoBackupTimeout);
  // The mark is taken before the thread starts, leaving no moment in which the pending backup goes
  // uncounted.
  auto done = deps_.begin_work();
  auto_backup_cancel_ = cancel;
  // The task uses `this`, so the object must outlive it; the destructor ensures that through Stop.
  auto_backup_ = std::thread([this, core, keep, ctx, cancel, done] {
    // Nobody waits for this backup: the processor and the disk go to the page's start first.
    if (auto st = platform::LowerThisThreadPriority(); !st) {
      log().Debug("auto backup: priority", {Attr("error", st.error())});
    }
    auto r =
        core->App().Maintenance().AutoBackupWithFiles(ctx, BackupFolder(), keep, backupConfigFiles(paths_.dataDir()));
    if (!r) {
      log().Warn("auto backup", {Attr("error", r.error())});
    } else if (r->second) {
      log().Info("auto backup created", {Attr("path", r->first.path)});
    }
    cancel();
    done();
  });
}

void Backups::Stop() {
  // Cancelling precedes the join, which could otherwise last until the backup ends or times out.
  // The function is empty when no automatic backup was started.
  if (auto_backup_cancel_) auto_backup_cancel_();
  awaitAutoBackup();
}

void Backups::awaitAutoBackup() {
  // Joining a thread that was never started or is already joined would throw, so repeated calls
  // pass through here without effect.
  if (auto_backup_.joinable()) auto_backup_.join();
}

}  // namespace zandoric::ui
