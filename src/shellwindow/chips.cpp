/*
 * Turns the window system's list of windows into the chips row and works out its geometry, without
 * drawing or switching anything. EnumerateChips picks and orders the chips; LayoutChips then fills
 * in the geometry of the ChipsRow record, whose chips, chipWidths and chipRects share one index.
 * Scrolling runs LayoutChips again with the inputs it stored, and TooltipFor reads the rectangles
 * it left, so a new chip list needs a layout before either is used.
 */
#include "shellwindow/chips.h"

#include <algorithm>

#include "base/unicode.h"

namespace zandoric::shellwindow {
namespace {

constexpr std::string_view kLabelSeparator = " — ";

}  // namespace

std::string ProjectChipTitle(std::string_view title) {
  const std::string t = TrimSpace(title);
  const size_t at = t.rfind(kLabelSeparator);
  // Searching from the end drops only the last part: "A — B — Zandoric" gives "A — B". The cut
  // falls on the separator's own space, so no multi-byte character is split.
  if (at != std::string::npos && at > 0) return TrimSpace(std::string_view(t).substr(0, at));
  return t;
}

std::vector<WindowChip> EnumerateChips(const std::vector<ListedWindow>& listed, uint64_t self,
                                       const std::string& mainLabel) {
  std::vector<WindowChip> chips;
  bool haveMain = false;
  for (const ListedWindow& w : listed) {
    if (!w.visible && w.id != self) continue;
    if (w.className == windowtrack::kMainWindowClass &&
        std::string_view(w.title).starts_with(windowtrack::kMainTitlePrefix)) {
      // Only the highest in the stacking order.
      if (haveMain) continue;
      haveMain = true;
      chips.push_back(WindowChip{w.id, mainLabel, w.title, true});
      continue;
    }
    if (w.className == windowtrack::kProjectWindowClass) {
      std::string label = ProjectChipTitle(w.title);
      if (!label.empty()) chips.push_back(WindowChip{w.id, std::move(label), w.title, false});
    }
  }
  // Indexes are sorted, not chips, so the keys, lower-cased once, stay matched to their chips. The
  // stable sort keeps stacking order on ties: "beta" listed above "Beta" stays first.
  std::vector<std::string> keys;
  keys.reserve(chips.size());
  for (const WindowChip& c : chips) keys.push_back(ToLower(c.title));
  std::vector<size_t> order(chips.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // UTF-8 compared byte by byte (as unsigned) is code-point order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (chips[a].main != chips[b].main) return chips[a].main;
    return keys[a] < keys[b];
  });
  std::vector<WindowChip> out;
  out.reserve(chips.size());
  for (size_t i : order) out.push_back(std::move(chips[i]));
  return out;
}

uint64_t ResolveBackTarget(const std::vector<WindowChip>& chips, std::string_view title, uint64_t self) {
  const std::string want = TrimSpace(title);
  if (want.empty()) return 0;
  for (const WindowChip& c : chips) {
    if (c.hwnd != self && c.full == want) return c.hwnd;
  }
  return 0;
}

int64_t ChipsRow::indexOf(uint64_t hwnd) const {
  for (size_t i = 0; i < chips.size(); ++i) {
    if (chips[i].hwnd == hwnd) return static_cast<int64_t>(i);
  }
  return -1;
}

