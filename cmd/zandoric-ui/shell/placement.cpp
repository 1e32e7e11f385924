/*
 * Places windows on the screen and brings existing ones to the front through X11. Fitting takes
 * the work area of the window's monitor, converts it to window units and shrinks or moves the
 * window to stay inside a margin. Bounds are also saved to the settings file and restored from it,
 * with the shared settings mutex held while saving.
 */
#include "cmd/zandoric-ui/shell/placement.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "cmd/zandoric-ui/shell/settings.h"
#include "windowtrack/windowtrack.h"

namespace zandoric::ui {

namespace x11 = platform::x11;

WindowRect fitWindowRect(WindowRect w, int64_t left, int64_t top, int64_t right, int64_t bottom, int64_t margin,
                         double scale) {
  if (scale <= 0) scale = 1;
  const auto unit = [&](int64_t v) { return static_cast<int64_t>(std::trunc(static_cast<double>(v) / scale)); };
  // The margin is already in window units, so it is added after scaling. A 1920x1080 area at scale
  // 2 with margin 10 gives 10..950 by 10..530; a 1200x500 window at (100, -20) becomes 940x500 at
  // (10, 10).
  const int64_t L = unit(left) + margin, T = unit(top) + margin;
  const int64_t R = unit(right) - margin, B = unit(bottom) - margin;
  // The margins leave no room, and going on would give a zero or negative size.
  if (R - L <= 0 || B - T <= 0) return w;
  w.width = std::min(w.width, R - L);
  w.height = std::min(w.height, B - T);
  w.x = std::max(w.x, L);
  w.y = std::max(w.y, T);
  // The width was limited to R - L first, so this shift cannot push the window left of L.
  if (w.x + w.width > R) w.x = R - w.width;
  if (w.y + w.height > B) w.y = B - w.height;
  return w;
}

bool activateExistingWindow(x11::WindowSystem& ws, std::string_view title) {
  auto w = ws.FindClient(title);
  if (!w) return false;
  // Activation from a pager de-iconifies the window; its result is not checked.
  (void)ws.Activate(*w);
  return true;
}

bool activateInstanceWindow(x11::ClientLayer& clients, pid_t pid, std::string_view title) {
  std::optional<x11::WindowID> found;
  const std::vector<x11::WindowID> stack = clients.ClientsBottomToTop();
  // Walks from the top down. The first window of this process and class is the fallback; an exact
  // title match further down replaces it and ends the search.
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if (clients.PID(*it) != pid || clients.Class(*it) != windowtrack::kMainWindowClass) continue;
    if (!found) found = *it;
    if (clients.Title(*it) == title) {
      found = *it;
      break;
    }
  }
  if (!found) return false;
  (void)clients.Focus(*found);
  return true;
}

Result<WorkArea> primaryWorkArea(x11::WindowSystem& ws) {
  auto ms = ws.Monitors();
  if (!ms) return std::unexpected(ms.error());
  if (ms->empty()) return std::unexpected(Error("x11: no monitor"));
  // The first monitor serves when none is marked primary.
  const x11::Monitor* m = &ms->front();
  for (const auto& c : *ms)
    if (c.primary) m = &c;
  return WorkArea{m->work.left, m->work.top, m->work.right, m->work.bottom, 1};
}

Result<WorkArea> windowWorkArea(x11::WindowSystem& ws, std::string_view title, double screen_scale) {
  std::optional<x11::WindowID> w = ws.FindClient(title);
  if (!w) w = ws.ActiveWindow();
  if (w) {
    auto rect = ws.WindowRect(*w);
    auto ms = ws.Monitors();
    if (rect && ms) {
      // GTK's window units are device pixels divided by the window scale; Xft.dpi sizes
      // text only and says nothing of the units a window is placed in.
      if (auto m = x11::NearestMonitor(*ms, *rect)) {
        return WorkArea{m->work.left, m->work.top, m->work.right, m->work.bottom, screen_scale};
      }
    }
  }
  auto p = primaryWorkArea(ws);
  if (!p) return std::unexpected(p.error());
  // primaryWorkArea fills in scale 1, which must be replaced before fitWindowRect divides by it.
  p->scale = screen_scale;
  return p;
}

Status fitWindow(Host& host, x11::WindowSystem& ws, std::string_view title) {
  auto wa = windowWorkArea(ws, title, host.ScreenScale());
  if (!wa) return std::unexpected(wa.error());
  const WindowRect cur = host.Bounds();
  if (cur.width <= 0 || cur.height <= 0) return Ok();
  const WindowRect fit = fitWindowRect(cur, wa->left, wa->top, wa->right, wa->bottom, kWindowMargin, wa->scale);
  host.SetSize(fit.width, fit.height);
  host.SetPosition(fit.x, fit.y);
  return Ok();
}

Status restoreWindowBounds(Host& host, const std::filesystem::path& settings) {
  auto s = loadUISettings(settings);
  if (!s) return std::unexpected(s.error());
  // Zero or negative stored sizes leave the host as it is. The stored position is applied
  // unchanged; keeping it on screen is fitWindow's work.
  if (s->window_width > 0 && s->window_height > 0) {
    host.SetSize(std::max(s->window_width, kMinWidth), std::max(s->window_height, kMinHeight));
    host.SetPosition(s->window_x, s->window_y);
  }
  return Ok();
}

Status saveWindowBounds(Host& host, const std::filesystem::path& settings) {
  // Skipping these states keeps the last normal bounds in the file.
  if (host.Maximised() || host.Minimised()) return Ok();
  const WindowRect b = host.Bounds();
  if (b.width < kMinWidth || b.height < kMinHeight) return Ok();
  // Held from load to save, so a change to other settings by a writer using the same mutex is not
  // overwritten with old values.
  std::lock_guard lock(SettingsWriteMutex());
  auto s = loadUISettings(settings);
  if (!s) return std::unexpected(Wrap("settings: ", s.error()));
  s->window_x = b.x;
  s->window_y = b.y;
  s->window_width = b.width;
  s->window_height = b.height;
  return saveUISettings(settings, *s);
}

}  // namespace zandoric::ui
