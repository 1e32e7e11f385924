/*
 * Pins the chrome geometry to exact pixels, mostly for an 800 × 600 client at scale 1, where the
 * layout constants appear unscaled. Measurers are small lambdas in place of real fonts, which
 * makes the label widths predictable. The tests follow the order of use: metrics, then the fitting
 * of buttons, then hit testing, dragging and hover on the finished metrics, and last the settings
 * tables and the message popup. Changing a layout constant in chrome.cpp therefore means
 * recomputing numbers here.
 */
#include "shellwindow/chrome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zandoric::shellwindow {
namespace {

Rect R(int32_t l, int32_t t, int32_t r, int32_t b) { return Rect{l, t, r, b}; }

// The vertical sums to recheck after a change: title 34, chips 30 and one tab row of 34 end at 98;
// from the bottom, 600 - 54 is 546 and the settings strip starts 40 above it. The status buttons
// are centred in the status line, at 546 + (54 - 22) / 2 = 562.
TEST(ChromeMetricsTest, EveryRectangleAt96Dpi) {
  const ChromeMetrics m = ComputeChromeMetrics(0, 0, 800, 600, 3, 1.0);
  EXPECT_EQ(m.icon, R(6, 5, 30, 29));
  EXPECT_EQ(m.minBtn, R(656, 0, 702, 34));
  EXPECT_EQ(m.maxBtn, R(702, 0, 748, 34));
  EXPECT_EQ(m.closeBtn, R(748, 0, 794, 34));
  EXPECT_EQ(m.chips, R(0, 34, 800, 64));
  EXPECT_EQ(m.tabs, (std::vector<Rect>{R(6, 64, 216, 98), R(218, 64, 428, 98), R(430, 64, 640, 98)}));
  EXPECT_EQ(m.tabW, 210);
  EXPECT_EQ(m.tabRows, 1);
  EXPECT_EQ(m.tabsBottom, 98);
  EXPECT_EQ(m.settings, R(0, 506, 800, 546));
  EXPECT_EQ(m.setLevel, R(6, 514, 156, 538));
  EXPECT_EQ(m.setParts, R(164, 514, 304, 538));
  EXPECT_EQ(m.content, R(6, 98, 794, 506));
  EXPECT_EQ(m.archive, R(642, 562, 794, 584));
  EXPECT_EQ(m.restore, R(492, 562, 634, 584));
  EXPECT_EQ(m.excluded, R(312, 562, 484, 584));
  EXPECT_EQ(m.openFolder, R(152, 562, 304, 584));
  // The end of the chain from the right: four buttons and four gaps of 8 leave 144 as its right
  // edge, and 144 - 110 = 34 is still right of the pad of 6, so it stays shown.
  EXPECT_EQ(m.projectRoot, R(34, 562, 144, 584));
  EXPECT_TRUE(m.showProjectRoot);
}

// At scale 1.5 the usable right edge is 791, so two tabs of 315 fit in a row and a third does not.
// Five tabs take three rows of 51 below a top of 96, which gives 96 + 3 * 51 = 249.
TEST(ChromeMetricsTest, FiveTabsAt144DpiWrapIntoThreeRows) {
  const ChromeMetrics m = ComputeChromeMetrics(0, 0, 800, 600, 5, 1.5);
  ASSERT_EQ(m.tabs.size(), 5u);
  EXPECT_EQ(m.tabW, 315);
  EXPECT_EQ(m.tabs[1].left - m.tabs[0].left, 318);
  EXPECT_EQ(m.tabRows, 3);
  EXPECT_EQ(m.tabs[2], R(9, 147, 324, 198));
  EXPECT_EQ(m.tabs[4].top, 198);
  EXPECT_EQ(m.tabsBottom, 249);
  // The bottom comes from the client height alone, 600 - 81 - 60 = 459, so extra tab rows take
  // their space from the content and not from the strips below it.
  EXPECT_EQ(m.content, R(9, 249, 791, 459));
}

TEST(ChromeMetricsTest, NoTabsAndNarrowClients) {
  const ChromeMetrics none = ComputeChromeMetrics(0, 0, 800, 600, 0, 1.0);
  EXPECT_TRUE(none.tabs.empty());
  EXPECT_EQ(none.tabRows, 1);
  // Even with no tabs, room for one row is kept between the chips and the content.
  EXPECT_EQ(none.tabsBottom, 34 + 30 + 34);

  // Narrower than 2·pad + 1: one-pixel tabs, each after the first on a row of its own.
  const ChromeMetrics narrow = ComputeChromeMetrics(0, 0, 10, 200, 3, 1.0);
  ASSERT_EQ(narrow.tabs.size(), 3u);
  // 10 - 2 * 6 is negative, so the minimum of 1 applies. The first tab stays at the pad although
  // it overruns the right limit, and each next one wraps.
  EXPECT_EQ(narrow.tabW, 1);
  EXPECT_EQ(narrow.tabRows, 3);
  for (const Rect& r : narrow.tabs) EXPECT_EQ(r.left, 6);
  EXPECT_EQ(narrow.content.right, 6);  // never left of pad
  // Three rows end at 64 + 3 * 34 = 166, below the 106 where the content would normally end, so
  // the content collapses to zero height.
  EXPECT_EQ(narrow.content.bottom, narrow.tabsBottom);
  EXPECT_FALSE(narrow.showProjectRoot);
  EXPECT_EQ(narrow.projectRoot, Rect{});
}

// The cancel control sits at the end of the status line's text row, left of the status
// buttons, at every scale; it is hit there, and a line too narrow for it has none.
TEST(ChromeMetricsTest, TheStatusCancelControlEndsTheTextRow) {
  const NativeStrings& t = NativeStringsFor("en");
  // Seven pixels per byte at every scale; the measured width does not grow with s, so the scaled
  // minimum takes over at the larger scales.
  const auto width = [](const std::string& text) { return static_cast<int32_t>(text.size()) * 7; };
  for (double s : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(s);
    ChromeMetrics m = ComputeChromeMetrics(0, 0, Scaled(1100, s), Scaled(720, s), 3, s);
    FitStatusButtons(m, s, t, width, {});
    // Both states are tried on the same metrics: hidden must leave an empty rectangle, and a later
    // shown call must fill it.
    PlaceStatusCancel(m, s, false, t.OpCancel, width);
    EXPECT_EQ(m.statusCancel, Rect{});
    PlaceStatusCancel(m, s, true, t.OpCancel, width);
    const Rect& c = m.statusCancel;
    const int32_t bottom = m.settings.bottom + m.statusH;
    EXPECT_EQ(c.right, m.projectRoot.left - Scaled(8, s));
    // With a label of 6 characters, scale 1 gives 42 + 20 = 62 and the label decides; at 1.5 and 2
    // the minimums of 78 and 104 are larger than 72 and 82.
    EXPECT_EQ(c.Width(), std::max(Scaled(52, s), 6 * 7 + 2 * Scaled(10, s)));
    EXPECT_GE(c.top, m.settings.bottom + m.statusH / 2);
    EXPECT_LE(c.bottom, bottom);
    EXPECT_EQ(HitClient(m, (c.left + c.right) / 2, (c.top + c.bottom) / 2).area, HitArea::kStatusCancel);
    EXPECT_NE(HitClient(m, c.left - 1, c.top).area, HitArea::kStatusCancel);
  }
  // The status buttons keep their default widths here, so Project root starts at 34 and the
  // control would have to end at 26. That leaves no room for the text beside it, and the rectangle
  // stays empty.
  ChromeMetrics narrow = ComputeChromeMetrics(0, 0, 800, 600, 1, 1.0);
  PlaceStatusCancel(narrow, 1.0, true, t.OpCancel, width);
  EXPECT_EQ(narrow.statusCancel, Rect{});
}

TEST(ChromeMetricsTest, FitStatusButtonsToTheirLabels) {
  const NativeStrings& t = NativeStringsFor("en");
  ChromeMetrics m = ComputeChromeMetrics(0, 0, 800, 600, 1, 1.0);
  // The constant 50 makes each button but archive 89 wide, so the chain can be checked by hand:
  // 709 - 8 = 701, 701 - 89 = 612, and so on leftward.
  FitStatusButtons(
      m, 1.0, t, [](const std::string&) { return 50; }, StatusIconPresence{true, true, true, true, true});
  EXPECT_EQ(m.archive, R(709, 562, 794, 584));  // 50 + 2·8 + 19
  EXPECT_EQ(m.restore, R(612, 562, 701, 584));  // 50 + 2·10 + 19
  EXPECT_EQ(m.excluded, R(515, 562, 604, 584));
  EXPECT_EQ(m.openFolder, R(418, 562, 507, 584));
  EXPECT_EQ(m.projectRoot, R(321, 562, 410, 584));

  // Without icons and with short labels the minimum width holds.
  ChromeMetrics small = ComputeChromeMetrics(0, 0, 800, 600, 1, 1.0);
  // 5 + 16 and 5 + 20 are both under 52, so archive spans 742 to 794 and restore ends 8 before it,
  // at 734.
  FitStatusButtons(small, 1.0, t, [](const std::string&) { return 5; }, {});
  EXPECT_EQ(small.archive.Width(), 52);
  EXPECT_EQ(small.restore, R(682, 562, 734, 584));

  // Labels too wide for Project root: it is dropped and never hit.
  ChromeMetrics wide = ComputeChromeMetrics(0, 0, 800, 600, 1, 1.0);
  // Makes sure the button starts out shown, so that its absence below is the work of
  // FitStatusButtons and not of ComputeChromeMetrics.
  ASSERT_TRUE(wide.showProjectRoot);
  FitStatusButtons(
      wide, 1.0, t, [](const std::string&) { return 120; }, StatusIconPresence{true, true, true, true, true});
  EXPECT_FALSE(wide.showProjectRoot);
  EXPECT_EQ(wide.projectRoot, Rect{});
  // 159 is 120 + 20 + 19. Project root would then end at 130 and start at -29, left of the pad,
  // which is what drops it.
  EXPECT_EQ(wide.openFolder, R(138, 562, 297, 584));
  // The point lies where the dropped button would have been, between -29 and 130.
  EXPECT_NE(HitClient(wide, 60, 570).area, HitArea::kProjectRoot);

  // Without a measurer (no bold font yet) nothing moves.
  ChromeMetrics unfitted = ComputeChromeMetrics(0, 0, 800, 600, 1, 1.0);
  // The first pair of braces is an empty std::function, the second a set of icons that are all
  // absent.
  FitStatusButtons(unfitted, 1.0, t, {}, {});
  EXPECT_EQ(unfitted.archive, R(642, 562, 794, 584));
}

// The settings buttons hold their longest label in every language: 7 pixels a character
// here, so "Compression: maximum ▼" needs 22 · 7 + 8 + 22.
TEST(ChromeMetricsTest, FitSettingsButtonsToTheirLongestLabel) {
  // Counts characters rather than bytes by skipping UTF-8 continuation bytes, whose top two bits
  // are 10. The ▼ takes three bytes but counts once, and Cyrillic or Chinese labels are measured
  // per character.
  const auto chars = [](const std::string& text) {
    int32_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return 7 * n;
  };
  for (const char* lang : {"ru", "en", "zh-CN"}) {
    SCOPED_TRACE(lang);
    const NativeStrings& t = NativeStringsFor(lang);
    ChromeMetrics m = ComputeChromeMetrics(0, 0, 800, 600, 1, 1.0);
    FitSettingsButtons(m, 1.0, t, chars);
    // Each choice is checked against the same fitted button, since its width must not depend on
    // which one is selected. The 30 is the button's own room, 8 before the label and 22 after it.
    for (const char* level : {"store", "fast", "normal", "max"})
      EXPECT_GE(m.setLevel.Width(), chars(SettingsLevelLabel(t, level)) + 30) << level;
    for (int64_t size : {int64_t{0}, int64_t{9} << 20, int64_t{2} << 30})
      EXPECT_GE(m.setParts.Width(), chars(SettingsPartsLabel(t, size)) + 30) << size;
    EXPECT_GE(m.setLevel.Width(), 150);
    EXPECT_EQ(m.setParts.left, m.setLevel.right + 8);
    // The last pixel inside the widened button must still hit it, so hit testing follows the
    // fitted rectangle and not the default one.
    EXPECT_EQ(HitClient(m, m.setLevel.right - 1, m.setLevel.top + 1).area, HitArea::kSettingsLevel);
  }
  const NativeStrings& en = NativeStringsFor("en");
  ChromeMetrics m = ComputeChromeMetrics(0, 0, 800, 600, 1, 1.0);
  FitSettingsButtons(m, 1.0, en, chars);
  EXPECT_EQ(m.setLevel, R(6, 514, 6 + 22 * 7 + 30, 538));
  // Without a measurer nothing moves.
  ChromeMetrics unfitted = ComputeChromeMetrics(0, 0, 800, 600, 1, 1.0);
  FitSettingsButtons(unfitted, 1.0, en, {});
  EXPECT_EQ(unfitted.setLevel, R(6, 514, 156, 538));
}

// Points sit on edges where they can: 656 is the first pixel of the minimise button and 747, 33
// the last of the maximise button. Comparing whole Hit values also checks that areas without an
// index report -1.
TEST(ChromeHitTest, Priorities) {
  const ChromeMetrics m = ComputeChromeMetrics(0, 0, 800, 600, 3, 1.0);
  struct Case {
    int32_t x, y;
    Hit want;
  } cases[] = {
      {10, 10, {HitArea::kMenu}},           {656, 0, {HitArea::kMin}},
      {747, 33, {HitArea::kMax}},           {793, 10, {HitArea::kWinClose}},
      {795, 10, {HitArea::kTitle}},  // right of the close button, still the title bar
      {300, 10, {HitArea::kTitle}},         {300, 40, {HitArea::kNone}},  // the chips row without chips
      {10, 70, {HitArea::kTab, 0}},         {200, 80, {HitArea::kTabClose, 0}},
      {209, 87, {HitArea::kTabClose, 0}},   {210, 80, {HitArea::kTab, 0}},  // right edge of the close box is exclusive
      {300, 80, {HitArea::kTab, 1}},        {410, 80, {HitArea::kTabClose, 1}},
      {217, 80, {HitArea::kNone}},  // the gap between two tabs
      {700, 80, {HitArea::kNone}},          {400, 300, {HitArea::kClientArea}},
      {10, 520, {HitArea::kSettingsLevel}}, {200, 520, {HitArea::kSettingsParts}},
      {400, 520, {HitArea::kStatus}},       {700, 570, {HitArea::kArchive}},
      {500, 570, {HitArea::kRestore}},      {400, 570, {HitArea::kExcluded}},
      {200, 570, {HitArea::kOpenFolder}},   {100, 570, {HitArea::kProjectRoot}},
      {638, 570, {HitArea::kNone}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HitClient(m, c.x, c.y), c.want) << c.x << "," << c.y;
  }
}

// The rectangles overlap on purpose. Chip 1 runs from 40 to 120 beneath both the back button and
// the left arrow, so the hits at 10 and 65 depend on the test order.
TEST(ChromeHitTest, ChipsRow) {
  const ChromeMetrics m = ComputeChromeMetrics(0, 0, 800, 600, 1, 1.0);
  ChipsLayout chips;
  chips.back = R(6, 38, 60, 60);
  chips.clip = R(70, 34, 600, 64);
  // Chip 0 is the main chip and lies to the right of the clip's edge at 600; it must be hit all
  // the same.
  chips.chipRects = {R(620, 38, 700, 60), R(40, 38, 120, 60), R(130, 38, 200, 60)};
  chips.mainChip = 0;
  chips.arrows = true;
  chips.scrollLeft = R(60, 38, 70, 60);
  chips.scrollRight = R(600, 38, 610, 60);
  EXPECT_EQ(HitClient(m, 10, 40, chips), (Hit{HitArea::kBack}));
  EXPECT_EQ(HitClient(m, 65, 40, chips), (Hit{HitArea::kChipScrollLeft}));
  EXPECT_EQ(HitClient(m, 605, 40, chips), (Hit{HitArea::kChipScrollRight}));
  EXPECT_EQ(HitClient(m, 650, 40, chips), (Hit{HitArea::kChip, 0}));
  EXPECT_EQ(HitClient(m, 150, 40, chips), (Hit{HitArea::kChip, 2}));
  EXPECT_EQ(HitClient(m, 100, 40, chips), (Hit{HitArea::kChip, 1}));
  // The chip rectangles are left unchanged. Moving the clip's left edge to 125 is enough to make
  // chip 1 unreachable at 100.
  chips.clip = R(125, 34, 600, 64);  // chip 1 scrolled out of the visible part
  EXPECT_EQ(HitClient(m, 100, 40, chips), (Hit{HitArea::kNone}));
}

// Pairs of points mark both sides of each limit: at 96 dpi the band is 8 wide, so 7 is inside and
// 8 outside on the left, while on the right 792 is inside and 791 outside.
TEST(ChromeHitTest, ResizeBand) {
  struct Case {
    int32_t x, y;
    int dpi;
    bool maximized;
    ResizeEdge want;
  } cases[] = {
      {0, 0, 96, false, ResizeEdge::kTopLeft},      {7, 7, 96, false, ResizeEdge::kTopLeft},
      {8, 8, 96, false, ResizeEdge::kNone},         {799, 0, 96, false, ResizeEdge::kTopRight},
      {0, 599, 96, false, ResizeEdge::kBottomLeft}, {792, 592, 96, false, ResizeEdge::kBottomRight},
      {0, 300, 96, false, ResizeEdge::kLeft},       {792, 300, 96, false, ResizeEdge::kRight},
      {791, 300, 96, false, ResizeEdge::kNone},     {300, 7, 96, false, ResizeEdge::kTop},
      {300, 592, 96, false, ResizeEdge::kBottom},   {5, 300, 48, false, ResizeEdge::kNone},    // at least 4
      {3, 300, 48, false, ResizeEdge::kLeft},       {11, 300, 144, false, ResizeEdge::kLeft},  // 12 at 144 dpi
      {12, 300, 144, false, ResizeEdge::kNone},     {0, 0, 96, true, ResizeEdge::kNone},
      {799, 300, 144, true, ResizeEdge::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResizeEdgeAt(800, 600, c.x, c.y, c.dpi, c.maximized), c.want) << c.x << "," << c.y << " dpi " << c.dpi;
  }
}

// The threshold must be exceeded, not reached, and each axis is judged alone: -4 and 4 together
// are still no move. At scale 1.5 the limit is 6.
TEST(ChromeDragTest, Threshold) {
  EXPECT_FALSE(DragMoved(4, 0, 1.0));
  EXPECT_FALSE(DragMoved(-4, 4, 1.0));
  EXPECT_TRUE(DragMoved(5, 0, 1.0));
  EXPECT_TRUE(DragMoved(0, -5, 1.0));
  EXPECT_FALSE(DragMoved(6, 0, 1.5));
  EXPECT_TRUE(DragMoved(7, 0, 1.5));
}

// The third tab would end at 640, past the limit of 494, so tabs 2 and 3 form row 1 with top 98. A
// y of 110 gives (110 - 64) / 34 = 1, and a y of 500 gives 12, which is clamped to that row.
TEST(ChromeDragTest, DropTargetKeepsTheRowUnderThePointer) {
  // 500 wide: two tabs in row 0 (6-216, 218-428), two in row 1 (middles 111 and 323).
  const ChromeMetrics m = ComputeChromeMetrics(0, 0, 500, 600, 4, 1.0);
  ASSERT_EQ(m.tabRows, 2);
  struct Case {
    int32_t x, y;
    int64_t want;
  } cases[] = {
      {400, 70, 1},                // within row 0: stays in row 0
      {400, 110, 3}, {50, 70, 0},  // left of every middle: the row's first tab
      {50, 110, 2},  {111, 110, 2}, {110, 110, 2}, {323, 70, 1}, {400, 10, 1},  // above the strip: row 0
      {400, 500, 3},                                                            // below it: the last row
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DropTarget(m, c.x, c.y), c.want) << c.x << "," << c.y;
  }
  // One row: the highest index whose middle is at or left of x, else 0.
  const ChromeMetrics one = ComputeChromeMetrics(0, 0, 800, 600, 3, 1.0);
  // The middle of tab 0 is 6 + 105 = 111. At 110 no middle qualifies and the row's first tab is
  // the fallback; at 111 tab 0 qualifies itself, and both answers are 0.
  EXPECT_EQ(DropTarget(one, 110, 80), 0);
  EXPECT_EQ(DropTarget(one, 111, 80), 0);
  EXPECT_EQ(DropTarget(one, 323, 80), 1);
  EXPECT_EQ(DropTarget(one, 799, 80), 2);
}

