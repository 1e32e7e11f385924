/*
 * Takes a program's start-up steps one after another, storing each result in the Runtime, and
 * undoes them in Close. A failing step closes whatever the earlier ones left, so a caller gets
 * either a complete Runtime or none. The signal and deadline steps build the context that the
 * catalogue and environment steps then run under, so they must come first. The App's Core holds a
 * plain pointer to the journal the Runtime owns, which fixes the order of closing.
 */
#include "app/runtime.h"

#include <system_error>
#include <utility>

#include "app/app.h"
#include "base/time.h"
#include "platform/fs.h"

namespace zandoric::app {

namespace fs = std::filesystem;

namespace {

// The step's context bounded by timeout (none: the context itself), released after fn.
template <class Fn>
auto bounded(const Context& ctx, std::chrono::nanoseconds timeout, Fn&& fn) {
  // Zero or less means no bound of its own, and fn runs on the caller's context.
  if (timeout.count() <= 0) return fn(ctx);
  // Derived from ctx, so a stop signal or the runtime's deadline still ends the step before its
  // own timeout.
  auto [c, cancel] = WithTimeout(ctx, std::chrono::duration_cast<Context::Clock::duration>(timeout));
  auto r = fn(c);
  cancel();
  return r;
}

}  // namespace

std::expected<std::unique_ptr<Runtime>, RuntimeFailure> Runtime::Open(RuntimeOptions opts) {
  std::unique_ptr<Runtime> rt(new Runtime());
  rt->log_ = opts.log ? *opts.log : DefaultLogger();
  rt->close_message_ = std::move(opts.close_message);
  // Close works on a half-filled Runtime because it tests each part before undoing it.
  auto fail = [&](RuntimeStep step, Error err) {
    rt->Close();
    return std::unexpected(RuntimeFailure{step, std::move(err)});
  };

  // Taken before all else, so a second instance stops without touching the catalogue.
  if (!opts.lock_name.empty()) {
    auto lock = singleinstance::Acquire(opts.lock_name);
    if (!lock) return fail(RuntimeStep::kLock, lock.error());
    rt->lock_.emplace(std::move(*lock));
  }
  if (opts.signals) {
    auto interrupt = platform::WithInterrupt(Context::Background());
    if (!interrupt) return fail(RuntimeStep::kSignals, interrupt.error());
    // Copied out before the interrupt is moved into its member on the next line.
    rt->ctx_ = interrupt->ctx;
    rt->interrupt_.emplace(std::move(*interrupt));
  }
  if (opts.deadline.count() > 0) {
    // Built on the context that may already carry the signals, so ctx_ then ends at whichever
    // comes first.
    auto [dctx, cancel] = WithTimeout(rt->ctx_, std::chrono::duration_cast<Context::Clock::duration>(opts.deadline));
    rt->ctx_ = dctx;
    rt->release_deadline_ = cancel;
  }

  auto st = bounded(rt->ctx_, opts.open_timeout, [&](const Context& c) { return OpenCatalogue(c, opts.db); });
  if (!st) return fail(RuntimeStep::kCatalogue, st.error());
  rt->catalogue_ = std::make_unique<app::Catalogue>(std::move(*st), opts.db);

  // The timeout starts afresh here: with 5 s, opening and resolving may take up to 10 s together,
  // unless the deadline ends them earlier.
  auto env =
      bounded(rt->ctx_, opts.open_timeout, [&](const Context& c) { return rt->catalogue_->Resolve(c, opts.machine); });
  if (!env) return fail(RuntimeStep::kEnvironment, env.error());
  rt->env_ = std::move(*env);

  app::Core& core = rt->catalogue_->App().Core();
  core.Logger = rt->log_;
  // Comes after the environment, whose name and id go into the header. A journal that cannot be
  // opened is no failure: the pointer stays null and the program goes on.
  if (opts.journal) {
    const auto& j = *opts.journal;
    journal::SessionHeader h{j.version, j.os, rt->env_.display_name, rt->env_.id, j.program};
    rt->journal_ = OpenSessionJournal(j.dir, h, j.max_age, rt->log_);
    core.Journal = rt->journal_.get();
  }
  return rt;
}

Runtime::~Runtime() { Close(); }

void Runtime::Close() {
  if (closed_) return;
  closed_ = true;
  // Cleared before the journal is destroyed, or Core would keep a dangling pointer.
  if (catalogue_) catalogue_->App().Core().Journal = nullptr;
  if (journal_) {
    if (auto c = journal_->Close(); !c) log_.Warn("close journal", {Attr("error", c.error())});
    journal_.reset();
  }
  if (catalogue_) {
    if (auto c = catalogue_->Close(); !c) log_.Error(close_message_, {Attr("error", c.error())});
    catalogue_.reset();
  }
  if (release_deadline_) release_deadline_();
  if (interrupt_) interrupt_->hook.reset();
  // Released last, so that another instance can take the name only after this one has closed its
  // catalogue.
  if (lock_) lock_->Release();
}

Logger Runtime::OpenProgramLog(const fs::path& path, const Logger& report) {
  // A bare file name has an empty parent, and there is no folder to create.
  if (fs::path dir = path.parent_path(); !dir.empty()) {
    if (auto st = platform::MkdirAll(dir, 0700); !st) {
      report.Error("create log folder", {Attr("path", path), Attr("error", st.error())});
      return Logger::Discard();
    }
  }
  auto l = Logger::OpenFile(path);
  if (!l) {
    report.Error("open log", {Attr("path", path), Attr("error", l.error())});
    return Logger::Discard();
  }
  return *l;
}

Result<std::unique_ptr<store::Store>> Runtime::OpenCatalogue(const Context& ctx, const fs::path& db) {
  // The data folder holds every path, hub, machine and storage name: a new one is its
  // user's alone (an existing one keeps its mode).
  if (fs::path dir = db.parent_path(); !dir.empty()) {
    if (auto st = platform::MkdirAll(dir, 0700); !st) {
      return std::unexpected(Wrap("create db dir: ", st.error()));
    }
  }
  return store::Store::Open(ctx, db);
}

std::unique_ptr<journal::Journal> Runtime::OpenSessionJournal(const fs::path& dir, const journal::SessionHeader& header,
                                                              std::chrono::nanoseconds max_age, const Logger& log) {
  // With an error code exists does not throw; a folder that cannot be examined counts as absent
  // and is not pruned.
  std::error_code ec;
  if (fs::exists(dir, ec)) {
    if (auto st = journal::Prune(dir, Time::Now(), journal::kDefaultMaxSessions, max_age, journal::kDefaultMaxBytes);
        !st) {
      log.Warn("prune journal", {Attr("error", st.error())});
    }
  }
  // Opened after the pruning, so the new session's file is not among those weighed for removal.
  auto j = journal::Journal::Open(dir, header);
  if (!j) {
    log.Warn("open journal", {Attr("error", j.error())});
    return nullptr;
  }
  return std::move(*j);
}

}  // namespace zandoric::app
