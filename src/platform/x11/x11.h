#pragma once

// Windows of other processes and the screens' geometry, read from the X server over an
// Xlib connection of our own (never the toolkit's, which belongs to its main loop). The
// desktop program finds its running instance by title and brings it to the front, and fits
// its window into the work area of the monitor it is on.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zandoric::platform::x11 {

using WindowID = uint64_t;

// Left, top, right, bottom in pixels of the root window.
struct Rect {
  int64_t left = 0;
  int64_t top = 0;
  int64_t right = 0;
  int64_t bottom = 0;
};

struct Monitor {
  Rect bounds;
  Rect work;  // bounds ∩ _NET_WORKAREA (bounds alone when the window manager gives none)
  bool primary = false;
};

// What the desktop shell needs of the window system; the X server's implementation below,
// a fake in the shell's tests.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // A managed client (_NET_CLIENT_LIST) whose _NET_WM_NAME, else WM_NAME, is exactly title.
  virtual std::optional<WindowID> FindClient(std::string_view title) = 0;
  // WM_STATE iconic or _NET_WM_STATE_HIDDEN.
  virtual bool IsIconic(WindowID w) = 0;
  // _NET_ACTIVE_WINDOW from a pager (source 2), which also de-iconifies the window.
  virtual Status Activate(WindowID w) = 0;
  virtual std::optional<WindowID> ActiveWindow() = 0;
  // The window's frame in root coordinates.
  virtual Result<Rect> WindowRect(WindowID w) = 0;
  // XRandR's monitors, each with its work area.
  virtual Result<std::vector<Monitor>> Monitors() = 0;
  // Xft.dpi of the resource database; 0 when it is not set.
  virtual int DPI() = 0;
};

// The monitor of `monitors` that holds the middle of r, else the one nearest to it; none
// for an empty list.
std::optional<Monitor> NearestMonitor(const std::vector<Monitor>& monitors, const Rect& r);

// Connects to $DISPLAY; "x11: cannot open display %q" when there is none.
Result<std::unique_ptr<WindowSystem>> Open();

}  // namespace zandoric::platform::x11
