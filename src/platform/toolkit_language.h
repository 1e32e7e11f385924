#pragma once

// GTK's own texts (the buttons of its dialogs, the file chooser) in the program's language.
// GTK loads its translations through gettext, which takes the language from LANGUAGE: it
// must be set before the toolkit starts, and before any thread that reads the environment.

#include <stdlib.h>

#include <string_view>

namespace zandoric::platform {

// The gettext name of an interface language ("ru", "en", "zh-CN"); Russian for any other.
inline const char* ToolkitLanguage(std::string_view lang) {
  if (lang == "en") return "en";
  if (lang == "zh-CN") return "zh_CN";
  return "ru";
}

inline void SetToolkitLanguage(std::string_view lang) { ::setenv("LANGUAGE", ToolkitLanguage(lang), 1); }

}  // namespace zandoric::platform
