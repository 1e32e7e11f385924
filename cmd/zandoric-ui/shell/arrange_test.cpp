/*
 * Checks the layout arithmetic against rectangles worked out by hand, with no display involved.
 * Most cases use a 1920 x 1040 area at the origin and a step of 28, so the expected numbers can be
 * followed from one test to the next. The fallback cases compare with windowLayout's own cascade,
 * whose numbers are pinned separately by the cascade tests. A change to a minimum cell size, to
 * the three-quarter size or to the handling of remainders shows up here as changed numbers.
 */
#include "cmd/zandoric-ui/shell/arrange.h"

#include <gtest/gtest.h>

namespace zandoric::ui {
namespace {

using R = layoutRect;

// Five windows need ⌈√5⌉ = 3 columns and 2 rows, so cells are 1920 / 3 by 1040 / 2 and the sixth
// stays empty.
TEST(ArrangeLayoutTest, GridOfFiveFillsThreeColumnsAndTwoRows) {
  auto got = windowLayoutSafe(0, 0, 1920, 1040, ArrangeMode::kGrid, 5, 28);
  EXPECT_FALSE(got.fallback);
  EXPECT_EQ(got.rects,
            (std::vector<R>{
                {0, 0, 640, 520}, {640, 0, 640, 520}, {1280, 0, 640, 520}, {0, 520, 640, 520}, {640, 520, 640, 520}}));
}

// Three rows of 1040 / 3 = 346 put the last one at 692, leaving it 1040 - 692 = 348. Index 2 shows
// that the rows above keep 346.
TEST(ArrangeLayoutTest, GridOfSevenGivesTheLastRowTheRemainder) {
  auto got = windowLayoutSafe(0, 0, 1920, 1040, ArrangeMode::kGrid, 7, 28);
  ASSERT_FALSE(got.fallback);
  ASSERT_EQ(got.rects.size(), 7u);
  EXPECT_EQ(got.rects[6], (R{0, 692, 640, 348}));
  EXPECT_EQ(got.rects[2], (R{1280, 0, 640, 346}));
}

TEST(ArrangeLayoutTest, CascadeWrapsBackToTheCorner) {
  auto got = windowLayoutSafe(0, 0, 1920, 1040, ArrangeMode::kCascade, 12, CascadeStep(1.0));
  ASSERT_FALSE(got.fallback);
  // The margins are 480 and 260, so offsets repeat modulo 261: window 10 gives 280 - 261 = 19 and
  // window 11 gives 308 - 261 = 47.
  const int32_t offsets[] = {0, 28, 56, 84, 112, 140, 168, 196, 224, 252, 19, 47};
  ASSERT_EQ(got.rects.size(), 12u);
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(got.rects[i], (R{offsets[i], offsets[i], 1440, 780})) << i;
  }
}

// Windows are three quarters of 2560 x 1400, and the step is 28 * 1.5.
TEST(ArrangeLayoutTest, CascadeAt144DpiStepsByFortyTwo) {
  EXPECT_EQ(CascadeStep(1.5), 42);
  auto got = windowLayout(0, 0, 2560, 1400, ArrangeMode::kCascade, 3, CascadeStep(1.5));
  EXPECT_EQ(got, (std::vector<R>{{0, 0, 1920, 1050}, {42, 42, 1920, 1050}, {84, 84, 1920, 1050}}));
}

// Cells on both sides of the 560 and 300 limits. The grid case is wide enough at 960 and fails by
// height alone; the cascade case shows that this mode has no minimum, however small the area.
TEST(ArrangeLayoutTest, NarrowCellsFallBackToCascade) {
  struct Case {
    ArrangeMode mode;
    int32_t right, bottom, n;
    bool fallback;
  } cases[] = {
      {ArrangeMode::kSide, 1920, 1040, 4, true},    // 480 < 560
      {ArrangeMode::kSide, 1920, 1040, 3, false},   // 640
      {ArrangeMode::kStack, 1920, 1040, 3, false},  // 346
      {ArrangeMode::kStack, 1920, 1040, 4, true},   // 260 < 300
      {ArrangeMode::kGrid, 1920, 580, 4, true},     // 290 < 300
      {ArrangeMode::kCascade, 300, 200, 30, false},
  };
  for (const auto& c : cases) {
    auto got = windowLayoutSafe(0, 0, c.right, c.bottom, c.mode, c.n, 28);
    EXPECT_EQ(got.fallback, c.fallback) << static_cast<int>(c.mode) << " n=" << c.n;
    ASSERT_EQ(got.rects.size(), static_cast<size_t>(c.n));
    if (c.fallback) {
      // The fallback must equal the plain cascade for the same area, count and step, not just
      // raise the flag.
      EXPECT_EQ(got.rects, windowLayout(0, 0, c.right, c.bottom, ArrangeMode::kCascade, c.n, 28));
    }
  }
}

// The same remainder rule as in the grid, here with the whole width for each window.
TEST(ArrangeLayoutTest, StackGivesTheLastWindowTheRemainder) {
  auto got = windowLayout(0, 0, 1920, 1040, ArrangeMode::kStack, 3, 28);
  EXPECT_EQ(got, (std::vector<R>{{0, 0, 1920, 346}, {0, 346, 1920, 346}, {0, 692, 1920, 348}}));
}

// Zero and negative counts both give nothing, and an empty result is not reported as a fallback.
// For pages, it is the sum of the counts that must be zero, not their number.
TEST(ArrangeLayoutTest, NoWindowsGiveNoRectangles) {
  EXPECT_TRUE(windowLayout(0, 0, 1920, 1040, ArrangeMode::kGrid, 0, 28).empty());
  EXPECT_TRUE(windowLayout(0, 0, 1920, 1040, ArrangeMode::kGrid, -3, 28).empty());
  auto safe = windowLayoutSafe(0, 0, 1920, 1040, ArrangeMode::kSide, 0, 28);
  EXPECT_TRUE(safe.rects.empty());
  EXPECT_FALSE(safe.fallback);
  auto pages = pageCascadeLayout(0, 0, 1920, 1040, {0, 0}, 28);
  EXPECT_TRUE(pages.rects.empty());
  EXPECT_FALSE(pages.fallback);
}

// The 400 x 400 area gives 300 x 300 windows, and the step of 0 is raised to 1. The uneven origin
// 10, 20 would reveal swapped axes.
TEST(ArrangeLayoutTest, ZeroStepStillCascadesByOnePixel) {
  auto got = windowLayout(10, 20, 410, 420, ArrangeMode::kCascade, 3, 0);
  EXPECT_EQ(got, (std::vector<R>{{10, 20, 300, 300}, {11, 21, 300, 300}, {12, 22, 300, 300}}));
}

// The third window belongs to the second page, so its offset starts again from 0 at that cell's
// corner, 960.
TEST(ArrangeLayoutTest, TwoPagesCascadeInTheirHalves) {
  auto got = pageCascadeLayout(0, 0, 1920, 1040, {2, 1}, 28);
  ASSERT_FALSE(got.fallback);
  // Cells 960 x 1040, windows 720 x 780, span 240.
  EXPECT_EQ(got.rects, (std::vector<R>{{0, 0, 720, 780}, {28, 28, 720, 780}, {960, 0, 720, 780}}));
}

// Three quarters of 640 is 480, raised to the minimum of 640, so nothing is left to move sideways.
// The second and fifth pages therefore give two equal rectangles each, although 130 pixels remain
// below.
TEST(ArrangeLayoutTest, FivePagesShareTheirCellsCorner) {
  auto got = pageCascadeLayout(0, 0, 1920, 1040, {1, 2, 1, 1, 2}, 28);
  ASSERT_FALSE(got.fallback);
  // Cells 640 x 520, windows 640 x 390, span 0.
  EXPECT_EQ(got.rects, (std::vector<R>{{0, 0, 640, 390},
                                       {640, 0, 640, 390},
                                       {640, 0, 640, 390},
                                       {1280, 0, 640, 390},
                                       {0, 520, 640, 390},
                                       {640, 520, 640, 390},
                                       {640, 520, 640, 390}}));
}

// Two columns of 600 miss the 640 minimum, so the counts 2 and 1 are joined into one cascade of 3.
TEST(ArrangeLayoutTest, PagesOnANarrowScreenFallBackToOneCascade) {
  auto got = pageCascadeLayout(0, 0, 1200, 1040, {2, 1}, 28);
  EXPECT_TRUE(got.fallback);
  EXPECT_EQ(got.rects, windowLayout(0, 0, 1200, 1040, ArrangeMode::kCascade, 3, 28));
}

// The width is right - left = 1920, not right itself, so each window gets 960 and the second
// starts at 100 + 960 = 1060.
TEST(ArrangeLayoutTest, WorkAreaOffsetMovesEveryRectangle) {
  auto got = windowLayout(100, 50, 2020, 1090, ArrangeMode::kSide, 2, 28);
  EXPECT_EQ(got, (std::vector<R>{{100, 50, 960, 1040}, {1060, 50, 960, 1040}}));
}

// A tab counts as a blank too, and an unknown or empty name gives no mode instead of a default
// one.
TEST(ArrangeLayoutTest, ModesParseInAnyCaseWithBlanks) {
  EXPECT_EQ(ParseArrangeMode(" Grid "), ArrangeMode::kGrid);
  EXPECT_EQ(ParseArrangeMode("PAGES"), ArrangeMode::kPages);
  EXPECT_EQ(ParseArrangeMode("cascade"), ArrangeMode::kCascade);
  EXPECT_EQ(ParseArrangeMode("stack\t"), ArrangeMode::kStack);
  EXPECT_EQ(ParseArrangeMode("side"), ArrangeMode::kSide);
  EXPECT_EQ(ParseArrangeMode("tiles"), std::nullopt);
  EXPECT_EQ(ParseArrangeMode(""), std::nullopt);
}

}  // namespace
}  // namespace zandoric::ui
