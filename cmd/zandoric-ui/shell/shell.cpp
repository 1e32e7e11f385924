/*
 * Opens the catalogue, builds the services around it and carries the program from start to
 * shutdown. Open creates the services first, binds the catalogue and then opens the journal;
 * startup publishes the host record that host calls and page events depend on. Work started
 * through the shell raises a shared busy count, which beforeClose checks and ApproveCloseBusy
 * waits on. The host record and the catalogue sit in shared slots: readers take a shared pointer
 * and must handle null.
 */
#include "cmd/zandoric-ui/shell/shell.h"
#include "cmd/zandoric-ui/shell/back_navigation.h"
#include "cmd/zandoric-ui/shell/backups.h"
#include "cmd/zandoric-ui/shell/guides.h"
#include "cmd/zandoric-ui/shell/journal.h"
#include "cmd/zandoric-ui/shell/project_windows.h"
#include "cmd/zandoric-ui/shell/sessions.h"
#include "cmd/zandoric-ui/shell/updates.h"

#include <cerrno>
#include <thread>

#include "app/runtime.h"
#include "appenv/appenv.h"
#include "base/json.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "cmd/zandoric-ui/shell/catalogue_swap.h"
#include "cmd/zandoric-ui/shell/placement.h"
#include "fsops/restore.h"
#include "platform/fs.h"
#include "platform/sys.h"
#include "platform/toolkit_language.h"

namespace zandoric::ui {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Fetched on each use, so a default logger replaced later is picked up.
Logger log() { return DefaultLogger(); }

}  // namespace

Result<std::unique_ptr<Shell>> Shell::Open(const Context& ctx, Options opts) {
  auto st = app::Runtime::OpenCatalogue(ctx, opts.db);
  if (!st) return std::unexpected(st.error());
  // Copies the path here because opts.db is moved into the shell two lines below.
  auto opened = std::make_unique<app::Catalogue>(std::move(*st), opts.db);
  std::unique_ptr<Shell> ui(new Shell(std::move(opts.machine)));
  ui->db_path_ = std::move(opts.db);
  ui->version_ = std::move(opts.version);
  // The services all exist before bindCore can fail, because the destructor that runs on that
  // early return uses backups_ and sessions_ without a null check.
  ui->guides_ = std::make_unique<Guides>(*ui, DataPaths{ui->db_path_}, ui->version_, ui->identity_);
  // The callbacks keep a raw pointer. It stays valid when the unique_ptr is returned, since the
  // object itself does not move, and the shell owns the services that hold the callbacks.
  Shell* u = ui.get();
  ui->journal_ =
      std::make_unique<Journal>(*ui, DataPaths{ui->db_path_}, ui->version_, ui->identity_,
                                Journal::Deps{[u] { return u->dialogText(); }, [u] { return u->clock_.now(); }});
  ui->backups_ = std::make_unique<Backups>(
      *ui, DataPaths{ui->db_path_}, Backups::Deps{[u] { return u->beginWork(); }, [u] { return u->dialogText(); }});
  ui->updates_ = std::make_unique<Updates>(*ui, DataPaths{ui->db_path_},
                                           Updates::Deps{[u] { return u->busyOps(); },
                                                         [u]() -> Status {
                                                           // Only success or failure is passed on; the created
                                                           // backup's details are dropped.
                                                           if (auto b = u->backups_->CreateBackup(); !b)
                                                             return std::unexpected(b.error());
                                                           return Ok();
                                                         },
                                                         [u](std::chrono::steady_clock::time_point started) {
                                                           u->journal_->recordUIAction("update_install", "", started,
                                                                                       nullptr, nullptr);
                                                         }});
  ui->windows_ = std::make_unique<ProjectWindows>(*ui, DataPaths{ui->db_path_}, ui->identity_, ui->title());
  // Sessions is given a reference to the project windows, so they have to be built first.
  ui->sessions_ = std::make_unique<Sessions>(*ui, *ui->windows_);
  ui->back_ = std::make_unique<BackNavigation>(ui->title(), [u = ui.get()] { return u->windows_->clientLayer(); });
  if (auto b = ui->bindCore(ctx, std::move(opened)); !b) return std::unexpected(b.error());
  // Before anything reads the settings: a restore killed after its catalogue went in puts
  // them in place now, and the temporaries of killed saves and restores go.
  ui->finishPendingRestore(ctx);
  sweepRestoreTemps(ui->dataDir());
  sweepSettingsTemps(ui->dataDir());
  // bindCore ran before this point, so the core's Journal pointer is set again below, once the
  // session journal has been opened.
  ui->journal_->Open();
  // The page cannot call yet: the catalogue is changed before anyone reads it.
  if (auto cur = ui->core_.load()) const_cast<app::Catalogue&>(*cur).App().Core().Journal = ui->journal_->session();
  // A child started or ended: the open windows are recorded as a session shortly after.
  ui->windows_->setSessionSnapshotHook([u = ui.get()] { u->sessions_->scheduleSessionSnapshot(); });
  return ui;
}

