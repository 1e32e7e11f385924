#pragma once

// Keeps the main window on screen and where the user left it: the saved bounds of ui.json,
// the work area of the monitor the window is on, the running instance brought to the front.

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "cmd/zandoric-ui/shell/host.h"
#include "platform/x11/project_windows.h"
#include "platform/x11/x11.h"

namespace zandoric::ui {

// Kept free between the window and each edge of the work area, in window units.
inline constexpr int64_t kWindowMargin = 12;
inline constexpr int64_t kMinWidth = 900;
inline constexpr int64_t kMinHeight = 520;
inline constexpr int64_t kDefaultWidth = 1180;
inline constexpr int64_t kDefaultHeight = 760;

struct WorkArea {
  int64_t left = 0, top = 0, right = 0, bottom = 0;
  double scale = 1;
};

// The window moved and shrunk into the work area (physical pixels, converted at `scale`)
// less the margin; a work area no larger than twice the margin leaves it unchanged.
WindowRect fitWindowRect(WindowRect w, int64_t left, int64_t top, int64_t right, int64_t bottom, int64_t margin,
                         double scale);

// One attempt to bring the client titled exactly `title` to the front (de-iconified).
bool activateExistingWindow(platform::x11::WindowSystem& ws, std::string_view title);

// One attempt to bring the running instance's window to the front (de-iconified): a client of
// process `pid` (_NET_WM_PID) whose WM_CLASS class is the main window's (windowtrack::kMainWindowClass), the one titled
// `title` first, else the top-most; another program's window of that title is never taken.
bool activateInstanceWindow(platform::x11::ClientLayer& clients, pid_t pid, std::string_view title);

// The work area of the monitor of the window titled `title` (else the active window), the
// primary monitor's when no window is found; its scale is `screen_scale`, the window scale
// of the toolkit (device pixels per window unit), whatever Xft.dpi says.
Result<WorkArea> windowWorkArea(platform::x11::WindowSystem& ws, std::string_view title, double screen_scale);
Result<WorkArea> primaryWorkArea(platform::x11::WindowSystem& ws);

// Fits the host's window into its work area.
Status fitWindow(Host& host, platform::x11::WindowSystem& ws, std::string_view title);
// Puts the bounds saved in the settings file back (sizes raised to the minimum).
Status restoreWindowBounds(Host& host, const std::filesystem::path& settings);
// Saves a normal window's bounds into the settings file; a maximised, minimised or too small
// window saves nothing, and neither does an unreadable file ("settings: %w").
Status saveWindowBounds(Host& host, const std::filesystem::path& settings);

}  // namespace zandoric::ui
