// zandoric-window: one project in a window of its own. The desktop program starts one per
// open project and passes all six flags; started by hand it needs at least -project.

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/runtime.h"
#include "appenv/appenv.h"
#include "base/context.h"
#include "base/flags.h"
#include "base/log.h"
#include "base/unicode.h"
#include "cmd/zandoric-window/crash_output.h"
#include "cmd/zandoric-window/host/folder_view_ops.h"
#include "cmd/zandoric-window/host/gtk_host.h"
#include "platform/interrupt.h"
#include "platform/toolkit_language.h"
#include "shellwindow/services.h"
#include "shellwindow/window.h"
#include "singleinstance/singleinstance.h"

namespace zandoric {
namespace {

namespace fs = std::filesystem;

std::chrono::steady_clock::time_point g_started;

constexpr const char* kProjectRequiredText =
    "zandoric-window — вспомогательное окно проекта.\n\n"
    "Запускайте его из Zandoric или укажите проект:\n\n"
    "zandoric-window -project \"<id|название|путь>\"\n\n"
    "Необязательные параметры: -db, -machine, -alias, -lang, -log.";

// An exit on a start-up failure: no closing steps, but the log's last lines are kept.
[[noreturn]] void exitNow(const Logger& log, int code) {
  (void)log.Close();
  std::fflush(nullptr);
  std::_Exit(code);
}

// A message box when a display opens, the same text on standard error otherwise (a start
// from a terminal without X, or the desktop program's redirected output).
void showProjectRequired() {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s\n", kProjectRequiredText);
    return;
  }
  GtkWidget* box =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", kProjectRequiredText);
  gtk_window_set_title(GTK_WINDOW(box), std::string(shellwindow::kDefaultTitle).c_str());
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

// The tests' build alone reads its hooks: with ZANDORIC_WINDOW_TEST_HOLD=1 every file
// operation holds after its first piece until it is cancelled, so a test sees its progress
// line for as long as it needs.
void loadTestHooks() {
#if ZANDORIC_WINDOW_TESTHOOKS
  std::fputs("zandoric-window: warning: this build has test hooks; it is for the tests only\n", stderr);
  if (const char* hold = std::getenv("ZANDORIC_WINDOW_TEST_HOLD"); hold != nullptr && std::string(hold) == "1") {
    window::FileOps::ChunkHookForTest() = window::FileOps::HoldUntilCancelledForTest;
  }
#endif
}

// The window on this thread until it closes, its control socket in the lock folder where
// the desktop program asks it.
Status runWindow(const Context& root, const shellwindow::Session& s, const Logger& log, const std::string& language) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(Error("cannot open the display"));
  fs::path sockets;
  if (auto dir = singleinstance::LockDir()) {
    sockets = *dir;
  } else {
    log.Warn("control socket", {Attr("error", dir.error())});
  }
  loadTestHooks();
  auto host = window::GtkHost::Create(log, sockets, g_started);
  if (!host) return std::unexpected(host.error());
  return shellwindow::Run(root, shellwindow::WindowOptions(s, root, log, language), **host,
                          [&](shellwindow::Window& w) { (*host)->Attach(w); });
}

int run(int argc, char** argv) {
  FlagSet flags(argc > 0 ? argv[0] : "zandoric-window");
  std::string* db = flags.String("db", appenv::DBPath().string(), "path to SQLite database");
  std::string* machine = flags.String("machine", appenv::MachineID(), "machine id");
  std::string* alias = flags.String("alias", "", "machine alias");
  std::string* lang = flags.String("lang", "ru", "interface language");
  std::string* project = flags.String("project", "", "project id, title or path");
  std::string* log_flag = flags.String("log", "", "log file; defaults to window.log next to the database");
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  flags.ParseOrExit(words);
  platform::SetToolkitLanguage(*lang);

  fs::path log_path = TrimSpace(*log_flag);
  if (log_path.empty()) log_path = fs::path(*db).parent_path() / "window.log";

  auto interrupt = platform::WithInterrupt(Context::Background());
  const Context root = interrupt ? interrupt->ctx : Context::Background();

  // A log that cannot be opened is not reported anywhere: the program runs without one.
  const Logger log = app::Runtime::OpenProgramLog(log_path, Logger::Discard());
  SetDefaultLogger(log);
  window::SetupCrashOutput(log_path.parent_path(), log);
  if (!interrupt) log.Warn("interrupt", {Attr("error", interrupt.error())});

  if (TrimSpace(*project).empty()) {
    showProjectRequired();
    log.Error("project is required");
    exitNow(log, 1);
  }

  auto session = shellwindow::OpenSession(root, *db, *machine, *alias, *project, log);
  if (!session) {
    log.Error("open session", {Attr("error", session.error())});
    exitNow(log, 1);
  }
  if (auto st = runWindow(root, **session, log, *lang); !st) {
    log.Error("shell window", {Attr("error", st.error())});
    exitNow(log, 1);
  }
  (*session)->Close(log);
  if (auto st = log.Close(); !st) {
    Logger::Stderr().Error("close log", {Attr("error", st.error())});
  }
  if (interrupt) interrupt->hook.reset();
  return 0;
}

}  // namespace
}  // namespace zandoric

int main(int argc, char** argv) {
  zandoric::g_started = std::chrono::steady_clock::now();
  // Before any thread, so only the interrupt watcher receives the signals.
  if (auto st = zandoric::platform::BlockInterruptSignals(); !st) {
    std::fprintf(stderr, "block interrupt signals: %s\n", st.error().Text().c_str());
  }
  gdk_set_allowed_backends("x11");
  g_set_prgname("zandoric-window");
  return zandoric::run(argc, argv);
}
