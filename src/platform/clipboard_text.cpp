/*
 * Refuses clipboard text in two steps: NUL needs a test of its own, being a legal character in
 * UTF-8.
 */
#include "platform/clipboard_text.h"

#include "base/unicode.h"

namespace zandoric::platform {

Status CheckClipboardText(std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(Error("clipboard: the text holds a NUL character"));
  if (!ValidUTF8(text)) return std::unexpected(Error("clipboard: the text is not UTF-8"));
  return Ok();
}

}  // namespace zandoric::platform
