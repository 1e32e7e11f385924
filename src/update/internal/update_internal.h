#pragma once

// The steps of the check, the download and the hand-off, for the package's tests and its
// benchmark.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "update/update.h"

namespace zandoric::update {

// Versions and names.
bool safeName(std::string_view name);
// The numbers of a version; nullopt when a part is not a decimal number.
std::optional<std::vector<uint64_t>> parseVersion(std::string_view version);
// -1, 0, 1; a version that does not parse compares as all zeros.
int compareVersions(std::string_view a, std::string_view b);
std::string lowerASCII(std::string_view s);
// Trimmed, not empty, only digits and dots.
bool digitsAndDots(std::string_view version);

// Sources.
std::string sourceBase(const Config& cfg);
std::vector<std::string> sourceBases(const Config& cfg);

// The settings of every request: one libcurl handle each, HTTP/1.1 only, https only,
// redirects followed by our own loop.
struct Transport {
  std::string user_agent;
  std::filesystem::path ca_file;
  std::chrono::milliseconds short_timeout;
  std::chrono::milliseconds long_timeout;
};
Transport newTransport(const Config& cfg);
std::chrono::milliseconds resourceTimeout(const Transport& t, std::string_view name);
Status resourceStatusError(std::string_view name, long status);

// Receives the body in pieces; an error stops the read with it.
using Sink = std::function<Status(std::string_view)>;
// The resource read into sink, at most limit bytes (limit + 1 read means too large).
Status readResourceTo(const Context& ctx, const Config& cfg, std::string_view base, std::string_view name,
                      int64_t limit, const Sink& sink);
Result<std::string> readResourceFrom(const Context& ctx, const Config& cfg, std::string_view base,
                                     std::string_view name, int64_t limit);

// The check.
Status validateManifest(const Manifest& m);
Result<Info> checkFrom(const Context& ctx, const Config& cfg, std::string_view base, std::string_view running_version);

// The download.
Result<std::string> fileSHA256(const std::filesystem::path& path);
Status verifySetup(const std::filesystem::path& path, std::string_view expected);
// The setup out of the zip at zip_path, into folder.
Result<SetupFile> extractSetup(const std::filesystem::path& zip_path, const std::filesystem::path& folder,
                               std::string_view expected);

// The hand-off.
struct HandOff {
  pid_t pid = 0;           // the desktop program
  std::string start_time;  // its start time (field 22 of /proc/<pid>/stat), "" when gone
  std::filesystem::path setup;
  std::string setup_sha256;
  std::string version;
  std::filesystem::path old_exe;  // "" when unknown
  std::filesystem::path log;      // update-install.log
  int wait_seconds = 120;
};
// "" when the process is gone or its status cannot be read.
std::string processStartTime(pid_t pid);
std::string installScript(const HandOff& h);
// Writes the script and starts it; the script's process id (for tests to wait on).
Result<pid_t> launchHandOff(const HandOff& h);

}  // namespace zandoric::update
