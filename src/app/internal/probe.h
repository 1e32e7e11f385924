#pragma once

// File-system calls with a time bound, for folders that may lie on a share that stops
// answering. Each call runs on one of four long-lived threads (one per slot): a probe takes
// an idle slot or fails at once, and the caller waits at most its bound. A call that hangs
// keeps its slot until the system call returns, so a dead share ties up at most four calls
// of the process.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "fsops/manifest.h"
#include "platform/fs.h"

namespace zandoric::app {

// "ресурс не отвечает": no idle slot, or the bound expired.
extern const Error kErrResourceTimeout;

// The bound every caller of the services passes.
inline constexpr std::chrono::seconds kResourceProbeBound{12};

// stat of path, following links.
Result<struct stat> statBounded(const std::filesystem::path& path,
                                std::chrono::nanoseconds bound);
// The folder's entries (lstat each), sorted by name.
Result<std::vector<platform::WalkEntry>> readDirBounded(const std::filesystem::path& path,
                                                        std::chrono::nanoseconds bound);
// A regular file's bytes, at most cap ("файл больше %d байт: %s" beyond). The file is
// opened without following a final link.
Result<std::string> readFileBounded(const std::filesystem::path& path,
                                    std::chrono::nanoseconds bound,
                                    int64_t cap = fsops::kMaxDocumentBytes);

// Tests: the number of slots whose call has not yet returned.
int probeSlotsBusyForTest();

}  // namespace zandoric::app
