#pragma once

// Where a crash of the project window leaves its trace: the desktop program sends the
// window's standard output and error to "window.stderr.log", and a fatal signal or an
// escaped exception appends its name and stack to the same file, so the file alone tells
// why a window vanished.

#include <filesystem>
#include <string>

#include "base/log.h"

namespace zandoric::window {

inline constexpr const char* kCrashFileName = "window.stderr.log";

// Opens "window.stderr.log" in dir for appending and keeps it open for the process's life;
// installs the fatal-signal handlers (on an alternate stack, so a stack overflow is
// reported too) and the terminate handler. A file that cannot be opened is the warning
// "open crash output", a handler that cannot be set "set crash output"; the program goes
// on either way.
void SetupCrashOutput(const std::filesystem::path& dir, const Logger& log);

// The calling thread's stack as text, one frame a line.
std::string StackText();

}  // namespace zandoric::window
