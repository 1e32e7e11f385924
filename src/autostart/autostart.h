#pragma once

// Starting the background worker at logon: an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/ZandoricWorker.desktop ($HOME/.config when XDG_CONFIG_HOME is
// unset or relative) whose Exec line is the worker's command line,
// "<path>" -interval <duration>.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zandoric::autostart {

// The entry's path from the environment.
std::filesystem::path EntryPath();

// The worker's command line as the user reads it: "\"<exe>\" -interval <interval>".
std::string CommandLine(std::string_view exe, std::string_view interval);

struct State {
  std::string command;  // the command line, unescaped; empty when off
  bool enabled = false;
};

// No entry, or one marked Hidden=true or X-GNOME-Autostart-enabled=false: off. An entry
// without a Type=Application group entry or without Exec is an error naming the file.
Result<State> Status();

// Writes the entry for the worker at `exe` (absolute) with the interval text, replacing an
// earlier one whole: a temporary file beside it, synced, renamed over it, the folder synced.
// A path holding a control character or "%" cannot be written so that the session's
// launcher starts it: "autostart: путь %q нельзя записать в запись автозапуска", nothing
// written.
zandoric::Status Enable(std::string_view exe, std::string_view interval);

// Removes the entry; a missing one is no error.
zandoric::Status Disable();

// The Exec value as written in the file (quoting and the file's string escapes applied),
// and back. Exposed for tests.
std::string EscapeExec(std::string_view exe, std::string_view interval);
Result<std::string> UnescapeExec(std::string_view value);

}  // namespace zandoric::autostart
