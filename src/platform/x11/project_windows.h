#pragma once

// The managed clients of other processes as the desktop program arranges them: stacking,
// class, process id, title, frame, the restored rectangle a project window publishes, and
// the moves, raises, iconifies and close requests of EWMH and ICCCM. Properties are written
// by any X client: a read that finds the wrong type, format or length gives nothing.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/x11/x11.h"

namespace zandoric::platform::x11 {

// The property a project window keeps its restored rectangle in: CARDINAL[4] left, top,
// right, bottom.
inline constexpr char kNormalRectProperty[] = "_ZANDORIC_NORMAL_RECT";

class ClientLayer {
 public:
  virtual ~ClientLayer() = default;
  // The managed clients in WM_STATE Normal or Iconic, bottom-most first
  // (_NET_CLIENT_LIST_STACKING).
  virtual std::vector<WindowID> ClientsBottomToTop() = 0;
  // The class part of WM_CLASS.
  virtual std::optional<std::string> Class(WindowID w) = 0;
  virtual std::optional<pid_t> PID(WindowID w) = 0;  // _NET_WM_PID
  virtual std::optional<std::string> Title(WindowID w) = 0;
  virtual bool IsIconic(WindowID w) = 0;
  // The frame's rectangle: the geometry widened by _NET_FRAME_EXTENTS.
  virtual std::optional<Rect> OuterRect(WindowID w) = 0;
  virtual std::optional<Rect> NormalRect(WindowID w) = 0;
  // De-iconified and made active (a pager's request with a server time).
  virtual Status Focus(WindowID w) = 0;
  // De-iconified without activation.
  virtual Status Restore(WindowID w) = 0;
  // The frame moved to r, the maximised state cleared first; the window is not activated.
  virtual Status MoveResize(WindowID w, const Rect& r) = 0;
  virtual Status Raise(WindowID w) = 0;
  virtual Status Iconify(WindowID w) = 0;
  // WM_DELETE_WINDOW.
  virtual Status RequestClose(WindowID w) = 0;
  virtual std::optional<WindowID> ActiveWindow() = 0;
  virtual Result<std::vector<Monitor>> Monitors() = 0;
  // Xft.dpi; 0 when unset.
  virtual int DPI() = 0;
  // The minimum size of WM_NORMAL_HINTS (of the client area, without the frame); none without
  // one. This default reads none.
  virtual std::optional<std::pair<int64_t, int64_t>> MinSize(WindowID w);
  // Waits until done() holds, looking again after each change of the windows' geometry or
  // properties, for at most `limit`; true when it does. This default looks once.
  virtual bool WaitWindows(const std::vector<WindowID>& ws, const std::function<bool()>& done,
                           std::chrono::milliseconds limit);
  // Waits until every window's OuterRect is the one given, as WaitWindows does; true when all
  // are. The window manager applies a move some time after the request.
  bool WaitOuterRects(const std::vector<std::pair<WindowID, Rect>>& want, std::chrono::milliseconds limit);
};

// Over its own connection to $DISPLAY, the monitors, DPI and active window taken from `ws`
// (which must outlive it); "x11: cannot open display %q" when there is none.
Result<std::unique_ptr<ClientLayer>> OpenClientLayer(WindowSystem& ws);

// The window program's side of the restored rectangle, on its own connection.
Status SetNormalRect(WindowID w, const Rect& r);

}  // namespace zandoric::platform::x11
