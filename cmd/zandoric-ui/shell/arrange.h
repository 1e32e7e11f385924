#pragma once

// The rectangles of the window arrangements: pure arithmetic on a monitor's work area, so the
// layouts can be checked without a display. Every value is a 32-bit integer and every division
// truncates toward zero, with each product taken before the division it feeds.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zandoric::ui {

// The outer rectangle of one window.
struct layoutRect {
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  friend bool operator==(const layoutRect&, const layoutRect&) = default;
};

struct LayoutResult {
  std::vector<layoutRect> rects;
  bool fallback = false;  // the requested layout became a plain cascade: cells too small
};

// The arrangement modes a caller may ask for ("pages" is laid out by pageCascadeLayout).
enum class ArrangeMode { kCascade, kPages, kStack, kSide, kGrid };

// The mode named by `text` in any letter case and with surrounding blanks; none for any other.
std::optional<ArrangeMode> ParseArrangeMode(std::string_view text);

// The cascade step at `scale` (1.0 = 96 DPI): 28 pixels scaled, truncated.
int32_t CascadeStep(double scale);

// The plain formulas for n windows (n < 1: none); a mode of kPages fills the work area.
std::vector<layoutRect> windowLayout(int32_t left, int32_t top, int32_t right, int32_t bottom, ArrangeMode mode,
                                     int32_t n, int32_t s);

// windowLayout with each mode's minimum cell: grid and side cells narrower than 560, grid and
// stack cells lower than 300 fall back to a cascade.
LayoutResult windowLayoutSafe(int32_t left, int32_t top, int32_t right, int32_t bottom, ArrangeMode mode, int32_t n,
                              int32_t s);

// One cascade per board page, the pages in a grid of cells; a cell below 640 x 360 makes one
// cascade of every window over the whole work area.
LayoutResult pageCascadeLayout(int32_t left, int32_t top, int32_t right, int32_t bottom,
                               const std::vector<int32_t>& counts, int32_t s);

}  // namespace zandoric::ui
