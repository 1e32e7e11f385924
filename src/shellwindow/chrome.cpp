/*
 * Computes where each part of the window chrome lies and which part a point falls on, from plain
 * numbers and without drawing. ComputeChromeMetrics lays everything out with default widths; the
 * Fit functions then resize the buttons to measured labels, and PlaceStatusCancel comes after them
 * because it starts from their final edges. HitClient, DropTarget and HoverState read the finished
 * metrics. The settings half runs on two tables that feed the button texts, the menus and the
 * command handling alike, and the popup half derives box, position and text limits from the text
 * size.
 */
#include "shellwindow/chrome.h"

#include <algorithm>
#include <cstdlib>

#include "base/unicode.h"

namespace zandoric::shellwindow {
namespace {

// Builds a rectangle from its right edge leftward, which lets the status buttons be chained from
// the window's right side, each one starting from its neighbour's left.
Rect endingAt(int32_t right, int32_t width, int32_t top, int32_t bottom) {
  return Rect{right - width, top, right, bottom};
}

// Flows equal-width tabs left to right and wraps them into rows. With no tabs it returns early,
// leaving the one empty row that ComputeChromeMetrics has already set in tabRows and tabsBottom,
// and tabW at 0.
void computeTabs(ChromeMetrics& m, int32_t W, int64_t count) {
  if (count <= 0) return;
  const double s = m.scale;
  int32_t width = std::max<int32_t>(W - 2 * m.pad, 1);
  // A tab is 210 scaled pixels wide or as wide as the client allows, but at least 1, so a client
  // narrower than its own padding still gets rectangles of positive width.
  width = std::max<int32_t>(std::min(width, Scaled(210, s)), 1);
  m.tabW = width;
  const int32_t step = width + Scaled(2, s);
  const int32_t top0 = m.titleH + m.chipH;
  int32_t x = m.pad;
  int32_t row = 0;
  m.tabs.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    // The second condition keeps the first tab of a row in place even when it does not fit;
    // without it a narrow client would start with an empty row. At width 800 and scale 1.5 the
    // tabs start at 9 and 327, and the third would end at 960, past 791, so it wraps.
    if (x + width > W - m.pad && x > m.pad) {
      ++row;
      x = m.pad;
    }
    const int32_t top = top0 + row * m.tabH;
    m.tabs.push_back(Rect{x, top, x + width, top + m.tabH});
    x += step;
  }
  m.tabRows = row + 1;
  m.tabsBottom = top0 + m.tabRows * m.tabH;
}

// Stacks the settings strip directly on the status line, counted up from the bottom edge: at
// height 600 and scale 1 it spans 506 to 546, with 24-pixel buttons centred at 514. The button
// widths are defaults that FitSettingsButtons may replace.
void computeSettings(ChromeMetrics& m, int32_t W, int32_t H) {
  const double s = m.scale;
  m.settings = Rect{0, H - m.statusH - m.settingsH, W, H - m.statusH};
  const int32_t bh = Scaled(24, s);
  const int32_t top = m.settings.top + (m.settingsH - bh) / 2;
  m.setLevel = Rect{m.pad, top, m.pad + Scaled(150, s), top + bh};
  const int32_t px = m.setLevel.right + Scaled(8, s);
  m.setParts = Rect{px, top, px + Scaled(140, s), top + bh};
}

}  // namespace

// Each length is truncated on its own, so sums and products must be formed in the same order
// everywhere: at scale 1.25, 2 * Scaled(10) is 24 while Scaled(20) is 25.
int32_t Scaled(double k, double scale) { return static_cast<int32_t>(k * scale); }

// With the right and bottom edges exclusive, neighbours sharing an edge never both match, and a
// rectangle of zero width or height matches no point. Controls that are reset to Rect{} drop out
// of hit testing this way.
bool Contains(const Rect& r, int32_t x, int32_t y) { return r.left <= x && x < r.right && r.top <= y && y < r.bottom; }

