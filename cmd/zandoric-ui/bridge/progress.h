#pragma once

// The four progress events. A service may report far more often than the page can draw (the
// copy service reports every MiB), so each operation's emitter passes at most one event per
// 50 ms, the latest; a phase change always passes, after any event it holds back, and the
// owner flushes what is left before the call returns.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/distribution.h"
#include "app/storage_sync.h"
#include "base/json.h"
#include "cmd/zandoric-ui/shell/shell.h"
#include "fsops/progress.h"

namespace zandoric::ui::bridge {

inline constexpr std::chrono::milliseconds kProgressInterval{50};

Json ProgressView(const fsops::Progress& p);
// Every key, empty texts and zero counts included.
Json ReceiveProgressView(const app::ReceiveProgress& p);

class ProgressEmitter {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  ProgressEmitter(const Shell& ui, std::string event, Now now = nullptr);
  ~ProgressEmitter() { Flush(); }
  ProgressEmitter(const ProgressEmitter&) = delete;
  ProgressEmitter& operator=(const ProgressEmitter&) = delete;

  // A running count: passed when 50 ms have gone since the last event, else held back
  // (replacing what was held).
  void Update(Json payload);
  // A phase change: whatever is held goes first, then this one.
  void Phase(Json payload);
  void Flush();

 private:
  void emitLocked(const Json& payload);

  const Shell& ui_;
  std::string event_;
  Now now_;
  std::mutex mu_;
  std::optional<std::chrono::steady_clock::time_point> last_;
  std::optional<Json> pending_;
};

// The callbacks the services take; each feeds the emitter it is given.
fsops::ProgressFunc EmitArchiveProgress(ProgressEmitter& e);  // "archive-progress"
fsops::ProgressFunc EmitRestoreProgress(ProgressEmitter& e);  // "restore-progress"
std::function<void(const app::ReceiveProgress&)> EmitStorageReceiveProgress(ProgressEmitter& e);
std::function<void(const app::SyncProgress&)> EmitCopyProgress(ProgressEmitter& e);

}  // namespace zandoric::ui::bridge
