#pragma once

#include <functional>

#include "base/time.h"

namespace zandoric::app {

// Tests only: the clock the backups read (nullptr: the real one). Not thread-safe; set it
// while nothing else runs and clear it afterwards.
void SetBackupClockForTest(std::function<Time()> clock);

}  // namespace zandoric::app