TEST(ChromeHoverTest, RepaintsOnlyOnChange) {
  HoverState h;
  // A fresh state equals an empty Hit, so the first report of no element asks for no repaint.
  EXPECT_FALSE(h.Update(Hit{}));
  EXPECT_TRUE(h.Update(Hit{HitArea::kTab, 0}));
  EXPECT_FALSE(h.Update(Hit{HitArea::kTab, 0}));  // a move inside one tab
  EXPECT_TRUE(h.Update(Hit{HitArea::kTab, 1}));
  // The index stays 1 and the area alone changes, which must count as a change because the close
  // box is an element of its own.
  EXPECT_TRUE(h.Update(Hit{HitArea::kTabClose, 1}));
  EXPECT_TRUE(h.Update(Hit{HitArea::kChip, 2}));
  EXPECT_EQ(h.chip, 2);
  // For a chip the index is kept in tab as well, so code that wants a tab must look at area too.
  EXPECT_EQ(h.tab, 2);
  EXPECT_TRUE(h.Update(Hit{HitArea::kArchive}));
  // Leaving the chip for an area without an index resets chip to -1, so no chip remains marked as
  // hovered.
  EXPECT_EQ(h.chip, -1);
  EXPECT_TRUE(h.Clear());
  EXPECT_FALSE(h.Clear());
}

