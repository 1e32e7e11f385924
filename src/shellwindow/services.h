#pragma once

// What the project window program holds while its window runs, and the adapters that turn
// a window action (archive the active tab's folder, preview its exclusions, list and restore
// runs, save the state) into one call of the application core.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/catalogue.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "domain/records.h"
#include "shellwindow/contract.h"
#include "store/store.h"

namespace zandoric::shellwindow {

inline constexpr std::string_view kTabOutsideProject = "вкладка не входит в папку проекта";
inline constexpr std::string_view kNoRestorableRun = "успешный архив проекта не найден";
inline constexpr std::string_view kNoProjectPath = "project path is not set for this machine";

// The open catalogue with its App, the opened project and the machine alias. Read-only once
// open, so the window's tasks share it.
struct Session {
  std::unique_ptr<app::Catalogue> catalogue;
  app::OpenResult res;
  std::string alias;

  // Closes the catalogue; a failure is the error line "close db".
  void Close(const Logger& log);
};

// The catalogue's folder made, the catalogue opened, this machine resolved and the project
// opened, each step under 30 s; on failure the catalogue is closed again. Errors:
// "create db dir: …", the services' own, kNoProjectPath.
Result<std::unique_ptr<Session>> OpenSession(const Context& ctx, const std::filesystem::path& db,
                                             std::string_view machine, std::string_view alias, std::string_view ref,
                                             const Logger& log);

// The project folder a tab lies in, by its cleaned path compared byte for byte: the folder
// with the longest path that is the tab or holds it; the earlier one of equal length.
std::optional<domain::ProjectFolder> FolderForTab(const std::vector<domain::ProjectFolder>& folders,
                                                  std::string_view workspace, std::string_view tab);

// The adapters behind the window's callbacks. root is the program's root context: the
// saves run from WithoutCancel(root) with 10 s each, so an interrupt still saves the state.
class Services {
 public:
  Services(const Session& s, Logger log, Context root) : s_(s), log_(std::move(log)), root_(std::move(root)) {}

  Result<std::string> ArchiveTab(const Context& ctx, const std::string& tab, const ArchiveSettings& settings,
                                 const ArchiveProgressFunc& progress) const;
  Result<std::string> PreviewExclusions(const Context& ctx, const std::string& tab,
                                        const ArchiveSettings& settings) const;
  Result<std::vector<ArchiveRunInfo>> ArchiveRuns(const Context& ctx, const std::string& tab) const;
  Result<std::string> RestoreTab(const Context& ctx, const std::string& tab, const std::string& target,
                                 const RestoreProgressFunc& progress, bool allow_partial,
                                 const std::string& run_id) const;
  void SaveLiveWindow(const State& state) const;
  void SaveWindow(const State& state) const;

 private:
  void save(const State& state, bool closed) const;

  const Session& s_;
  Logger log_;
  Context root_;
};

// The window's options for the session: title, tabs made absolute, saved bounds and views,
// and every callback on a Services of the session.
Options WindowOptions(const Session& s, const Context& root, const Logger& log, std::string_view language);

}  // namespace zandoric::shellwindow
