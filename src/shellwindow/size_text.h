#pragma once

// File sizes as the folder view shows them, in the window's language rather than the
// process's: bytes below 1000, above that one decimal of the largest unit of 1000 that keeps
// the number below 1000, as GLib's g_format_size counts and writes them.

#include <cstdint>
#include <string>

#include "shellwindow/native_strings.h"

namespace zandoric::shellwindow {

std::string FileSizeText(uint64_t bytes, const NativeStrings& s);

}  // namespace zandoric::shellwindow
