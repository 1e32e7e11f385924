#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/time.h"

namespace zandoric::journal {

// A session file found in the journal folder.
struct sessionFile {
  std::filesystem::path path;
  std::string name;
  Time start;
  int64_t size = 0;
};

// The session start a file name states (YYYYMMDD-HHMMSS in local time, an optional "_n"
// counter, any extension), else fallback when it is not zero, else now.
Time sessionStart(std::string_view name, const Time& fallback, const Time& now);

// Every entry of dir that is not a folder, whose lower-cased name ends with ".jsonl" and
// whose status can be read. An unreadable folder gives an error (Prune needs it), with
// kErrNotExist for a missing one.
Result<std::vector<sessionFile>> sessionFiles(const std::filesystem::path& dir, const Time& now);

// The session files whose start is not before since, sorted by path in byte order. An
// unreadable folder gives an empty list.
std::vector<std::filesystem::path> sessionFilesSince(const std::filesystem::path& dir, const Time& since);

}  // namespace zandoric::journal