// Works in client coordinates starting at 0, 0; the incoming rectangle gives just the width and
// height. The label-dependent widths set here are provisional.
ChromeMetrics ComputeChromeMetrics(int32_t left, int32_t top, int32_t right, int32_t bottom, int64_t tabCount,
                                   double scale) {
  ChromeMetrics m;
  const double s = scale;
  const int32_t W = right - left;
  const int32_t H = bottom - top;
  m.scale = s;
  m.titleH = Scaled(34, s);
  m.chipH = Scaled(30, s);
  m.tabH = Scaled(34, s);
  m.statusH = Scaled(54, s);
  m.settingsH = Scaled(40, s);
  m.pad = Scaled(6, s);
  m.tabRows = 1;
  m.tabsBottom = m.titleH + m.chipH + m.tabH;

  const int32_t c = Scaled(24, s);
  m.icon = Rect{m.pad, (m.titleH - c) / 2, m.pad + c, (c + m.titleH) / 2};

  const int32_t e = Scaled(46, s);
  // The three caption buttons end one pad before the right edge: at width 800 and scale 1, 800 - 3
  // * 46 - 6 puts the first at 656 and the last one's right edge at 794.
  const int32_t f = W - 3 * e - m.pad;
  m.minBtn = Rect{f, 0, f + e, m.titleH};
  m.maxBtn = Rect{f + e, 0, f + 2 * e, m.titleH};
  m.closeBtn = Rect{f + 2 * e, 0, f + 3 * e, m.titleH};

  m.chips = Rect{0, m.titleH, W, m.titleH + m.chipH};
  // Must run before the content rectangle is built, since wrapped rows push tabsBottom down and
  // the content starts there.
  computeTabs(m, W, tabCount);
  computeSettings(m, W, H);
  // The two max calls keep the content from turning inside out: in a client too small for its
  // chrome it shrinks to zero width or height instead of getting a right edge left of its left
  // one.
  m.content =
      Rect{m.pad, m.tabsBottom, std::max(W - m.pad, m.pad), std::max(H - m.statusH - m.settingsH, m.tabsBottom)};

  const int32_t bh = Scaled(22, s);
  const int32_t bt = (H - m.statusH) + (m.statusH - bh) / 2;
  const int32_t g = Scaled(8, s);
  m.archive = endingAt(W - m.pad, Scaled(152, s), bt, bt + bh);
  m.restore = endingAt(m.archive.left - g, Scaled(142, s), bt, bt + bh);
  m.excluded = endingAt(m.restore.left - g, Scaled(172, s), bt, bt + bh);
  m.openFolder = endingAt(m.excluded.left - g, Scaled(152, s), bt, bt + bh);
  m.projectRoot = endingAt(m.openFolder.left - g, Scaled(110, s), bt, bt + bh);
  // Project root is the leftmost button and so the first to run out of room. The rectangle and the
  // flag are changed together, because PlaceStatusCancel picks its neighbour by the flag.
  if (m.projectRoot.left < m.pad) {
    m.projectRoot = Rect{};
    m.showProjectRoot = false;
  }
  return m;
}