// Starts from the requested machine; bindCore replaces it with the environment the catalogue
// resolves.
Shell::Shell(std::string machine) : identity_(std::move(machine)) {}

Shell::~Shell() {
  backups_->Stop();
  // The waiters of the children may still report an end: no capture is scheduled from now,
  // and the timer goes only after them.
  sessions_->BeginClose();
  // The explicit order is needed: sessions_ is declared last and would otherwise be destroyed
  // first, while the snapshot hook in windows_ still calls into it.
  windows_.reset();
  sessions_.reset();
}

// Takes ownership of the catalogue. On failure it is closed here, and an error from that close is
// joined to the resolve error so neither is lost.
Status Shell::bindCore(const Context& ctx, std::unique_ptr<app::Catalogue> cat) {
  auto env = cat->Resolve(ctx, identity_.machine());
  if (!env) {
    Error err = Wrap("resolve environment: ", env.error());
    if (auto c = cat->Close(); !c) return std::unexpected(*Join({err, c.error()}));
    return std::unexpected(err);
  }
  cat->App().Core().Logger = DefaultLogger();
  cat->App().Core().Journal = journal_ ? journal_->session() : nullptr;
  identity_.Set(*env);
  // Published last, so anyone who loads the core finds the logger, journal and identity already
  // set.
  core_.store(std::move(cat));
  return Ok();
}

fs::path Shell::settingsPath() const { return SettingsPathFor(db_path_); }

fs::path Shell::journalDir() const { return db_path_.parent_path() / "journal"; }

fs::path Shell::logPath() const { return db_path_.parent_path() / "zandoric.log"; }

// ---- Hooks ----

void Shell::startup(const Context& shell_ctx, Host* host, platform::x11::WindowSystem* ws) {
  auto s = std::make_shared<Hosting>();
  s->ctx = shell_ctx;
  s->host = host;
  s->ws = ws;
  // The record is filled before it is stored, so readers see either null or all three fields. It
  // must precede opContext below, which takes its parent context from it.
  hosting_.store(s);
  events_enabled_.store(true);
  if (auto core = core_.load()) {
    auto [ctx, cancel] = opContext(kStartupSessionTimeout);
    if (auto st = core->App().Board().MarkStartupSession(ctx); !st) {
      // A failed mark is only logged; the window still starts.
      log().Warn("mark startup session", {Attr("error", st.error())});
    }
    cancel();
  }
  windows_->Start(ws);
  placeWindow(*s);
  backups_->autoBackupOnStart();
}

// Runs at startup and again from domReady. A failure to restore the bounds does not stop the
// fitting step, and both failures are only logged.
void Shell::placeWindow(const Hosting& s) const {
  if (auto st = restoreWindowBounds(*s.host, settingsPath()); !st) {
    log().Warn("restore window bounds", {Attr("error", st.error())});
  }
  // Without a display connection an error status is made up here, so this case ends in the same
  // warning as a failed fit.
  Status fit =
      s.ws ? fitWindow(*s.host, *s.ws, title()) : Status(std::unexpected(Error("x11: no connection to the display")));
  if (!fit) log().Warn("fit window", {Attr("error", fit.error())});
}

