// The catalogue restore from a backup: the refusals, the swap of the catalogue and its
// settings, and what a killed restore left behind.

#include <random>

#include <fmt/format.h>

#include "app/backup.h"
#include "base/json.h"
#include "base/log.h"
#include "base/unicode.h"
#include "cmd/zandoric-ui/shell/catalogue_swap.h"
#include "cmd/zandoric-ui/shell/journal.h"
#include "cmd/zandoric-ui/shell/project_windows.h"
#include "cmd/zandoric-ui/shell/shell.h"
#include "platform/dbus/dbus.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/priority.h"
#include "platform/sys.h"
#include "singleinstance/singleinstance.h"

namespace zandoric::ui {

namespace fs = std::filesystem;

namespace {

Logger log() { return DefaultLogger(); }

}  // namespace

Json ToJson(const BackupRestoreView& v) {
  Json j = Json::object();
  j["path"] = v.path;
  j["backup_path"] = v.backup_path;
  j["schema_version"] = v.schema_version;
  j["machine_id"] = v.machine_id;
  return j;
}

// ---- Restore ----

std::shared_ptr<app::Catalogue> Shell::coreOver(const Context& ctx, std::unique_ptr<app::Catalogue> cat,
                                                const char* warning) {
  app::Core& core = cat->App().Core();
  core.Logger = DefaultLogger();
  const std::string machine = this->machine();
  if (auto env = cat->Resolve(ctx, machine)) {
    core.Journal = journal_->session();
    // The program's own actions and the windows it starts follow the catalogue's record of
    // this machine.
    identity_.Set(*env);
  } else {
    // The service layer journals nothing with this catalogue; the program's own actions still do.
    core.MachineID = machine;
    core.MachineName = machine;
    core.Journal = nullptr;
    log().Warn(warning, {Attr("error", env.error())});
  }
  return cat;
}

Result<singleinstance::Lock> Shell::restoreAllowed() const {
  // A project window has the catalogue open in its own process.
  if (windows_->processes().AnyLive())
    return std::unexpected(Error("закройте окна проектов перед восстановлением базы"));
  // An archive, copy or backup of this process would lose its outcome records when the
  // catalogue is replaced under it.
  if (busy_ops_.load() > 0) return std::unexpected(Error("дождитесь завершения текущей операции"));
  // Held to the end of the restore, so that no worker starts its work on the old catalogue
  // in the middle.
  auto lock = singleinstance::Acquire("ZandoricWorker");
  if (!lock) {
    if (IsError(lock.error(), singleinstance::kErrAlreadyRunning)) {
      return std::unexpected(Error("остановите фоновый процесс (zandoric-worker) перед восстановлением базы"));
    }
    return std::unexpected(lock.error());
  }
  return std::move(*lock);
}

void Shell::finishPendingRestore(const Context& ctx) {
  const fs::path record = pendingRestorePath(db_path_);
  if (!platform::LstatIfExists(record).value_or(std::nullopt)) return;
  auto stamp = core_.load()->Store().RestoreStamp(ctx);
  if (!stamp) {
    log().Warn("finish restore", {Attr("error", stamp.error())});
    return;
  }
  if (auto st = app::FinishPendingRestore(record, dataDir(), *stamp); !st) {
    log().Warn("finish restore", {Attr("error", st.error())});
  } else {
    log().Info("restore finished from its record", {Attr("path", record.string())});
  }
}

Result<BackupRestoreView> Shell::RestoreBackup(std::string_view backup_path) {
  const auto start = clock_.now();
  auto r = restoreBackup(std::string(backup_path));
  journal_->recordUIAction("backup_restore", "", start, nullptr, r ? nullptr : &r.error());
  return r;
}

Result<BackupRestoreView> Shell::restoreBackup(const std::string& arg) {
  Z_RETURN_IF_ERROR(needShell());
  const std::string path = TrimSpace(arg);
  if (path.empty()) return std::unexpected(Error("не выбран файл бэкапа"));
  Z_ASSIGN_OR_RETURN(singleinstance::Lock worker_lock, restoreAllowed());
  auto [ctx, cancel] = opContext(kRestoreTimeout);
  auto done = beginWork();
  struct End {
    std::function<void()> fn;
    ~End() { fn(); }
  } end{[&] {
    done();
    cancel();
  }};

  // What killed restores left: their folders, and a settings half not yet in place.
  sweepRestoreTemps(dataDir());
  finishPendingRestore(ctx);
  auto tmp = RestoreTemp::Create(dataDir());
  if (!tmp) return std::unexpected(Wrap("временная папка: ", tmp.error()));
  Z_ASSIGN_OR_RETURN(app::ValidatedBackup valid, app::ValidateBackup(ctx, path, tmp->path()));
  restoreStep("validated");

  // The settings are made ready and recorded before the catalogue goes in, so that a restore
  // killed after it is finished at the next start.
  const fs::path record = pendingRestorePath(db_path_);
  auto drop_settings = [&] {
    (void)platform::Unlink(record, true);
    app::RemovePreparedConfigs(dataDir());
  };
  auto configs = app::PrepareBackupConfigs(path, dataDir());
  if (!configs) {
    drop_settings();
    return std::unexpected(configs.error());
  }
  int32_t stamp = 0;
  while (stamp == 0) stamp = static_cast<int32_t>(std::random_device{}() & 0x7fffffff);
  // Held while the restore may hold the catalogue: meanwhile other programs' writes wait for
  // it instead of failing busy.
  auto record_lock = app::WritePendingRestore(record, {stamp, *configs});
  if (!record_lock) {
    drop_settings();
    return std::unexpected(Wrap("бэкап: ", record_lock.error()));
  }

  auto aside = uniqueAsideName(db_path_, Time::Now());
  if (!aside) {
    drop_settings();
    return std::unexpected(aside.error());
  }
  auto swapped = core_.load()->Swap(ctx, valid.path, *aside, tmp->path(), stamp);
  // The catalogue is in: this program's own writes from here on, and other programs', wait
  // for a writer as long as for any other.
  record_lock->Reset();
  if (!swapped) {
    drop_settings();
    return std::unexpected(Wrap("копирование базы: ", swapped.error()));
  }
  restoreStep("catalogue");

  // The old catalogue's connection already reads the new content; the new one resolves this
  // machine in it. Calls that hold the old one finish on it.
  if (swapped->reopened) {
    core_.store(coreOver(ctx, std::move(*swapped->reopened), "resolve restored environment"));
  } else {
    log().Warn("open restored database", {Attr("error", swapped->reopened.error())});
  }
  if (auto st = app::CommitBackupConfigs(dataDir(), *configs); !st) {
    log().Warn("restore backup configs", {Attr("error", st.error())});
  }
  (void)platform::Unlink(record, true);
  restoreStep("settings");
  pruneAsideCopies(db_path_, kAsideKeep);
  return BackupRestoreView{path, aside->string(), valid.manifest.schema_version, valid.manifest.machine_id};
}

}  // namespace zandoric::ui
