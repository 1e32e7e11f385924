/*
 * Computes where n windows go inside a work area given by its four edges. windowLayout holds the
 * plain formulas; windowLayoutSafe first measures the cells a mode would give and switches to a
 * cascade when they are too small. pageCascadeLayout splits the area into a grid with one cell per
 * page and cascades each page's windows inside its cell. The functions share no state, and their
 * rectangles come out in window order, so a caller can pair them by index.
 */
#include "cmd/zandoric-ui/shell/arrange.h"

#include <algorithm>

#include "base/unicode.h"

namespace zandoric::ui {
namespace {

// ⌈√n⌉ without floating point, for n ≥ 1.
int32_t CeilSqrt(int32_t n) {
  // Counts up to the first c whose square reaches n: for 5 the squares 1 and 4 fall short and 9
  // stops it at 3. The square is taken in 64 bits so that a large n cannot overflow it.
  int32_t c = 1;
  while (int64_t{c} * c < n) ++c;
  return c;
}

// Rounds up for a ≥ 1 and b ≥ 1: 5 windows in 3 columns give (5 + 2) / 3 = 2 rows.
int32_t CeilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

// The cascade offset of the i-th window when the window may move `span` pixels.
int32_t CascadeOffset(int32_t step, int32_t i, int32_t span) {
  // With no room to move, windows share one corner; this also keeps the modulus below from being
  // zero.
  if (span <= 0) return 0;
  // Dividing by span + 1 makes the full span itself a possible offset. With step 28 and span 260,
  // window 9 sits at 252 and window 10 wraps to 280 % 261 = 19.
  return static_cast<int32_t>((int64_t{step} * i) % (int64_t{span} + 1));
}

}  // namespace

std::optional<ArrangeMode> ParseArrangeMode(std::string_view text) {
  const std::string mode = ToLower(TrimSpace(text));
  if (mode == "cascade") return ArrangeMode::kCascade;
  if (mode == "pages") return ArrangeMode::kPages;
  if (mode == "stack") return ArrangeMode::kStack;
  if (mode == "side") return ArrangeMode::kSide;
  if (mode == "grid") return ArrangeMode::kGrid;
  return std::nullopt;
}

int32_t CascadeStep(double scale) { return static_cast<int32_t>(28 * scale); }

std::vector<layoutRect> windowLayout(int32_t left, int32_t top, int32_t right, int32_t bottom, ArrangeMode mode,
                                     int32_t n, int32_t s) {
  std::vector<layoutRect> out;
  // Besides giving an empty result, this keeps n = 0 away from the divisions below.
  if (n < 1) return out;
  const int32_t w = right - left;
  const int32_t h = bottom - top;
  out.reserve(static_cast<size_t>(n));
  switch (mode) {
    case ArrangeMode::kGrid: {
      const int32_t cols = CeilSqrt(n);
      const int32_t rows = CeilDiv(n, cols);
      const int32_t cw = w / cols;
      const int32_t ch = h / rows;
      for (int32_t i = 0; i < n; ++i) {
        const int32_t c = i % cols;
        const int32_t r = i / cols;
        layoutRect rc{left + cw * c, top + ch * r, cw, ch};
        // The last column and row run to the area's edge and so absorb what the division dropped:
        // a height of 1040 in 3 rows gives 346, 346 and 348. Cells after the last window stay
        // empty.
        if (c == cols - 1) rc.Width = right - rc.X;
        if (r == rows - 1) rc.Height = bottom - rc.Y;
        out.push_back(rc);
      }
      break;
    }
    case ArrangeMode::kSide: {
      const int32_t cw = w / n;
      for (int32_t i = 0; i < n; ++i) {
        // The last window takes the rest: a width of 1000 for 3 windows gives 333, 333 and 334.
        out.push_back({left + cw * i, top, i == n - 1 ? w - cw * i : cw, h});
      }
      break;
    }
    case ArrangeMode::kStack: {
      const int32_t ch = h / n;
      for (int32_t i = 0; i < n; ++i) {
        out.push_back({left, top + ch * i, w, i == n - 1 ? h - ch * i : ch});
      }
      break;
    }
    case ArrangeMode::kCascade: {
      const int32_t width = w * 3 / 4;
      const int32_t height = h * 3 / 4;
      // One offset serves both axes, so the smaller of the two margins limits it and keeps each
      // window inside the area.
      const int32_t span = std::min(w - width, h - height);
      // A step of 0 would put all windows on the same spot.
      const int32_t step = std::max(s, int32_t{1});
      for (int32_t i = 0; i < n; ++i) {
        const int32_t offset = CascadeOffset(step, i, span);
        out.push_back({left + offset, top + offset, width, height});
      }
      break;
    }
    case ArrangeMode::kPages: out.assign(static_cast<size_t>(n), layoutRect{left, top, w, h}); break;
  }
  return out;
}

LayoutResult windowLayoutSafe(int32_t left, int32_t top, int32_t right, int32_t bottom, ArrangeMode mode, int32_t n,
                              int32_t s) {
  if (n < 1) return {};
  const int32_t w = right - left;
  const int32_t h = bottom - top;
  bool small = false;
  switch (mode) {
    case ArrangeMode::kGrid: {
      const int32_t cols = CeilSqrt(n);
      const int32_t rows = CeilDiv(n, cols);
      // Tests the common truncated cell; the last column or row is never smaller, so it needs no
      // test of its own.
      small = w / cols < 560 || h / rows < 300;
      break;
    }
    case ArrangeMode::kSide: small = w / n < 560; break;
    case ArrangeMode::kStack: small = h / n < 300; break;
    case ArrangeMode::kCascade:
    case ArrangeMode::kPages: break;
  }
  if (small) return {windowLayout(left, top, right, bottom, ArrangeMode::kCascade, n, s), true};
  return {windowLayout(left, top, right, bottom, mode, n, s), false};
}

LayoutResult pageCascadeLayout(int32_t left, int32_t top, int32_t right, int32_t bottom,
                               const std::vector<int32_t>& counts, int32_t s) {
  int64_t total = 0;
  for (int32_t k : counts) total += std::max(k, int32_t{0});
  // Also covers an empty counts, so pages is at least 1 in the divisions below.
  if (total == 0) return {};
  const int32_t pages = static_cast<int32_t>(counts.size());
  const int32_t w = right - left;
  const int32_t h = bottom - top;
  const int32_t cols = CeilSqrt(pages);
  const int32_t rows = CeilDiv(pages, cols);
  const int32_t cw = w / cols;
  const int32_t ch = h / rows;
  auto cellWidth = [&](int32_t c) { return c == cols - 1 ? w - cw * c : cw; };
  auto cellHeight = [&](int32_t r) { return r == rows - 1 ? h - ch * r : ch; };
  // Runs before any rectangle is made, since one small cell drops the whole page grid. A page
  // without windows still holds its cell and is tested too.
  for (int32_t p = 0; p < pages; ++p) {
    if (cellWidth(p % cols) < 640 || cellHeight(p / cols) < 360) {
      return {windowLayout(left, top, right, bottom, ArrangeMode::kCascade, static_cast<int32_t>(total), s), true};
    }
  }
  LayoutResult out;
  out.rects.reserve(static_cast<size_t>(total));
  for (int32_t p = 0; p < pages; ++p) {
    const int32_t c = p % cols;
    const int32_t r = p / cols;
    const int32_t cellW = cellWidth(c);
    const int32_t cellH = cellHeight(r);
    // Three quarters of the cell, but at least 640 x 360: a 960 wide cell gives 720, while a 640
    // wide one gives 480, raised to 640, which leaves span 0.
    const int32_t width = std::min(cellW, std::max(cellW * 3 / 4, int32_t{640}));
    const int32_t height = std::min(cellH, std::max(cellH * 3 / 4, int32_t{360}));
    const int32_t span = std::min(cellW - width, cellH - height);
    // A negative count runs no rounds, which agrees with its being taken as 0 in total.
    for (int32_t j = 0; j < counts[static_cast<size_t>(p)]; ++j) {
      const int32_t offset = CascadeOffset(s, j, span);
      out.rects.push_back({left + cw * c + offset, top + ch * r + offset, width, height});
    }
  }
  return out;
}

}  // namespace zandoric::ui
