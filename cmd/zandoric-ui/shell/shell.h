#pragma once

// The desktop program's shell object: the catalogue and application core it opened, the
// lifecycle hooks the host calls, the accounting of the page's long calls, the host seam its
// services reach the host through, and the events to the page. It owns the services the
// page's calls go to (journal, backups, updates, guides, back navigation, the project windows
// and the window sessions). One per process; the host reaches it through hosted.h, the page
// through the method table (methods.h).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "cmd/zandoric-ui/shell/host.h"
#include "cmd/zandoric-ui/shell/hosted.h"
#include "cmd/zandoric-ui/shell/menu.h"
#include "cmd/zandoric-ui/shell/reply.h"
#include "cmd/zandoric-ui/shell/seam.h"
#include "cmd/zandoric-ui/shell/settings.h"
#include "singleinstance/singleinstance.h"
#include "store/store.h"

namespace zandoric::ui {

// The services, each in a header of its own.
class BackNavigation;
class Backups;
class Guides;
class Journal;
class ProjectWindows;
class Sessions;
class Updates;

// What a restore did: the backup restored, where the replaced catalogue now lies, and what the
// backup's manifest recorded.
struct BackupRestoreView {
  std::string path;
  std::string backup_path;
  int64_t schema_version = 0;
  std::string machine_id;
};
Json ToJson(const BackupRestoreView& v);

class Shell final : public HostedShell, public Seam {
 public:
  // Seams for tests: the clock of timing lines and of the close wait, and the pause of that
  // wait.
  struct Clock {
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::milliseconds)> sleep;
  };

  struct Options {
    std::filesystem::path db;
    std::string machine;
    std::string version;  // the build version ("" and "dev" for development builds)
  };

  // Opens the catalogue (its folder made 0700, "create db dir: %w"), resolves this machine
  // ("resolve environment: %w", joined with the close error), builds the App and opens the
  // session journal.
  static Result<std::unique_ptr<Shell>> Open(const Context& ctx, Options opts);
  ~Shell();

  // ---- Hooks, called by the host (hosted.h) ----
  std::string CallText(std::string_view method, const nlohmann::json& args) override;
  // On the main loop after the window is realised, before the page loads. ws may be null
  // (no X connection): placement is then skipped with its warning.
  void startup(const Context& shell, Host* host, platform::x11::WindowSystem* ws) override;
  void domReady() override;
  // True keeps the window open. Runs on a task, never on the main loop.
  bool beforeClose() override;
  void shutdown() override;

  // ---- Work accounting ----
  std::pair<Context, CancelFunc> opContext(std::chrono::milliseconds timeout) const override;
  CancelFunc beginWork();
  std::pair<Context, CancelFunc> beginCancelableWork(std::chrono::milliseconds timeout) override;
  void cancelActiveOperation();
  void logUITiming(std::string_view op, std::chrono::steady_clock::time_point start) const override;
  // kNotReady while the window has not started.
  Status needShell() const override;
  int32_t busyOps() const { return busy_ops_.load(); }
  size_t cancelableOps() const;

  // ---- Methods of the page ----
  std::string AppVersion() const { return version_; }
  Json Info() const;
  void Trace(std::string_view text) const;
  Status OpenLog() const;
  void ApproveCloseBusy() override;
  Status Close();
  Result<UISettings> LoadSettings() const;
  Status SaveSettings(UISettings s);
  void SetMenuLanguage(std::string_view language);

  // ---- Catalogue restore ----
  Result<BackupRestoreView> RestoreBackup(std::string_view backup_path);

  // ---- Menu and dialogs ----
  std::vector<Menu> buildAppMenu(std::string_view language) override;
  void emitMenu(std::string_view id) const;
  // One event to the page; nothing before start-up has enabled events.
  void emitEvent(std::string_view name, const Json& payload) const;
  DialogTexts dialogText() const;

