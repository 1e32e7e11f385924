#pragma once

// What the shell's services share: the open catalogue with its App, the refusal before start-up
// and the call classes' deadlines, the data folder's places, this machine's names, and the
// seam through which a service reaches the host and the shell's context.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "app/app.h"
#include "app/catalogue.h"
#include "base/context.h"
#include "base/error.h"
#include "cmd/zandoric-ui/shell/host.h"
#include "store/store.h"

namespace zandoric::domain {
struct Environment;
}  // namespace zandoric::domain

namespace zandoric::ui {

// A shared reference replaced as one step: a reader gets the old one or the new one and keeps
// it to its end. std::atomic<std::shared_ptr> of libstdc++ 12 releases its lock after a load
// with relaxed order, so its reads are not ordered before a later store (ThreadSanitizer
// reports the pair); a mutex around the pointer copy gives the same one step, ordered.
template <class T>
class SharedSlot {
 public:
  std::shared_ptr<T> load() const {
    std::lock_guard lock(mu_);
    return p_;
  }
  void store(std::shared_ptr<T> p) {
    std::shared_ptr<T> old;
    {
      std::lock_guard lock(mu_);
      old = std::exchange(p_, std::move(p));
    }
    // The old one is released outside the lock: its last reference may close a catalogue.
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<T> p_;
};

// Timeouts of the call classes.
inline constexpr auto kCatalogueTimeout = std::chrono::seconds(30);
inline constexpr auto kBackupTimeout = std::chrono::seconds(300);
inline constexpr auto kAutoBackupTimeout = std::chrono::seconds(120);
inline constexpr auto kRestoreTimeout = std::chrono::seconds(600);
inline constexpr auto kStartupSessionTimeout = std::chrono::seconds(5);
inline constexpr auto kLongWorkTimeout = std::chrono::seconds(1800);
inline constexpr auto kApproveCloseWait = std::chrono::seconds(5);

// What a call of the page refuses with while the window has not started.
extern const char kNotReady[];  // "UI ещё не готова"
// The reason a busy close is held.
extern const char kBusyReason[];  // "Зандор: выполняется операция"

// The program's files beside its catalogue.
struct DataPaths {
  std::filesystem::path db;
  std::filesystem::path dataDir() const { return db.parent_path(); }
  std::filesystem::path settingsPath() const;
  std::filesystem::path journalDir() const { return dataDir() / "journal"; }
  std::filesystem::path logPath() const { return dataDir() / "zandoric.log"; }
};

// This machine's environment id and the name the program's own journal lines carry; both
// follow the catalogue's record after a restore.
class MachineIdentity {
 public:
  explicit MachineIdentity(std::string machine = "") : machine_(std::move(machine)) {}
  std::string machine() const {
    std::lock_guard lock(mu_);
    return machine_;
  }
  std::string machineName() const {
    std::lock_guard lock(mu_);
    return machine_name_;
  }
  // Both from the catalogue's record of this machine.
  void Set(const domain::Environment& env);

 private:
  mutable std::mutex mu_;
  std::string machine_;       // guarded by mu_
  std::string machine_name_;  // guarded by mu_
};

// What a service takes of the shell: the host once started, contexts under the shell's own,
// and the catalogue of the moment (a call loads it once and keeps it to its end).
class Seam {
 public:
  virtual ~Seam() = default;
  // The web-view host's dialogs, events and clipboard; null before start-up.
  virtual Host* host() const = 0;
  // kNotReady while the window has not started.
  virtual Status needShell() const = 0;
  // A context under the shell's (the background one before start-up) with the deadline.
  virtual std::pair<Context, CancelFunc> opContext(std::chrono::milliseconds timeout) const = 0;
  virtual std::shared_ptr<const app::Catalogue> core() const = 0;
};

}  // namespace zandoric::ui
