/*
 * Dispatches the page's calls by method name. A request is parsed into a name and arguments, the
 * name is looked up in the current method table, and the row's handler runs inside RunBound, which
 * sets up the context and marks and undoes them afterwards. The outcome becomes an envelope with
 * "ok" and either "value" or "error". Tables are rebuilt whole under a mutex and published through
 * an atomic pointer, so lookups normally take no lock. The keep-awake implementation is the other
 * process-wide state and has its own mutex.
 */
#include "cmd/zandoric-ui/shell/methods.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

#include "base/json.h"
#include "base/log.h"
#include "base/quote.h"
#include "cmd/zandoric-ui/shell/args.h"
#include "cmd/zandoric-ui/shell/back_navigation.h"
#include "cmd/zandoric-ui/shell/backups.h"
#include "cmd/zandoric-ui/shell/bind.h"
#include "cmd/zandoric-ui/shell/guides.h"
#include "cmd/zandoric-ui/shell/journal.h"
#include "cmd/zandoric-ui/shell/project_windows.h"
#include "cmd/zandoric-ui/shell/sessions.h"
#include "cmd/zandoric-ui/shell/settings.h"
#include "cmd/zandoric-ui/shell/updates.h"
#include "fsops/restore.h"

namespace zandoric::ui {

// ---- The frame ----

namespace {

// Returns a callable release rather than an empty one, so users of the interface need no special
// case when nothing is installed.
class NoKeepAwake : public KeepAwake {
 public:
  CancelFunc Acquire(std::string_view) override {
    return [] {};
  }
};

// A function-local static is built on first use, so this also works when called during the
// initialisation of other statics.
std::mutex& keepAwakeMu() {
  static std::mutex mu;
  return mu;
}

// The reference is to the shared slot itself: read or assign it only with keepAwakeMu held.
std::shared_ptr<KeepAwake>& keepAwakeSlot() {
  static std::shared_ptr<KeepAwake> k = std::make_shared<NoKeepAwake>();
  return k;
}

// Runs its action once when it goes out of scope.
class Release {
 public:
  Release() = default;
  explicit Release(CancelFunc f) : f_(std::move(f)) {}
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;
  // A pending action runs before it is replaced, so assigning a second one never drops the first.
  Release& operator=(CancelFunc f) {
    run();
    f_ = std::move(f);
    return *this;
  }
  // Destructors are noexcept by default, so an action that throws here would end the program.
  ~Release() { run(); }

