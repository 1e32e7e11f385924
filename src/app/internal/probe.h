#pragma once

// File-system calls with a time bound, for folders that may lie on a share that stops
// answering. Each call runs on one of four long-lived threads (one per slot): a probe takes
// an idle slot or fails at once, and the caller waits at most its bound. A call that hangs
// keeps its slot until the system call returns, so a dead share ties up at most four calls
// of the process.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/probe.h"
#include "base/error.h"
#include "fsops/manifest.h"
#include "platform/dirfd.h"
#include "platform/fs.h"
#include "platform/stat.h"

namespace zandoric::app {

// The folder's entries (lstat each), sorted by name.
Result<std::vector<platform::WalkEntry>> readDirBounded(const std::filesystem::path& path,
                                                        std::chrono::nanoseconds bound);
// A regular file's bytes, at most cap ("файл больше %d байт: %s" beyond). The file is
// opened O_NOFOLLOW|O_NONBLOCK and checked with fstat first: a link, FIFO or device is
// "open <path>: не обычный файл (<kind>)" at once.
Result<std::string> readFileBounded(const std::filesystem::path& path, std::chrono::nanoseconds bound,
                                    int64_t cap = fsops::kMaxDocumentBytes);

// The same relative to open folders (AT_FDCWD: name is an ordinary path). The call works on
// its own copy of dirfd, so it may outlive the caller's bound; errors name shown. Nothing
// is followed: lstat, listing and opening refuse a final link, except openDirBoundedAt with
// follow (the folder the user configured).
Result<std::string> readFileBoundedAt(int dirfd, const std::string& name, const std::filesystem::path& shown,
                                      std::chrono::nanoseconds bound, int64_t cap);
Result<struct stat> lstatBoundedAt(int dirfd, const std::string& name, const std::filesystem::path& shown,
                                   std::chrono::nanoseconds bound);
// The entries of the folder open at dirfd itself.
Result<std::vector<platform::DirEntry>> readDirBoundedAt(int dirfd, const std::filesystem::path& shown,
                                                         std::chrono::nanoseconds bound);
Result<platform::Fd> openDirBoundedAt(int dirfd, const std::string& name, const std::filesystem::path& shown,
                                      std::chrono::nanoseconds bound, bool follow = false);

// Tests: the number of slots whose call has not yet returned.
int probeSlotsBusyForTest();
// Tests: hook (nullptr: none) runs on a slot's thread after each of its jobs. It must outlive
// every job that may still be running when it is cleared.
void setProbeSlotDoneHookForTest(const std::function<void()>* hook);
// Tests: a probe whose call opens fifo for reading and blocks there until a writer comes,
// as a call on a share that does not answer would.
Result<int> blockingFifoProbeForTest(const std::filesystem::path& fifo, std::chrono::nanoseconds bound);

}  // namespace zandoric::app