void FitStatusButtons(ChromeMetrics& m, double scale, const NativeStrings& texts,
                      const std::function<int32_t(const std::string&)>& width, const StatusIconPresence& icons) {
  if (!width) return;
  const double s = scale;
  const int32_t minW = Scaled(52, s);
  const int32_t g = Scaled(8, s);
  const int32_t allowance = Scaled(19, s);
  const int32_t padOther = 2 * Scaled(10, s);
  // Moves the horizontal edges alone; top and bottom stay as ComputeChromeMetrics set them. A
  // measured label of 50 with an icon and padding 20 gives 50 + 20 + 19 = 89 pixels at scale 1,
  // and a very short label gives the minimum of 52.
  auto fit = [&](Rect& r, const std::string& label, bool icon, int32_t padding, int32_t right) {
    const int32_t w = std::max(minW, width(label) + padding + (icon ? allowance : 0));
    r.right = right;
    r.left = right - w;
  };
  // The order matters: archive keeps its right edge, and each later call reads the left edge that
  // the call before it has just changed.
  fit(m.archive, texts.ArchiveTab, icons.archive, 2 * g, m.archive.right);
  fit(m.restore, texts.Restore, icons.restore, padOther, m.archive.left - g);
  fit(m.excluded, texts.ExcludedTab, icons.filter, padOther, m.restore.left - g);
  fit(m.openFolder, texts.OpenFolder, icons.folder, padOther, m.excluded.left - g);
  if (m.showProjectRoot) {
    fit(m.projectRoot, texts.ProjectRoot, icons.root, padOther, m.openFolder.left - g);
    if (m.projectRoot.left < m.pad) {
      m.projectRoot = Rect{};
      m.showProjectRoot = false;
    }
  }
}

void PlaceStatusCancel(ChromeMetrics& m, double scale, bool shown, const std::string& label,
                       const std::function<int32_t(const std::string&)>& width) {
  // Cleared before any early return, so a control placed by an earlier call does not stay hittable
  // once it is hidden or no longer fits.
  m.statusCancel = Rect{};
  if (!shown || !width) return;
  const double s = scale;
  const int32_t top = m.settings.bottom + m.statusH / 2;
  const int32_t bottom = m.settings.bottom + m.statusH;
  const int32_t h = std::min(Scaled(22, s), bottom - top);
  // When Project root has been dropped its rectangle is empty and its left edge says nothing about
  // the layout, so Open folder becomes the neighbour to stop at.
  const int32_t right = (m.showProjectRoot ? m.projectRoot.left : m.openFolder.left) - Scaled(8, s);
  const int32_t w = std::max(Scaled(52, s), width(label) + 2 * Scaled(10, s));
  // Too narrow a line keeps Escape alone.
  if (right - w < m.pad + Scaled(80, s)) return;
  const int32_t y = top + (bottom - top - h) / 2;
  m.statusCancel = Rect{right - w, y, right, y + h};
}

Rect TabCloseBox(const Rect& tab, double scale) {
  const int32_t a = Scaled(14, scale);
  const int32_t right = tab.right - Scaled(6, scale);
  const int32_t top = tab.top + (tab.Height() - a) / 2;
  return Rect{right - a, top, right, top + a};
}

