/*
 * Supplies a fixed set of config file names and finds a time-like stamp inside a name; the two
 * functions share no state.
 */
#include "app/internal/module_values.h"
#include "base/json.h"

namespace zandoric::app {

const std::set<std::string, std::less<>>& backupConfigNames() {
  static const std::set<std::string, std::less<>> names{"ui.json", "worker.json"};
  return names;
}

// Returns the first match as a view into name, so it must not outlive that text:
// "a_20240102_030405.zip" gives "20240102_030405". Digits are not checked against a calendar.
std::optional<std::string_view> archiveStamp(std::string_view name) {
  constexpr size_t kLen = 15;  // 20dddddd_dddddd
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t i = 0; i + kLen <= name.size(); ++i) {
    if (name[i] != '2' || name[i + 1] != '0' || name[i + 8] != '_') continue;
    bool ok = true;
    for (size_t j = 2; j < kLen && ok; ++j) ok = j == 8 || digit(name[i + j]);
    if (ok) return name.substr(i, kLen);
  }
  return std::nullopt;
}

}  // namespace zandoric::app
