#pragma once

// The start-up object of every program: it takes the steps the command line, the worker and
// the desktop programs all take before their first operation, in one order (the
// single-instance lock when asked for, the signal context, the data folder and catalogue,
// the machine environment, the App with its logger, the session journal when asked for),
// and undoes them in reverse when it goes. A failure names its step, so that each program
// keeps its own texts and exit codes. The desktop programs, whose steps interleave with their
// own (a restore finished before the journal opens, a project opened after the machine),
// take the same steps one by one: OpenCatalogue, then Catalogue::Resolve on the open
// catalogue, and OpenSessionJournal.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/catalogue.h"
#include "app/core.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "domain/records.h"
#include "journal/journal.h"
#include "platform/interrupt.h"
#include "singleinstance/singleinstance.h"
#include "store/store.h"

namespace zandoric::app {

struct RuntimeOptions {
  std::filesystem::path db;  // the catalogue; its folder is created (0700)
  std::string machine;       // the requested environment id
  // The single-instance name to hold while the program runs; empty: none is taken.
  std::string lock_name;
  // Stop signals end the runtime's context (the programs block them before any thread).
  bool signals = true;
  // A deadline on the runtime's context from its start, covering the opening; 0: none.
  std::chrono::nanoseconds deadline{0};
  // A bound on each of the catalogue's opening and the environment's resolution; 0: none.
  std::chrono::nanoseconds open_timeout{0};
  // The App's logger and the one the closing reports to; absent: DefaultLogger().
  std::optional<Logger> log;
  // What the closing logs when the catalogue's close fails.
  std::string close_message = "close database";
  // A session journal in journal_dir, pruned to journal_max_age first; its header gets the
  // machine's name and id from the environment. Absent: no journal.
  struct Journal {
    std::filesystem::path dir;
    std::string version, os, program;
    std::chrono::nanoseconds max_age{0};
  };
  std::optional<Journal> journal;
};

// The step that failed.
enum class RuntimeStep { kLock, kSignals, kCatalogue, kEnvironment };

struct RuntimeFailure {
  RuntimeStep step;
  Error error;
};

class Runtime {
 public:
  static std::expected<std::unique_ptr<Runtime>, RuntimeFailure> Open(RuntimeOptions opts);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The signal context with the deadline, if any.
  const Context& Ctx() const { return ctx_; }
  const app::App& App() const { return catalogue_->App(); }
  store::Store& Store() const { return catalogue_->Store(); }
  const domain::Environment& Environment() const { return env_; }
  journal::Journal* Journal() const { return journal_.get(); }
  const Logger& Log() const { return log_; }

  // Closes in reverse order: the journal ("close journal" warning), the catalogue
  // (close_message), the deadline, the signal context, the lock. Idempotent; the
  // destructor calls it.
  void Close();

  // The single steps, for programs that take them in an order of their own.
  // Creates the log's folder (0700) and opens the file for appending (0600). A failure is
  // reported to `report` as the error line "create log folder" or "open log" with `path` and
  // `error`, and gives a logger that drops everything: a program runs on without its log.
  static Logger OpenProgramLog(const std::filesystem::path& path, const Logger& report);
  // Creates the catalogue's folder (0700; failure "create db dir: %w") and opens the
  // catalogue there; Store::Open's error comes back unchanged.
  static Result<std::unique_ptr<store::Store>> OpenCatalogue(const Context& ctx, const std::filesystem::path& db);
  // Prunes the journal folder (at most 200 session files, none older than max_age, 128 MiB
  // in all; warning "prune journal") and opens a new session file with the header. None,
  // with the warning "open journal", when it cannot be opened: the program runs without one.
  static std::unique_ptr<journal::Journal> OpenSessionJournal(const std::filesystem::path& dir,
                                                              const journal::SessionHeader& header,
                                                              std::chrono::nanoseconds max_age, const Logger& log);

 private:
  Runtime() = default;

  Logger log_ = Logger::Discard();
  std::string close_message_;
  std::optional<singleinstance::Lock> lock_;
  std::optional<platform::InterruptContext> interrupt_;
  Context ctx_ = Context::Background();
  CancelFunc release_deadline_;
  std::unique_ptr<app::Catalogue> catalogue_;
  domain::Environment env_;
  std::unique_ptr<journal::Journal> journal_;
  bool closed_ = false;
};

}  // namespace zandoric::app