// The tests run in priority order and the first match wins. Buttons come before the band that
// holds them, and the settings and status buttons come before the tabs, so in a short client whose
// tab rows reach down over them the buttons still answer.
Hit HitClient(const ChromeMetrics& m, int32_t x, int32_t y, const ChipsLayout& chips) {
  if (Contains(m.icon, x, y)) return {HitArea::kMenu};
  if (Contains(m.minBtn, x, y)) return {HitArea::kMin};
  if (Contains(m.maxBtn, x, y)) return {HitArea::kMax};
  if (Contains(m.closeBtn, x, y)) return {HitArea::kWinClose};
  if (y < m.titleH) return {HitArea::kTitle};
  if (Contains(m.chips, x, y)) {
    if (chips.arrows) {
      if (Contains(chips.scrollLeft, x, y)) return {HitArea::kChipScrollLeft};
      if (Contains(chips.scrollRight, x, y)) return {HitArea::kChipScrollRight};
    }
    if (Contains(chips.back, x, y)) return {HitArea::kBack};
    const auto n = static_cast<int64_t>(chips.chipRects.size());
    // The main chip is tested before the clip because it is drawn outside the scrolled area. The
    // range check covers both -1, for no main chip, and an index beyond the current chips.
    if (chips.mainChip >= 0 && chips.mainChip < n &&
        Contains(chips.chipRects[static_cast<size_t>(chips.mainChip)], x, y)) {
      return {HitArea::kChip, chips.mainChip};
    }
    // A chip scrolled out of view keeps its rectangle, so the point must lie inside the clip
    // before the chips are compared.
    if (Contains(chips.clip, x, y)) {
      for (int64_t i = 0; i < n; ++i) {
        if (i != chips.mainChip && Contains(chips.chipRects[static_cast<size_t>(i)], x, y)) {
          return {HitArea::kChip, i};
        }
      }
    }
    return {HitArea::kNone};
  }
  if (Contains(m.statusCancel, x, y)) return {HitArea::kStatusCancel};
  if (Contains(m.archive, x, y)) return {HitArea::kArchive};
  if (Contains(m.excluded, x, y)) return {HitArea::kExcluded};
  if (Contains(m.restore, x, y)) return {HitArea::kRestore};
  if (Contains(m.openFolder, x, y)) return {HitArea::kOpenFolder};
  if (m.showProjectRoot && Contains(m.projectRoot, x, y)) return {HitArea::kProjectRoot};
  if (Contains(m.setLevel, x, y)) return {HitArea::kSettingsLevel};
  if (Contains(m.setParts, x, y)) return {HitArea::kSettingsParts};
  for (size_t i = 0; i < m.tabs.size(); ++i) {
    if (!Contains(m.tabs[i], x, y)) continue;
    const auto idx = static_cast<int64_t>(i);
    if (Contains(TabCloseBox(m.tabs[i], m.scale), x, y)) return {HitArea::kTabClose, idx};
    return {HitArea::kTab, idx};
  }
  if (m.content.bottom <= y && y < m.content.bottom + m.statusH) return {HitArea::kStatus};
  if (m.content.top <= y && y < m.content.bottom) return {HitArea::kClientArea};
  return {HitArea::kNone};
}

ResizeEdge ResizeEdgeAt(int32_t width, int32_t height, int32_t x, int32_t y, int dpi, bool maximized) {
  if (maximized) return ResizeEdge::kNone;
  // Dividing by 96.0 keeps the fraction: 144 dpi gives 12, where integer division would give 8.
  const int32_t b = std::max<int32_t>(4, static_cast<int32_t>(dpi / 96.0 * 8));
  const int32_t R = width - b;
  const int32_t B = height - b;
  if (y < b && x < b) return ResizeEdge::kTopLeft;
  if (y < b && x >= R) return ResizeEdge::kTopRight;
  if (y >= B && x < b) return ResizeEdge::kBottomLeft;
  if (y >= B && x >= R) return ResizeEdge::kBottomRight;
  if (x < b) return ResizeEdge::kLeft;
  if (x >= R) return ResizeEdge::kRight;
  if (y < b) return ResizeEdge::kTop;
  if (y >= B) return ResizeEdge::kBottom;
  return ResizeEdge::kNone;
}

bool DragMoved(int32_t dx, int32_t dy, double scale) {
  const int32_t t = Scaled(4, scale);
  return std::abs(dx) > t || std::abs(dy) > t;
}

int64_t DropTarget(const ChromeMetrics& m, int32_t x, int32_t y) {
  if (m.tabs.empty()) return 0;
  const int32_t top = m.titleH + m.chipH;
  // The guard avoids dividing by zero when the tab height truncates to 0. The clamp then needs
  // tabRows to be at least 1, which holds even without tabs.
  int32_t row = m.tabH > 0 ? (y - top) / m.tabH : 0;
  if (y < top) row = 0;
  row = std::clamp<int32_t>(row, 0, m.tabRows - 1);
  const int32_t rowTop = top + row * m.tabH;
  int64_t first = -1;
  int64_t target = -1;
  for (size_t i = 0; i < m.tabs.size(); ++i) {
    const Rect& r = m.tabs[i];
    // Row membership is found by comparing tops exactly, which works because computeTabs derives
    // each top from the same sum; changing one formula means changing both.
    if (r.top != rowTop) continue;
    if (first < 0) first = static_cast<int64_t>(i);
    if (r.left + (r.right - r.left) / 2 <= x) target = static_cast<int64_t>(i);
  }
  if (target >= 0) return target;
  return first >= 0 ? first : 0;
}