void Shell::domReady() {
  if (auto s = hosting()) placeWindow(*s);
}

// Refuses the close by returning true after sending the page the reasons, the shell's own work
// first and then those of the project windows. Once the close is approved this check is skipped
// altogether.
bool Shell::beforeClose() {
  if (!close_approved_.load()) {
    std::vector<std::string> reasons;
    if (busy_ops_.load() > 0) reasons.emplace_back(kBusyReason);
    for (auto& t : windows_->busyProjectWindows()) reasons.push_back(std::move(t));
    if (!reasons.empty()) {
      if (auto s = hosting()) {
        Json list = Json::array();
        for (auto& r : reasons) list.push_back(r);
        s->host->Emit("close-busy", list);
      }
      return true;
    }
  }
  log().Info("main close: project windows", {Attr("count", static_cast<int64_t>(windows_->liveWindows().size()))});
  // The session is the set as it was before the close: each window that ends meanwhile
  // would otherwise schedule a capture of the stragglers.
  auto inputs = sessions_->liveSessionInputs();
  // Comes after the inputs are collected and before the windows are closed, so their ends do not
  // schedule new captures; closeSessions then works from the collected set.
  sessions_->BeginClose();
  sessions_->stopSessionTimer();
  windows_->closeProjectWindows(kCloseWindowsLimit);
  sessions_->closeSessions(inputs);
  return false;
}

void Shell::shutdown() {
  // Stop runs again in Close and in the destructor, so it has to tolerate repeated calls.
  backups_->Stop();
  sessions_->Shutdown();
  if (auto s = hosting()) {
    // The bounds are read from the host's window, and a failure here does not keep the catalogue
    // from being closed below.
    if (auto st = saveWindowBounds(*s->host, settingsPath()); !st) {
      log().Warn("save window bounds", {Attr("error", st.error())});
    }
  }
  if (auto st = Close(); !st) log().Error("close store", {Attr("error", st.error())});
  windows_->Shutdown();
}

// ---- Work accounting ----

std::pair<Context, CancelFunc> Shell::opContext(std::chrono::milliseconds timeout) const {
  // Before startup there is no host context, so the operation is bounded by its timeout alone.
  auto s = hosting();
  return WithTimeout(s ? s->ctx : Context::Background(), timeout);
}

// The caller must run the returned function, or the count stays up and beforeClose keeps refusing.
CancelFunc Shell::beginWork() {
  busy_ops_.fetch_add(1);
  // Shared by every copy of the release function: whichever runs first lowers the count, so
  // calling it twice takes 1 to 0 and not to -1.
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [this, done] {
    if (!done->exchange(true)) busy_ops_.fetch_sub(1);
  };
}

// Counts like beginWork, and also registers the cancel action so that cancelActiveOperation can
// reach it until the release runs.
std::pair<Context, CancelFunc> Shell::beginCancelableWork(std::chrono::milliseconds timeout) {
  auto [ctx, cancel] = opContext(timeout);
  uint64_t gen = 0;
  {
    std::lock_guard lock(op_mu_);
    // A fresh key for each operation keeps overlapping ones apart: with 1 and 2 running, releasing
    // 1 leaves the entry of 2 in place.
    gen = ++op_gen_;
    op_cancel_[gen] = cancel;
  }
  busy_ops_.fetch_add(1);
  auto done = std::make_shared<std::atomic<bool>>(false);
  CancelFunc release = [this, gen, cancel, done] {
    if (done->exchange(true)) return;
    {
      std::lock_guard lock(op_mu_);
      op_cancel_.erase(gen);
    }
    cancel();
    // Lowered last, so a waiter that sees zero knows the entry is gone and the context cancelled.
    busy_ops_.fetch_sub(1);
  };
  return {ctx, release};
}

