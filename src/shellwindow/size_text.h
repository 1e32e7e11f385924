#pragma once

// File sizes as the folder view shows them, in the window's language rather than the
// process's: bytes below 1024, above that one decimal of the largest unit of 1024 that keeps
// the number below 1024, written as GLib's g_format_size writes them (a no-break space
// before the unit). Units of 1024 named КБ, МБ, ГБ (KB, MB, GB) are the rule of every size
// the programs show, the desktop page's and the status line's too.

#include <cstdint>
#include <string>

#include "shellwindow/native_strings.h"

namespace zandoric::shellwindow {

std::string FileSizeText(uint64_t bytes, const NativeStrings& s);

}  // namespace zandoric::shellwindow