// The index is stored in tab whatever the area is, while chip is filled for chips alone, so
// hovering chip 2 sets both to 2. A move within one element changes nothing and returns false.
bool HoverState::Update(const Hit& h) {
  const int64_t newChip = h.area == HitArea::kChip ? h.index : -1;
  if (h.area == area && h.index == tab && newChip == chip) return false;
  area = h.area;
  tab = h.index;
  chip = newChip;
  return true;
}

// ---- Settings ----

namespace {

// The label is a pointer to member, so one table serves every language: the NativeStrings passed
// in supplies the text.
struct PartChoice {
  int id;
  int64_t size;
  std::string NativeStrings::*label;
};

// 64 bits wide on purpose of range: 2048 * kMiB is 2147483648, one more than a 32-bit int holds.
constexpr int64_t kMiB = 1024 * 1024;
// Table order is menu order. The first and last ids must match kMenuPartSingle and kMenuPart2GB,
// and none may equal a level id, since ApplyArchiveCommand searches both tables with one id.
const PartChoice kParts[] = {
    {200, 0, &NativeStrings::PartsOne},
    {201, 9 * kMiB, &NativeStrings::Parts9MB},
    {202, 100 * kMiB, &NativeStrings::Parts100MB},
    {203, 250 * kMiB, &NativeStrings::Parts250MB},
    {204, 500 * kMiB, &NativeStrings::Parts500MB},
    {205, 1024 * kMiB, &NativeStrings::Parts1GB},
    {206, 2048 * kMiB, &NativeStrings::Parts2GB},
};

struct LevelChoice {
  int id;
  const char* level;
  std::string NativeStrings::*label;
};

const LevelChoice kLevels[] = {
    {kMenuLevelNormal, "normal", &NativeStrings::LevelNormal},
    {kMenuLevelFast, "fast", &NativeStrings::LevelFast},
    {kMenuLevelMax, "max", &NativeStrings::LevelMax},
    {kMenuLevelStore, "store", &NativeStrings::LevelStore},
};

}  // namespace

std::string LevelText(const NativeStrings& t, std::string_view level) {
  for (const auto& l : kLevels) {
    if (level == l.level) return ToLower(t.*l.label);
  }
  return ToLower(t.LevelNormal);
}

// An unlisted size reads as a single ZIP, the same fallback as PartsMenuMarked, so the button text
// and the marked menu item agree.
std::string PartsText(const NativeStrings& t, int64_t partSize) {
  for (const auto& p : kParts) {
    if (p.size == partSize) return t.*p.label;
  }
  return t.PartsOne;
}

std::string SettingsLevelLabel(const NativeStrings& t, std::string_view level) {
  return t.SettingsLevel + ": " + LevelText(t, level) + " ▼";
}

std::string SettingsPartsLabel(const NativeStrings& t, int64_t partSize) {
  return t.SettingsParts + ": " + PartsText(t, partSize) + " ▼";
}

void FitSettingsButtons(ChromeMetrics& m, double scale, const NativeStrings& t,
                        const std::function<int32_t(const std::string&)>& width) {
  if (!width) return;
  const double s = scale;
  // The label starts 8 in and ends 22 before the right edge; the widest choice sets the width,
  // so the button keeps its size when the choice changes.
  const int32_t room = Scaled(8, s) + Scaled(22, s);
  int32_t level = 0, parts = 0;
  for (const auto& l : kLevels) level = std::max(level, width(SettingsLevelLabel(t, l.level)));
  for (const auto& p : kParts) parts = std::max(parts, width(SettingsPartsLabel(t, p.size)));
  // The level button grows first because the parts button is placed 8 scaled pixels after its new
  // right edge. The default widths of 150 and 140 remain as minimums.
  m.setLevel.right = m.setLevel.left + std::max(Scaled(150, s), level + room);
  const int32_t px = m.setLevel.right + Scaled(8, s);
  m.setParts = Rect{px, m.setParts.top, px + std::max(Scaled(140, s), parts + room), m.setParts.bottom};
}