 private:
  // The action is moved out and the member cleared before the call, so a further run, even one
  // started from within the action, finds nothing to do. An empty action is skipped, which lets
  // RunBound declare a Release for a mark that the row may not have.
  void run() {
    if (f_) {
      auto f = std::move(f_);
      f_ = nullptr;
      f();
    }
  }
  CancelFunc f_;
};

constexpr std::string_view kAwakeReason = "Зандор: выполняется операция";

}  // namespace

// The copy is made under the lock and shares ownership, so a concurrent SetKeepAwake cannot
// destroy the object while the caller still holds it.
std::shared_ptr<KeepAwake> CurrentKeepAwake() {
  std::lock_guard lock(keepAwakeMu());
  return keepAwakeSlot();
}

// Null puts the no-op back, so the slot is never null and RunBound can call Acquire without a
// check. The replaced object may be destroyed while the mutex is held, so its destructor must not
// call back into these two functions.
void SetKeepAwake(std::shared_ptr<KeepAwake> k) {
  std::lock_guard lock(keepAwakeMu());
  keepAwakeSlot() = k ? std::move(k) : std::make_shared<NoKeepAwake>();
}

// A failed shell check returns before any mark is taken. After that each step hands its undo
// action to a local Release, and the destruction of those locals in reverse order gives the
// release order promised in the header. Moving a declaration changes that order.
Result<Reply> RunBound(Shell& ui, std::string_view name, unsigned marks, std::chrono::milliseconds timeout,
                       const Body& body) {
  if (marks & kMarkShell) Z_RETURN_IF_ERROR(ui.needShell());
  // Declared in the reverse of the release order: the timing line goes last.
  Release timing;
  // The clock starts before the context and marks are taken, and the line is logged after their
  // release, so the time covers set-up and release as well as the body.
  if (marks & kMarkTimed) {
    const auto start = std::chrono::steady_clock::now();
    timing = [&ui, name, start] { ui.logUITiming(name, start); };
  }
  Context ctx = Context::Background();
  Release cancel;
  // A cancelable call always gets a deadline: with a timeout of 0 it uses kLongClass, with 120 s
  // it keeps 120 s. Without the mark, a positive timeout goes through opContext, and 0 leaves the
  // background context in place.
  if (marks & kMarkCancelable) {
    auto [c, release] = ui.beginCancelableWork(timeout > kNoTimeout ? timeout : kLongClass);
    ctx = c;
    cancel = release;
  } else if (timeout > kNoTimeout) {
    auto [c, done] = ui.opContext(timeout);
    ctx = c;
    cancel = done;
  }
  Release busy;
  // beginCancelableWork already counts as busy, so a row with both marks (1 | 2 = 3) must not call
  // beginWork as well.
  if ((marks & kMarkBusy) && !(marks & kMarkCancelable)) busy = ui.beginWork();
  Release awake;
  if (marks & kMarkAwake) awake = CurrentKeepAwake()->Acquire(kAwakeReason);

  // The call refers to the local ctx, so a handler must not keep that reference after it returns.
  // The core is fetched once, so the whole body works with the same one even if the shell changes
  // its own meanwhile.
  Call call{ui, ctx, ui.core()};
  try {
    return body(call);
  } catch (const std::exception& e) {
    // Only the text survives the conversion: an exception cannot carry a code such as
    // kErrBadArguments to callOnce, so a body must return such errors instead of throwing them.
    return std::unexpected(Error(e.what()));
  }
}

// ---- The table ----

MethodTable::MethodTable(std::vector<MethodRow> rows) {
  // A stable sort keeps the first row of a name first, and that one is kept.
  std::stable_sort(rows.begin(), rows.end(), [](const MethodRow& a, const MethodRow& b) { return a.name < b.name; });
  rows_.reserve(rows.size());
  for (auto& r : rows) {
    // Sorting puts equal names side by side, so comparing with the last kept row is enough. Rows
    // A1, B, A2 become A1, A2, B: A1 and B are kept and "A" goes to duplicates_. A name given
    // three times is listed twice there.
    if (!rows_.empty() && rows_.back().name == r.name) {
      duplicates_.push_back(r.name);
      continue;
    }
    rows_.push_back(std::move(r));
  }
}

// The binary search relies on the constructor's order by name. lower_bound gives the first row not
// less than the name, which may be the end or a different method, hence the equality test. The
// pointer stays valid as long as the table, whose rows do not change once built.
const MethodRow* MethodTable::Find(std::string_view name) const {
  auto it = std::lower_bound(rows_.begin(), rows_.end(), name,
                             [](const MethodRow& r, std::string_view n) { return r.name < n; });
  return it != rows_.end() && it->name == name ? &*it : nullptr;
}

namespace {

// Every table built stays alive: a call that found its row in one never sees it go.
struct Tables {
  // Guards kept, added and installed; current can also be read without it.
  std::mutex mu;
  std::vector<std::unique_ptr<const MethodTable>> kept;
  std::vector<MethodRow> added;  // the rows after the shell's, in the order given
  bool installed = false;
  // Null until the first build; afterwards it points to the newest table in kept.
  std::atomic<const MethodTable*> current{nullptr};
};

Tables& tables() {
  static Tables t;
  return t;
}

// With t.mu held.
void rebuild(Tables& t) {
  // The shell's rows go first, so on a name clash they win over the added ones. The added rows are
  // copied, not moved, because the next rebuild needs them again.
  std::vector<MethodRow> rows = ShellMethods();
  rows.insert(rows.end(), t.added.begin(), t.added.end());
  t.kept.push_back(std::make_unique<const MethodTable>(std::move(rows)));
  // The release store pairs with the acquire load in Methods: a thread that sees the new pointer
  // also sees the finished table behind it.
  t.current.store(t.kept.back().get(), std::memory_order_release);
}

}  // namespace

const MethodTable& Methods() {
  Tables& t = tables();
  if (const MethodTable* m = t.current.load(std::memory_order_acquire)) return *m;
  std::lock_guard l(t.mu);
  // Another thread may have built the table while this one waited for the lock, so the pointer is
  // tested again. Relaxed loads are enough here because the mutex already orders them after that
  // build.
  if (!t.current.load(std::memory_order_relaxed)) rebuild(t);
  return *t.current.load(std::memory_order_relaxed);
}

// If Methods has already built a table of the shell's rows alone, this publishes a fuller one in
// its place. The rows of a second call are ignored, even if they differ from the first.
void InstallMethods(const std::vector<MethodRow>& rows) {
  Tables& t = tables();
  std::lock_guard l(t.mu);
  // Once: every test suite of the bridge asks again.
  if (t.installed) return;
  t.installed = true;
  t.added.insert(t.added.end(), rows.begin(), rows.end());
  rebuild(t);
}

// Wraps each two-argument function in a handler that passes on only the shell from the Call.
// Unlike InstallMethods this may be repeated, and each call builds and keeps one more table.
void AddMethods(std::vector<std::pair<std::string, Method>> rows) {
  std::vector<MethodRow> out;
  for (auto& [name, m] : rows) {
    out.push_back({std::move(name), 0, kNoTimeout,
                   [m = std::move(m)](Call& c, const nlohmann::json& args) { return m(c.ui, args); }});
  }
  Tables& t = tables();
  std::lock_guard l(t.mu);
  t.added.insert(t.added.end(), out.begin(), out.end());
  rebuild(t);
}

// ---- The shell's rows ----

// The record arguments of the shell's rows.
template <>
struct RecordReader<UISettings> {
  static Result<UISettings> Read(const nlohmann::json& j) { return UISettingsFromJson(j); }
};
// These specialisations must stay above the Bind calls below: C++ requires a specialisation to be
// declared before the first use that would instantiate the template.
template <>
struct RecordReader<ReportOptions> {
  static Result<ReportOptions> Read(const nlohmann::json& j) { return ReportOptionsFromJson(j); }
};
template <>
struct RecordReader<UIJournalEntry> {
  static Result<UIJournalEntry> Read(const nlohmann::json& j) { return UIJournalEntryFromJson(j); }
};

namespace {

// The services the rows reach, one accessor each: a row names its service's operation, so an
// operation that moves to another service changes the accessor and its type, not the row.
Shell& shellOf(Call& c) { return c.ui; }
ProjectWindows& windowsOf(Call& c) { return c.ui.windows(); }
Sessions& sessionsOf(Call& c) { return c.ui.sessions(); }
Journal& journalOf(Call& c) { return c.ui.journal(); }
Backups& backupsOf(Call& c) { return c.ui.backups(); }
BackNavigation& backOf(Call& c) { return c.ui.back(); }
Updates& updatesOf(Call& c) { return c.ui.updates(); }
Guides& guidesOf(Call& c) { return c.ui.guides(); }

}  // namespace

// Appends to the caller's vector. The position of a row matters only when a name repeats, since
// the table sorts by name.
void addUpdateMethods(std::vector<MethodRow>& rows) {
  rows.push_back(row("CheckUpdate", 0, kNoTimeout, Bind(updatesOf, &Updates::CheckUpdate, update::UpdateViewToJson)));
  rows.push_back(row("SkipUpdate", 0, kNoTimeout, Bind(updatesOf, &Updates::SkipUpdate)));
  rows.push_back(row("InstallUpdate", 0, kNoTimeout, Bind(updatesOf, &Updates::InstallUpdate)));
}

void addGuideMethods(std::vector<MethodRow>& rows) {
  rows.push_back(row("OpenDoc", 0, kNoTimeout, Bind(guidesOf, &Guides::OpenDoc)));
  rows.push_back(row("OpenArchiveFolder", 0, kNoTimeout, Bind(guidesOf, &Guides::OpenArchiveFolder)));
  rows.push_back(row("ShowArchiveInFolder", 0, kNoTimeout, Bind(guidesOf, &Guides::ShowArchiveInFolder)));
  rows.push_back(row("AboutInfo", 0, kNoTimeout, Bind(guidesOf, &Guides::AboutInfo)));
  rows.push_back(row("OpenDataFolder", 0, kNoTimeout, Bind(guidesOf, &Guides::OpenDataFolder)));
  rows.push_back(row("OpenNotices", 0, kNoTimeout, Bind(guidesOf, &Guides::OpenNotices)));
  rows.push_back(row("CheckOpenFiles", 0, kNoTimeout, Bind(guidesOf, &Guides::CheckOpenFiles)));
}

namespace {

// The page knows a method by the string, not by the C++ name: "Sessions" runs Sessions::List.
// These rows carry no marks and no timeout, so RunBound gives them the background context and
// takes nothing for them.
std::vector<MethodRow> buildShellRows() {
  std::vector<MethodRow> rows = {
      row("AppVersion", 0, kNoTimeout, Bind(shellOf, &Shell::AppVersion)),
      row("Info", 0, kNoTimeout, Bind(shellOf, &Shell::Info)),
      row("Trace", 0, kNoTimeout, Bind(shellOf, &Shell::Trace)),
      row("OpenLog", 0, kNoTimeout, Bind(shellOf, &Shell::OpenLog)),
      row("ApproveCloseBusy", 0, kNoTimeout, Bind(shellOf, &Shell::ApproveCloseBusy)),
      row("LoadSettings", 0, kNoTimeout, Bind(shellOf, &Shell::LoadSettings, UISettingsToJson)),
      row("SaveSettings", 0, kNoTimeout, Bind(shellOf, &Shell::SaveSettings)),
      row("JournalHistory", 0, kNoTimeout, Bind(journalOf, &Journal::JournalHistory)),
      row("SaveJournal", 0, kNoTimeout, Bind(journalOf, &Journal::SaveJournal)),
      row("Report", 0, kNoTimeout, Bind(journalOf, &Journal::Report)),
      row("SaveReportHTML", 0, kNoTimeout, Bind(journalOf, &Journal::SaveReportHTML)),
      row("SaveJournalHTML", 0, kNoTimeout, Bind(journalOf, &Journal::SaveJournalHTML)),
      row("BackupFolder", 0, kNoTimeout, Bind(backupsOf, &Backups::BackupFolder)),
      row("LastBackup", 0, kNoTimeout, Bind(backupsOf, &Backups::LastBackup)),
      row("CreateBackup", 0, kNoTimeout, Bind(backupsOf, &Backups::CreateBackup)),
      row("PickBackupFile", 0, kNoTimeout, Bind(backupsOf, &Backups::PickBackupFile)),
      row("OpenBackupsFolder", 0, kNoTimeout, Bind(backupsOf, &Backups::OpenBackupsFolder)),
      row("RestoreBackup", 0, kNoTimeout, Bind(shellOf, &Shell::RestoreBackup)),
      row("SetMenuLanguage", 0, kNoTimeout, Bind(shellOf, &Shell::SetMenuLanguage)),
      // Project windows.
      row("OpenWindow", 0, kNoTimeout, Bind(windowsOf, &ProjectWindows::OpenWindow)),
      row("OpenWindows", 0, kNoTimeout, Bind(windowsOf, &ProjectWindows::OpenWindows)),
      row("ArrangeWindows", 0, kNoTimeout, Bind(windowsOf, &ProjectWindows::ArrangeWindows)),
      row("MinimizeAllWindows", 0, kNoTimeout, Bind(windowsOf, &ProjectWindows::MinimizeAllWindows)),
      row("CloseAllWindows", 0, kNoTimeout, Bind(windowsOf, &ProjectWindows::CloseAllWindows)),
      // Window sessions.
      row("Sessions", 0, kNoTimeout, Bind(sessionsOf, &Sessions::List)),
      row("OpenSessionWithMode", 0, kNoTimeout, Bind(sessionsOf, &Sessions::OpenSessionWithMode)),
      row("OpenSession", 0, kNoTimeout, Bind(sessionsOf, &Sessions::OpenSession)),
      row("RestoreLastSessionWithMode", 0, kNoTimeout, Bind(sessionsOf, &Sessions::RestoreLastSessionWithMode)),
      row("RestoreLastSession", 0, kNoTimeout, Bind(sessionsOf, &Sessions::RestoreLastSession)),
      row("DeleteSession", 0, kNoTimeout, Bind(sessionsOf, &Sessions::DeleteSession)),
      row("SetSessionPinned", 0, kNoTimeout, Bind(sessionsOf, &Sessions::SetSessionPinned)),
      row("RenameSession", 0, kNoTimeout, Bind(sessionsOf, &Sessions::RenameSession)),
      // Back navigation.
      row("MainWindowActivated", 0, kNoTimeout, Bind(backOf, &BackNavigation::MainWindowActivated)),
      row("CanGoBack", 0, kNoTimeout, Bind(backOf, &BackNavigation::CanGoBack)),
      row("GoBack", 0, kNoTimeout, Bind(backOf, &BackNavigation::GoBack)),
  };
  addUpdateMethods(rows);
  addGuideMethods(rows);
  return rows;
}

}  // namespace

// Built once, on first use, and thread-safe as a local static; each rebuild copies from it.
const std::vector<MethodRow>& ShellMethods() {
  static const std::vector<MethodRow> rows = buildShellRows();
  return rows;
}

namespace {

// One call: the failure's envelope in fail, or the value in value. A failure is logged with its
// cause: the page shows one in English or Chinese in generic words ("see the log") when it has
// no translation of the message.
bool callOnce(Shell& ui, std::string_view method, const nlohmann::json& args, Reply& value, Json& fail) {
  // Made an object even for a call that succeeds, because CallMethod then writes the success
  // fields into the same document.
  fail = Json::object();
  auto refuse = [&](const std::string& text) {
    DefaultLogger().Warn("bridge call failed", {Attr("method", method), Attr("error", text)});
    fail["ok"] = false;
    fail["error"] = text;
    return false;
  };
  const MethodRow* row = Methods().Find(method);
  if (!row) return refuse("неизвестный метод " + Quote(method));
  try {
    // The lambda gives Z_RETURN_IF_ERROR a function that returns a Result; callOnce itself returns
    // bool. The precheck runs outside RunBound, so arguments it refuses start no work.
    auto r = [&]() -> Result<Reply> {
      if (row->precheck) Z_RETURN_IF_ERROR(row->precheck(args));
      return RunBound(ui, row->name, row->marks, row->timeout, [&](Call& c) { return row->handler(c, args); });
    }();
    if (!r) {
      // A decoding error gets the method's name in front, so error X from OpenDoc reads "неверные
      // аргументы OpenDoc: X". Other errors keep their text unchanged.
      if (IsError(r.error(), kErrBadArguments)) {
        return refuse(fmt::format("неверные аргументы {}: {}", method, r.error().Text()));
      }
      refuse(r.error().Text());
      // The page offers a partial restore on this code alone, never on the message's words.
      if (IsError(r.error(), fsops::kErrMissingPart)) fail["code"] = "missing_part";
      return false;
    }
    value = std::move(*r);
    return true;
  } catch (const std::exception& e) {
    // Catches what is thrown outside RunBound's own try block, such as by a precheck or while the
    // marks are being taken.
    return refuse(e.what());
  }
}

}  // namespace

Json CallMethod(Shell& ui, std::string_view method, const nlohmann::json& args) {
  Reply value;
  Json out;
  if (!callOnce(ui, method, args, value, out)) return out;
  out["ok"] = true;
  out["value"] = value.TakeDocument();
  return out;
}

// Only text that is not valid JSON is an error. Valid JSON of another shape, such as [1] or
// {"method":5}, gives a request whose unmatched fields keep their defaults, and a null "args"
// counts as absent.
Result<BridgeRequest> ParseBridgeRequest(std::string_view text) {
  auto doc = JsonParseDoc(text);
  if (!doc) return std::unexpected(Wrap("неверный запрос: ", doc.error()));
  BridgeRequest r;
  if (!doc->is_object()) return r;
  if (auto m = doc->find("method"); m != doc->end() && m->is_string()) r.method = m->get<std::string>();
  if (auto a = doc->find("args"); a != doc->end() && !a->is_null()) r.args = std::move(*a);
  return r;
}

// Builds the same envelope as CallMethod but as text, by putting the value's JSON between two
// literals: a value of 3 gives {"ok":true,"value":3}.
std::string CallMethodText(Shell& ui, std::string_view method, const nlohmann::json& args) {
  Reply value;
  Json fail;
  if (!callOnce(ui, method, args, value, fail)) return JsonCompact(fail);
  return value.TakeTextBetween(R"({"ok":true,"value":)", "}");
}

std::string Shell::CallText(std::string_view method, const nlohmann::json& args) {
  return CallMethodText(*this, method, args);
}

}  // namespace zandoric::ui