void LayoutChips(ChipsRow& r, const Rect& row, int32_t chipH, double s, int32_t backLabelWidth, bool ensure,
                 uint64_t self) {
  // Stored before the early return, so an empty row can be laid out again later. row may be r.row
  // itself, as in ScrollChips.
  r.row = row;
  r.chipH = chipH;
  r.scale = s;
  r.backLabelWidth = backLabelWidth;
  ChipsLayout& l = r.layout;
  l = ChipsLayout{};
  r.chipsMaxScroll = 0;
  r.chipsView = 0;
  const size_t n = r.chips.size();
  l.chipRects.assign(n, Rect{});
  r.chipWidths.assign(n, 0);
  if (n == 0 || row.Height() <= 0) {
    r.chipsScroll = 0;
    return;
  }
  const int32_t h = Scaled(22, s);
  const int32_t top = row.top + (chipH - h) / 2;
  const int32_t p = Scaled(6, s);
  const int32_t g = Scaled(4, s);
  const int32_t w = Scaled(160, s);
  int32_t x = row.left + p;
  const int32_t backW = std::clamp(backLabelWidth + 2 * Scaled(8, s), Scaled(52, s), Scaled(90, s));
  l.back = Rect{x, top, x + backW, top + h};
  x = l.back.right + g;

  for (size_t i = 0; i < n; ++i) r.chipWidths[i] = w;
  // The main chip takes a fixed place after Back and is left out of the sums below, so it never
  // scrolls.
  for (size_t i = 0; i < n; ++i) {
    if (!r.chips[i].main) continue;
    l.mainChip = static_cast<int64_t>(i);
    l.chipRects[i] = Rect{x, top, x + w, top + h};
    x += w + g;
    break;
  }
  int32_t total = 0;
  int count = 0;
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<int64_t>(i) == l.mainChip) continue;
    total += (count > 0 ? g : 0) + r.chipWidths[i];
    ++count;
  }
  int32_t V = row.right - p;
  // At scale 1 in a row 800 wide with a main chip, the room is 794 − 226 = 568. Three more chips
  // need 488 and fit; eight need 8·160 + 7·4 = 1308, so the arrows appear and V drops to 742, a
  // view of 516.
  if (V - x < total) {
    l.arrows = true;
    l.scrollRight = Rect{row.right - p - h, top, row.right - p, top + h};
    l.scrollLeft = Rect{l.scrollRight.left - g - h, top, l.scrollRight.left - g, top + h};
    V -= 2 * h + 2 * g;
  }
  const int32_t end = std::max(V, x);
  r.chipsView = std::max(0, end - x);
  r.chipsMaxScroll = std::max(0, total - r.chipsView);
  l.clip = Rect{x, row.top, end, row.bottom};

  // Scrolls just far enough to show self, by its left or right edge. The last of eight chips
  // starts at 7·164 = 1148, so with a view of 516 the scroll becomes 1148 + 160 − 516 = 792, the
  // maximum. When self is the main chip nothing moves.
  if (ensure && r.chipsMaxScroll > 0) {
    int32_t o = 0;
    for (size_t i = 0; i < n; ++i) {
      if (static_cast<int64_t>(i) == l.mainChip) continue;
      if (r.chips[i].hwnd == self) {
        const int32_t cw = r.chipWidths[i];
        if (o < r.chipsScroll) {
          r.chipsScroll = o;
        } else if (o + cw - r.chipsScroll > r.chipsView) {
          r.chipsScroll = o + cw - r.chipsView;
        }
        break;
      }
      o += r.chipWidths[i] + g;
    }
  }
  // The scroll is kept from the layout before, so it can exceed the range once chips have gone or
  // the row has grown; a row that fits returns to 0.
  r.chipsScroll = std::clamp(r.chipsScroll, 0, r.chipsMaxScroll);

  int32_t cx = x - r.chipsScroll;
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<int64_t>(i) == l.mainChip) continue;
    l.chipRects[i] = Rect{cx, top, cx + r.chipWidths[i], top + h};
    cx += r.chipWidths[i] + g;
  }
  r.chipFontDPI = static_cast<int>(s * 96.0 + 0.5);
}

bool ScrollChips(ChipsRow& r, int32_t delta, uint64_t self) {
  if (r.chipsMaxScroll <= 0) return false;
  r.chipsScroll = std::clamp(r.chipsScroll + delta, 0, r.chipsMaxScroll);
  // ensure is false here, or the own chip would be pulled back into view and undo the scroll.
  LayoutChips(r, r.row, r.chipH, r.scale, r.backLabelWidth, false, self);
  return true;
}

// At scale 1 a view of 516 pages by 476, so 40 pixels stay in sight; one of 96 pages by 60, not
// 56.
int32_t ChipsArrowPage(const ChipsRow& r) { return std::max(r.chipsView - Scaled(40, r.scale), Scaled(60, r.scale)); }

std::optional<int32_t> ChipsWheelStep(int32_t delta, double s) {
  if (delta == 0) return std::nullopt;
  const auto step = static_cast<int32_t>(static_cast<double>(delta) / 120.0 * 60.0 * s);
  // A delta of 1 at scale 1 makes 0.5, truncated to 0; using the delta itself then keeps small
  // wheel movements from being lost.
  return step != 0 ? -step : -delta;
}

Rect TooltipRect(int32_t textWidth, const Rect& anchor, bool above, double s) {
  const int32_t w = std::clamp(textWidth + Scaled(20, s), Scaled(120, s), Scaled(620, s));
  const int32_t h = Scaled(24, s);
  const int32_t top = above ? anchor.top - h - 2 : anchor.bottom + 2;
  return Rect{anchor.left, top, anchor.left + w, top + h};
}

std::optional<TooltipTarget> TooltipFor(const ChipsRow& r, const HoverState& hover, const ChromeMetrics& m,
                                        const std::string& archiveTip) {
  if (hover.area == HitArea::kChip && hover.chip >= 0) {
    const auto i = static_cast<size_t>(hover.chip);
    // The hover index can date from before the list shrank, so it is checked against both vectors.
    if (i >= r.chips.size() || i >= r.layout.chipRects.size()) return std::nullopt;
    const WindowChip& c = r.chips[i];
    std::string text = c.full.empty() ? c.title : c.full;
    if (text.empty()) return std::nullopt;
    return TooltipTarget{std::move(text), r.layout.chipRects[i], false};
  }
  if (hover.area == HitArea::kArchive && !archiveTip.empty()) {
    return TooltipTarget{archiveTip, m.archive, true};
  }
  return std::nullopt;
}

}  // namespace zandoric::shellwindow