  // ---- Paths and state ----
  std::filesystem::path settingsPath() const;
  std::filesystem::path journalDir() const;
  std::filesystem::path logPath() const;
  std::string title() const { return MainWindowTitle(version_); }
  // This machine's environment id and the name the program's own journal lines carry; both
  // follow the catalogue's record after a restore.
  std::string machine() const { return identity_.machine(); }
  std::string machineName() const { return identity_.machineName(); }
  std::shared_ptr<const app::Catalogue> core() const override { return core_.load(); }
  bool eventsEnabled() const { return events_enabled_.load(); }
  // The web-view shell's dialogs and clipboard; null before start-up.
  Host* host() const override {
    auto s = hosting();
    return s ? s->host : nullptr;
  }
  bool closeApproved() const { return close_approved_.load(); }

  void SetClockForTest(Clock c) { clock_ = std::move(c); }

  std::filesystem::path dataDir() const { return db_path_.parent_path(); }

 private:
  struct Hosting {
    Context ctx = Context::Background();
    Host* host = nullptr;
    platform::x11::WindowSystem* ws = nullptr;
  };

  explicit Shell(std::string machine);
  Status bindCore(const Context& ctx, std::unique_ptr<app::Catalogue> cat);
  std::shared_ptr<const Hosting> hosting() const { return hosting_.load(); }
  void placeWindow(const Hosting& s) const;
  Result<BackupRestoreView> restoreBackup(const std::string& path);
  // The refusals of a restore: work of this process running, the worker running. The worker's
  // lock comes back held, for the whole restore.
  Result<singleinstance::Lock> restoreAllowed() const;
  // The catalogue a swap opened, made this program's: this machine's environment resolved in
  // it, or, when that fails, the requested machine without a journal and the warning.
  std::shared_ptr<app::Catalogue> coreOver(const Context& ctx, std::unique_ptr<app::Catalogue> cat,
                                           const char* warning);
  // Settles what a restore killed between its catalogue and its settings left (the record
  // beside the catalogue); only logs.
  void finishPendingRestore(const Context& ctx);

  SharedSlot<const Hosting> hosting_;
  SharedSlot<const app::Catalogue> core_;
  std::filesystem::path db_path_;
  MachineIdentity identity_;
  std::string version_;
  std::atomic<bool> events_enabled_{false};
  std::atomic<bool> close_approved_{false};
  std::atomic<int32_t> busy_ops_{0};
  // Every running cancelable operation's cancel action, by generation: the close path must
  // stop all of them, an archive and a restore may overlap.
  mutable std::mutex op_mu_;
  std::map<uint64_t, CancelFunc> op_cancel_;
  uint64_t op_gen_ = 0;
  Clock clock_;

  // ---- Services ----
 public:
  BackNavigation& back() { return *back_; }
  Guides& guides() { return *guides_; }
  Updates& updates() { return *updates_; }
  Journal& journal() const { return *journal_; }
  Backups& backups() { return *backups_; }
  ProjectWindows& windows() const { return *windows_; }
  Sessions& sessions() { return *sessions_; }

 private:
  std::unique_ptr<BackNavigation> back_;
  std::unique_ptr<Guides> guides_;
  std::unique_ptr<Updates> updates_;
  std::unique_ptr<Journal> journal_;
  std::unique_ptr<Backups> backups_;
  std::unique_ptr<ProjectWindows> windows_;
  std::unique_ptr<Sessions> sessions_;
};

// One call as the bridge answers it, through the method table (methods.h): {"ok":true,"value":...} or
// {"ok":false,"error":text}. "неизвестный метод %q"; arguments that do not decode "неверные аргументы %s: %w";
// exceptions are caught here.
Json CallMethod(Shell& ui, std::string_view method, const nlohmann::json& args);
// The same envelope as the page receives it: compact text.
std::string CallMethodText(Shell& ui, std::string_view method, const nlohmann::json& args);

}  // namespace zandoric::ui
