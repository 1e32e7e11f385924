/*
 * Turns raw journal events into the entries and totals the page shows, and both into JSON.
 * readJournalHistory leads: it reads a bounded number of events, buildJournalHistory counts each
 * into the summary and converts the newest into entries, and attachJournalArchives then fills in
 * archive details from the store. The attachment comes last because it works from the run ids
 * gathered in the entries. Nothing is kept between calls, and the store is optional.
 */
#include "cmd/zandoric-ui/shell/journal_view.h"

#include <algorithm>
#include <set>

#include "base/json.h"
#include "store/store.h"

namespace zandoric::ui {
namespace {

void putIfNotEmpty(Json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

void putListIfNotEmpty(Json& j, const char* key, const std::vector<std::string>& v) {
  if (!v.empty()) j[key] = v;
}

// An absent counter reads as 0, so callers can add or compare it without checking first.
int64_t number(const journal::Event& ev, const char* key) {
  auto it = ev.numbers.find(key);
  return it == ev.numbers.end() ? 0 : it->second;
}

// The run ids an event names: its run_id first, then its runs, blanks and repeats dropped.
std::vector<std::string> eventRuns(const journal::Event& ev) {
  std::vector<std::string> out;
  // Keeps first-seen order. The linear search is enough for the few runs of a single event, and no
  // empty id gets as far as the catalogue lookup.
  auto add = [&](const std::string& id) {
    if (!id.empty() && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  };
  add(ev.run_id);
  for (const auto& id : ev.runs) add(id);
  return out;
}

}  // namespace

Json ToJson(const JournalArchiveView& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["at"] = v.at;
  j["status"] = v.status;
  return j;
}

Json ToJson(const JournalHistoryEntryView& v) {
  Json j = Json::object();
  j["at"] = v.at;
  putIfNotEmpty(j, "kind", v.kind);
  putIfNotEmpty(j, "action", v.action);
  putIfNotEmpty(j, "project", v.project);
  putIfNotEmpty(j, "result", v.result);
  // A duration of 0 is left out, so the page cannot tell an instant action from one that was never
  // timed.
  if (v.duration_ms != 0) j["duration_ms"] = v.duration_ms;
  if (!v.numbers.empty()) {
    Json n = Json::object();
    for (const auto& [k, x] : v.numbers) n[k] = x;
    j["numbers"] = std::move(n);
  }
  putIfNotEmpty(j, "error", v.error);
  putIfNotEmpty(j, "process", v.process);
  // Written without a check, like "at": journalEntry gives each entry one of the three levels.
  j["level"] = v.level;
  putListIfNotEmpty(j, "runs", v.runs);
  if (!v.archives.empty()) {
    Json a = Json::array();
    for (const auto& x : v.archives) a.push_back(ToJson(x));
    j["archives"] = std::move(a);
  }
  putListIfNotEmpty(j, "destinations", v.destinations);
  putListIfNotEmpty(j, "sources", v.sources);
  putListIfNotEmpty(j, "storages", v.storages);
  putListIfNotEmpty(j, "machines", v.machines);
  return j;
}

Json ToJson(const JournalSummaryView& v) {
  Json j = Json::object();
  // Counters are written even at 0, unlike the members of an entry, so the page can read each one
  // without a default.
  j["since"] = v.since;
  j["archive_runs"] = v.archive_runs;
  j["archive_errors"] = v.archive_errors;
  j["archive_folders"] = v.archive_folders;
  j["archive_files"] = v.archive_files;
  j["archive_bytes"] = v.archive_bytes;
  j["copy_runs"] = v.copy_runs;
  j["copies_sent"] = v.copies_sent;
  j["copies_failed"] = v.copies_failed;
  j["hub_ops"] = v.hub_ops;
  j["hub_errors"] = v.hub_errors;
  j["sync_runs"] = v.sync_runs;
  j["sync_errors"] = v.sync_errors;
  return j;
}

Json ToJson(const JournalHistoryView& v) {
  Json j = Json::object();
  if (v.entries.empty()) {
    j["entries"] = nullptr;
  } else {
    Json e = Json::array();
    for (const auto& x : v.entries) e.push_back(ToJson(x));
    j["entries"] = std::move(e);
  }
  j["summary"] = ToJson(v.summary);
  return j;
}

std::string journalActionName(std::string_view action) {
  if (action == "session") return "Запуск";
  if (action == "archive") return "Архивация";
  // A prefix test, so new copies_ and hub_ actions get a name here with no change. The summary
  // compares whole names and would need one.
  if (action.starts_with("copies_")) return "Очередь копий";
  if (action.starts_with("hub_")) return "Hub";
  if (action == "sync_all") return "Доставка";
  if (action == "restore") return "Распаковка";
  if (action == "import") return "Импорт";
  return std::string(action);
}

Time journalRangeStart(std::string_view range, const Time& now, const Time& session_started) {
  using std::chrono::hours;
  // Exact comparison: "24H" or " 7d" falls through to the session start. Periods are fixed numbers
  // of hours, 168 for "7d", so a clock change does not stretch them to calendar days.
  if (range == "24h") return now.Add(-hours(24));
  if (range == "7d") return now.Add(-hours(7 * 24));
  if (range == "30d") return now.Add(-hours(30 * 24));
  return session_started;
}

JournalHistoryEntryView journalEntry(const journal::Event& ev) {
  JournalHistoryEntryView e;
  e.time = ev.time;
  e.at = FormatLocalRFC3339(ev.time);
  e.kind = ev.kind;
  // A session line can come without an action. Naming it here lets the page and journalActionName
  // treat it like any other entry.
  e.action = ev.kind == "session" ? "session" : ev.action;
  e.project = ev.project;
  e.result = ev.result;
  e.duration_ms = ev.duration_ms;
  e.numbers = ev.numbers;
  e.error = ev.error;
  e.process = ev.process;
  // An error outranks warnings: a failed event with 3 warnings is "error", a successful one
  // "warn". Just the exact text "error" counts, so "Error" ends as "info".
  if (ev.result == "error") {
    e.level = "error";
  } else if (number(ev, "warnings") > 0) {
    e.level = "warn";
  } else {
    e.level = "info";
  }
  e.runs = eventRuns(ev);
  e.destinations = ev.destinations;
  e.sources = ev.sources;
  e.storages = ev.storages;
  e.machines = ev.machines;
  return e;
}

void addJournalSummary(JournalSummaryView& sum, const journal::Event& ev) {
  if (ev.kind == "session") return;
  const std::string& a = ev.action;
  const bool failed = ev.result == "error";
  if (a == "archive") {
    ++sum.archive_runs;
    // The flag adds 0 or 1. A failed run still adds its folders, files and bytes, so the totals
    // include work done before the failure.
    sum.archive_errors += failed;
    sum.archive_folders += number(ev, "folders");
    sum.archive_files += number(ev, "files");
    sum.archive_bytes += number(ev, "bytes");
  } else if (a == "copies_send" || a == "copies_enqueue") {
    // The result is not looked at: copies_failed comes from the event's own "failed" number, so an
    // enqueue that ends in error adds one run and no failed copies.
    ++sum.copy_runs;
    sum.copies_sent += number(ev, "synced");
    sum.copies_failed += number(ev, "failed");
  } else if (a == "hub_pull" || a == "hub_read" || a == "hub_clean" || a == "hub_stage" || a == "hub_publish") {
    // A closed list, narrower than the "Hub" display name: hub_key is shown as Hub but not counted
    // here.
    ++sum.hub_ops;
    sum.hub_errors += failed;
  } else if (a == "sync_all") {
    ++sum.sync_runs;
    sum.sync_errors += failed;
  }
}

JournalHistoryView buildJournalHistory(const std::vector<journal::Event>& events, const Time& since) {
  JournalHistoryView v;
  v.summary.since = FormatLocalRFC3339(since);
  // The comparison comes first because the sizes are unsigned: 10 - 2000 would wrap to a huge
  // number. With 2500 events skip is 500, so entries begin at index 500.
  const size_t skip = events.size() > kJournalViewLimit ? events.size() - kJournalViewLimit : 0;
  v.entries.reserve(events.size() - skip);
  for (size_t i = 0; i < events.size(); ++i) {
    // Counted before the skip test, so the summary covers events too old to be sent.
    addJournalSummary(v.summary, events[i]);
    if (i >= skip) v.entries.push_back(journalEntry(events[i]));
  }
  return v;
}

void attachJournalArchives(const Context& parent, store::Store* store, const Logger& log,
                           std::vector<JournalHistoryEntryView>& entries) {
  if (store == nullptr) return;
  std::vector<std::string> ids;
  // The set finds repeats across entries, while the vector keeps the order and is what the store
  // is given.
  std::set<std::string> seen;
  for (const auto& e : entries) {
    for (const auto& id : e.runs) {
      if (seen.insert(id).second) ids.push_back(id);
    }
  }
  if (ids.empty()) return;
  auto [ctx, cancel] = WithTimeout(parent, kJournalArchiveLookup);
  auto found = store->ArchiveInfoByIDs(ctx, ids);
  // Called before the result is examined, so the timeout is released on failure as well.
  cancel();
  // Archive details are an extra, so a failed lookup costs the page those details and not the
  // whole history.
  if (!found) {
    log.Warn("journal archive details", {Attr("error", found.error().Text())});
    return;
  }
  for (auto& e : entries) {
    for (const auto& id : e.runs) {
      auto it = found->find(id);
      // A run the catalogue does not know keeps its id in runs but gets no archive, so the two
      // lists need not line up by index.
      if (it == found->end()) continue;
      // Appends without clearing, so a second call on the same entries would repeat their
      // archives.
      e.archives.push_back(
          {it->second.id, it->second.name, FormatLocalRFC3339(it->second.created_at), it->second.status});
    }
  }
}

Result<JournalHistoryView> readJournalHistory(const Context& ctx, const std::filesystem::path& dir, const Time& since,
                                              store::Store* store, const Logger& log) {
  std::error_code ec;
  // The error_code form does not throw. An absent folder is a success with no entries, whereas a
  // failed read of an existing one is returned as an error below.
  if (!std::filesystem::is_directory(dir, ec)) return buildJournalHistory({}, since);
  Z_ASSIGN_OR_RETURN(std::vector<journal::Event> events, journal::ReadSince(dir, since, kJournalReadLimit));
  JournalHistoryView v = buildJournalHistory(events, since);
  attachJournalArchives(ctx, store, log, v.entries);
  return v;
}

}  // namespace zandoric::ui
