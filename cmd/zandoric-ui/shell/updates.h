#pragma once

// The page's update calls: the check, skipping a version, and the install, which downloads
// the setup, backs the configuration up, hands over to the installer script and quits.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include "base/error.h"
#include "cmd/zandoric-ui/shell/seam.h"
#include "update/update.h"

namespace zandoric::ui {

class Updates {
 public:
  // What the install takes of the rest of the shell: the count of this process's running
  // work, the configuration backup made before the installer runs, and the journal line of
  // an install handed over (given when it began).
  struct Deps {
    std::function<int32_t()> busy_ops;
    std::function<Status()> backup;
    std::function<void(std::chrono::steady_clock::time_point started)> record_install;
  };
  // Seams of the update methods: where offers come from and how the installer is started.
  struct Hooks {
    std::function<update::Config()> config = [] { return update::DefaultConfig(); };
    std::function<Status(const update::SetupFile&, std::string_view)> launch = &update::LaunchInstaller;
  };

  Updates(const Seam& seam, DataPaths paths, Deps deps)
      : seam_(seam), paths_(std::move(paths)), deps_(std::move(deps)) {}

  update::UpdateView CheckUpdate();
  Status SkipUpdate(std::string_view version);
  Status InstallUpdate();
  update::Info lastUpdateInfo() const;

  void SetHooksForTest(Hooks h);
  void SetUpdateInfoForTest(update::Info info);

 private:
  const Seam& seam_;
  const DataPaths paths_;
  const Deps deps_;
  // The last update check, copied in and out under mu_ only, never across I/O.
  mutable std::mutex mu_;
  update::Info info_;
  Hooks hooks_;
};

}  // namespace zandoric::ui
