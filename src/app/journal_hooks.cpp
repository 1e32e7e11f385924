/*
 * Reduces operation results to plain values for journal entries. The two event builders first
 * gather one list per field from their items, then pass each list through journalUnique. The
 * remaining functions derive a result word, an error text and a duration from an optional error or
 * a start time.
 */
#include "app/internal/journal_hooks.h"

#include <unordered_set>

#include "base/unicode.h"

namespace zandoric::app {

// Keeps the first occurrence of each trimmed value, in input order, and drops blank ones: {" a",
// "b", "a ", ""} gives {"a", "b"}. Case matters.
std::vector<std::string> journalUnique(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& v : values) {
    std::string t = TrimSpace(v);
    // The set takes its copy of t before the move empties it, so the insert has to come first.
    if (!t.empty() && seen.insert(t).second) out.push_back(std::move(t));
  }
  return out;
}

CopyEventFields copyEventFields(const std::vector<SyncCopyItem>& items) {
  std::vector<std::string> runs, dests;
  for (const SyncCopyItem& it : items) {
    runs.push_back(it.run_id);
    dests.push_back(it.dest);
  }
  // Positions do not line up between the lists: two items of one run with different destinations
  // give one run and two destinations.
  return {journalUnique(runs), journalUnique(dests)};
}

HubPullEventFields hubPullEventFields(const std::vector<HubPullItem>& items) {
  std::vector<std::string> runs, dests, machines, storages;
  for (const HubPullItem& it : items) {
    runs.push_back(it.run_id);
    dests.push_back(it.dest);
    machines.push_back(it.source_machine);
    storages.push_back(it.storage_label);
  }
  return {journalUnique(runs), journalUnique(dests), journalUnique(machines), journalUnique(storages)};
}

std::string journalResult(const std::optional<Error>& err) { return err ? "error" : "ok"; }

std::string journalError(const std::optional<Error>& err) { return err ? err->Text() : std::string(); }

// The steady clock keeps a change of the system time out of the result. Fractions are cut off, so
// 1.9 ms gives 1.
int64_t journalDuration(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace zandoric::app
