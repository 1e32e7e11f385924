#pragma once

// What the desktop program makes of the journal for the user: the text of the page's own
// journal for the export, the operation report of a project (a table in the page, and the
// same as a standalone HTML page whose filters work without the program), and the detailed
// journal page.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "base/time.h"
#include "cmd/zandoric-ui/shell/journal_view.h"

namespace zandoric::ui {

// One entry of the page's own journal.
struct UIJournalEntry {
  std::string at;
  std::string level;
  std::string text;
  std::string source;
};
Result<UIJournalEntry> UIJournalEntryFromJson(const Json& j);

// The result of every save: all empty when the user cancelled the dialog.
struct JournalExportView {
  std::string path;
  int64_t files = 0;
  int64_t bytes = 0;
};
Json ToJson(const JournalExportView& v);

struct ReportRowView {
  std::string at;
  std::string operation;
  std::string op;  // "archive", "copies", "hub" or "sync"
  std::string archive;
  std::string archive_at;
  std::string direction;
  std::vector<std::string> machines;
  std::vector<std::string> storages;
  std::string result;      // "успешно" or "ошибка"
  std::string result_key;  // "ok" or "error"
  std::string error;
};

struct ReportView {
  std::string project;
  std::string since;
  std::vector<ReportRowView> rows;  // newest first
  std::vector<std::string> machines;
  std::vector<std::string> storages;
  int64_t errors = 0;
};
Json ToJson(const ReportRowView& v);
Json ToJson(const ReportView& v);

// The filters of the report page, as the page chose them.
struct ReportOptions {
  std::string period;
  std::string project;
  std::string operation;
  std::string result;
  std::string machine;
  std::string storage;
};
Result<ReportOptions> ReportOptionsFromJson(const Json& j);

// The period a report covers: "24h", "7d", "30d"; anything else reads as "30d".
std::string reportPeriod(std::string_view period);

// The report's operation of an action: its key and Russian label; none for actions the report
// leaves out (sessions, restores, imports, backups, exports).
struct ReportOperation {
  std::string op;
  std::string label;
};
std::optional<ReportOperation> reportOperation(std::string_view action);
// Destinations as "→ d", then sources as "← s", blanks and repeats dropped, one per line.
std::string reportDirection(const JournalHistoryEntryView& entry);
// The report of the view's entries whose project equals the filter without letter case (all
// when the filter is blank).
ReportView buildReport(const JournalHistoryView& view, std::string_view project);

// A time for people: RFC 3339 text as local "dd.mm.yyyy hh:mm:ss"; other text unchanged.
std::string journalHTMLTime(std::string_view text);
// &, <, >, " and ' as &amp;, &lt;, &gt;, &#34; and &#39;.
std::string htmlEscape(std::string_view text);
// One <option>, selected when its value is the chosen one.
std::string reportOption(std::string_view value, std::string_view label, std::string_view chosen);
// The standalone report page and the detailed journal page.
std::string reportHTML(const ReportView& report, const ReportOptions& options);
std::string journalHTML(const JournalHistoryView& view);

// The page's journal as the export stores it, "ui-journal.txt".
std::string uiJournalText(const std::vector<UIJournalEntry>& entries);
// "ui.json" and "worker.json" of the data folder, in that order, each only when it exists and
// is not a folder.
std::vector<std::string> journalConfigFiles(const std::filesystem::path& data_dir);
// The proposed file name of a save: prefix, the local time as yyyymmdd-hhmmss, extension.
std::string saveFileName(std::string_view prefix, const Time& now, std::string_view ext);

}  // namespace zandoric::ui
