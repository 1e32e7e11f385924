#pragma once

// The project windows as the page and the shell see them: a project's window opened from the
// catalogue, the open windows listed, arranged, minimised and closed, the busy ones named
// before the main window closes, and the close of them all. The ProjectWindows service keeps
// the children's registry (windows.h), made on first use, and the X client layer opened at
// start; a child that starts or ends is "windows-changed" to the page and the snapshot hook's
// call.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/open_project.h"
#include "base/context.h"
#include "base/error.h"
#include "cmd/zandoric-ui/shell/seam.h"
#include "cmd/zandoric-ui/shell/windows.h"
#include "platform/x11/x11.h"

namespace zandoric::ui {

class ProjectWindows {
 public:
  // main_title: the desktop program's own window, whose work area an arrangement falls back
  // to.
  ProjectWindows(const Seam& seam, DataPaths paths, const MachineIdentity& identity, std::string main_title)
      : seam_(seam), paths_(std::move(paths)), identity_(identity), main_title_(std::move(main_title)) {}
  // The registry goes first: its waiters may still report an end.
  ~ProjectWindows() { processes_.reset(); }
  ProjectWindows(const ProjectWindows&) = delete;
  ProjectWindows& operator=(const ProjectWindows&) = delete;

  // At start-up: the X server's client layer over ws (unless a test gave one; ws may be
  // null), then the registry's spawner.
  void Start(platform::x11::WindowSystem* ws);
  // The spawner stops, and with it every live child.
  void Shutdown();

  Status OpenWindow(std::string_view ref);
  Status launchProjectWindow(const Context& ctx, const app::OpenResult& r);
  // The same in two steps, so that several windows start together (a session's): the start
  // begun, then its outcome.
  Result<WindowProcesses::PendingStart> beginProjectWindow(const app::OpenResult& r);
  Status awaitProjectWindow(const WindowProcesses::PendingStart& p);
  std::vector<std::string> busyProjectWindows();
  void closeProjectWindows(std::chrono::milliseconds limit);
  // Every live window is told the interface language through its control socket; one that
  // does not answer in time keeps the language it had (logged).
  void SetLanguage(std::string_view lang);
  std::vector<liveWindow> liveWindows() const;
  std::vector<pid_t> liveProjectPIDs() const;
  // No list (null for the page) when no child is live; the catalogue is then not read.
  Result<std::optional<std::vector<OpenWindowView>>> OpenWindows();
  Result<ArrangeResult> ArrangeWindows(std::string_view mode);
  Result<ArrangeResult> MinimizeAllWindows();
  Result<ArrangeResult> CloseAllWindows();
  // Called after a child started or ended (the window sessions take their snapshot).
  void setSessionSnapshotHook(std::function<void()> f);

  // The children's registry, made on first use.
  WindowProcesses& processes() const;
  // The test's client layer, else the X server's once started; null before.
  ClientLayer* clientLayer() const;

  // Seams for tests, set before the first project window: the client layer (else the X
  // server's, opened at start), the window program and the socket folder.
  void SetClientLayerForTest(ClientLayer* x) { test_layer_ = x; }
  void SetWindowProgramForTest(std::filesystem::path exe) { window_exe_ = std::move(exe); }
  void SetWindowLockDirForTest(std::filesystem::path dir) { window_lock_dir_ = std::move(dir); }

 private:
  void windowsChanged();
  Result<ArrangeResult> arrangeWindowsByPages();
  Result<ArrangeResult> forEachProjectWindow(const std::function<void(ClientLayer&, WindowID)>& action);
  Result<ArrangeArea> arrangeArea(ClientLayer& x, const std::vector<WindowID>& ws);

  const Seam& seam_;
  const DataPaths paths_;
  const MachineIdentity& identity_;
  const std::string main_title_;
  std::atomic<platform::x11::WindowSystem*> ws_{nullptr};
  mutable std::once_flag processes_once_;
  mutable std::unique_ptr<WindowProcesses> processes_;
  std::unique_ptr<ClientLayer> own_layer_;
  std::atomic<ClientLayer*> layer_{nullptr};
  ClientLayer* test_layer_ = nullptr;
  std::filesystem::path window_exe_;
  std::filesystem::path window_lock_dir_;
  mutable std::mutex snapshot_mu_;
  std::function<void()> snapshot_hook_;
};

}  // namespace zandoric::ui
