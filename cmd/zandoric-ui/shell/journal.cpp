/*
 * Keeps the journal of this process and turns it into views, a zip export and HTML pages. Open
 * sets the session that the other methods test for null, so it has to run first; without a
 * session, reads and exports refuse and events are dropped. Both kinds of save ask for a path
 * through the host's dialog, and a cancelled dialog is a success with an empty view. The HTML
 * pages are built from the same history read that serves the journal view.
 */
#include "cmd/zandoric-ui/shell/journal.h"

#include <cerrno>
#include <fstream>

#include "app/runtime.h"
#include "base/log.h"
#include "base/unicode.h"
#include "cmd/zandoric-ui/shell/settings.h"
#include "platform/fs.h"
#include "platform/host.h"

namespace zandoric::ui {

namespace fs = std::filesystem;

const char kNoJournal[] = "журнал недоступен";

namespace {

Logger log() { return DefaultLogger(); }

}  // namespace

// The retention starts at 30 days and is replaced only by a loaded setting of at least 10: a
// setting of 45 gives 45, while 9 or settings that fail to load leave 30.
void Journal::Open() {
  int64_t days = 30;
  if (auto s = loadUISettings(paths_.settingsPath()); s && s->journal_days >= 10) days = s->journal_days;
  journal::SessionHeader h{version_, platform::OSDescription(), identity_.machineName(), identity_.machine(), "ui"};
  session_ = app::Runtime::OpenSessionJournal(paths_.journalDir(), h, std::chrono::hours(24) * days, log());
}

// The session pointer is kept after closing, so the null checks in the other methods still pass. A
// failed close is only a warning.
void Journal::Close() {
  if (!session_) return;
  if (auto st = session_->Close(); !st) log().Warn("close journal", {Attr("error", st.error())});
}

Result<JournalHistoryView> Journal::JournalHistory(std::string_view range) const {
  if (!session_) return std::unexpected(Error(kNoJournal));
  const Time since = journalRangeStart(range, Time::Now(), session_->Started());
  // The core may be null; the history is then read with a null store. The local keeps it until the
  // read that uses its store has ended, and the context is cancelled only after that read.
  auto core = seam_.core();
  auto [ctx, cancel] = seam_.opContext(kJournalArchiveLookup);
  auto v = readJournalHistory(ctx, paths_.journalDir(), since, core ? &core->Store() : nullptr, log());
  cancel();
  return v;
}

// A null err records "ok", and null numbers leave that field at its default. The start must come
// from the same clock as deps_.now; the difference is cut to whole milliseconds, so 1999.6 ms is
// recorded as 1999.
void Journal::recordUIAction(std::string_view action, std::string_view project,
                             std::chrono::steady_clock::time_point start, const std::map<std::string, int64_t>* numbers,
                             const Error* err) const {
  if (!session_) return;
  journal::Event ev;
  ev.action = std::string(action);
  ev.project = std::string(project);
  ev.machine = identity_.machineName();
  ev.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deps_.now() - start).count();
  if (numbers) ev.numbers = *numbers;
  ev.result = "ok";
  if (err) {
    ev.result = "error";
    ev.error = err->Text();
  }
  if (auto st = session_->Append(ev); !st) log().Warn("write journal", {Attr("error", st.error())});
}

// An empty result is not an error: it stands for a cancelled dialog, and callers must test for it
// before using the path.
Result<std::string> Journal::askSavePath(std::string title, std::string_view prefix, std::string_view ext,
                                         FileFilter filter) const {
  Host* host = seam_.host();
  if (!host) return std::unexpected(Error(kNotReady));
  DialogRequest req;
  req.kind = DialogKind::kSaveFile;
  req.title = std::move(title);
  req.default_name = saveFileName(prefix, Time::Now(), ext);
  req.filters.push_back(std::move(filter));
  return TrimSpace(host->RunDialog(req));
}

Result<JournalExportView> Journal::SaveJournal(std::string_view range, bool include_settings,
                                               const std::vector<UIJournalEntry>& entries) {
  // Both checks come before the dialog, so the user is not asked for a file that could not be
  // written. A cancelled dialog returns before exportJournal and so records no event.
  Z_RETURN_IF_ERROR(seam_.needShell());
  if (!session_) return std::unexpected(Error(kNoJournal));
  Z_ASSIGN_OR_RETURN(std::string path, askSavePath(std::string(deps_.dialog_text().journal_save), "Zandoric-journal-",
                                                   ".zip", {"ZIP", "*.zip"}));
  if (path.empty()) return JournalExportView{};
  return exportJournal(path, range, include_settings, entries);
}

