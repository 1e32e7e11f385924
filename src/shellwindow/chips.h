#pragma once

// The chips row below the title bar: one chip per project window on the desktop and one for
// the desktop program's main window, a Back button to the window the user came from, and
// horizontal scrolling when they do not fit. Pure: the windows come from a lister the host
// implements over the window system, the geometry from the chrome's metrics; the window
// record runs the refresh and the switching (window.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shellwindow/chrome.h"
#include "shellwindow/contract.h"
#include "windowtrack/windowtrack.h"

namespace zandoric::shellwindow {

// A top-level window as the window system lists it.
struct ListedWindow {
  uint64_t id = 0;
  std::string className;  // the class part of WM_CLASS
  std::string title;
  bool visible = false;  // managed and Normal or Iconic (a minimised window keeps its chip)
  bool operator==(const ListedWindow&) const = default;
};

// The window system as the chips use it; the host implements it.
class WindowLister {
 public:
  virtual ~WindowLister() = default;
  // Every top-level window, the top of the stacking order first.
  virtual std::vector<ListedWindow> TopLevels() = 0;
  // Brings the window to the front, de-iconified.
  virtual void Activate(uint64_t id) = 0;
  // The window's outer rectangle; none where unknown.
  virtual std::optional<Rect> Where(uint64_t) { return std::nullopt; }
};

struct WindowChip {
  uint64_t hwnd = 0;
  std::string title;  // the label on the chip
  std::string full;   // the window's full title (tooltip, back matching)
  bool main = false;  // the desktop program's main window
  bool operator==(const WindowChip&) const = default;
};

// The trimmed title before its last " — ", when that is not at the start; else the whole
// trimmed title.
std::string ProjectChipTitle(std::string_view title);

// The chips of the listed windows (top first): the first main window only, project windows
// with a non-empty label, invisible windows left out unless they are self; sorted stably,
// the main window first, then by lower-cased label in code-point order. mainLabel is the
// main window's label.
std::vector<WindowChip> EnumerateChips(const std::vector<ListedWindow>& listed, uint64_t self,
                                       const std::string& mainLabel);

// The first chip other than self whose full title is exactly the trimmed title; 0 for none
// or a blank title.
uint64_t ResolveBackTarget(const std::vector<WindowChip>& chips, std::string_view title, uint64_t self);

// The row's record: the chips, their geometry and the Back button's target.
struct ChipsRow {
  std::vector<WindowChip> chips;
  std::vector<int32_t> chipWidths;
  ChipsLayout layout;  // back, chip rectangles, arrows and the visible area
  int32_t chipsScroll = 0;
  int32_t chipsMaxScroll = 0;
  int32_t chipsView = 0;
  std::string backTitle;
  uint64_t backTarget = 0;
  int chipFontDPI = 0;

  // The inputs of the last layout, so a refresh can lay the row out again.
  Rect row;
  int32_t chipH = 0;
  double scale = 1;
  int32_t backLabelWidth = 0;

  bool backEnabled() const { return backTarget != 0; }
  // The chip of a window; -1 for none.
  int64_t indexOf(uint64_t hwnd) const;
};

// Lays the row out in row (chipH high) at scale s, the Back label this wide in the normal
// font; with ensure the chip of self is scrolled into view.
void LayoutChips(ChipsRow& r, const Rect& row, int32_t chipH, double s, int32_t backLabelWidth, bool ensure,
                 uint64_t self);

// Scrolls the chips by delta, clamped to both ends; false when the row cannot scroll.
bool ScrollChips(ChipsRow& r, int32_t delta, uint64_t self);
// The page an arrow scrolls: max(view − int(40·s), int(60·s)).
int32_t ChipsArrowPage(const ChipsRow& r);
// The scroll of a wheel delta (120 a notch): −int(delta/120·60·s), or −delta when that
// truncates to 0; none for 0.
std::optional<int32_t> ChipsWheelStep(int32_t delta, double s);

// Where the tooltip shows: its text width plus int(20·s), at least int(120·s) and at most
// int(620·s), int(24·s) high, left at the anchor's left, above it (2 pixels clear) or below.
Rect TooltipRect(int32_t textWidth, const Rect& anchor, bool above, double s);

struct TooltipTarget {
  std::string text;
  Rect anchor;
  bool above = false;
};
// The tooltip of the hovered element: a chip's full title (its label when the title is
// empty) below it; archiveTip above the Archive button; none otherwise.
std::optional<TooltipTarget> TooltipFor(const ChipsRow& r, const HoverState& hover, const ChromeMetrics& m,
                                        const std::string& archiveTip);

}  // namespace zandoric::shellwindow
