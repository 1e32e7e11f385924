// zandoric-ui: the desktop program. One window with the page, over the default catalogue or
// the one -db names; a second start brings the running one to the front and ends.

#include <gdk/gdk.h>
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "app/backup.h"
#include "app/runtime.h"
#include "appenv/appenv.h"
#include "base/flags.h"
#include "base/log.h"
#include "cmd/zandoric-ui/bridge/frame.h"
#include "cmd/zandoric-ui/bridge/keep_awake.h"
#include "cmd/zandoric-ui/host/gtk_host.h"
#include "cmd/zandoric-ui/shell/placement.h"
#include "cmd/zandoric-ui/shell/settings.h"
#include "cmd/zandoric-ui/shell/shell.h"
#include "platform/toolkit_language.h"
#include "platform/x11/project_windows.h"
#include "platform/x11/x11.h"
#include "singleinstance/singleinstance.h"
#include "windowtrack/windowtrack.h"

// Last: Xlib defines macros (Status, None, Bool) that our own headers use as names.
#include <X11/Xlib.h>

namespace zandoric {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kInitTimeout = 30s;
constexpr char kInstanceName[] = "ZandoricUI";

// Ends the process without joining the page's calls still running: the log is closed first.
[[noreturn]] void exitNow(const Logger& log, const fs::path& path, int code) {
  if (auto st = log.Close(); !st) {
    Logger::Stderr().Error("close log", {Attr("path", path), Attr("error", st.error())});
  }
  std::fflush(nullptr);
  std::_Exit(code);
}

// The running instance's window brought to the front: 10 tries, 100 ms after each miss. The
// window is the lock holder's own, by its pid and class: another program may show the title.
bool activateRunning(const std::string& title) {
  auto ws = platform::x11::Open();
  std::unique_ptr<platform::x11::ClientLayer> clients;
  if (ws) {
    if (auto c = platform::x11::OpenClientLayer(**ws)) clients = std::move(*c);
  }
  for (int i = 0; i < 10; ++i) {
    const std::optional<pid_t> holder = singleinstance::HolderPID(kInstanceName);
    if (clients && holder && ui::activateInstanceWindow(*clients, *holder, title)) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

int run(int argc, char** argv, std::chrono::steady_clock::time_point start) {
  FlagSet flags(argc > 0 ? argv[0] : "zandoric-ui");
  std::string* db = flags.String("db", appenv::DBPath().string(), "path to SQLite database");
  std::string* machine = flags.String("machine", appenv::MachineID(), "machine id");
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  flags.ParseOrExit(words);

  const fs::path db_path = *db;
  const fs::path log_path = db_path.parent_path() / "zandoric.log";
  const Logger log = app::Runtime::OpenProgramLog(log_path, DefaultLogger()).WithLevelVar(ui::LogLevelVar());
  SetDefaultLogger(log);
  const std::string version(app::kAppVersion);
  const std::string title = ui::MainWindowTitle(version);

  auto lock = singleinstance::Acquire(kInstanceName);
  if (!lock) {
    if (IsError(lock.error(), singleinstance::kErrAlreadyRunning)) {
      if (!activateRunning(title)) log.Info("Zandoric is already running");
      exitNow(log, log_path, 0);
    }
    log.Warn("single instance", {Attr("error", lock.error())});
  }

  // Before the catalogue's thread starts: the environment is changed by no thread after. The
  // language of a failed start is read before LANGUAGE becomes the toolkit's.
  const std::string start_language = ui::StartLanguage(ui::SettingsPathFor(db_path), ::getenv);
  {
    auto s = ui::loadUISettings(ui::SettingsPathFor(db_path));
    platform::SetToolkitLanguage(s ? s->language : "ru");
  }

  // The catalogue opens while the toolkit connects to the display: the two are independent
  // and together make most of the time to the first frame.
  auto opening = std::async(std::launch::async, [&] {
    auto [ctx, cancel] = WithTimeout(Context::Background(), kInitTimeout);
    auto u = ui::Shell::Open(ctx, {db_path, *machine, version});
    cancel();
    return u;
  });
  const bool toolkit = ui::InitToolkit();
  auto made = opening.get();
  if (!made) {
    log.Error("init UI", {Attr("error", made.error())});
    std::fprintf(stderr, "init UI: %s\n", made.error().Text().c_str());
    if (toolkit) ui::ShowStartFailure("init UI: " + made.error().Text(), db_path.parent_path(), start_language);
    exitNow(log, log_path, 1);
  }
  ui::Shell& u = **made;
  ui::bridge::RegisterBridgeMethods();
  ui::bridge::SetKeepAwake(std::make_shared<ui::bridge::LogindKeepAwake>());

  ui::HostOptions opts;
  opts.title = title;
  opts.width = ui::kDefaultWidth;
  opts.height = ui::kDefaultHeight;
  opts.process_start = start;
  if (auto s = ui::loadUISettings(u.settingsPath()); !s) {
    log.Warn("load settings for window size", {Attr("error", s.error())});
  } else {
    if (s->window_width > 0 && s->window_height > 0) {
      opts.width = std::max(s->window_width, ui::kMinWidth);
      opts.height = std::max(s->window_height, ui::kMinHeight);
    }
    ui::applyDebugLogs(s->debug_logs);
    opts.language = s->language.empty() ? "ru" : s->language;
  }
  if (fs::path data = appenv::DataDir(); !data.empty()) opts.web_data = data / "Zandoric" / "WebKit";
  if (const char* cache = g_get_user_cache_dir(); cache && *cache) {
    opts.web_cache = fs::path(cache) / "Zandoric" / "WebKit";
  }

  if (!toolkit) {
    log.Error("run UI", {Attr("error", "cannot open the display")});
    std::fprintf(stderr, "run UI: cannot open the display\n");
    exitNow(log, log_path, 1);
  }
  if (auto st = ui::RunHost(u, opts); !st) {
    log.Error("run UI", {Attr("error", st.error())});
    std::fprintf(stderr, "run UI: %s\n", st.error().Text().c_str());
    ui::ShowStartFailure("run UI: " + st.error().Text(), db_path.parent_path(), start_language);
    exitNow(log, log_path, 1);
  }
  if (lock) lock->Release();
  exitNow(log, log_path, 0);
}

}  // namespace
}  // namespace zandoric

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  XInitThreads();
  gdk_set_allowed_backends("x11");
  g_set_prgname("zandoric");
  gdk_set_program_class(zandoric::windowtrack::kMainWindowClass);
  return zandoric::run(argc, argv, start);
}
