#include "platform/priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fs.h"

namespace zandoric::platform {

namespace {

// From linux/ioprio.h, which glibc does not wrap.
constexpr int kIOPrioWhoProcess = 1;
constexpr int kIOPrioClassShift = 13;
constexpr int kIOPrioClassBestEffort = 2;
constexpr int kIOPrioLowestLevel = 7;

}  // namespace

Status LowerThisThreadPriority() {
  // On Linux both calls take a thread id for the "process" and change that thread alone.
  const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19) != 0) {
    return std::unexpected(ErrnoError("setpriority", "thread " + std::to_string(tid), errno));
  }
  const int prio = (kIOPrioClassBestEffort << kIOPrioClassShift) | kIOPrioLowestLevel;
  if (::syscall(SYS_ioprio_set, kIOPrioWhoProcess, tid, prio) != 0) {
    return std::unexpected(ErrnoError("ioprio_set", "thread " + std::to_string(tid), errno));
  }
  return Ok();
}

}  // namespace zandoric::platform