TEST(ChromeSettingsTest, LevelAndPartsTexts) {
  const NativeStrings& ru = NativeStringsFor("ru");
  const NativeStrings& en = NativeStringsFor("en");
  // Russian texts check that the lowering works on Cyrillic and not on ASCII letters alone.
  EXPECT_EQ(LevelText(ru, "store"), "без сжатия");
  EXPECT_EQ(LevelText(ru, "max"), "максимум");
  EXPECT_EQ(LevelText(en, "fast"), "fast");
  EXPECT_EQ(LevelText(en, "normal"), "normal");
  // A level outside the table falls back to normal instead of giving an empty text.
  EXPECT_EQ(LevelText(en, "ultra"), "normal");
  EXPECT_EQ(PartsText(en, 0), "Single ZIP");
  EXPECT_EQ(PartsText(ru, 9437184), "9 МБ");
  // 2147483648 does not fit a signed 32-bit integer, so this also checks that sizes stay 64 bits
  // wide.
  EXPECT_EQ(PartsText(en, 2147483648), "2 GB");
}

TEST(ChromeSettingsTest, MenusAndChoices) {
  const NativeStrings& en = NativeStringsFor("en");
  const auto levels = LevelMenuItems(en);
  ASSERT_EQ(levels.size(), 4u);
  // Menu items keep the capital of the string table; LevelText lowers the same string for the
  // button.
  EXPECT_EQ(levels[0].label, "Normal");
  EXPECT_EQ(levels[3].id, kMenuLevelStore);
  EXPECT_EQ(LevelMenuMarked("normal"), kMenuLevelNormal);
  EXPECT_EQ(LevelMenuMarked("max"), kMenuLevelMax);
  EXPECT_EQ(LevelMenuMarked(""), kMenuLevelNormal);

  const auto parts = PartsMenuItems(en);
  ASSERT_EQ(parts.size(), 7u);
  EXPECT_EQ(parts[0].label, "Single ZIP");
  EXPECT_EQ(parts[6].id, kMenuPart2GB);
  EXPECT_EQ(PartsMenuMarked(0), kMenuPartSingle);
  // 12345 matches no listed size, so the menu marks the single ZIP item, in line with the text
  // PartsText gives.
  EXPECT_EQ(PartsMenuMarked(12345), kMenuPartSingle);
  EXPECT_EQ(PartsMenuMarked(9437184), 201);

  ArchiveSettings s;
  EXPECT_TRUE(ApplyArchiveCommand(s, kMenuLevelStore));
  EXPECT_EQ(s.Level, "store");
  EXPECT_TRUE(ApplyArchiveCommand(s, 201));
  EXPECT_EQ(s.PartSize, 9437184);
  EXPECT_TRUE(ApplyArchiveCommand(s, 205));
  EXPECT_EQ(s.PartSize, 1073741824);
  // A copy is taken to show that refused ids change nothing: 500 and 0 lie outside both id ranges,
  // 100 to 103 and 200 to 206.
  const ArchiveSettings before = s;
  EXPECT_FALSE(ApplyArchiveCommand(s, 500));
  EXPECT_FALSE(ApplyArchiveCommand(s, 0));
  EXPECT_EQ(s, before);
}

