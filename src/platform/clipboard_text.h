#pragma once

// What the programs put on the clipboard as text: what another program reads there as text
// must be the whole text, and UTF-8.

#include <string_view>

#include "base/error.h"

namespace zandoric::platform {

// Ok, or "clipboard: the text holds a NUL character" / "clipboard: the text is not UTF-8".
Status CheckClipboardText(std::string_view text);

}  // namespace zandoric::platform