std::vector<MenuItem> LevelMenuItems(const NativeStrings& t) {
  std::vector<MenuItem> out;
  for (const auto& l : kLevels) out.push_back({t.*l.label, l.id});
  return out;
}

int LevelMenuMarked(std::string_view level) {
  for (const auto& l : kLevels) {
    if (level == l.level) return l.id;
  }
  return kMenuLevelNormal;
}

std::vector<MenuItem> PartsMenuItems(const NativeStrings& t) {
  std::vector<MenuItem> out;
  for (const auto& p : kParts) out.push_back({t.*p.label, p.id});
  return out;
}

int PartsMenuMarked(int64_t partSize) {
  for (const auto& p : kParts) {
    if (p.size == partSize) return p.id;
  }
  return kMenuPartSingle;
}

// Writes just the one member the id belongs to and leaves the settings untouched when it returns
// false.
bool ApplyArchiveCommand(ArchiveSettings& s, int id) {
  for (const auto& l : kLevels) {
    if (l.id == id) {
      s.Level = l.level;
      return true;
    }
  }
  for (const auto& p : kParts) {
    if (p.id == id) {
      s.PartSize = p.size;
      return true;
    }
  }
  return false;
}

// ---- The message popup ----

MessageGeometry ComputeMessageGeometry(int32_t tw, int32_t th, double s) {
  MessageGeometry g;
  const int32_t m = Scaled(20, s);
  g.width = tw + 2 * m;
  g.header = Rect{m, m, tw + m, 2 * m};
  const int32_t b = 2 * m + Scaled(10, s);
  g.body = Rect{m, b, tw + m, b + th};
  const int32_t k = b + th + Scaled(16, s);
  g.ok = Rect{tw + m - Scaled(112, s), k, tw + m, k + Scaled(32, s)};
  g.height = k + Scaled(32, s) + m;
  return g;
}

int32_t MessageTextWidth(int32_t windowWidth, std::optional<int32_t> workWidth, double s) {
  int32_t e = std::min(windowWidth - 2 * Scaled(20, s) - Scaled(40, s), Scaled(560, s));
  if (workWidth) e = std::min(e, *workWidth - 2 * Scaled(20, s) - Scaled(60, s));
  // Applied last, so the 220 minimum wins over both limits, even on a work area too narrow for it.
  return std::max(Scaled(220, s), e);
}

std::pair<int32_t, int32_t> PlaceMessage(const Rect& window, int32_t width, int32_t height,
                                         const std::optional<Rect>& work, double s) {
  int32_t x = window.left + (window.Width() - width) / 2;
  int32_t y = window.top + (window.Height() - height) / 2;
  if (work) {
    const int32_t edge = Scaled(10, s);
    x = std::max(x, work->left + edge);
    x = std::min(x, work->right - width - edge);
    y = std::max(y, work->top + edge);
    y = std::min(y, work->bottom - height - edge);
  }
  return {x, y};
}

int32_t MessageMaxTextHeight(int32_t workHeight, double s) {
  // The popup's height grows pixel for pixel with its text, so the height for an empty text is the
  // fixed part: 118 at scale 1. A work area 1040 high leaves 1040 - 20 - 118 = 902.
  const MessageGeometry empty = ComputeMessageGeometry(0, 0, s);
  return std::max<int32_t>(0, workHeight - 2 * Scaled(10, s) - empty.height);
}

}  // namespace zandoric::shellwindow
