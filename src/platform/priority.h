#pragma once

// Background threads: work nobody waits for, which should yield the processor and the disk to
// the threads a user is waiting on.

#include "base/error.h"

namespace zandoric::platform {

// Puts the calling thread alone (not its process) at the lowest processor priority (nice 19)
// and the lowest level of the best-effort I/O class. Threads it starts afterwards inherit
// both. Nothing the rest of the program waits for should run on it afterwards. Failure:
// "setpriority thread TID: %s" or "ioprio_set thread TID: %s"; the thread keeps what it had
// reached.
Status LowerThisThreadPriority();

}  // namespace zandoric::platform
