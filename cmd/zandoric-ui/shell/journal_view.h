#pragma once

// The journal as the page sees it: every session file of the journal folder (this program's
// and the worker's) read back for a period, each event with a severity and the details of the
// archives it names, and a summary of archive, copy, hub and synchronisation work. The
// report, the export and the HTML pages are built on the same entries.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "base/log.h"
#include "base/time.h"
#include "journal/journal.h"

namespace zandoric::store {
class Store;
}

namespace zandoric::ui {

// Events read per call, and entries sent to the page of them (the newest).
inline constexpr int kJournalReadLimit = 3000;
inline constexpr size_t kJournalViewLimit = 2000;
// The catalogue lookup of the archives named by the entries.
inline constexpr std::chrono::seconds kJournalArchiveLookup{5};

struct JournalArchiveView {
  std::string id;
  std::string name;
  std::string at;  // the run's creation, local RFC 3339
  std::string status;
  bool operator==(const JournalArchiveView&) const = default;
};

struct JournalHistoryEntryView {
  std::string at;  // local RFC 3339, whole seconds
  std::string kind;
  std::string action;
  std::string project;
  std::string result;
  int64_t duration_ms = 0;
  std::map<std::string, int64_t> numbers;
  std::string error;
  std::string process;
  std::string level;  // "error", "warn" or "info"
  std::vector<std::string> runs;
  std::vector<JournalArchiveView> archives;
  std::vector<std::string> destinations;
  std::vector<std::string> sources;
  std::vector<std::string> storages;
  std::vector<std::string> machines;
  // The event's instant, for the report's period and ordering; not sent.
  Time time;
  bool operator==(const JournalHistoryEntryView&) const = default;
};

struct JournalSummaryView {
  std::string since;
  int64_t archive_runs = 0;
  int64_t archive_errors = 0;
  int64_t archive_folders = 0;
  int64_t archive_files = 0;
  int64_t archive_bytes = 0;
  int64_t copy_runs = 0;
  int64_t copies_sent = 0;
  int64_t copies_failed = 0;
  int64_t hub_ops = 0;
  int64_t hub_errors = 0;
  int64_t sync_runs = 0;
  int64_t sync_errors = 0;
  bool operator==(const JournalSummaryView&) const = default;
};

struct JournalHistoryView {
  std::vector<JournalHistoryEntryView> entries;
  JournalSummaryView summary;
};

Json ToJson(const JournalArchiveView& v);
Json ToJson(const JournalHistoryEntryView& v);
Json ToJson(const JournalSummaryView& v);
// entries are null when there are none.
Json ToJson(const JournalHistoryView& v);

// The display name of an action in the detailed journal page ("Архивация", "Hub", ...).
std::string journalActionName(std::string_view action);

// The start of the period a range asks for: "24h", "7d", "30d" back from now; any other text
// the start of the current session.
Time journalRangeStart(std::string_view range, const Time& now, const Time& session_started);

// One event as an entry, without archive details.
JournalHistoryEntryView journalEntry(const journal::Event& ev);
// Adds one event to the summary's counters.
void addJournalSummary(JournalSummaryView& sum, const journal::Event& ev);
// The entries of the events (oldest first; the newest kViewLimit of them) and the summary over
// them all.
JournalHistoryView buildJournalHistory(const std::vector<journal::Event>& events, const Time& since);

// Adds the catalogue's details of the runs the entries name, in one lookup bounded by
// kJournalArchiveLookup. A failed lookup leaves the entries as they are and logs the warning
// "journal archive details"; without a catalogue nothing is asked.
void attachJournalArchives(const Context& parent, store::Store* store, const Logger& log,
                           std::vector<JournalHistoryEntryView>& entries);

// The whole view of the journal folder since `since`: read (at most kJournalReadLimit events),
// built and given its archive details. A folder that cannot be listed gives an empty view.
Result<JournalHistoryView> readJournalHistory(const Context& ctx, const std::filesystem::path& dir, const Time& since,
                                              store::Store* store, const Logger& log);

}  // namespace zandoric::ui
