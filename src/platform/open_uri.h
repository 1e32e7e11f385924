// Opening a file or folder with the desktop's default program.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"

namespace zandoric::platform {

// Hands uri to opener (xdg-open) and waits up to wait for its answer: an opener that ends
// with an error gives the error with the last line it wrote (or its exit code); one that is
// still running after the wait is taking its time over a started program, and counts as
// opened (a thread of its own reaps it when it ends).
Status OpenWithDesktop(const std::string& opener, const std::string& uri, std::chrono::milliseconds wait);

}  // namespace zandoric::platform
