#pragma once

// GTK's own texts (the buttons of its dialogs, the file chooser) in the program's language.
// GTK loads its translations through gettext, which takes the language from LANGUAGE: it is
// set before the toolkit starts, and before any thread that reads the environment.
//
// A later change (the user chose another language) sets it again. glibc replaces the entry
// of a variable that is already there in place and keeps every value it made for the
// process's life, so a thread reading the environment meanwhile finds the old value or the
// new one. Setting the text domain again to the one it is tells gettext that its catalogues
// changed: it then reads LANGUAGE again instead of answering from the translations it found
// before. GTK makes a widget's texts when it makes the widget, so a dialog made after the
// change speaks the new language; one open at the time keeps its own.

#include <libintl.h>
#include <stdlib.h>

#include <string_view>

namespace zandoric::platform {

// The gettext name of an interface language ("ru", "en", "zh-CN"); Russian for any other.
inline const char* ToolkitLanguage(std::string_view lang) {
  if (lang == "en") return "en";
  if (lang == "zh-CN") return "zh_CN";
  return "ru";
}

inline void SetToolkitLanguage(std::string_view lang) {
  ::setenv("LANGUAGE", ToolkitLanguage(lang), 1);
  ::textdomain(::textdomain(nullptr));
}

}  // namespace zandoric::platform
