// zandoric-worker: the unattended synchronisation of every project (or those its policy
// names) at an interval, started at logon by the autostart entry. It shows nothing: its own
// lines go to worker.log, the synchronisation's events to its session journal.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/environment.h"
#include "app/startup.h"
#include "appenv/appenv.h"
#include "base/context.h"
#include "base/flags.h"
#include "base/log.h"
#include "base/time.h"
#include "journal/journal.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/interrupt.h"
#include "singleinstance/singleinstance.h"
#include "store/store.h"
#include "worker/duration.h"
#include "worker/loop.h"
#include "worker/policy.h"

#ifndef ZANDORIC_VERSION
#define ZANDORIC_VERSION "dev"
#endif

namespace zandoric {
namespace {

namespace fs = std::filesystem;

constexpr auto kOpenTimeout = std::chrono::seconds(30);

#if defined(__aarch64__)
constexpr const char* kOS = "linux arm64";
#else
constexpr const char* kOS = "linux amd64";
#endif

Result<std::unique_ptr<store::Store>> openStore(const Context& ctx) {
  auto [c, cancel] = WithTimeout(ctx, kOpenTimeout);
  auto s = app::OpenCatalogue(c, appenv::DBPath());
  cancel();
  return s;
}

std::unique_ptr<journal::Journal> openJournal(const std::string& env_id, const std::string& name,
                                              const Logger& log) {
  const fs::path base = appenv::DBPath().parent_path();
  const fs::path dir = base / "journal";
  // The desktop program keeps the shared journal as long as its user asked; pruning it to
  // a shorter span here would delete the files it still shows.
  const auto age = std::chrono::hours(24) * worker::JournalDays(base);
  journal::SessionHeader h{ZANDORIC_VERSION, kOS, name, env_id, "worker"};
  return app::OpenSessionJournal(dir, h, age, log);
}

int run(int argc, char** argv) {
  FlagSet flags(argc > 0 ? argv[0] : "zandoric-worker");
  std::string* config =
      flags.String("config", appenv::ConfigPath("worker.json").string(), "путь к политике фонового процесса");
  worker::Duration interval{0};
  worker::DurationFlag interval_flag(&interval);
  flags.Var(&interval_flag, "interval", "переопределить интервал из политики");
  std::string* log_path = flags.String("log", appenv::LogPath("worker.log").string(), "путь к журналу");
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  flags.ParseOrExit(words);

  // The worker has no one else to tell when its log cannot be opened.
  const Logger log = app::OpenProgramLog(*log_path, Logger::Discard());
  // The services log through the App's logger or the default one; both are the log file, so
  // the warnings of an unattended run are kept.
  SetDefaultLogger(log);
  auto finish = [&] {
    (void)log.Close();
    return 0;
  };

  auto policy = worker::LoadPolicy(*config);
  if (!policy) {
    log.Error("load policy", {Attr("error", policy.error())});
    return finish();
  }
  if (!policy->Enabled) {
    log.Info("worker disabled by policy", {Attr("path", *config)});
    return finish();
  }
  auto opts = policy->Options(log);
  if (!opts) {
    log.Error("policy options", {Attr("error", opts.error())});
    return finish();
  }
  worker::OverrideInterval(*opts, interval);

  auto lock = singleinstance::Acquire("ZandoricWorker");
  if (!lock) {
    log.Info("worker already running");
    return finish();
  }

  auto interrupt = platform::WithInterrupt(Context::Background());
  if (!interrupt) {
    log.Error("signals", {Attr("error", interrupt.error())});
    lock->Release();
    return finish();
  }
  const Context ctx = interrupt->ctx;
  auto stop_signals = [&] {
    interrupt->hook.reset();
    lock->Release();
  };

  auto st = openStore(ctx);
  if (!st) {
    log.Error("open database", {Attr("error", st.error())});
    stop_signals();
    return finish();
  }
  std::unique_ptr<store::Store> store = std::move(*st);
  auto close_store = [&] {
    if (auto c = store->Close(); !c) log.Error("close database", {Attr("error", c.error())});
  };

  Result<domain::Environment> env = [&] {
    auto [c, cancel] = WithTimeout(ctx, kOpenTimeout);
    auto e = app::ResolveEnvironment(c, *store, appenv::MachineID(), platform::HostName(),
                                     platform::MachineFingerprint());
    cancel();
    return e;
  }();
  if (!env) {
    log.Error("resolve environment", {Attr("error", env.error())});
    close_store();
    stop_signals();
    return finish();
  }

  app::App a(*store.get());
  a.Core().MachineID = env->id;
  a.Core().MachineName = env->display_name;
  a.Core().Logger = log;
  std::unique_ptr<journal::Journal> j = openJournal(env->id, env->display_name, log);
  a.Core().Journal = j.get();

  worker::AppSyncer syncer(&a);
  if (auto r = worker::Run(ctx, syncer, *opts); !r) log.Error("worker", {Attr("error", r.error())});

  if (j) {
    if (auto c = j->Close(); !c) log.Warn("close journal", {Attr("error", c.error())});
  }
  close_store();
  stop_signals();
  return finish();
}

}  // namespace
}  // namespace zandoric

int main(int argc, char** argv) {
  // Before any thread exists, so that only the watcher ever takes the stop signals; a stop
  // that arrives before the watcher runs waits for it instead of killing the process.
  if (auto st = zandoric::platform::BlockInterruptSignals(); !st) return 0;
  return zandoric::run(argc, argv);
}
