/*
 * Checks NearestMonitor on two side-by-side monitors: the middles (2300, 350), (-600, 350) and
 * (5300, 2300) pick the right, left and right one, and an empty list gives nothing.
 */
#include "platform/x11/x11.h"

#include <gtest/gtest.h>

namespace zandoric::platform::x11 {
namespace {

TEST(NearestMonitorTest, HoldsTheMiddleElseNearest) {
  std::vector<Monitor> ms(2);
  ms[0].bounds = {0, 0, 1920, 1080};
  ms[1].bounds = {1920, 0, 3840, 1080};
  EXPECT_EQ(NearestMonitor(ms, {2000, 100, 2600, 600})->bounds.left, 1920);
  EXPECT_EQ(NearestMonitor(ms, {-900, 100, -300, 600})->bounds.left, 0);
  EXPECT_EQ(NearestMonitor(ms, {5000, 2000, 5600, 2600})->bounds.left, 1920);
  EXPECT_FALSE(NearestMonitor({}, {0, 0, 1, 1}));
}

}  // namespace
}  // namespace zandoric::platform::x11
