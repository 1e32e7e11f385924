
/*
 * Starts the background delivery worker and manages the autostart entry that launches it. Both
 * command handlers parse their flags into local values first and act only after parsing succeeds,
 * so a bad flag changes nothing. A worker run holds a single-instance lock for its whole length,
 * whether it makes one pass or keeps looping. The autostart path settles on a worker program,
 * checks it on disk and only then writes the entry.
 */
#include <cerrno>
#include <cstring>

#include "autostart/autostart.h"
#include "base/unicode.h"
#include "cmd/zandoric/cli.h"
#include "platform/fs.h"
#include "platform/sys.h"
#include "singleinstance/singleinstance.h"
#include "worker/duration.h"
#include "worker/loop.h"

namespace zandoric::cli {

namespace fs = std::filesystem;

// Follows the link to the running program, so the result depends on neither the current folder nor
// PATH: /opt/z/zandoric-cli yields /opt/z/zandoric-worker. Whether that file exists is not checked
// here; runAutostart does that for defaults and explicit paths alike.
Result<fs::path> defaultWorkerExe() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(Errorf("readlink /proc/self/exe: {}", ec.message()));
  // Every program is built into one folder.
  return self.parent_path() / "zandoric-worker";
}

Status Cli::runWorker(const Context& ctx, const Args& args) {
  CommandFlags flags(*this, "worker", "usage: zandoric worker [-interval 15m] [-project <id|title>] [-verify] [-once]");
  FlagSet& set = flags.set();
  worker::Duration interval = std::chrono::minutes(15);
  worker::DurationFlag interval_flag(&interval);
  // The flag writes through a pointer to interval, so the 15 minutes set above stay in force when
  // the flag is not given.
  set.Var(&interval_flag, "interval", "интервал доставки");
  std::string* project = set.String("project", "", "id или название проекта; пусто — все");
  bool* verify = set.Bool("verify", false, "проверять SHA-256 в хранилищах");
  bool* once = set.Bool("once", false, "выполнить один цикл и выйти");
  Z_RETURN_IF_ERROR(flags.Parse(args, 1));

  // Taken after parsing, so a usage error never touches the lock. A -once run needs it too and
  // therefore cannot overlap a looping worker.
  auto lock = singleinstance::Acquire("ZandoricWorker");
  if (!lock) return std::unexpected(Error("фоновый процесс уже запущен"));

  worker::Options opts;
  opts.Interval = interval;
  opts.ProjectRef = *project;
  opts.Verify = *verify;
  worker::AppSyncer syncer(app);
  if (*once) {
    auto st = worker::SyncOnce(ctx, syncer, opts);
    // Released before the status is looked at, so a failed pass frees the lock just as a
    // successful one does.
    lock->Release();
    if (!st) return st;
    Stdout().Write("Доставка завершена\n");
    return Ok();
  }
  auto st = worker::Run(ctx, syncer, opts);
  lock->Release();
  return st;
}

Status Cli::runAutostart(const Context&, const Args& args) {
  const std::string use = "usage: zandoric autostart status|enable|disable [-exe path] [-interval 15m]";
  if (args.size() < 2) return std::unexpected(Error(use));
  const std::string& word = args[1];
  // Only enable has flags; help for the others must not run them.
  if (help && word != "enable") return std::unexpected(Error(use));
  if (word == "status") {
    Z_ASSIGN_OR_RETURN(auto state, autostart::Status());
    if (state.enabled) {
      Stdout().Print("Автозапуск включён: {}\n", Safe(state.command));
    } else {
      Stdout().Write("Автозапуск выключен\n");
    }
    return Ok();
  }
  if (word == "disable") {
    Z_RETURN_IF_ERROR(autostart::Disable());
    Stdout().Write("Автозапуск выключен\n");
    return Ok();
  }
  if (word != "enable") return std::unexpected(Error(use));

  CommandFlags flags(*this, "autostart enable", use);
  FlagSet& set = flags.set();
  std::string* exe_flag = set.String("exe", "", "путь к zandoric-worker");
  worker::Duration interval = std::chrono::minutes(15);
  worker::DurationFlag interval_flag(&interval);
  set.Var(&interval_flag, "interval", "интервал доставки");
  // Parsing starts at index 2 because the first two arguments are the command and its word;
  // runWorker has no such word and starts at 1.
  Z_RETURN_IF_ERROR(flags.Parse(args, 2));

  fs::path exe = TrimSpace(*exe_flag);
  if (exe.empty()) {
    Z_ASSIGN_OR_RETURN(exe, defaultWorkerExe());
  }
  std::error_code ec;
  fs::path abs = fs::absolute(exe, ec);
  if (ec) return std::unexpected(Errorf("{}: {}", exe.string(), ec.message()));
  abs = abs.lexically_normal();
  // Normalising keeps a trailing slash as an empty file name, so "/opt/w/" is cut to "/opt/w"
  // here. The root is left alone, having no parent to step to.
  if (abs.has_filename() == false && abs != abs.root_path()) abs = abs.parent_path();

  // The session starts the entry whatever it names, so only a program the user may run is
  // written: a folder or a file without its execute bit would be an entry that never starts.
  struct stat st {};
  if (platform::sys::Stat(abs, &st) != 0) {
    return std::unexpected(Wrap("фоновый процесс не найден: ", platform::ErrnoError("stat", abs, errno)));
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(Wrap("фоновый процесс не найден: ", Errorf("{}: не обычный файл", abs.string())));
  }
  if (platform::sys::Access(abs, X_OK) != 0) {
    return std::unexpected(Wrap("фоновый процесс не найден: ", platform::ErrnoError("access", abs, errno)));
  }
  // One text serves both the stored entry and the printed command, so the two are built from the
  // same interval.
  const std::string interval_text = worker::FormatDuration(interval);
  Z_RETURN_IF_ERROR(autostart::Enable(abs.string(), interval_text));
  Stdout().Print("Автозапуск включён: {}\n", Safe(autostart::CommandLine(abs.string(), interval_text)));
  return Ok();
}

}  // namespace zandoric::cli
