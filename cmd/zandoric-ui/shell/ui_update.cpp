// The page's update calls: the check, skipping a version, and the install, which downloads
// the setup, backs the configuration up, hands over to the installer script and quits.

#include "app/backup.h"
#include "base/json.h"
#include "base/log.h"
#include "base/unicode.h"
#include "cmd/zandoric-ui/shell/backups.h"
#include "cmd/zandoric-ui/shell/methods.h"
#include "cmd/zandoric-ui/shell/ui.h"

namespace zandoric::ui {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kUpdateCheckTimeout = 10s;
constexpr auto kUpdateInstallTimeout = 600s;
constexpr char kWaitForWork[] = "дождитесь завершения текущей операции";

}  // namespace

void UI::SetUpdateHooksForTest(UpdateHooks h) {
  std::lock_guard lock(update_mu_);
  update_hooks_ = std::move(h);
}

update::Info UI::lastUpdateInfo() const {
  std::lock_guard lock(update_mu_);
  return update_info_;
}

void UI::SetUpdateInfoForTest(update::Info info) {
  std::lock_guard lock(update_mu_);
  update_info_ = std::move(info);
}

// Without a shell the view holds just the current version and kNotReady, and the stored offer is
// left alone. Otherwise the hooks are copied under update_mu_, the check runs unlocked, and the
// lock is taken again to store the result.
update::UpdateView UI::CheckUpdate() {
  if (!shell()) {
    update::UpdateView v;
    v.current = std::string(app::kAppVersion);
    v.error = kNotReady;
    return v;
  }
  UpdateHooks hooks;
  {
    std::lock_guard lock(update_mu_);
    hooks = update_hooks_;
  }
  const update::Config cfg = hooks.config();
  auto [ctx, cancel] = opContext(kUpdateCheckTimeout);
  update::CheckOutcome out = update::Check(ctx, app::kAppVersion, cfg);
  cancel();
  {
    std::lock_guard lock(update_mu_);
    // Stored after a failed check too, so InstallUpdate goes by the latest check and not by an
    // offer from an earlier one.
    update_info_ = out.info;
  }
  update::UpdateView v = update::ViewOf(out);
  if (out.error) {
    if (IsError(*out.error, update::kErrRateLimited)) {
      DefaultLogger().Info("update check rate limited");
    } else {
      DefaultLogger().Warn("update check", {Attr("error", *out.error)});
    }
  }
  return v;
}

Status UI::SkipUpdate(std::string_view version) {
  const std::string v(TrimSpace(version));
  if (v.empty()) return std::unexpected(Error("пустая версия"));
  // Held over the load and the save together; otherwise a change written by another holder between
  // the two would be lost. A failed load returns before the save, so a file that cannot be read is
  // not overwritten.
  std::lock_guard lock(SettingsWriteMutex());
  Z_ASSIGN_OR_RETURN(UISettings s, loadUISettings(settingsPath()));
  s.skipped_version = v;
  return saveUISettings(settingsPath(), s);
}

// Works on copies of the offer and the hooks taken under one lock, so a check that finishes
// meanwhile cannot change the version between the download and the launch.
Status UI::InstallUpdate() {
  update::Info info;
  UpdateHooks hooks;
  {
    std::lock_guard lock(update_mu_);
    info = update_info_;
    hooks = update_hooks_;
  }
  const auto started = std::chrono::steady_clock::now();
  if (!info.available) return std::unexpected(Error("обновление недоступно"));
  // Asked before the download as well, so that a busy program refuses without fetching anything.
  if (busyOps() > 0) return std::unexpected(Error(kWaitForWork));
  auto s = shell();
  if (!s) return std::unexpected(Error(kNotReady));
  auto core = core_.load();
  if (!core) return std::unexpected(Error(kNotReady));

  auto [ctx, cancel] = opContext(kUpdateInstallTimeout);
  auto setup = update::Download(ctx, update::DownloadFolder(dataDir(), info.version), info, hooks.config());
  cancel();
  if (!setup) return std::unexpected(setup.error());

  // Made after the download, so a failed download leaves no backup behind. If the backup fails the
  // installer is not started, and nothing here removes the setup already fetched.
  if (auto backup = CreateBackup(); !backup) {
    return std::unexpected(Wrap("резервная копия перед обновлением: ", backup.error()));
  }
  // Work may have started while the setup was downloading; the installer must not run
  // under it, and the program could not quit while it runs.
  if (busyOps() > 0) return std::unexpected(Error(kWaitForWork));
  // A failed launch returns before the journal line and Quit, so the program keeps running and no
  // install is recorded.
  Z_RETURN_IF_ERROR(hooks.launch(*setup, info.version));
  recordUIAction("update_install", "", started, nullptr, nullptr);
  s->host->Quit();
  return Ok();
}

// The rows carry kNoTimeout; the check and the install bound their network work with contexts of
// their own. Skip and install have nothing to return, so success is an empty Json.
void addUpdateMethods(std::vector<MethodRow>& rows) {
  rows.push_back({"CheckUpdate", 0, kNoTimeout, [](Call& c, const nlohmann::json&) -> Result<Json> {
                    return update::UpdateViewToJson(c.ui.CheckUpdate());
                  }});
  rows.push_back({"SkipUpdate", 0, kNoTimeout, [](Call& c, const nlohmann::json& args) -> Result<Json> {
                    Z_ASSIGN_OR_RETURN(std::string v, stringArg(args, 0));
                    Z_RETURN_IF_ERROR(c.ui.SkipUpdate(v));
                    return Json();
                  }});
  rows.push_back({"InstallUpdate", 0, kNoTimeout, [](Call& c, const nlohmann::json&) -> Result<Json> {
                    Z_RETURN_IF_ERROR(c.ui.InstallUpdate());
                    return Json();
                  }});
}

}  // namespace zandoric::ui