void Shell::cancelActiveOperation() {
  std::vector<CancelFunc> all;
  {
    std::lock_guard lock(op_mu_);
    // The actions are copied under the lock and run after it is released, because one that led to
    // a release would need op_mu_ again. Entries stay until their operation releases them.
    for (const auto& [gen, c] : op_cancel_) all.push_back(c);
  }
  for (auto& c : all) c();
}

size_t Shell::cancelableOps() const {
  // Covers only work from beginCancelableWork; beginWork raises the busy count without an entry
  // here.
  std::lock_guard lock(op_mu_);
  return op_cancel_.size();
}

void Shell::logUITiming(std::string_view op, std::chrono::steady_clock::time_point start) const {
  // The start must come from the same clock as now(). The cast truncates, so 1.9 ms is logged as
  // 1.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start).count();
  log().Debug("ui timing", {Attr("op", op), Attr("duration_ms", int64_t{ms})});
}

Status Shell::needShell() const {
  if (!hosting()) return std::unexpected(Error(kNotReady));
  return Ok();
}

void Shell::ApproveCloseBusy() {
  // Set before anything is cancelled, so a beforeClose arriving from now on skips the busy check.
  close_approved_.store(true);
  cancelActiveOperation();
  const auto until = clock_.now() + kApproveCloseWait;
  // The wait is bounded: work that ignores its cancel does not hold the program, and Quit follows
  // once the limit has passed.
  while (busy_ops_.load() > 0 && clock_.now() < until) {
    // A test's sleep can advance its own clock here, so the loop ends without real waiting.
    if (clock_.sleep) {
      clock_.sleep(50ms);
    } else {
      std::this_thread::sleep_for(50ms);
    }
  }
  if (auto s = hosting()) s->host->Quit();
}

// ---- Methods ----

Json Shell::Info() const {
  Json j = Json::object();
  j["db"] = db_path_.string();
  j["machine"] = machineName();
  return j;
}

void Shell::Trace(std::string_view text) const { log().Debug("frontend trace", {Attr("message", text)}); }

Status Shell::OpenLog() const {
  Z_RETURN_IF_ERROR(needShell());
  std::error_code ec;
  fs::path p = fs::absolute(logPath(), ec);
  // If the path cannot be made absolute, the stored one is used as it is.
  if (ec) p = logPath();
  struct stat st {};
  // Checked first so that a missing log gives the page an error with its cause, before the host is
  // asked to open anything.
  if (platform::sys::Stat(p, &st) != 0) {
    return std::unexpected(Wrap("журнал недоступен: ", platform::ErrnoError("stat", p, errno)));
  }
  if (auto r = hosting()->host->OpenURI(FileURI(p)); !r) return std::unexpected(Wrap("открыть журнал: ", r.error()));
  return Ok();
}

Status Shell::Close() {
  // The automatic backup reads the catalogue and journals into the session file.
  backups_->Stop();
  // Closed after the backups, which may still write to it, and before the catalogue.
  journal_->Close();
  if (auto core = core_.load()) return core->Close();
  return Ok();
}

Result<UISettings> Shell::LoadSettings() const {
  auto s = loadUISettings(settingsPath());
  // Loading has a side effect: the log level follows the file on every successful load, including
  // those made by dialogText. A failed load leaves it alone.
  if (s) applyDebugLogs(s->debug_logs);
  return s;
}

