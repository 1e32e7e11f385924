#include "cmd/zandoric-ui/shell/methods.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

#include "base/json.h"
#include "base/quote.h"
#include "cmd/zandoric-ui/shell/back_navigation.h"
#include "cmd/zandoric-ui/shell/backups.h"
#include "cmd/zandoric-ui/shell/guides.h"
#include "cmd/zandoric-ui/shell/journal.h"
#include "cmd/zandoric-ui/shell/project_windows.h"
#include "cmd/zandoric-ui/shell/sessions.h"
#include "cmd/zandoric-ui/shell/updates.h"
#include "fsops/restore.h"

namespace zandoric::ui {

// ---- The frame ----

namespace {

class NoKeepAwake : public KeepAwake {
 public:
  CancelFunc Acquire(std::string_view) override {
    return [] {};
  }
};

std::mutex& keepAwakeMu() {
  static std::mutex mu;
  return mu;
}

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
  Release& operator=(CancelFunc f) {
    run();
    f_ = std::move(f);
    return *this;
  }
  ~Release() { run(); }

 private:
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

std::shared_ptr<KeepAwake> CurrentKeepAwake() {
  std::lock_guard lock(keepAwakeMu());
  return keepAwakeSlot();
}

void SetKeepAwake(std::shared_ptr<KeepAwake> k) {
  std::lock_guard lock(keepAwakeMu());
  keepAwakeSlot() = k ? std::move(k) : std::make_shared<NoKeepAwake>();
}

Result<Reply> RunBound(Shell& ui, std::string_view name, unsigned marks, std::chrono::milliseconds timeout,
                       const Body& body) {
  if (marks & kMarkShell) Z_RETURN_IF_ERROR(ui.needShell());
  // Declared in the reverse of the release order: the timing line goes last.
  Release timing;
  if (marks & kMarkTimed) {
    const auto start = std::chrono::steady_clock::now();
    timing = [&ui, name, start] { ui.logUITiming(name, start); };
  }
  Context ctx = Context::Background();
  Release cancel;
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
  if ((marks & kMarkBusy) && !(marks & kMarkCancelable)) busy = ui.beginWork();
  Release awake;
  if (marks & kMarkAwake) awake = CurrentKeepAwake()->Acquire(kAwakeReason);

  Call call{ui, ctx, ui.core()};
  try {
    return body(call);
  } catch (const std::exception& e) {
    return std::unexpected(Error(e.what()));
  }
}

// ---- The table ----

MethodTable::MethodTable(std::vector<MethodRow> rows) {
  // A stable sort keeps the first row of a name first, and that one is kept.
  std::stable_sort(rows.begin(), rows.end(), [](const MethodRow& a, const MethodRow& b) { return a.name < b.name; });
  rows_.reserve(rows.size());
  for (auto& r : rows) {
    if (!rows_.empty() && rows_.back().name == r.name) {
      duplicates_.push_back(r.name);
      continue;
    }
    rows_.push_back(std::move(r));
  }
}

const MethodRow* MethodTable::Find(std::string_view name) const {
  auto it = std::lower_bound(rows_.begin(), rows_.end(), name,
                             [](const MethodRow& r, std::string_view n) { return r.name < n; });
  return it != rows_.end() && it->name == name ? &*it : nullptr;
}

namespace {

// Every table built stays alive: a call that found its row in one never sees it go.
struct Tables {
  std::mutex mu;
  std::vector<std::unique_ptr<const MethodTable>> kept;
  std::vector<MethodRow> added;  // the rows after the shell's, in the order given
  bool installed = false;
  std::atomic<const MethodTable*> current{nullptr};
};

Tables& tables() {
  static Tables t;
  return t;
}

// With t.mu held.
void rebuild(Tables& t) {
  std::vector<MethodRow> rows = ShellMethods();
  rows.insert(rows.end(), t.added.begin(), t.added.end());
  t.kept.push_back(std::make_unique<const MethodTable>(std::move(rows)));
  t.current.store(t.kept.back().get(), std::memory_order_release);
}

}  // namespace

const MethodTable& Methods() {
  Tables& t = tables();
  if (const MethodTable* m = t.current.load(std::memory_order_acquire)) return *m;
  std::lock_guard l(t.mu);
  if (!t.current.load(std::memory_order_relaxed)) rebuild(t);
  return *t.current.load(std::memory_order_relaxed);
}

void InstallMethods(const std::vector<MethodRow>& rows) {
  Tables& t = tables();
  std::lock_guard l(t.mu);
  // Once: every test suite of the bridge asks again.
  if (t.installed) return;
  t.installed = true;
  t.added.insert(t.added.end(), rows.begin(), rows.end());
  rebuild(t);
}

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

// ---- Method table ----

// Marks an error as the arguments' fault, which the call frame reports as such.
const Error kErrBadArguments("bad arguments");

namespace {

Error argError(std::string text) { return Error(std::move(text), {kErrBadArguments}); }

}  // namespace

Result<std::string> stringArg(const nlohmann::json& args, size_t i) {
  if (!args.is_array() || args.size() <= i || !args[i].is_string()) {
    return std::unexpected(argError(fmt::format("аргумент {} должен быть текстом", i + 1)));
  }
  return args[i].get<std::string>();
}

Result<std::vector<std::string>> stringListArg(const nlohmann::json& args, size_t i) {
  auto bad = [&] { return std::unexpected(argError(fmt::format("аргумент {} должен быть списком текстов", i + 1))); };
  if (!args.is_array() || args.size() <= i) return bad();
  std::vector<std::string> out;
  if (args[i].is_null()) return out;
  if (!args[i].is_array()) return bad();
  for (const auto& v : args[i]) {
    if (!v.is_string()) return bad();
    out.push_back(v.get<std::string>());
  }
  return out;
}

Result<bool> boolArg(const nlohmann::json& args, size_t i) {
  if (!args.is_array() || args.size() <= i || !args[i].is_boolean()) {
    return std::unexpected(argError(fmt::format("аргумент {} должен быть логическим значением", i + 1)));
  }
  return args[i].get<bool>();
}

// A list of the page's journal entries; absent or null is empty.
Result<std::vector<UIJournalEntry>> entriesArg(const nlohmann::json& args, size_t i) {
  std::vector<UIJournalEntry> out;
  if (!args.is_array() || args.size() <= i || args[i].is_null()) return out;
  if (!args[i].is_array()) return std::unexpected(argError(fmt::format("аргумент {} должен быть списком", i + 1)));
  for (const auto& e : args[i]) {
    auto v = UIJournalEntryFromJson(e);
    if (!v) return std::unexpected(argError(v.error().Text()));
    out.push_back(std::move(*v));
  }
  return out;
}

template <class T>
Result<Json> viewOf(Result<T> r) {
  if (!r) return std::unexpected(r.error());
  return ToJson(*r);
}

namespace {

Result<UISettings> settingsArg(const nlohmann::json& args, size_t i) {
  if (!args.is_array() || args.size() <= i) {
    return std::unexpected(argError(fmt::format("нет аргумента {}", i + 1)));
  }
  auto s = UISettingsFromJson(args[i]);
  if (!s) return std::unexpected(argError(s.error().Text()));
  return s;
}

}  // namespace

void addUpdateMethods(std::vector<MethodRow>& rows) {
  rows.push_back({"CheckUpdate", 0, kNoTimeout, [](Call& c, const nlohmann::json&) -> Result<Json> {
                    return update::UpdateViewToJson(c.ui.updates().CheckUpdate());
                  }});
  rows.push_back({"SkipUpdate", 0, kNoTimeout, [](Call& c, const nlohmann::json& args) -> Result<Json> {
                    Z_ASSIGN_OR_RETURN(std::string v, stringArg(args, 0));
                    Z_RETURN_IF_ERROR(c.ui.updates().SkipUpdate(v));
                    return Json();
                  }});
  rows.push_back({"InstallUpdate", 0, kNoTimeout, [](Call& c, const nlohmann::json&) -> Result<Json> {
                    Z_RETURN_IF_ERROR(c.ui.updates().InstallUpdate());
                    return Json();
                  }});
}

void addGuideMethods(std::vector<MethodRow>& rows) {
  auto withPath = [](Status (Guides::*m)(std::string_view) const) {
    return [m](Call& c, const nlohmann::json& args) -> Result<Json> {
      Z_ASSIGN_OR_RETURN(std::string arg, stringArg(args, 0));
      Z_RETURN_IF_ERROR((c.ui.guides().*m)(arg));
      return Json();
    };
  };
  auto noArgs = [](Status (Guides::*m)() const) {
    return [m](Call& c, const nlohmann::json&) -> Result<Json> {
      Z_RETURN_IF_ERROR((c.ui.guides().*m)());
      return Json();
    };
  };
  rows.push_back({"OpenDoc", 0, kNoTimeout, withPath(&Guides::OpenDoc)});
  rows.push_back({"OpenArchiveFolder", 0, kNoTimeout, withPath(&Guides::OpenArchiveFolder)});
  rows.push_back({"ShowArchiveInFolder", 0, kNoTimeout, withPath(&Guides::ShowArchiveInFolder)});
  rows.push_back({"AboutInfo", 0, kNoTimeout,
                  [](Call& c, const nlohmann::json&) -> Result<Json> { return c.ui.guides().AboutInfo(); }});
  rows.push_back({"OpenDataFolder", 0, kNoTimeout, noArgs(&Guides::OpenDataFolder)});
  rows.push_back({"OpenNotices", 0, kNoTimeout, noArgs(&Guides::OpenNotices)});
  rows.push_back({"CheckOpenFiles", 0, kNoTimeout, [](Call& c, const nlohmann::json& args) -> Result<Json> {
                    Z_ASSIGN_OR_RETURN(std::string ref, stringArg(args, 0));
                    Z_ASSIGN_OR_RETURN(std::vector<std::string> ids, stringListArg(args, 1));
                    return c.ui.guides().CheckOpenFiles(ref, ids);
                  }});
}

namespace {

std::vector<MethodRow> buildShellRows() {
  std::vector<MethodRow> rows = {
      {"AppVersion", 0, kNoTimeout, [](Call& c, const nlohmann::json&) -> Result<Json> { return Json(c.ui.AppVersion()); }},
      {"Info", 0, kNoTimeout, [](Call& c, const nlohmann::json&) -> Result<Json> { return c.ui.Info(); }},
      {"Trace", 0, kNoTimeout,
       [](Call& c, const nlohmann::json& args) -> Result<Json> {
         Z_ASSIGN_OR_RETURN(std::string text, stringArg(args, 0));
         c.ui.Trace(text);
         return Json();
       }},
      {"OpenLog", 0, kNoTimeout,
       [](Call& c, const nlohmann::json&) -> Result<Json> {
         Z_RETURN_IF_ERROR(c.ui.OpenLog());
         return Json();
       }},
      {"ApproveCloseBusy", 0, kNoTimeout,
       [](Call& c, const nlohmann::json&) -> Result<Json> {
         c.ui.ApproveCloseBusy();
         return Json();
       }},
      {"LoadSettings", 0, kNoTimeout,
       [](Call& c, const nlohmann::json&) -> Result<Json> {
         Z_ASSIGN_OR_RETURN(UISettings s, c.ui.LoadSettings());
         return UISettingsToJson(s);
       }},
      {"SaveSettings", 0, kNoTimeout,
       [](Call& c, const nlohmann::json& args) -> Result<Json> {
         Z_ASSIGN_OR_RETURN(UISettings s, settingsArg(args, 0));
         Z_RETURN_IF_ERROR(c.ui.SaveSettings(std::move(s)));
         return Json();
       }},
      {"JournalHistory", 0, kNoTimeout,
       [](Call& c, const nlohmann::json& args) -> Result<Json> {
         Z_ASSIGN_OR_RETURN(std::string range, stringArg(args, 0));
         return viewOf(c.ui.journal().JournalHistory(range));
       }},
      {"SaveJournal", 0, kNoTimeout,
       [](Call& c, const nlohmann::json& args) -> Result<Json> {
         Z_ASSIGN_OR_RETURN(std::string range, stringArg(args, 0));
         Z_ASSIGN_OR_RETURN(bool include, boolArg(args, 1));
         Z_ASSIGN_OR_RETURN(std::vector<UIJournalEntry> entries, entriesArg(args, 2));
         return viewOf(c.ui.journal().SaveJournal(range, include, entries));
       }},
      {"Report", 0, kNoTimeout,
       [](Call& c, const nlohmann::json& args) -> Result<Json> {
         Z_ASSIGN_OR_RETURN(std::string project, stringArg(args, 0));
         Z_ASSIGN_OR_RETURN(std::string period, stringArg(args, 1));
         return viewOf(c.ui.journal().Report(project, period));
       }},
      {"SaveReportHTML", 0, kNoTimeout,
       [](Call& c, const nlohmann::json& args) -> Result<Json> {
         if (!args.is_array() || args.empty()) return std::unexpected(argError("нет аргумента 1"));
         auto o = ReportOptionsFromJson(args[0]);
         if (!o) return std::unexpected(argError(o.error().Text()));
         return viewOf(c.ui.journal().SaveReportHTML(*o));
       }},
      {"SaveJournalHTML", 0, kNoTimeout,
       [](Call& c, const nlohmann::json& args) -> Result<Json> {
         Z_ASSIGN_OR_RETURN(std::string range, stringArg(args, 0));
         return viewOf(c.ui.journal().SaveJournalHTML(range));
       }},
      {"BackupFolder", 0, kNoTimeout, [](Call& c, const nlohmann::json&) -> Result<Json> { return Json(c.ui.backups().BackupFolder()); }},
      {"LastBackup", 0, kNoTimeout, [](Call& c, const nlohmann::json&) -> Result<Json> { return viewOf(c.ui.backups().LastBackup()); }},
      {"CreateBackup", 0, kNoTimeout, [](Call& c, const nlohmann::json&) -> Result<Json> { return viewOf(c.ui.backups().CreateBackup()); }},
      {"PickBackupFile", 0, kNoTimeout,
       [](Call& c, const nlohmann::json&) -> Result<Json> {
         Z_ASSIGN_OR_RETURN(std::string path, c.ui.backups().PickBackupFile());
         return Json(path);
       }},
      {"OpenBackupsFolder", 0, kNoTimeout,
       [](Call& c, const nlohmann::json&) -> Result<Json> {
         Z_RETURN_IF_ERROR(c.ui.backups().OpenBackupsFolder());
         return Json();
       }},
      {"RestoreBackup", 0, kNoTimeout,
       [](Call& c, const nlohmann::json& args) -> Result<Json> {
         Z_ASSIGN_OR_RETURN(std::string path, stringArg(args, 0));
         return viewOf(c.ui.RestoreBackup(path));
       }},
      {"SetMenuLanguage", 0, kNoTimeout,
       [](Call& c, const nlohmann::json& args) -> Result<Json> {
         Z_ASSIGN_OR_RETURN(std::string lang, stringArg(args, 0));
         c.ui.SetMenuLanguage(lang);
         return Json();
       }},
      // Project windows.
      {"OpenWindow", 0, kNoTimeout,
       [](Call& c, const nlohmann::json& args) -> Result<Json> {
         Z_ASSIGN_OR_RETURN(std::string ref, stringArg(args, 0));
         Z_RETURN_IF_ERROR(c.ui.windows().OpenWindow(ref));
         return Json();
       }},
      {"OpenWindows", 0, kNoTimeout,
       [](Call& c, const nlohmann::json&) -> Result<Json> {
         Z_ASSIGN_OR_RETURN(auto v, c.ui.windows().OpenWindows());
         return ToJson(v);
       }},
      {"ArrangeWindows", 0, kNoTimeout,
       [](Call& c, const nlohmann::json& args) -> Result<Json> {
         Z_ASSIGN_OR_RETURN(std::string mode, stringArg(args, 0));
         Z_ASSIGN_OR_RETURN(ArrangeResult r, c.ui.windows().ArrangeWindows(mode));
         return ToJson(r);
       }},
      {"MinimizeAllWindows", 0, kNoTimeout,
       [](Call& c, const nlohmann::json&) -> Result<Json> {
         Z_ASSIGN_OR_RETURN(ArrangeResult r, c.ui.windows().MinimizeAllWindows());
         return ToJson(r);
       }},
      {"CloseAllWindows", 0, kNoTimeout,
       [](Call& c, const nlohmann::json&) -> Result<Json> {
         Z_ASSIGN_OR_RETURN(ArrangeResult r, c.ui.windows().CloseAllWindows());
         return ToJson(r);
       }},
      // Window sessions.
      {"Sessions", 0, kNoTimeout, [](Call& c, const nlohmann::json&) -> Result<Json> { return viewOf(c.ui.sessions().List()); }},
      {"OpenSessionWithMode", 0, kNoTimeout,
       [](Call& c, const nlohmann::json& args) -> Result<Json> {
         Z_ASSIGN_OR_RETURN(std::string id, stringArg(args, 0));
         Z_ASSIGN_OR_RETURN(std::string mode, stringArg(args, 1));
         return viewOf(c.ui.sessions().OpenSessionWithMode(id, mode));
       }},
      {"OpenSession", 0, kNoTimeout,
       [](Call& c, const nlohmann::json& args) -> Result<Json> {
         Z_ASSIGN_OR_RETURN(std::string id, stringArg(args, 0));
         return viewOf(c.ui.sessions().OpenSession(id));
       }},
      {"RestoreLastSessionWithMode", 0, kNoTimeout,
       [](Call& c, const nlohmann::json& args) -> Result<Json> {
         Z_ASSIGN_OR_RETURN(std::string mode, stringArg(args, 0));
         return viewOf(c.ui.sessions().RestoreLastSessionWithMode(mode));
       }},
      {"RestoreLastSession", 0, kNoTimeout, [](Call& c, const nlohmann::json&) -> Result<Json> { return viewOf(c.ui.sessions().RestoreLastSession()); }},
      {"DeleteSession", 0, kNoTimeout,
       [](Call& c, const nlohmann::json& args) -> Result<Json> {
         Z_ASSIGN_OR_RETURN(std::string id, stringArg(args, 0));
         Z_RETURN_IF_ERROR(c.ui.sessions().DeleteSession(id));
         return Json();
       }},
      {"SetSessionPinned", 0, kNoTimeout,
       [](Call& c, const nlohmann::json& args) -> Result<Json> {
         Z_ASSIGN_OR_RETURN(std::string id, stringArg(args, 0));
         Z_ASSIGN_OR_RETURN(bool pinned, boolArg(args, 1));
         Z_RETURN_IF_ERROR(c.ui.sessions().SetSessionPinned(id, pinned));
         return Json();
       }},
      {"RenameSession", 0, kNoTimeout,
       [](Call& c, const nlohmann::json& args) -> Result<Json> {
         Z_ASSIGN_OR_RETURN(std::string id, stringArg(args, 0));
         Z_ASSIGN_OR_RETURN(std::string label, stringArg(args, 1));
         Z_RETURN_IF_ERROR(c.ui.sessions().RenameSession(id, label));
         return Json();
       }},
      // Back navigation.
      {"MainWindowActivated", 0, kNoTimeout,
       [](Call& c, const nlohmann::json&) -> Result<Json> {
         c.ui.back().MainWindowActivated();
         return Json();
       }},
      {"CanGoBack", 0, kNoTimeout, [](Call& c, const nlohmann::json&) -> Result<Json> { return Json(c.ui.back().CanGoBack()); }},
      {"GoBack", 0, kNoTimeout,
       [](Call& c, const nlohmann::json&) -> Result<Json> {
         c.ui.back().GoBack();
         return Json();
       }},
  };
  addUpdateMethods(rows);
  addGuideMethods(rows);
  return rows;
}

}  // namespace

const std::vector<MethodRow>& ShellMethods() {
  static const std::vector<MethodRow> rows = buildShellRows();
  return rows;
}

namespace {

// One call: the failure's envelope in fail, or the value in value.
bool callOnce(Shell& ui, std::string_view method, const nlohmann::json& args, Reply& value, Json& fail) {
  fail = Json::object();
  auto refuse = [&](const std::string& text) {
    fail["ok"] = false;
    fail["error"] = text;
    return false;
  };
  const MethodRow* row = Methods().Find(method);
  if (!row) return refuse("неизвестный метод " + Quote(method));
  try {
    auto r = [&]() -> Result<Reply> {
      if (row->precheck) Z_RETURN_IF_ERROR(row->precheck(args));
      return RunBound(ui, row->name, row->marks, row->timeout, [&](Call& c) { return row->handler(c, args); });
    }();
    if (!r) {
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

Result<BridgeRequest> ParseBridgeRequest(std::string_view text) {
  auto doc = JsonParseDoc(text);
  if (!doc) return std::unexpected(Wrap("неверный запрос: ", doc.error()));
  BridgeRequest r;
  if (!doc->is_object()) return r;
  if (auto m = doc->find("method"); m != doc->end() && m->is_string()) r.method = m->get<std::string>();
  if (auto a = doc->find("args"); a != doc->end() && !a->is_null()) r.args = std::move(*a);
  return r;
}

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
