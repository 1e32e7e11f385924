#pragma once

// Helpers that shape the values the services put into their journal events.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/distribution_records.h"
#include "base/error.h"
#include "journal/journal.h"

namespace zandoric::app {

// Each value trimmed; empty ones and repeats dropped; first-occurrence order kept.
std::vector<std::string> journalUnique(const std::vector<std::string>& values);

struct CopyEventFields {
  std::vector<std::string> runs;
  std::vector<std::string> destinations;
};
// journalUnique of the items' run ids and of their destinations.
CopyEventFields copyEventFields(const std::vector<SyncCopyItem>& items);

struct HubPullEventFields {
  std::vector<std::string> runs;
  std::vector<std::string> destinations;
  std::vector<std::string> machines;
  std::vector<std::string> storages;
};
// journalUnique of the items' run ids, destinations, source machines and storage labels.
HubPullEventFields hubPullEventFields(const std::vector<HubPullItem>& items);

// "ok" without an error, "error" with one.
std::string journalResult(const std::optional<Error>& err);
template <class T>
std::string journalResult(const std::expected<T, Error>& r) {
  return r ? "ok" : "error";
}
// The error's text, empty without one.
std::string journalError(const std::optional<Error>& err);
template <class T>
std::string journalError(const std::expected<T, Error>& r) {
  return r ? std::string() : r.error().Text();
}
// Whole milliseconds since start.
int64_t journalDuration(std::chrono::steady_clock::time_point start);

}  // namespace zandoric::app