Status Shell::SaveSettings(UISettings s) {
  // Done before the comparison below, so a blank language that stands for the current one does not
  // count as a change.
  FillUISettingsBlanks(s);
  // Stays true when the current file cannot be loaded, so the language is then applied anyway.
  bool new_language = true;
  {
    // Held over both the read and the write, so window bounds saved by another holder of this
    // mutex in between are not overwritten with old ones.
    std::lock_guard lock(SettingsWriteMutex());
    if (auto cur = loadUISettings(settingsPath())) {
      // The bounds in the file win over those passed in: if it has a width of 1000 and the caller
      // sends 0, 1000 is written.
      s.window_x = cur->window_x;
      s.window_y = cur->window_y;
      s.window_width = cur->window_width;
      s.window_height = cur->window_height;
      new_language = cur->language != s.language;
    }
    // A refused or failed save returns here, before the toolkit, the windows or the log level are
    // touched.
    Z_RETURN_IF_ERROR(saveUISettings(settingsPath(), s));
  }
  // GTK's own texts and the open project windows follow a new language at once: the toolkit
  // took the old one from the settings at start, the windows from their command line.
  if (new_language) {
    platform::SetToolkitLanguage(s.language);
    windows_->SetLanguage(s.language);
  }
  applyDebugLogs(s.debug_logs);
  // A shorter retention takes effect at once; 30 days become a 720-hour age limit. An error from
  // pruning is returned although the settings are already saved.
  if (journal_->session() && s.journal_days > 9) {
    return journal::Prune(journalDir(), Time::Now(), journal::kDefaultMaxSessions,
                          std::chrono::hours(24) * s.journal_days, journal::kDefaultMaxBytes);
  }
  return Ok();
}

void Shell::SetMenuLanguage(std::string_view language) {
  if (auto s = hosting()) s->host->SetMenu(buildAppMenu(language));
}

// ---- Menu and dialogs ----

std::vector<Menu> Shell::buildAppMenu(std::string_view language) {
  // Labels are taken by position: 0, 4, 7, 10, 14 and 17 are menu titles and the rest, up to 23,
  // are items. Inserting a label means renumbering everything after it.
  const MenuLabels& l = menuTextFor(language);
  // The action captures the shell and its own copy of the id, so the menu must not be used after
  // the shell is gone.
  auto event = [this](std::string_view label, std::string accel, std::string id) {
    return MenuItem{std::string(label), std::move(accel), false, [this, id] { emitMenu(id); }};
  };
  // The menu has no result line: a guide that does not open is only logged.
  auto guide = [this](std::string_view label, std::string id) {
    return MenuItem{std::string(label), "", false, [this, id] {
                      if (auto st = guides_->OpenDoc(id); !st) {
                        log().Warn("open guide", {Attr("page", id), Attr("error", st.error())});
                      }
                    }};
  };
  const MenuItem sep{"", "", true, nullptr};
  std::vector<Menu> m;
  m.push_back({std::string(l[0]),
               {event(l[1], "o", "add-folder"), event(l[2], ",", "settings"), sep,
                MenuItem{std::string(l[3]), "q", false, [this] {
                           // The host is looked up when the item is chosen, not when the menu is
                           // built.
                           if (auto s = hosting()) s->host->Quit();
                         }}}});
  m.push_back({std::string(l[4]), {event(l[5], "", "project-open"), event(l[6], "", "sessions")}});
  m.push_back({std::string(l[7]), {event(l[8], "", "archive-now"), event(l[9], "", "archive-tab")}});
  m.push_back({std::string(l[10]),
               {event(l[11], "", "check-all"), event(l[12], "", "sync-all"), sep, event(l[13], "", "delivery")}});
  m.push_back({std::string(l[14]), {event(l[15], "", "journal"), event(l[16], "", "open-log")}});
  m.push_back({std::string(l[17]),
               {guide(l[18], "user"), guide(l[19], "archive"), guide(l[20], "scenarios"), guide(l[21], "glossary"),
                event(l[22], "", "check-updates"), sep, event(l[23], "", "about")}});
  return m;
}

void Shell::emitMenu(std::string_view id) const {
  // Needs only a host and, unlike emitEvent, does not look at the events flag.
  if (auto s = hosting()) s->host->Emit("menu", Json(std::string(id)));
}

void Shell::emitEvent(std::string_view name, const Json& payload) const {
  // An event sent too early is dropped, not queued.
  if (!eventsEnabled()) return;
  if (auto s = hosting()) s->host->Emit(name, payload);
}

DialogTexts Shell::dialogText() const {
  auto s = LoadSettings();
  // Settings that fail to load must not leave a dialog without texts, so Russian is used.
  return s ? dialogTextFor(s->language) : dialogTextFor("ru");
}

}  // namespace zandoric::ui
