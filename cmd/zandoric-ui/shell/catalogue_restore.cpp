// The catalogue restore from a backup: the refusals, the swap of the catalogue and its
// settings, and what a killed restore left behind.

#include <random>

#include <fmt/format.h>

#include "app/backup.h"
#include "app/environment.h"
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
#include "platform/host.h"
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

std::shared_ptr<Core> Shell::coreOver(const Context& ctx, std::unique_ptr<store::Store> st, const char* warning) {
  auto core = std::make_shared<Core>(std::move(st));
  core->app.Core().Logger = DefaultLogger();
  const std::string machine = this->machine();
  auto env = app::ResolveEnvironment(ctx, *core->store, machine, platform::HostName(), platform::MachineFingerprint());
  if (env) {
    core->app.Core().MachineID = env->id;
    core->app.Core().MachineName = env->display_name;
    core->app.Core().Journal = journal_->session();
    // The program's own actions and the windows it starts follow the catalogue's record of
    // this machine.
    identity_.Set(*env);
  } else {
    // The service layer journals nothing with this core; the program's own actions still do.
    core->app.Core().MachineID = machine;
    core->app.Core().MachineName = machine;
    log().Warn(warning, {Attr("error", env.error())});
  }
  return core;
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
  auto stamp = core_.load()->store->RestoreStamp(ctx);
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
  if (auto st = app::WritePendingRestore(record, {stamp, *configs}); !st) {
    drop_settings();
    return std::unexpected(Wrap("бэкап: ", st.error()));
  }

  auto aside = uniqueAsideName(db_path_, Time::Now());
  if (!aside) {
    drop_settings();
    return std::unexpected(aside.error());
  }
  if (auto st = store::ReplaceCatalogue(ctx, db_path_, valid.path, *aside, stamp); !st) {
    drop_settings();
    return std::unexpected(Wrap("копирование базы: ", st.error()));
  }
  restoreStep("catalogue");

  // The old core's connection already reads the new catalogue; a new core resolves this
  // machine in it. Calls that hold the old core finish on it.
  auto opened = store::Store::Open(ctx, db_path_);
  if (opened) {
    core_.store(coreOver(ctx, std::move(*opened), "resolve restored environment"));
  } else {
    log().Warn("open restored database", {Attr("error", opened.error())});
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
