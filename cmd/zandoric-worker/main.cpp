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
#include "app/runtime.h"
#include "appenv/appenv.h"
#include "base/context.h"
#include "base/flags.h"
#include "base/json.h"
#include "base/log.h"
#include "platform/interrupt.h"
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
  const Logger log = app::Runtime::OpenProgramLog(*log_path, Logger::Discard());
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

  app::RuntimeOptions ro;
  ro.db = appenv::DBPath();
  ro.machine = appenv::MachineID();
  ro.lock_name = "ZandoricWorker";
  ro.open_timeout = kOpenTimeout;
  ro.log = log;
  const fs::path base = ro.db.parent_path();
  // The desktop program keeps the shared journal as long as its user asked; pruning it to
  // a shorter span here would delete the files it still shows.
  ro.journal = app::RuntimeOptions::Journal{base / "journal", ZANDORIC_VERSION, kOS, "worker",
                                            std::chrono::hours(24) * worker::JournalDays(base)};
  auto rt = app::Runtime::Open(std::move(ro));
  if (!rt) {
    const Error& err = rt.error().error;
    switch (rt.error().step) {
      case app::RuntimeStep::kLock: log.Info("worker already running"); break;
      case app::RuntimeStep::kSignals: log.Error("signals", {Attr("error", err)}); break;
      case app::RuntimeStep::kCatalogue: log.Error("open database", {Attr("error", err)}); break;
      case app::RuntimeStep::kEnvironment: log.Error("resolve environment", {Attr("error", err)}); break;
    }
    return finish();
  }
  const Context& ctx = (*rt)->Ctx();
  const app::App& a = (*rt)->App();

  worker::AppSyncer syncer(&a);
  if (auto r = worker::Run(ctx, syncer, *opts); !r) log.Error("worker", {Attr("error", r.error())});

  (*rt)->Close();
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
