#pragma once

// The GTK 3 window with the WebKitGTK view that hosts the page: the menu bar, the
// zandoric://app/ scheme over the embedded page files, the bridge from the page's calls on
// that scheme (zandoric://app/bridge) to the method table, events into the page, the close
// path and the stop signals. The program's only GTK and WebKit code.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cmd/zandoric-ui/shell/hosted.h"

namespace zandoric::ui {

struct HostOptions {
  std::string title;
  int64_t width = 1180;
  int64_t height = 760;
  std::string language = "ru";
  std::filesystem::path web_data;   // empty: WebKit's own default
  std::filesystem::path web_cache;  // empty: WebKit's own default
  std::chrono::steady_clock::time_point process_start;
};

// gtk_init_check; false when no display can be opened.
bool InitToolkit();

// A start that fails before the page exists says so in a message box (the error and the data
// folder, which a full or unwritable disk is the usual cause in) on a toolkit InitToolkit
// opened, in the language given (StartLanguage), GTK's button too; it returns when the user
// closes the box.
void ShowStartFailure(const std::string& error, const std::filesystem::path& data_dir, const std::string& language);

// Shows the window and runs the main loop until the window has closed and the shell has shut
// down. "run UI" errors (the window could not be made) come back; 0 otherwise.
Status RunHost(HostedShell& ui, const HostOptions& opts);

}  // namespace zandoric::ui