// The width cases each let a different limit decide: the cap of 560, the window (500 - 40 - 40 =
// 420), the minimum of 220, and the work area (400 - 40 - 60 = 300).
TEST(MessageGeometryTest, TextWidthAndBoxes) {
  EXPECT_EQ(MessageTextWidth(1000, 1920, 1.0), 560);
  EXPECT_EQ(MessageTextWidth(1000, std::nullopt, 1.0), 560);
  EXPECT_EQ(MessageTextWidth(500, 1920, 1.0), 420);
  EXPECT_EQ(MessageTextWidth(200, 1920, 1.0), 220);  // never below int(220·s)
  EXPECT_EQ(MessageTextWidth(200, 1920, 1.5), 330);
  EXPECT_EQ(MessageTextWidth(1000, 400, 1.0), 300);  // the work area narrows it

  const MessageGeometry g = ComputeMessageGeometry(560, 40, 1.0);
  EXPECT_EQ(g.width, 600);
  EXPECT_EQ(g.header, R(20, 20, 580, 40));
  EXPECT_EQ(g.body, R(20, 50, 580, 90));
  // The button's right edge lines up with the text's at 580, and its left edge is 112 before it.
  EXPECT_EQ(g.ok, R(468, 106, 580, 138));
  EXPECT_EQ(g.height, 158);
}