// The work sits in a lambda so that its early error returns also pass through the recording below.
// The session is checked again because this method can be called without SaveJournal.
Result<JournalExportView> Journal::exportJournal(const std::string& path, std::string_view range, bool include_settings,
                                                 const std::vector<UIJournalEntry>& entries) {
  const auto start = deps_.now();
  auto run = [&]() -> Result<JournalExportView> {
    if (!session_) return std::unexpected(Error(kNoJournal));
    // One reading of the time serves both the start of the range and the export's own time, so the
    // two cannot drift apart.
    const Time now = Time::Now();
    journal::ExportOptions o;
    o.out_path = path;
    if (range == "day") {
      o.since = now.Add(-std::chrono::hours(24));
      o.range = "24h";
    } else if (range == "7d") {
      o.since = now.Add(-std::chrono::hours(24 * 7));
      o.range = "7d";
    } else if (range == "30d") {
      o.since = now.Add(-std::chrono::hours(24 * 30));
      o.range = "30d";
    } else {
      // Any range other than the three above, an empty one included, exports just this process's
      // session file and sets no start time.
      o.session_path = session_->Path().string();
      o.range = "session";
    }
    o.log_path = paths_.logPath().string();
    o.config_files = journalConfigFiles(paths_.dataDir());
    o.include_config = include_settings;
    o.ui_log = uiJournalText(entries);
    o.ui_log_name = "ui-journal.txt";
    o.info.app_version = version_;
    o.info.os = platform::OSDescription();
    o.info.machine = identity_.machineName();
    o.info.environment_id = identity_.machine();
    o.info.process = "ui";
    o.now = now;
    Z_ASSIGN_OR_RETURN(journal::ExportResult r, session_->Export(o));
    return JournalExportView{r.path, r.files, r.bytes};
  };
  auto r = run();
  // A failed export is recorded with zero bytes and files. The event is appended after the archive
  // is written, so an export does not contain its own event.
  std::map<std::string, int64_t> numbers{{"bytes", r ? r->bytes : 0}, {"files", r ? r->files : 0}};
  recordUIAction("journal_export", "", start, &numbers, r ? nullptr : &r.error());
  return r;
}

// The history is read for the whole period first; the project is applied only when the report is
// built from it.
Result<ReportView> Journal::Report(std::string_view project, std::string_view period) const {
  Z_ASSIGN_OR_RETURN(JournalHistoryView v, JournalHistory(reportPeriod(period)));
  return buildReport(v, project);
}

// The page comes as a callback so that the history is read and rendered only after a path is
// chosen; cancelling costs no work.
Result<JournalExportView> Journal::saveHTML(std::string title, std::string_view prefix,
                                            const std::function<Result<std::string>()>& page) const {
  Z_ASSIGN_OR_RETURN(std::string path, askSavePath(std::move(title), prefix, ".html", {"HTML", "*.html"}));
  if (path.empty()) return JournalExportView{};
  Z_ASSIGN_OR_RETURN(std::string html, page());
  // Written beside the chosen file and renamed over it, so that a full disk or a crash leaves
  // the old page whole; every failure leaves the temporary to its destructor.
  fs::path dir = fs::path(path).parent_path();
  // A bare name such as "page.html" has an empty parent and means the current folder. The
  // temporary must share the target's folder because a rename cannot cross file systems.
  if (dir.empty()) dir = ".";
  Z_ASSIGN_OR_RETURN(platform::TempFile tmp, platform::TempFile::Create(dir, ".zandoric-page-", ".html"));
  Z_RETURN_IF_ERROR(tmp.Write(html));
  // Synced before the rename, so that the name does not come to point at a page whose bytes have
  // not reached the disk.
  Z_RETURN_IF_ERROR(tmp.Sync());
  Z_RETURN_IF_ERROR(platform::RenameOver(tmp.path(), path));
  // After the rename the file belongs to the chosen name, so the temporary gives it up before its
  // destructor runs.
  tmp.Release();
  Z_RETURN_IF_ERROR(tmp.Close());
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  // If no absolute path can be formed, the path is returned as chosen. The count is one file, and
  // the size is in bytes, not characters.
  return JournalExportView{ec ? path : abs.string(), 1, static_cast<int64_t>(html.size())};
}

Result<JournalExportView> Journal::SaveReportHTML(const ReportOptions& opts) {
  Z_RETURN_IF_ERROR(seam_.needShell());
  // The callback borrows opts by reference, which holds because saveHTML runs it before returning.
  return saveHTML("Сохранить отчёт по журналу", "Zandoric-report-", [&]() -> Result<std::string> {
    Z_ASSIGN_OR_RETURN(ReportView r, Report(opts.project, opts.period));
    return reportHTML(r, opts);
  });
}

Result<JournalExportView> Journal::SaveJournalHTML(std::string_view range) {
  Z_RETURN_IF_ERROR(seam_.needShell());
  if (!session_) return std::unexpected(Error(kNoJournal));
  return saveHTML("Сохранить подробный журнал", "Zandoric-journal-", [&]() -> Result<std::string> {
    Z_ASSIGN_OR_RETURN(JournalHistoryView v, JournalHistory(range));
    return journalHTML(v);
  });
}

}  // namespace zandoric::ui
