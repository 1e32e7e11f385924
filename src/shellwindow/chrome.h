#pragma once

// The geometry of the project window's own chrome, pure: the metrics of every element from
// the client size, the scale (DPI / 96) and the number of tabs; the hit test that names the
// element under a point; the resize band; the tab drag's threshold and drop target; the
// hover state; the settings menus' items and texts; and the message popup's geometry and
// placement. The host paints and routes the pointer with these; nothing here draws.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shellwindow/contract.h"
#include "shellwindow/native_strings.h"

namespace zandoric::shellwindow {

// Lengths are device pixels; a scaled length is int(k·scale), truncated toward zero.
int32_t Scaled(double k, double scale);

// Right and bottom exclusive.
bool Contains(const Rect& r, int32_t x, int32_t y);

struct ChromeMetrics {
  double scale = 1;
  int32_t titleH = 0;
  int32_t chipH = 0;
  int32_t tabH = 0;
  Rect chips;
  Rect icon;
  int32_t statusH = 0;
  int32_t settingsH = 0;
  Rect settings;
  Rect setLevel;
  Rect setParts;
  int32_t pad = 0;
  int32_t tabW = 0;
  int32_t tabRows = 1;
  int32_t tabsBottom = 0;
  Rect content;
  std::vector<Rect> tabs;
  Rect minBtn, maxBtn, closeBtn;
  Rect archive, excluded, restore, openFolder, projectRoot;
  bool showProjectRoot = true;
  // The status line's cancel control while it shows a file operation's progress; empty
  // otherwise (PlaceStatusCancel).
  Rect statusCancel;
};

// Client rectangle left, top, right, bottom.
ChromeMetrics ComputeChromeMetrics(int32_t left, int32_t top, int32_t right, int32_t bottom, int64_t tabCount,
                                   double scale);

// Which status buttons have a small icon (an icon-less button is not widened for one).
struct StatusIconPresence {
  bool archive = false, restore = false, filter = false, folder = false, root = false;
};

// Narrows the status buttons to their labels measured by width (the bold chrome font);
// Project root is dropped when it no longer fits. Nothing without a measurer.
void FitStatusButtons(ChromeMetrics& m, double scale, const NativeStrings& texts,
                      const std::function<int32_t(const std::string&)>& width, const StatusIconPresence& icons);

// Places the cancel control (label measured by width, the normal chrome font) at the end of
// the status line's text row, left of the status buttons, when shown; empties it otherwise.
// After FitStatusButtons.
void PlaceStatusCancel(ChromeMetrics& m, double scale, bool shown, const std::string& label,
                       const std::function<int32_t(const std::string&)>& width);

enum class HitArea : int {
  kNone = 0,
  kMenu = 1,
  kTitle = 2,
  kClientArea = 3,
  kMin = 4,
  kMax = 5,
  kWinClose = 6,
  kBack = 7,
  kChip = 8,
  kChipScrollLeft = 9,
  kChipScrollRight = 10,
  kTab = 11,
  kTabClose = 12,
  kArchive = 13,
  kExcluded = 14,
  kRestore = 15,
  kOpenFolder = 16,
  kProjectRoot = 17,
  kStatus = 18,
  kSettingsLevel = 19,
  kSettingsParts = 20,
  kStatusCancel = 21,
};

struct Hit {
  HitArea area = HitArea::kNone;
  int64_t index = -1;
  bool operator==(const Hit&) const = default;
};

// The chips row's geometry as its own layout leaves it; empty until chips exist.
struct ChipsLayout {
  bool arrows = false;
  Rect scrollLeft, scrollRight, back, clip;
  std::vector<Rect> chipRects;
  int64_t mainChip = -1;  // the desktop program's chip, drawn outside the scrolled area
};

// The close box of a tab rectangle.
Rect TabCloseBox(const Rect& tab, double scale);

Hit HitClient(const ChromeMetrics& m, int32_t x, int32_t y, const ChipsLayout& chips = {});

enum class ResizeEdge : int {
  kNone = 0,
  kTopLeft,
  kTopRight,
  kBottomLeft,
  kBottomRight,
  kLeft,
  kRight,
  kTop,
  kBottom,
};

// The edge under a client point of a client width × height; none while maximised. The
// band is max(4, int(8·dpi/96)) wide and the corners are answered first.
ResizeEdge ResizeEdgeAt(int32_t width, int32_t height, int32_t x, int32_t y, int dpi, bool maximized);

// A pressed tab has moved once either distance from the press point exceeds int(4·scale).
bool DragMoved(int32_t dx, int32_t dy, double scale);

// The index a tab dropped at (x, y) moves to: the row under y (clamped to the rows), among
// that row's tabs the last whose middle is at or left of x, else the row's first tab.
int64_t DropTarget(const ChromeMetrics& m, int32_t x, int32_t y);

// The pointer's element; Update reports whether the chrome must be repainted.
struct HoverState {
  HitArea area = HitArea::kNone;
  int64_t tab = -1;
  int64_t chip = -1;
  bool Update(const Hit& h);
  bool Clear() { return Update(Hit{}); }
};

// ---- Settings ----

std::string LevelText(const NativeStrings& t, std::string_view level);
// The settings buttons' labels: "Compression: normal ▼", "Parts: single ZIP ▼".
std::string SettingsLevelLabel(const NativeStrings& t, std::string_view level);
std::string SettingsPartsLabel(const NativeStrings& t, int64_t partSize);
// Widens the settings buttons to their longest label in the window's language, measured by
// width (the chrome's normal font); nothing without a measurer.
void FitSettingsButtons(ChromeMetrics& m, double scale, const NativeStrings& t,
                        const std::function<int32_t(const std::string&)>& width);
std::string PartsText(const NativeStrings& t, int64_t partSize);

struct MenuItem {
  std::string label;
  int id = 0;
};

inline constexpr int kMenuLevelNormal = 100;
inline constexpr int kMenuLevelFast = 101;
inline constexpr int kMenuLevelMax = 102;
inline constexpr int kMenuLevelStore = 103;
inline constexpr int kMenuPartSingle = 200;
inline constexpr int kMenuPart2GB = 206;

std::vector<MenuItem> LevelMenuItems(const NativeStrings& t);
int LevelMenuMarked(std::string_view level);
std::vector<MenuItem> PartsMenuItems(const NativeStrings& t);
int PartsMenuMarked(int64_t partSize);
// Sets the member the id names; false for an id that is not a settings id.
bool ApplyArchiveCommand(ArchiveSettings& s, int id);

// ---- The message popup ----

struct MessageGeometry {
  int32_t width = 0;
  int32_t height = 0;
  Rect header, body, ok;
};

MessageGeometry ComputeMessageGeometry(int32_t textWidth, int32_t textHeight, double scale);
// The text width for a project window this wide on a work area this wide (when known).
int32_t MessageTextWidth(int32_t windowWidth, std::optional<int32_t> workWidth, double scale);
// Centred on the window, then kept int(10·s) inside the work area; the right and bottom
// bounds win over the left and top ones.
std::pair<int32_t, int32_t> PlaceMessage(const Rect& window, int32_t width, int32_t height,
                                         const std::optional<Rect>& work, double scale);
// The tallest text the popup may show on a work area this high without outgrowing it.
int32_t MessageMaxTextHeight(int32_t workHeight, double scale);

}  // namespace zandoric::shellwindow
