/*
 * Looks for a newer version, remembers the offer and, when asked, fetches and launches its
 * installer. CheckUpdate fills info_ and InstallUpdate acts on that stored copy alone, so a check
 * that found an offer has to come first. Both copy what they need under mu_ and release it before
 * any network or disk work. The host, the core and the contexts come from seam_, the work count,
 * the backup and the journal line from deps_. SkipUpdate uses none of this state: it rewrites one
 * field of the settings file under the settings mutex.
 */
#include "cmd/zandoric-ui/shell/updates.h"

#include "app/app.h"
#include "base/log.h"
#include "base/unicode.h"
#include "cmd/zandoric-ui/shell/settings.h"

namespace zandoric::ui {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kUpdateCheckTimeout = 10s;
constexpr auto kUpdateInstallTimeout = 600s;
constexpr char kWaitForWork[] = "дождитесь завершения текущей операции";

}  // namespace

void Updates::SetHooksForTest(Hooks h) {
  std::lock_guard lock(mu_);
  hooks_ = std::move(h);
}

update::Info Updates::lastUpdateInfo() const {
  std::lock_guard lock(mu_);
  return info_;
}

void Updates::SetUpdateInfoForTest(update::Info info) {
  std::lock_guard lock(mu_);
  info_ = std::move(info);
}

update::UpdateView Updates::CheckUpdate() {
  if (!seam_.host()) {
    update::UpdateView v;
    v.current = std::string(app::kAppVersion);
    v.error = kNotReady;
    return v;
  }
  // Copied so that config() runs without mu_ held; a hook calling back into this object would
  // otherwise lock the same mutex twice.
  Hooks hooks;
  {
    std::lock_guard lock(mu_);
    hooks = hooks_;
  }
  const update::Config cfg = hooks.config();
  auto [ctx, cancel] = seam_.opContext(kUpdateCheckTimeout);
  update::CheckOutcome out = update::Check(ctx, app::kAppVersion, cfg);
  cancel();
  {
    std::lock_guard lock(mu_);
    // Replaces the previous offer even when the check failed.
    info_ = out.info;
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

Status Updates::SkipUpdate(std::string_view version) {
  const std::string v(TrimSpace(version));
  if (v.empty()) return std::unexpected(Error("пустая версия"));
  std::lock_guard lock(SettingsWriteMutex());
  // A load error returns here, before the save could replace the file.
  Z_ASSIGN_OR_RETURN(UISettings s, loadUISettings(paths_.settingsPath()));
  s.skipped_version = v;
  return saveUISettings(paths_.settingsPath(), s);
}

Status Updates::InstallUpdate() {
  update::Info info;
  Hooks hooks;
  {
    std::lock_guard lock(mu_);
    info = info_;
    hooks = hooks_;
  }
  const auto started = std::chrono::steady_clock::now();
  if (!info.available) return std::unexpected(Error("обновление недоступно"));
  if (deps_.busy_ops() > 0) return std::unexpected(Error(kWaitForWork));
  Host* host = seam_.host();
  if (!host) return std::unexpected(Error(kNotReady));
  auto core = seam_.core();
  if (!core) return std::unexpected(Error(kNotReady));

  auto [ctx, cancel] = seam_.opContext(kUpdateInstallTimeout);
  auto setup = update::Download(ctx, update::DownloadFolder(paths_.dataDir(), info.version), info, hooks.config());
  cancel();
  if (!setup) return std::unexpected(setup.error());

  if (auto backup = deps_.backup(); !backup) {
    return std::unexpected(Wrap("резервная копия перед обновлением: ", backup.error()));
  }
  // Work may have started while the setup was downloading; the installer must not run
  // under it, and the program could not quit while it runs.
  if (deps_.busy_ops() > 0) return std::unexpected(Error(kWaitForWork));
  Z_RETURN_IF_ERROR(hooks.launch(*setup, info.version));
  // Reached only after a successful launch, and placed before Quit. The time was taken ahead of
  // the download, so the record spans the whole install.
  deps_.record_install(started);
  host->Quit();
  return Ok();
}

}  // namespace zandoric::ui