TEST(MessageGeometryTest, PlacementAndHeightCap) {
  const Rect window = R(0, 0, 1000, 800);
  EXPECT_EQ(PlaceMessage(window, 600, 158, R(0, 0, 1920, 1040), 1.0), (std::pair<int32_t, int32_t>{200, 321}));
  EXPECT_EQ(PlaceMessage(window, 600, 158, std::nullopt, 1.0), (std::pair<int32_t, int32_t>{200, 321}));
  // Near the work area's left and top edges it keeps 10 px off them.
  EXPECT_EQ(PlaceMessage(R(-500, -300, 100, 100), 600, 158, R(0, 0, 1920, 1040), 1.0),
            (std::pair<int32_t, int32_t>{10, 10}));
  // Larger than the work area: the right and bottom bounds win.
  EXPECT_EQ(PlaceMessage(window, 600, 400, R(0, 0, 500, 300), 1.0), (std::pair<int32_t, int32_t>{-110, -110}));

  const int32_t cap = MessageMaxTextHeight(1040, 1.0);
  EXPECT_EQ(cap, 902);
  // The cap is exact: a text of that height makes the popup fill the work area except for the
  // 10-pixel margin above and below.
  EXPECT_EQ(ComputeMessageGeometry(560, cap, 1.0).height, 1040 - 20);
  // 50 is less than the popup's fixed parts need, and the negative remainder becomes 0.
  EXPECT_EQ(MessageMaxTextHeight(50, 1.0), 0);
}

}  // namespace
}  // namespace zandoric::shellwindow
